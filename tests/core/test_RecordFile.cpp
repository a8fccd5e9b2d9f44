/*
 * Runs RecordFile against real files in a temporary folder and compares the bytes on disk, the
 * position and the error code after each step. Two seams make calls fail on demand:
 * faultInjection() counts RecordFile operations, and systemFaults() acts on the system calls
 * beneath them. Both are shared by all RecordFile objects, so the fixture disarms them around each
 * test. Limits, identities and the working folder belong to the whole process, so tests that
 * change them do it in a forked child, whose exit status brings back the error code. Two tables,
 * everyOperation and systemSteps, let the same failure be tried on one call after another.
 */
#include "TempDir.h"
#include "core/base/IoError.h"
#include "core/db/RecordFile.h"
#include "core/db/RecordFileSeams.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brenvik;
using brenvik::test::readBytes;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

// Four bytes keep the expected contents readable as literals: "bbbb" is record 1, and "wwwwvvvv"
// is a block of two records.
constexpr std::size_t kRec = 4;

// `count` records of kRec bytes, record i filled with the letter 'a' + i.
std::string records(std::size_t count, char first = 'a') {
    // The letters count up from `first`, so records(2, 'x') gives "xxxxyyyy". As neighbours
    // differ, a record written one place off shows in a plain string comparison.
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes += std::string(kRec, static_cast<char>(first + i));
    return bytes;
}

// Expects the expression to throw an IoError with this code and message.
#define EXPECT_IO_ERROR(expr, expectedCode, expectedMessage)                                                           \
    do {                                                                                                               \
        int code_ = 0;                                                                                                 \
        std::string message_;                                                                                          \
        try {                                                                                                          \
            expr;                                                                                                      \
        } catch (const IoError &e) {                                                                                   \
            code_ = e.code();                                                                                          \
            message_ = e.what();                                                                                       \
        }                                                                                                              \
        EXPECT_EQ(code_, (expectedCode)) << #expr;                                                                     \
        if (code_ == (expectedCode)) {                                                                                 \
            EXPECT_EQ(message_, (expectedMessage)) << #expr;                                                           \
        }                                                                                                              \
    } while (0)

// An exit status keeps only the low 8 bits, so both markers must stay below 256 and differ from
// the codes expected of a child. For the same reason codeInChild suits only codes below 256: 1005
// would come back as 1005 - 768 = 237.
constexpr int kWrongMessage = 251;
constexpr int kOtherFailure = 252;

// Runs `body` in a forked child (for limits and identities the test process
// must keep) and returns the code of the IoError it threw, 0 when it threw
// none. A message other than `message` comes back as kWrongMessage; any other
// exception, such as a failed check inside the body, as kOtherFailure.
int codeInChild(const std::function<void()> &body, const std::string &message) {
    // fork copies whatever stdio still holds in its buffers. Emptying them first keeps the
    // parent's pending text from being written a second time should the child flush.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    // The child must not return from here: it would go on running the tests as a second copy of
    // the process. So each exception is turned into a number, and _exit ends the child without
    // running destructors or exit handlers that belong to the parent.
    if (pid == 0) {
        int rc = 0;
        try {
            body();
        } catch (const IoError &e) {
            rc = message == e.what() ? e.code() : kWrongMessage;
        } catch (...) {
            rc = kOtherFailure;
        }
        ::_exit(rc);
    }
    int status = 0;
    // A child ended by a signal has no exit code. It gives -1, as a failed fork does, which no
    // test expects as a code, so the comparison in the caller fails.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// For checks inside a forked child. A failed EXPECT there would be recorded only in the child's
// copy of the memory and be lost, whereas this exception reaches codeInChild and comes back to the
// parent as kOtherFailure.
void require(bool condition) {
    if (!condition)
        throw std::logic_error("check failed in child");
}

// Gives the permission bits with the set-id and sticky bits. A file that cannot be examined gives
// 07777, which no test expects, so a missing file fails the comparison instead of passing for some
// real mode.
mode_t permissions(const std::string &file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return 07777;
    return st.st_mode & 07777;
}

class RecordFileTest : public ::testing::Test {
protected:
    // Disarmed here as well as in TearDown: the seams outlive the fixture, and other tests in the
    // same process may have left one armed, which would make the first open of this test fail.
    void SetUp() override {
        faultInjection().disarm();
        systemFaults().disarm();
    }
    void TearDown() override {
        faultInjection().disarm();
        systemFaults().disarm();
    }

    // A file of `count` records, opened at position 0.
    std::string withRecords(RecordFile &f, std::size_t count, const std::string &name = "data") {
        const std::string path = dir.file(name);
        writeBytes(path, records(count));
        // Opening is itself a counted operation and makes system calls, so a test arms its seam
        // after this call; armed earlier, the fault could be used up here.
        f.openExisting(path, kRec);
        return path;
    }

    // googletest builds a new fixture object for each test, so each one gets its own folder and
    // names such as "data" can be used again without meeting an older file.
    TempDir dir;
};

// ---------------------------------------------------------------------------
// Reading, writing and moving

TEST_F(RecordFileTest, WritesAndReadsRecordsAtThePosition) {
    const std::string path = dir.file("data");
    RecordFile f;
    f.create(path, kRec);
    EXPECT_TRUE(f.isOpen());
    EXPECT_EQ(f.name(), path);
    EXPECT_EQ(f.recordSize(), kRec);
    EXPECT_EQ(f.position(), 0u);
    EXPECT_EQ(f.size(), 0u);
    EXPECT_TRUE(f.atEnd());

    const std::string all = records(3);
    // No seek between the writes: each must move the position on by one record, or the three would
    // land on top of each other.
    for (int i = 0; i < 3; ++i)
        f.write(all.data() + i * kRec);
    EXPECT_EQ(f.position(), 3u);
    EXPECT_EQ(f.size(), 3u);
    EXPECT_TRUE(f.atEnd());
    // Nothing is buffered: the bytes are in the file before close.
    EXPECT_EQ(readBytes(path), all);

    f.seek(1);
    EXPECT_EQ(f.position(), 1u);
    EXPECT_FALSE(f.atEnd());
    char buf[kRec];
    // Positions count records, not bytes: position 1 is byte offset 1 * 4 = 4, where "bbbb"
    // starts.
    f.read(buf);
    EXPECT_EQ(std::string(buf, kRec), "bbbb");
    EXPECT_EQ(f.position(), 2u);

    // Overwriting in place leaves the other records alone.
    f.seek(0);
    f.write("zzzz");
    EXPECT_EQ(f.position(), 1u);
    EXPECT_EQ(readBytes(path), "zzzzbbbbcccc");
    f.close();
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(readBytes(path), "zzzzbbbbcccc");
}

TEST_F(RecordFileTest, OpenExistingKeepsTheContentAndStartsAtZero) {
    RecordFile f;
    const std::string path = withRecords(f, 3);
    EXPECT_EQ(f.position(), 0u);
    EXPECT_EQ(f.size(), 3u);
    char buf[kRec];
    f.read(buf);
    EXPECT_EQ(std::string(buf, kRec), "aaaa");
    EXPECT_EQ(readBytes(path), records(3));
}

TEST_F(RecordFileTest, BlocksMoveManyRecordsAndThePositionByTheirCount) {
    RecordFile f;
    const std::string path = withRecords(f, 5);
    char buf[3 * kRec];
    f.seek(1);
    f.readBlock(buf, 3);
    EXPECT_EQ(std::string(buf, sizeof buf), "bbbbccccdddd");
    EXPECT_EQ(f.position(), 4u);

    // One record along, as an insertion shifts a run towards the end.
    f.seek(2);
    // Written at record 2, the three records cover 2 to 4 and end exactly at the old end, so the
    // size stays 5. Record 1 is not touched, which is why "bbbb" then stands in the file twice.
    f.writeBlock(buf, 3);
    EXPECT_EQ(f.position(), 5u);
    EXPECT_EQ(readBytes(path), "aaaabbbbbbbbccccdddd");

    // The position is now 5, the end of the file, so this block appends: 5 + 2 = 7 records.
    f.writeBlock(records(2, 'x').data(), 2);
    EXPECT_EQ(f.size(), 7u);
    EXPECT_EQ(readBytes(path), "aaaabbbbbbbbccccddddxxxxyyyy");

    // A block that runs past the end reads nothing into the position.
    f.seek(5);
    // Two records are left from position 5 (7 - 5) and three are asked for. The call fails as a
    // whole instead of handing over the two, so a caller never has to ask how many it got.
    EXPECT_IO_ERROR(f.readBlock(buf, 3), io::ReadBeyondEnd, "Read beyond end of file");
    EXPECT_EQ(f.position(), 5u);

    // Zero records is no move at all.
    f.readBlock(buf, 0);
    f.writeBlock(buf, 0);
    EXPECT_EQ(f.position(), 5u);
    EXPECT_EQ(f.size(), 7u);
}

TEST_F(RecordFileTest, SeekBeyondTheEndThenWriteExtendsTheFile) {
    RecordFile f;
    const std::string path = withRecords(f, 1);
    f.seek(3);
    EXPECT_EQ(f.position(), 3u);
    EXPECT_EQ(f.size(), 1u) << "seeking alone changes nothing";
    // The position is 3 and the size 1, so atEnd has to hold for any position at or past the size.
    // A test for equality alone would let a scan run on from here.
    EXPECT_TRUE(f.atEnd());
    EXPECT_EQ(readBytes(path), "aaaa");

    // Record 3 starts at byte 12 while the file ends at byte 4. The system fills the 8 bytes
    // between with zeros, so records 1 and 2 now exist and count in the size.
    f.write("dddd");
    EXPECT_EQ(f.position(), 4u);
    EXPECT_EQ(f.size(), 4u);
    EXPECT_EQ(readBytes(path), "aaaa" + std::string(2 * kRec, '\0') + "dddd");
}

TEST_F(RecordFileTest, TruncateCutsAtThePosition) {
    RecordFile f;
    const std::string path = withRecords(f, 4);
    f.seek(2);
    // The cut takes no length of its own; the position decides it. Whoever calls it must seek
    // first, as a position left at 0 empties the whole file, which the second half of the test
    // shows.
    f.truncate();
    EXPECT_EQ(f.size(), 2u);
    EXPECT_EQ(f.position(), 2u);
    EXPECT_TRUE(f.atEnd());
    EXPECT_EQ(readBytes(path), records(2));

    f.seek(0);
    f.truncate();
    EXPECT_EQ(f.size(), 0u);
    EXPECT_EQ(readBytes(path), "");
}

TEST_F(RecordFileTest, ReadAtOrPastTheEndFailsAndKeepsThePosition) {
    struct Case {
        const char *label;
        std::size_t records;
        std::uint64_t seekTo;
    };
    const Case cases[] = {
        {"empty file", 0, 0},
        {"at the end", 2, 2},
        {"past the end", 2, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        RecordFile f;
        // The label doubles as the file name, so each case works on its own file.
        const std::string path = withRecords(f, c.records, c.label);
        f.seek(c.seekTo);
        char buf[kRec];
        EXPECT_IO_ERROR(f.read(buf), io::ReadBeyondEnd, "Read beyond end of file");
        EXPECT_EQ(f.position(), c.seekTo);
        EXPECT_EQ(readBytes(path), records(c.records));
    }
}

TEST_F(RecordFileTest, TrailingPartialRecordIsIgnoredByASizeAndAScan) {
    // 100 bytes of 68-byte records: one whole record and 32 stray bytes.
    const std::string path = dir.file("data.db");
    std::string bytes(100, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i);
    writeBytes(path, bytes);

    RecordFile f;
    f.openExisting(path, 68);
    EXPECT_EQ(f.size(), 1u);
    EXPECT_FALSE(f.atEnd());

    int scanned = 0;
    char record[68];
    // The loop ends only because atEnd goes by whole records: after one read the position 1 equals
    // the size 1. Going by bytes, 68 of 100 would look unfinished, and the next read would run
    // into the 32 stray bytes and throw.
    while (!f.atEnd()) {
        f.read(record);
        ++scanned;
    }
    EXPECT_EQ(scanned, 1);
    EXPECT_EQ(std::string(record, 68), bytes.substr(0, 68));
    EXPECT_EQ(f.position(), 1u);

    // Only a read aimed exactly at the partial record gets to it, and fails.
    EXPECT_IO_ERROR(f.read(record), io::ReadBeyondEnd, "Read beyond end of file");
    EXPECT_EQ(f.position(), 1u);
    EXPECT_EQ(readBytes(path), bytes);
}

// ---------------------------------------------------------------------------
// Opening and creating

TEST_F(RecordFileTest, OpenAndCreateFailuresCarryTheirCodes) {
    // A regular file used as if it were a folder makes the system answer ENOTDIR, a different
    // error from a missing folder, yet both must come out as PathNotFound.
    writeBytes(dir.file("plain"), "x");
    std::filesystem::create_directory(dir.path() / "folder");
    // 300 letters are more than the 255 bytes that common file systems allow for one name, so the
    // name itself is refused, whatever the folder holds.
    const std::string tooLong = dir.file(std::string(300, 'n'));

    struct Case {
        const char *label;
        bool create;
        std::string name;
        int code;
        const char *message;
    };
    const Case cases[] = {
        {"missing file", false, dir.file("missing.db"), io::FileNotFound, "File not found"},
        {"missing folder", false, dir.file("no/such/data.db"), io::PathNotFound, "Invalid filename"},
        {"path under a regular file", false, dir.file("plain/data.db"), io::PathNotFound, "Invalid filename"},
        {"folder in place of the file", false, dir.file("folder"), io::AccessDenied, "File access denied"},
        {"name too long", false, tooLong, io::PathNotFound, "Invalid filename"},
        {"create in a missing folder", true, dir.file("no/data.db"), io::PathNotFound, "Invalid filename"},
        {"create under a regular file", true, dir.file("plain/data.db"), io::PathNotFound, "Invalid filename"},
        {"create over a folder", true, dir.file("folder"), io::AccessDenied, "File access denied"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        RecordFile f;
        if (c.create) {
            EXPECT_IO_ERROR(f.create(c.name, kRec), c.code, c.message);
        } else {
            EXPECT_IO_ERROR(f.openExisting(c.name, kRec), c.code, c.message);
        }
        EXPECT_FALSE(f.isOpen());
        EXPECT_IO_ERROR(f.size(), io::FileNotOpen, "I/O error 103");
    }
    // Two cases named files below "no". Creating a file must not make its missing folders on the
    // way, so "no" still does not exist.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
    EXPECT_EQ(readBytes(dir.file("plain")), "x");
}

TEST_F(RecordFileTest, ThingsThatAreNotFilesAreRefusedByName) {
    // Records written to a device or a pipe are gone; each is refused before
    // anything is written, saying what it is, also through a link.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir.file("socket");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is an array of fixed size. Strictly less leaves room for the closing zero that
    // strcpy writes, so a long temporary path stops the test here instead of overrunning the
    // address.
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, socketPath.c_str());
    // Binding is what makes the socket's name appear in the folder. Nothing listens on it, as only
    // the kind of the entry matters here.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
    const std::string linkToNull = dir.file("null-link");
    std::filesystem::create_symlink("/dev/null", linkToNull);

    struct Case {
        const char *label;
        std::string name;
        int code;
        const char *message;
    };
    const Case cases[] = {
        {"device", "/dev/null", io::IsDevice, "I/O error 2001: not a file but a device"},
        {"link to a device", linkToNull, io::IsDevice, "I/O error 2001: not a file but a device"},
        {"named pipe", fifo, io::IsPipe, "I/O error 2002: not a file but a named pipe"},
        {"socket", socketPath, io::IsSocket, "I/O error 2003: not a file but a socket"},
    };
    for (const Case &c : cases) {
        for (bool create : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (create ? " create" : " open"));
            RecordFile f;
            if (create) {
                EXPECT_IO_ERROR(f.create(c.name, kRec), c.code, c.message);
            } else {
                EXPECT_IO_ERROR(f.openExisting(c.name, kRec), c.code, c.message);
            }
            EXPECT_FALSE(f.isOpen());
        }
    }
    ::close(sock);
}

TEST_F(RecordFileTest, FailedOpenClosesWhatTheObjectHadOpen) {
    RecordFile f;
    const std::string path = withRecords(f, 2);
    // The object must not stay on its former file when the new one cannot be opened: a caller that
    // passed over the error would then go on writing records into the wrong file.
    EXPECT_IO_ERROR(f.openExisting(dir.file("missing"), kRec), io::FileNotFound, "File not found");
    EXPECT_FALSE(f.isOpen());
    EXPECT_IO_ERROR(f.position(), io::FileNotOpen, "I/O error 103");
    // And it can be opened again afterwards.
    f.openExisting(path, kRec);
    EXPECT_EQ(f.size(), 2u);
}

TEST_F(RecordFileTest, MissingFileInTheWorkingFolderIsFileNotFound) {
    // A bare name has its folder in the working folder, which exists.
    const std::string folder = dir.path().string();
    EXPECT_EQ(codeInChild(
                  [&] {
                      // The working folder belongs to the whole process, so it is changed in the
                      // child only; the parent's relative paths keep their meaning.
                      require(::chdir(folder.c_str()) == 0);
                      RecordFile f;
                      f.openExisting("data.db", 68);
                  },
                  "File not found"),
              io::FileNotFound);
}

TEST_F(RecordFileTest, CreateEmptiesAnExistingFileAndKeepsItsPermissions) {
    const std::string path = dir.file("data.db");
    writeBytes(path, records(3));
    // 0644 is chosen to differ from the 0600 that a newly created file gets. A create that
    // replaced the file by a new one, instead of emptying it, would show in the mode.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    RecordFile f;
    f.create(path, kRec);
    EXPECT_EQ(f.size(), 0u);
    EXPECT_EQ(f.position(), 0u);
    EXPECT_EQ(readBytes(path), "");
    EXPECT_EQ(permissions(path), 0644u);
}

TEST_F(RecordFileTest, CreateMakesAnOwnerOnlyFile) {
    const std::string path = dir.file("new.db");
    // With no mask the mode on disk is just what create asked for. Under a mask of 077 even a
    // request for 0666 would end as 0600, and the test would pass without proving anything. The
    // mask is process-wide, so it is put back on both ways out.
    const mode_t old = ::umask(0);
    RecordFile f;
    try {
        f.create(path, kRec);
    } catch (...) {
        ::umask(old);
        throw;
    }
    ::umask(old);
    EXPECT_EQ(permissions(path), 0600u);
    EXPECT_EQ(readBytes(path), "");
}

TEST_F(RecordFileTest, ReopeningAnOpenObjectReleasesTheOldFile) {
    const std::string first = dir.file("first");
    const std::string second = dir.file("second");
    writeBytes(first, records(1));
    writeBytes(second, records(2, 'p'));

    RecordFile f;
    // Only the first file is locked. The second is opened without a lock, so what is tried below
    // concerns the first file alone.
    f.openExisting(first, kRec, RecordFile::Lock::Exclusive);
    f.openExisting(second, kRec);
    EXPECT_EQ(f.size(), 2u);
    char buf[kRec];
    f.read(buf);
    EXPECT_EQ(std::string(buf, kRec), "pppp");

    // The first file's lock went with its descriptor.
    RecordFile other;
    EXPECT_NO_THROW(other.openExisting(first, kRec, RecordFile::Lock::Exclusive));
}

TEST_F(RecordFileTest, NoAccessIsAccessDenied) {
    const std::string path = dir.file("private.db");
    {
        RecordFile f;
        f.create(path, kRec);
        f.write("aaaa");
    }
    // Let the other user reach the file, so that only the file's own mode
    // stands in the way.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Root passes over permission bits, so taking them away would prove nothing. As root the file
    // keeps its owner-only mode and the child becomes another user; otherwise the test stays the
    // owner and takes all rights from the file.
    const bool root = ::geteuid() == 0;
    if (!root) {
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    }

    auto asOtherUser = [&](const std::function<void(RecordFile &)> &op) {
        return codeInChild(
            [&] {
                if (root) {
                    // The group goes first: once the user id is given up, the process no longer
                    // has the right to change its group.
                    require(::setgid(65534) == 0);
                    require(::setuid(65534) == 0);
                }
                RecordFile f;
                op(f);
            },
            "File access denied");
    };
    EXPECT_EQ(asOtherUser([&](RecordFile &f) { f.openExisting(path, kRec); }), io::AccessDenied);
    EXPECT_EQ(asOtherUser([&](RecordFile &f) { f.create(path, kRec); }), io::AccessDenied);
    // The owner needs the rights back to read the file. That it still holds "aaaa" shows that the
    // refused create emptied nothing.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(readBytes(path), "aaaa");
}

TEST_F(RecordFileTest, TooManyOpenFiles) {
    const std::string path = dir.file("data.db");
    writeBytes(path, "");
    struct Case {
        const char *label;
        bool create;
    };
    for (const Case &c : {Case{"open existing", false}, Case{"create", true}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(codeInChild(
                      [&] {
                          struct rlimit lim {};
                          require(::getrlimit(RLIMIT_NOFILE, &lim) == 0);
                          // The soft limit is one more than the highest descriptor number that may
                          // be handed out, so with 0 no further open can succeed, while
                          // descriptors already open keep working. It is lowered in the child,
                          // where it cannot starve later tests.
                          lim.rlim_cur = 0;
                          require(::setrlimit(RLIMIT_NOFILE, &lim) == 0);
                          RecordFile f;
                          if (c.create)
                              f.create(path, kRec);
                          else
                              f.openExisting(path, kRec);
                      },
                      "Too many open files"),
                  io::TooManyOpenFiles);
    }
}

// ---------------------------------------------------------------------------
// Writes that do not fit

TEST_F(RecordFileTest, WriteToAFullDiskIsDiskFull) {
    RecordFile f;
    const std::string path = withRecords(f, 1);
    for (std::size_t count : {1, 2}) {
        SCOPED_TRACE(count);
        // The fault is used up by one write call, so it is armed again in each round. Number 1
        // means the next write call.
        systemFaults().arm(SystemCall::Write, 1, ENOSPC);
        EXPECT_IO_ERROR(f.writeBlock(records(count, 'x').data(), count), io::DiskFull, "Disk full");
        // The position stays where the write began, so the caller can try the same block again
        // without seeking back.
        EXPECT_EQ(f.position(), 0u);
    }
    EXPECT_EQ(readBytes(path), records(1));
}

TEST_F(RecordFileTest, WriteBeyondTheFileSizeLimitIsDiskFull) {
    // With the size limit at 10 bytes: a block that only partly fits is a
    // short write, and a write that starts past the limit fails outright.
    struct Case {
        const char *label;
        std::uint64_t seekTo;
        std::size_t count;
    };
    // Three records from 0 need 12 bytes, of which 10 fit: the system takes a part and refuses the
    // rest. Record 3 starts at byte 3 * 4 = 12, already past the limit, so nothing is taken at
    // all. Both must end as the same error.
    const Case cases[] = {
        {"short write", 0, 3},
        {"nothing written", 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file(c.label);
        writeBytes(path, "");
        EXPECT_EQ(codeInChild(
                      [&] {
                          // Going past the size limit raises SIGXFSZ, which ends the process by
                          // default. With the signal ignored the write call returns an error
                          // instead, which is what RecordFile has to report.
                          std::signal(SIGXFSZ, SIG_IGN);
                          struct rlimit lim {};
                          require(::getrlimit(RLIMIT_FSIZE, &lim) == 0);
                          lim.rlim_cur = 10;
                          require(::setrlimit(RLIMIT_FSIZE, &lim) == 0);
                          RecordFile f;
                          f.openExisting(path, kRec);
                          f.seek(c.seekTo);
                          try {
                              f.writeBlock(records(c.count).data(), c.count);
                          } catch (const IoError &) {
                              // Even when the first bytes of the block have reached the file, the
                              // position must not have moved. If it has, require's own exception
                              // replaces the IoError and the parent sees kOtherFailure.
                              require(f.position() == c.seekTo);
                              throw;
                          }
                      },
                      "Disk full"),
                  io::DiskFull);
    }
}

// ---------------------------------------------------------------------------
// A closed file

// Every operation, run on the file `path` holding records of kRec bytes.
struct Operation {
    const char *name;
    // Set for the calls that open the object themselves. They are left out where a closed object
    // is tried, and when one of them fails the object ends up closed, where the others leave it
    // open and unmoved.
    bool opens;
    std::function<void(RecordFile &)> run;
};

std::vector<Operation> everyOperation(const std::string &path) {
    // Static, because the lambdas are run after this function has returned and a local array would
    // be gone by then. It holds two records, the most that an entry of the table reads.
    static char buf[2 * kRec];
    return {
        {"openExisting", true, [path](RecordFile &f) { f.openExisting(path, kRec); }},
        {"create", true, [path](RecordFile &f) { f.create(path, kRec); }},
        {"seek", false, [](RecordFile &f) { f.seek(0); }},
        {"read", false, [](RecordFile &f) { f.read(buf); }},
        {"write", false, [](RecordFile &f) { f.write("wwww"); }},
        {"readBlock", false, [](RecordFile &f) { f.readBlock(buf, 2); }},
        {"writeBlock", false, [](RecordFile &f) { f.writeBlock("wwwwvvvv", 2); }},
        {"position", false, [](RecordFile &f) { f.position(); }},
        {"size", false, [](RecordFile &f) { f.size(); }},
        {"atEnd", false, [](RecordFile &f) { f.atEnd(); }},
        {"truncate", false, [](RecordFile &f) { f.truncate(); }},
        {"close", false, [](RecordFile &f) { f.close(); }},
    };
}

TEST_F(RecordFileTest, EveryOperationOnAClosedFileIsFileNotOpen) {
    const std::string path = dir.file("data");
    struct Case {
        const char *label;
        std::function<void(RecordFile &)> prepare;
    };
    const Case cases[] = {
        {"never opened", [](RecordFile &) {}},
        {"closed",
         [&](RecordFile &f) {
             f.openExisting(path, kRec);
             f.close();
         }},
        {"open failed", [&](RecordFile &f) { EXPECT_THROW(f.openExisting(dir.file("missing"), kRec), IoError); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        writeBytes(path, records(2));
        for (const Operation &op : everyOperation(path)) {
            if (op.opens)
                continue;
            SCOPED_TRACE(op.name);
            RecordFile f;
            c.prepare(f);
            // close is in the table too: closing an object that is not open is an error like the
            // others, so a second close throws and is not passed over.
            EXPECT_IO_ERROR(op.run(f), io::FileNotOpen, "I/O error 103");
            EXPECT_FALSE(f.isOpen());
        }
        EXPECT_EQ(readBytes(path), records(2));
    }
}

// ---------------------------------------------------------------------------
// The lock

TEST_F(RecordFileTest, ExclusiveLockRefusesASecondLockedOpen) {
    const std::string path = dir.file("data.db");
    writeBytes(path, records(2));
    RecordFile holder;
    holder.openExisting(path, kRec, RecordFile::Lock::Exclusive);

    RecordFile second;
    // The lock has to work between two objects in one process, not only between processes.
    EXPECT_IO_ERROR(second.openExisting(path, kRec, RecordFile::Lock::Exclusive), io::SharingViolation, "I/O error 32");
    EXPECT_FALSE(second.isOpen());
    // create empties its file, so the lock must be asked for before that happens; in the other
    // order the holder's two records would be lost although the call was refused.
    EXPECT_IO_ERROR(second.create(path, kRec, RecordFile::Lock::Exclusive), io::SharingViolation, "I/O error 32");
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(readBytes(path), records(2)) << "a refused create empties nothing";
    EXPECT_EQ(holder.size(), 2u);
}

TEST_F(RecordFileTest, ExclusiveLockLeavesUnlockedProgramsAlone) {
    const std::string path = dir.file("data.db");
    writeBytes(path, records(2));
    RecordFile holder;
    holder.openExisting(path, kRec, RecordFile::Lock::Exclusive);

    RecordFile plain;
    plain.openExisting(path, kRec);
    char buf[kRec];
    plain.read(buf);
    EXPECT_EQ(std::string(buf, kRec), "aaaa");
    // The read above moved the position to 1, so this write replaces the second record and leaves
    // the first alone.
    plain.write("xxxx");
    EXPECT_EQ(readBytes(path), "aaaaxxxx");

    // The holder sees the other program's write at once.
    holder.seek(1);
    holder.read(buf);
    EXPECT_EQ(std::string(buf, kRec), "xxxx");
}

TEST_F(RecordFileTest, ClosingOrDestroyingReleasesTheLock) {
    const std::string path = dir.file("data.db");
    writeBytes(path, records(1));
    RecordFile other;
    {
        RecordFile holder;
        holder.create(path, kRec, RecordFile::Lock::Exclusive);
        holder.close();
        EXPECT_NO_THROW(other.openExisting(path, kRec, RecordFile::Lock::Exclusive));
        // Let go here, as the holder could not take the lock again while this object has it. The
        // holder then keeps its lock until the end of the block, where its destructor must release
        // it without a call to close.
        other.close();
        holder.openExisting(path, kRec, RecordFile::Lock::Exclusive);
    }
    EXPECT_NO_THROW(other.openExisting(path, kRec, RecordFile::Lock::Exclusive));
}

// ---------------------------------------------------------------------------
// The fault seam

TEST_F(RecordFileTest, InjectedFailureOfAnyOperationChangesNothing) {
    const std::string path = dir.file("data");
    for (const Operation &op : everyOperation(path)) {
        SCOPED_TRACE(op.name);
        writeBytes(path, records(3));
        RecordFile f;
        f.openExisting(path, kRec);
        // A position other than 0 makes it visible if a failed operation moves it or sets it back
        // to the start.
        f.seek(1);

        // Armed only now, after the open and the seek, so that the first operation counted is the
        // one under test. 77 has no text of its own, so the message shows just the number.
        faultInjection().arm(1, 77);
        EXPECT_IO_ERROR(op.run(f), 77, "I/O error 77");
        EXPECT_TRUE(faultInjection().fired());
        faultInjection().disarm();

        // This holds for create, write and truncate as well: the fault strikes before the
        // operation has touched the file.
        EXPECT_EQ(readBytes(path), records(3));
        if (op.opens) {
            // As a real failure would, a failed open leaves the object closed.
            EXPECT_FALSE(f.isOpen());
        } else {
            ASSERT_TRUE(f.isOpen());
            EXPECT_EQ(f.position(), 1u);
            EXPECT_EQ(f.size(), 3u);
        }
    }
}

TEST_F(RecordFileTest, InjectedCreateMakesNoFile) {
    faultInjection().arm(1, io::AccessDenied);
    RecordFile f;
    // The seam is asked before the system is, so not even an empty file is left behind by a create
    // that is made to fail.
    EXPECT_IO_ERROR(f.create(dir.file("new.db"), kRec), io::AccessDenied, "File access denied");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "new.db"));
}

TEST_F(RecordFileTest, NthOperationFailsOnceOrFromThenOn) {
    struct Case {
        const char *label;
        bool persistent;
        std::vector<bool> fails;
    };
    const Case cases[] = {
        {"transient", false, {false, false, true, false, false}},
        {"persistent", true, {false, false, true, true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        RecordFile f;
        withRecords(f, 1);
        // Counting starts at arming, so the open in withRecords does not count and the third call
        // of position() is the one that fails. Without the persistent flag calls 4 and 5 succeed
        // again; with it they fail too.
        faultInjection().arm(3, io::DiskFull, c.persistent);
        EXPECT_FALSE(faultInjection().fired());
        for (std::size_t i = 0; i < c.fails.size(); ++i) {
            SCOPED_TRACE(i + 1);
            if (c.fails[i]) {
                EXPECT_IO_ERROR(f.position(), io::DiskFull, "Disk full");
            } else {
                EXPECT_NO_THROW(f.position());
            }
        }
        // Failed operations are counted like the rest, so both cases end at 5.
        EXPECT_EQ(faultInjection().operations(), c.fails.size());
        EXPECT_TRUE(faultInjection().fired());
    }
}

TEST_F(RecordFileTest, SeamCountsOperationsOfEveryFile) {
    RecordFile a;
    RecordFile b;
    withRecords(a, 1, "a");
    withRecords(b, 1, "b");

    // One count runs over both files: a.seek is 1, b.size is 2, a.position is 3, so b.atEnd is the
    // fourth and fails, although it is only the second operation on b.
    faultInjection().arm(4, io::ReadBeyondEnd);
    a.seek(0);
    b.size();
    // A closed file fails before the seam and is not counted.
    RecordFile closed;
    EXPECT_IO_ERROR(closed.size(), io::FileNotOpen, "I/O error 103");
    EXPECT_EQ(faultInjection().operations(), 2u);
    a.position();
    EXPECT_IO_ERROR(b.atEnd(), io::ReadBeyondEnd, "Read beyond end of file");

    // Arming again starts the count afresh.
    faultInjection().arm(1, 55, true);
    EXPECT_EQ(faultInjection().operations(), 0u);
    EXPECT_FALSE(faultInjection().fired());
    EXPECT_IO_ERROR(a.size(), 55, "I/O error 55");
    EXPECT_IO_ERROR(b.size(), 55, "I/O error 55");

    // Disarmed, nothing fails, and counting goes on from zero.
    faultInjection().disarm();
    EXPECT_FALSE(faultInjection().fired());
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(b.size(), 1u);
    EXPECT_EQ(faultInjection().operations(), 2u);
}

// ---------------------------------------------------------------------------
// System errors

TEST(IoErrorMessages, SystemErrorsKeepTheirOwnMeaning) {
    // Codes of the table keep their texts; a failed disk or network and every
    // other system error get codes outside the table, so that none of them
    // can read as another error.
    struct Case {
        int err;
        int code;
        std::string message;
    };
    // An error without a code in the table gets 1000 plus its errno: on Linux EIO is 5 and gives
    // 1005, ENETDOWN is 100 and gives 1100. Adding 1000 keeps small errno values from being taken
    // for table codes. EIO has a text of its own, the other two carry the system's.
    const Case cases[] = {
        {EACCES, io::AccessDenied, "File access denied"},
        {EROFS, io::AccessDenied, "File access denied"},
        {EMFILE, io::TooManyOpenFiles, "Too many open files"},
        {ENOSPC, io::DiskFull, "Disk full"},
        {EDQUOT, io::DiskFull, "Disk full"},
        {ENOTDIR, io::PathNotFound, "Invalid filename"},
        {ENAMETOOLONG, io::PathNotFound, "Invalid filename"},
        {EIO, io::DeviceFailed, "I/O error 1005: the disk or the network failed"},
        {ENETDOWN, 1000 + ENETDOWN, "I/O error " + std::to_string(1000 + ENETDOWN) + ": " + std::strerror(ENETDOWN)},
        {EBADF, 1000 + EBADF, "I/O error " + std::to_string(1000 + EBADF) + ": " + std::strerror(EBADF)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(ioCodeForErrno(c.err), c.code);
        EXPECT_EQ(IoError::messageFor(c.code), c.message);
    }
}

// Every operation that reaches the system, with the call that fails in it.
struct SystemStep {
    const char *label;
    // The call to arm for this step. Asking for the size and for the end both need the file's
    // length, so either fails through Stat; opening and creating both fail through Open.
    SystemCall call;
    std::function<void(RecordFile &, const std::string &)> run;
};

std::vector<SystemStep> systemSteps() {
    // Static for the same reason as in everyOperation: the lambdas outlive this call.
    static char buf[2 * kRec];
    return {
        {"open", SystemCall::Open, [](RecordFile &f, const std::string &p) { f.openExisting(p, kRec); }},
        {"create", SystemCall::Open, [](RecordFile &f, const std::string &p) { f.create(p, kRec); }},
        {"lock", SystemCall::Lock,
         [](RecordFile &f, const std::string &p) { f.openExisting(p, kRec, RecordFile::Lock::Exclusive); }},
        {"read", SystemCall::Read, [](RecordFile &f, const std::string &) { f.readBlock(buf, 2); }},
        {"write", SystemCall::Write, [](RecordFile &f, const std::string &) { f.writeBlock("wwwwvvvv", 2); }},
        {"size", SystemCall::Stat, [](RecordFile &f, const std::string &) { f.size(); }},
        {"at end", SystemCall::Stat, [](RecordFile &f, const std::string &) { f.atEnd(); }},
        {"truncate", SystemCall::Truncate, [](RecordFile &f, const std::string &) { f.truncate(); }},
    };
}

TEST_F(RecordFileTest, FailingSystemCallsReportTheirOwnError) {
    const std::string path = dir.file("data");
    for (const SystemStep &step : systemSteps()) {
        for (int err : {EIO, ENETDOWN, EACCES}) {
            SCOPED_TRACE(std::string(step.label) + " " + std::strerror(err));
            writeBytes(path, records(3));
            RecordFile f;
            f.openExisting(path, kRec);
            // Persistent, so that trying the call again would not help: an operation that quietly
            // repeated it after such an error would still have to fail. Only an interrupted call
            // may be repeated, as the next test shows.
            systemFaults().arm(step.call, 1, err, true);
            // The expected code and text come from the same functions that IoErrorMessages checks
            // against literals, so this test is about the error getting through unchanged, not
            // about its wording.
            EXPECT_IO_ERROR(step.run(f, path), ioCodeForErrno(err), IoError::messageFor(ioCodeForErrno(err)));
            EXPECT_TRUE(systemFaults().fired());
            systemFaults().disarm();
            EXPECT_EQ(readBytes(path), records(3));
        }
    }
}

TEST_F(RecordFileTest, InterruptedAndShortCallsAreContinued) {
    // EINTR is tried again, and a read or write that moved only part of the
    // bytes goes on from where it stopped: neither is an error.
    const std::string path = dir.file("data");
    for (const SystemStep &step : systemSteps()) {
        for (bool interrupted : {true, false}) {
            // Only a read or a write can move a part of its bytes, so the other steps are tried
            // with the interruption alone.
            if (!interrupted && step.call != SystemCall::Read && step.call != SystemCall::Write)
                continue;
            SCOPED_TRACE(std::string(step.label) + (interrupted ? " interrupted" : " short"));
            writeBytes(path, records(3));
            RecordFile f;
            f.openExisting(path, kRec);
            // From record 1 the two records read or written end exactly at the third, so the read
            // steps do not fail for lack of data.
            f.seek(1);
            if (interrupted)
                systemFaults().arm(step.call, 1, EINTR);
            else
                systemFaults().armShort(step.call, 1);
            EXPECT_NO_THROW(step.run(f, path));
            EXPECT_TRUE(systemFaults().fired());
            systemFaults().disarm();
        }
    }
    writeBytes(path, records(3));
    RecordFile f;
    f.openExisting(path, kRec);
    f.seek(1);
    systemFaults().armShort(SystemCall::Write, 1);
    // Not throwing is not enough, so the bytes are compared. If the rest of a short write went to
    // the start of the block, or were left out, the file would not read "aaaawwwwvvvv"; the short
    // read below is checked the same way.
    f.writeBlock("wwwwvvvv", 2);
    EXPECT_EQ(readBytes(path), "aaaawwwwvvvv");
    char buf[3 * kRec];
    f.seek(0);
    systemFaults().armShort(SystemCall::Read, 1);
    f.readBlock(buf, 3);
    EXPECT_EQ(std::string(buf, sizeof buf), "aaaawwwwvvvv");
    systemFaults().disarm();
}

// ---------------------------------------------------------------------------

TEST_F(RecordFileTest, IsExistingFileMeansAFileThatIsNotAFolder) {
    writeBytes(dir.file("plain"), "x");
    writeBytes(dir.file("empty"), "");
    std::filesystem::create_directory(dir.path() / "folder");
    struct Case {
        const char *name;
        bool exists;
    };
    // A path that cannot be followed, such as one below a regular file, counts as not existing and
    // must not throw.
    const Case cases[] = {
        {"plain", true}, {"empty", true}, {"folder", false}, {"missing", false}, {"plain/under", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isExistingFile(dir.file(c.name)), c.exists) << c.name;
}

// Two names are one file when they lead to one inode: through a link, a hard
// link or another spelling of the path, but never when either is missing.
TEST_F(RecordFileTest, SameFileMeansOneInodeUnderBothNames) {
    writeBytes(dir.file("a"), "x");
    // The same content as "a" on purpose: the two are still different files, so a comparison of
    // bytes would give the wrong answer here.
    writeBytes(dir.file("b"), "x");
    std::filesystem::create_symlink(dir.file("a"), dir.file("link"));
    std::filesystem::create_hard_link(dir.file("a"), dir.file("hard"));
    struct Case {
        std::string first, second;
        bool same;
    };
    // The spelled-out path leaves the temporary folder and enters it again by its name, so it
    // differs as text and still leads to "a". Two equal names are no proof either: "missing" twice
    // gives false, as there is no inode to compare.
    const Case cases[] = {
        {"a", "a", true},
        {"a", "link", true},
        {"link", "hard", true},
        {"a", "./../" + dir.path().filename().string() + "/a", true},
        {"a", "b", false},
        {"a", "missing", false},
        {"missing", "missing", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first + " ~ " + c.second);
        EXPECT_EQ(sameFile(dir.file(c.first), dir.file(c.second)), c.same);
        // Asked the other way round as well, so that a missing file or a link gives the same
        // answer on either side.
        EXPECT_EQ(sameFile(dir.file(c.second), dir.file(c.first)), c.same);
    }
}

} // namespace
