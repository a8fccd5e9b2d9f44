#include "core/MappedRows.h"

#include <algorithm>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenvik {

namespace {

struct FileStatus {
    bool regular = false;
    std::uint64_t bytes = 0;
    std::uint64_t device = 0, inode = 0;
};

FileStatus statusOf(int fd) noexcept {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return {true, static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace

std::uint64_t FileMapping::fileBytes(int fd) noexcept {
    return statusOf(fd).bytes;
}

bool FileMapping::map(int fd, std::size_t bytes) {
    const FileStatus file = statusOf(fd);
    if (!file.regular || bytes == 0 || file.bytes < bytes)
        return false;
    // The mapping reaches a little past the end of the file, so that the
    // rows that follow (an add, an import) are shown by the same mapping once
    // the file holds them.
    if (data_ && file.device == device_ && file.inode == inode_ && bytes <= length_) {
        bytes_ = std::min<std::size_t>(length_, static_cast<std::size_t>(file.bytes));
        return true;
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t wanted = bytes + bytes / 8 + page;
    const std::size_t length = (wanted + page - 1) / page * page;
    void *at = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED)
        return false;
    unmap();
    data_ = static_cast<unsigned char *>(at);
    length_ = length;
    bytes_ = std::min<std::size_t>(length, static_cast<std::size_t>(file.bytes));
    device_ = file.device;
    inode_ = file.inode;
    return true;
}

void FileMapping::releaseReadPages() const noexcept {
    // For a shared mapping of a file this only drops the process's page
    // table entries; the next read maps the cached page again, or reads it
    // anew from the file.
    if (data_)
        ::madvise(data_, length_, MADV_DONTNEED);
}

void FileMapping::unmap() noexcept {
    if (data_)
        ::munmap(data_, length_);
    data_ = nullptr;
    bytes_ = 0;
    length_ = 0;
}

} // namespace brenvik
