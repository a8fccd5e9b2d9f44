# `cmake --build build --target uninstall`: removes the files that the last
# `cmake --install` from this build folder installed, as listed in
# INSTALLED_LIST, and then the list. What the program wrote for the user
# stays (README.md tells where).
if(NOT EXISTS "${INSTALLED_LIST}")
  message(FATAL_ERROR "Nothing to uninstall: ${INSTALLED_LIST} is missing (no cmake --install from this folder, "
                      "or it was uninstalled already).")
endif()
file(STRINGS "${INSTALLED_LIST}" installed)
foreach(file IN LISTS installed)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
file(REMOVE "${INSTALLED_LIST}")
