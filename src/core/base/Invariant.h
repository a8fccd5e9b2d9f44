#pragma once
// BRENVIK_INVARIANT(condition): a rule of the program's own state that must
// hold where it is written (the database's rules are listed in
// core/db/ContactDatabase.h). Checked only in builds made with the CMake
// option BRENVIK_CHECK_INVARIANTS (the test and sanitizer builds of CI),
// where a broken rule ends the process with its text; in the program users
// run the condition is not even evaluated. Each check is O(1) and reads
// only the program's own state, never a file, which another program may
// change at any time.

namespace brenvik {

[[noreturn]] void invariantBroken(const char *condition, const char *file, int line) noexcept;

} // namespace brenvik

#if defined(BRENVIK_CHECK_INVARIANTS) && BRENVIK_CHECK_INVARIANTS
#define BRENVIK_INVARIANT(condition)                                                                                   \
    ((condition) ? void(0) : ::brenvik::invariantBroken(#condition, __FILE__, __LINE__))
#else
#define BRENVIK_INVARIANT(condition) ((void)sizeof((condition) ? 1 : 0))
#endif
