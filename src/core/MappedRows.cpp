#include "core/MappedRows.h"

#include <algorithm>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenvik {

std::uint64_t FileMapping::fileBytes(int fd) noexcept {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool FileMapping::map(int fd, std::size_t bytes) {
    const std::uint64_t size = fileBytes(fd);
    if (bytes == 0 || size < bytes)
        return false;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // A mapping a little longer than asked for takes the rows that follow
    // (an add, an import) without being made again.
    const std::size_t wanted = bytes + bytes / 8;
    const std::size_t length = (wanted + page - 1) / page * page;
    void *at = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED)
        return false;
    unmap();
    data_ = static_cast<unsigned char *>(at);
    length_ = length;
    bytes_ = std::min<std::size_t>(length, static_cast<std::size_t>(size));
    return true;
}

void FileMapping::unmap() noexcept {
    if (data_)
        ::munmap(data_, length_);
    data_ = nullptr;
    bytes_ = 0;
    length_ = 0;
}

} // namespace brenvik
