#include "core/base/FileIo.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace brenvik {

namespace {

// What a whole write ends with: a write that moved nothing without an error
// has no room left.
int writeResult(std::size_t written, std::size_t bytes, int err) {
    return err != 0 || written == bytes ? err : ENOSPC;
}

volatile std::sig_atomic_t interruptSignal = 0;

} // namespace

void requestInterrupt(int signal) noexcept {
    interruptSignal = signal;
}

int interruptRequested() noexcept {
    return interruptSignal;
}

Descriptor openFile(const std::string &name, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(name.c_str(), flags, mode);
        if (fd >= 0 || errno != EINTR || interruptRequested() != 0)
            return Descriptor(fd);
    }
}

Descriptor openUnnamedFile(const std::string &folder, bool named) {
    if (!named) {
        Descriptor fd = openFile(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // Any other error would meet the named file too.
        if (fd.valid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return fd;
    }
    std::string name = folder + "/brenvik-XXXXXX";
    Descriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.valid() && ::unlink(name.c_str()) != 0) {
        const int err = errno;
        fd = Descriptor();
        errno = err;
    }
    return fd;
}

int readAll(int fd, std::string &bytes) {
    return readAllUpTo(fd, bytes, SIZE_MAX);
}

int readAllUpTo(int fd, std::string &bytes, std::size_t limit) {
    constexpr std::size_t Chunk = 1 << 16;
    const std::size_t start = bytes.size();
    for (;;) {
        // One byte past the limit tells a longer file from one of exactly
        // `limit` bytes.
        const std::size_t room = limit - (bytes.size() - start);
        const std::size_t ask = room < Chunk ? room + 1 : Chunk;
        const std::size_t at = bytes.size();
        bytes.resize(at + ask);
        int err = 0;
        const std::size_t got = transferAll(
            ask, err, [&](std::size_t done, std::size_t part) { return ::read(fd, bytes.data() + at + done, part); });
        bytes.resize(at + got);
        if (err != 0)
            return err;
        if (bytes.size() - start > limit)
            return EFBIG;
        // A chunk not filled without an error is the end of the file.
        if (got < ask)
            return 0;
    }
}

int writeAll(int fd, std::string_view bytes) {
    int err = 0;
    const std::size_t written = transferAll(
        bytes.size(), err, [&](std::size_t done, std::size_t ask) { return ::write(fd, bytes.data() + done, ask); });
    return writeResult(written, bytes.size(), err);
}

int writeAllAt(int fd, std::string_view bytes, std::uint64_t offset) {
    int err = 0;
    const std::size_t written = transferAll(bytes.size(), err, [&](std::size_t done, std::size_t ask) {
        return ::pwrite(fd, bytes.data() + done, ask, static_cast<off_t>(offset + done));
    });
    return writeResult(written, bytes.size(), err);
}

} // namespace brenvik
