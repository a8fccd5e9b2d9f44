/*
 * Reports a broken invariant on stderr with its source place, then aborts without unwinding.
 */
#include "core/base/Invariant.h"

#include <cstdio>
#include <cstdlib>

namespace brenvik {

void invariantBroken(const char *condition, const char *file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

} // namespace brenvik
