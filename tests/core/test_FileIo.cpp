// Whole-file reads and writes: all of the bytes through files and pipes, also
// when signals interrupt the calls and the pipe moves a little at a time, and
// the system's error number when a call fails.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempDir.h"
#include "core/base/FileIo.h"

using namespace brenvik;
using brenvik::test::readBytes;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

// Bytes that differ from one place to the next, so that a piece lost,
// doubled or out of order shows.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TEST(FileIo, WholeFilesRoundTripAcrossManyChunks) {
    TempDir dir;
    const std::string file = dir.file("f");
    const std::string bytes = pattern(300000);
    {
        Descriptor fd = openFile(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_TRUE(fd.valid());
        EXPECT_EQ(writeAll(fd.get(), bytes), 0);
        EXPECT_EQ(writeAllAt(fd.get(), "XYZ", 70000), 0);
        EXPECT_TRUE(fd.close());
    }
    std::string expected = bytes;
    expected.replace(70000, 3, "XYZ");
    EXPECT_EQ(readBytes(file), expected);

    Descriptor fd = openFile(file, O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(fd.valid());
    std::string read = "kept ";
    EXPECT_EQ(readAll(fd.get(), read), 0);
    EXPECT_EQ(read, "kept " + expected);

    writeBytes(file, "");
    std::string empty;
    EXPECT_EQ(readAll(openFile(file, O_RDONLY).get(), empty), 0);
    EXPECT_EQ(empty, "");
}

std::atomic<int> signalsCaught{0};
void onSignal(int) {
    ++signalsCaught;
}

// A handler without SA_RESTART: a blocked read or write it interrupts returns
// EINTR, or the bytes it moved so far.
struct InterruptingSignal {
    struct sigaction before {};
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &before);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &before, nullptr); }
};

struct Pipe {
    Descriptor in, out;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            in = Descriptor(fds[0]);
            out = Descriptor(fds[1]);
        }
    }
};

TEST(FileIo, ReadAllGoesOnThroughInterruptionsAndPiecesOfAPipe) {
    InterruptingSignal interrupting;
    signalsCaught = 0;
    Pipe pipe;
    ASSERT_TRUE(pipe.out.valid());
    const std::string bytes = pattern(100000);
    const pthread_t reader = pthread_self();
    std::thread writer([&] {
        // Small pieces with pauses, each pause ended by a signal to the
        // reader while it waits for the next piece.
        for (std::size_t at = 0; at < bytes.size(); at += 5000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (writeAll(pipe.out.get(), std::string_view(bytes).substr(at, 5000)) != 0)
                break;
        }
        pipe.out.reset();
    });
    std::string read;
    const int err = readAll(pipe.in.get(), read);
    // A read that stopped early must not leave the writer waiting: its next
    // write fails instead (EPIPE, the signal ignored).
    const auto pipeSignal = std::signal(SIGPIPE, SIG_IGN);
    pipe.in.reset();
    writer.join();
    std::signal(SIGPIPE, pipeSignal);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(read, bytes);
    EXPECT_GT(signalsCaught.load(), 0);
}

TEST(FileIo, WriteAllGoesOnThroughInterruptionsAndAFullPipe) {
    InterruptingSignal interrupting;
    signalsCaught = 0;
    Pipe pipe;
    ASSERT_TRUE(pipe.out.valid());
    // Far more than a pipe holds: the write waits for the reader again and
    // again, and a signal then ends it early.
    const std::string bytes = pattern(1 << 20);
    const pthread_t writerThread = pthread_self();
    std::string read;
    std::thread reader([&] {
        char buffer[16384];
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pthread_kill(writerThread, SIGUSR1);
            const ssize_t got = ::read(pipe.in.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            read.append(buffer, static_cast<std::size_t>(got));
        }
    });
    const int err = writeAll(pipe.out.get(), bytes);
    pipe.out.reset();
    reader.join();
    EXPECT_EQ(err, 0);
    EXPECT_EQ(read, bytes);
    EXPECT_GT(signalsCaught.load(), 0);
}

// The limit is tried against the bytes read, whatever the file claims, and
// reading stops one byte past it.
TEST(FileIo, ReadAllUpToStopsOneBytePastItsLimit) {
    constexpr std::size_t limit = 70000; // past the first chunk of a read
    const struct {
        std::size_t size;
        int result;
        std::size_t kept;
    } cases[] = {
        {0, 0, 0},
        {limit - 1, 0, limit - 1},
        {limit, 0, limit},
        {limit + 1, EFBIG, limit + 1},
        {3 * limit, EFBIG, limit + 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        const std::string file = dir.file("f");
        writeBytes(file, pattern(c.size));
        const Descriptor fd = openFile(file, O_RDONLY);
        std::string bytes = "before";
        EXPECT_EQ(readAllUpTo(fd.get(), bytes, limit), c.result);
        EXPECT_EQ(bytes, "before" + pattern(c.size).substr(0, c.kept));
    }
}

TEST(FileIo, FailuresGiveTheSystemsErrorNumber) {
    TempDir dir;
    errno = 0;
    EXPECT_FALSE(openFile(dir.file("missing"), O_RDONLY).valid());
    EXPECT_EQ(errno, ENOENT);

    Descriptor full = openFile("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_TRUE(full.valid());
    EXPECT_EQ(writeAll(full.get(), "x"), ENOSPC);
    EXPECT_EQ(writeAllAt(full.get(), "x", 0), ENOSPC);

    Descriptor folder = openFile(dir.path().string(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(folder.valid());
    std::string bytes;
    EXPECT_EQ(readAll(folder.get(), bytes), EISDIR);
    EXPECT_EQ(writeAll(folder.get(), "x"), EBADF);
}

} // namespace

// An unnamed file, made either way, is the owner's alone, takes bytes and
// gives them back, and leaves nothing in its folder; a folder that is not
// one gives the system's error.
TEST(FileIo, AnUnnamedFileLeavesNoNameBehind) {
    TempDir dir;
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "made by name, then unlinked" : "O_TMPFILE");
        {
            Descriptor fd = openUnnamedFile(dir.path().string(), named);
            ASSERT_TRUE(fd.valid()) << std::strerror(errno);
            struct stat st {};
            ASSERT_EQ(::fstat(fd.get(), &st), 0);
            EXPECT_EQ(st.st_nlink, 0u);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(writeAllAt(fd.get(), "spooled", 0), 0);
            char back[7] = {};
            EXPECT_EQ(::pread(fd.get(), back, sizeof back, 0), 7);
            EXPECT_EQ(std::string(back, sizeof back), "spooled");
            EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        }
        writeBytes(dir.file("plain"), "");
        errno = 0;
        EXPECT_FALSE(openUnnamedFile(dir.file("plain"), named).valid());
        EXPECT_EQ(errno, ENOTDIR);
        std::filesystem::remove(dir.file("plain"));
    }
}
