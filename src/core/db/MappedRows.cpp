#include "core/db/MappedRows.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>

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

// The mappings shown in place, for the handler of SIGBUS: the signal a read
// of a mapped page past the end of its file raises. A page of one of them is
// mapped anew as a page of zeros, so that the read goes on, and the mapping
// is marked lost; any other bus error goes to the handler there was before.
// The table is fixed, since the handler may take no lock and allocate
// nothing; a program shows two or three lists in place.
struct GuardedMapping {
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> length{0};
    std::atomic<bool> lost{false};
};
constexpr int GuardedMappings = 64;
GuardedMapping guarded[GuardedMappings];
struct sigaction previousBusAction {};
std::size_t pageBytes = 0;

void onBusError(int signal, siginfo_t *info, void *context) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardedMapping &mapping : guarded) {
        const std::uintptr_t start = mapping.start.load(std::memory_order_acquire);
        if (start == 0 || at < start || at - start >= mapping.length.load(std::memory_order_acquire))
            continue;
        void *page = static_cast<char *>(info->si_addr) - (at - start) % pageBytes;
        if (::mmap(page, pageBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            break;
        mapping.lost.store(true, std::memory_order_release);
        return;
    }
    if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 && previousBusAction.sa_sigaction) {
        previousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
        return;
    }
    // The default: the process ends, as without this handler. The signal
    // raised again waits until the handler returns.
    ::sigaction(SIGBUS, &previousBusAction, nullptr);
    ::raise(signal);
}

int guard(const void *data, std::size_t length) noexcept {
    static std::once_flag installed;
    std::call_once(installed, [] {
        pageBytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previousBusAction);
    });
    for (int i = 0; i < GuardedMappings; ++i) {
        std::uintptr_t empty = 0;
        if (guarded[i].start.compare_exchange_strong(empty, reinterpret_cast<std::uintptr_t>(data))) {
            guarded[i].lost.store(false);
            guarded[i].length.store(length, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void unguard(int slot) noexcept {
    if (slot < 0)
        return;
    guarded[slot].length.store(0, std::memory_order_release);
    guarded[slot].start.store(0, std::memory_order_release);
}

} // namespace

bool FileMapping::lost() const noexcept {
    return guard_ >= 0 && guarded[guard_].lost.load(std::memory_order_acquire);
}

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
    // A mapping no slot of the table guards would end the process when its
    // file is cut under it: with every slot taken it is refused, and the
    // list reads a copy instead. The slot is taken before the old mapping
    // goes, so that a refused one leaves that as it was.
    const int slot = guard(at, length);
    if (slot < 0) {
        ::munmap(at, length);
        return false;
    }
    unmap();
    data_ = static_cast<unsigned char *>(at);
    length_ = length;
    guard_ = slot;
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

void FileMapping::releasePages(std::size_t offset, std::size_t bytes) const noexcept {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t first = (offset + page - 1) / page * page, end = std::min(offset + bytes, length_) / page * page;
    if (data_ && first < end)
        ::madvise(data_ + first, end - first, MADV_DONTNEED);
}

void FileMapping::unmap() noexcept {
    unguard(guard_);
    guard_ = -1;
    if (data_)
        ::munmap(data_, length_);
    data_ = nullptr;
    bytes_ = 0;
    length_ = 0;
}

} // namespace brenvik
