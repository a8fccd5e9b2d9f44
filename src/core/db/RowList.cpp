#include "core/db/RowList.h"

#include <cstdint>

#include <sys/mman.h>

namespace brenvik {

void adviseLargePages(const void *data, std::size_t bytes) noexcept {
    constexpr std::uintptr_t Large = std::uintptr_t{1} << 21;
    // Below a few large pages the call costs more than it saves.
    if (bytes < 4 * Large)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + Large - 1) & ~(Large - 1);
    const std::uintptr_t end = (start + bytes) & ~(Large - 1);
    if (end > first)
        ::madvise(static_cast<char *>(const_cast<void *>(data)) + (first - start), end - first, MADV_HUGEPAGE);
}

} // namespace brenvik
