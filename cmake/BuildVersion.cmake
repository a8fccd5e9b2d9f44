# Writes OUTPUT, a header that names the build: the project's version and,
# in a git checkout, the commit it was built from (with "-dirty" when the
# tree had changes). Run at every build; the file is rewritten only when the
# text changes, so that an unchanged build compiles nothing again.
execute_process(
    COMMAND git describe --always --dirty
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE commit
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE status)
set(build ${VERSION})
if(status EQUAL 0 AND NOT commit STREQUAL "")
  set(build "${VERSION} (${commit})")
endif()
set(text "#pragma once\n#define BRENVIK_BUILD_VERSION \"${build}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUTPUT} "${text}")
endif()
