#pragma once
// Whole files over POSIX descriptors. Every call is tried again when a signal
// interrupted it, and a short read or write is continued, so that a caller
// gets either all of the bytes or the system's error number.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/base/Descriptor.h"

namespace brenvik {

// Calls step(done, ask), one read or write of `ask` bytes starting `done`
// bytes into the transfer that returns what the system call returns, until
// `bytes` bytes are moved, a call returns 0 (the end of a file) or fails with
// an error other than EINTR. Returns the bytes moved; `err` is the error that
// stopped it, 0 when none did.
template <class Step>
std::size_t transferAll(std::size_t bytes, int &err, Step step) {
    std::size_t done = 0;
    err = 0;
    while (done < bytes) {
        const ssize_t moved = step(done, bytes - done);
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        if (moved == 0)
            break;
        done += static_cast<std::size_t>(moved);
    }
    return done;
}

// Ctrl+C and SIGTERM, in a program that catches them, end every wait of the
// core at once: the handler calls requestInterrupt (which is safe in a
// signal handler), and each wait asks interruptRequested, the signal that
// asked, 0 while none did.
void requestInterrupt(int signal) noexcept;
int interruptRequested() noexcept;

// open(2), tried again after EINTR unless an interrupt was requested. Not
// valid on failure, errno telling why.
Descriptor openFile(const std::string &name, int flags, mode_t mode = 0);

// A new file in `folder` that no name leads to, which only its owner may
// read and write and which goes when it is closed: made with O_TMPFILE, or,
// where the file system refuses that, by mkstemp and unlinked at once
// (`named` goes straight to that way, for the tests). Not valid on failure,
// errno telling why.
Descriptor openUnnamedFile(const std::string &folder, bool named = false);

// Reads from `fd`'s position to the end of the file (or of the stream),
// appending to `bytes`. Returns 0, or the error number of the read that failed;
// what was read before it stays in `bytes`.
int readAll(int fd, std::string &bytes);
// The same for a file that may be no longer than `limit` bytes: one longer
// gives EFBIG, after at most `limit` + 1 bytes were read.
int readAllUpTo(int fd, std::string &bytes, std::size_t limit);

// Writes all of `bytes` at `fd`'s position (write(2): also a pipe or a
// terminal), or at `offset` of the file (pwrite(2)). Returns 0, or the error
// number that stopped it; a write that moves nothing gives ENOSPC.
int writeAll(int fd, std::string_view bytes);
int writeAllAt(int fd, std::string_view bytes, std::uint64_t offset);

} // namespace brenvik
