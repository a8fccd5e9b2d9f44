// The waits between programs at work on one database: a change waits for the
// readers only so long, readers that keep coming do not hold it off, a reader
// waits for a change as long as it is live and no longer, and Ctrl+C or
// SIGTERM ends either wait at once. The other programs are child processes;
// each waiting side runs in a child of its own too (inChild), so that a wait
// without a limit fails the test instead of holding it.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ChildRun.h"
#include "TempDir.h"
#include "core/base/FileIo.h"
#include "core/base/IoError.h"
#include "core/db/ContactDatabase.h"
#include "core/db/RecordFile.h"
#include "core/db/RowList.h"

using namespace brenvik;
using brenvik::test::Child;
using brenvik::test::inChild;
using brenvik::test::readBytes;
using brenvik::test::stopSelf;
using brenvik::test::TempDir;

namespace {

const std::string ReadersHold =
    "I/O error 2010: another program is reading the database; nothing was changed, try again";
const std::string Stalled =
    "I/O error 2011: another program's change of the database has made no progress for 2 seconds; it may be stopped";
const std::string Interrupted = "I/O error 2012: interrupted while waiting for another program; nothing was written";

// A copy built before the gate and the beat: it takes the change lock with a
// plain waiting lock on its byte, 0, shared to read or alone to change.
void lockAsOlderCopy(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLKW, &lock) != 0)
        throw std::runtime_error("lock failed");
}

class ChangeLock : public ::testing::Test {
protected:
    TempDir dir;
    std::string data = dir.file("data.db");

    void SetUp() override {
        VectorRows<TContactEntry> contacts;
        VectorRows<TIndexEntry> index;
        ContactDatabase db(contacts, index);
        db.CreateDatabase(data);
        db.AddContact(makeContact("a", 1, 2, "x"));
    }

    std::string files() const { return readBytes(data) + readBytes(dir.file("data.idb")); }

    // Opens the database to change it and adds `count` contacts: "added", or
    // what stopped it.
    std::string add(int count = 1) const {
        VectorRows<TContactEntry> contacts;
        VectorRows<TIndexEntry> index;
        ContactDatabase db(contacts, index);
        db.OpenDatabase(data);
        try {
            for (int i = 0; i < count; ++i)
                db.AddContact(makeContact("n" + std::to_string(i), 3, 4, ""));
        } catch (const IoError &error) {
            return error.what();
        }
        return "added";
    }

    // Reads the database as list and check do: "read N", or what stopped it.
    std::string read() const {
        VectorRows<TContactEntry> contacts;
        VectorRows<TIndexEntry> index;
        ContactDatabase db(contacts, index);
        try {
            db.OpenForReading(data);
        } catch (const IoError &error) {
            return error.what();
        }
        return "read " + std::to_string(contacts.count());
    }

    // A reader stopped with its lock held, as by Ctrl+Z in the middle of a
    // list; `older` takes it as a copy built before the gate does.
    std::unique_ptr<Child> stoppedReader(bool older) const {
        auto reader = std::make_unique<Child>([this, older] {
            RecordFile file;
            if (older) {
                file.openForReading(data, sizeof(TContactEntry));
                lockAsOlderCopy(file.descriptor(), F_RDLCK);
            } else {
                file.openForReading(data, sizeof(TContactEntry), RecordFile::Lock::Shared);
            }
            stopSelf();
        });
        reader->waitUntilStopped();
        return reader;
    }

    // A holder that has begun a change and stopped itself there; `then` is
    // what it does once let go on.
    std::unique_ptr<Child> writerInAChange(const std::function<void(RecordFile &)> &then = {}) const {
        auto writer = std::make_unique<Child>([this, then] {
            RecordFile file;
            file.openExisting(data, sizeof(TContactEntry), RecordFile::Lock::Exclusive);
            file.beginChange();
            stopSelf();
            if (then)
                then(file);
            file.endChange();
        });
        writer->waitUntilStopped();
        return writer;
    }
};

TEST_F(ChangeLock, AChangeWaitsForAStoppedReaderOnlyItsLimitAndChangesNothing) {
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "a reader built before the gate" : "a reader");
        const std::string before = files();
        {
            const auto reader = stoppedReader(older);
            EXPECT_EQ(inChild([&] { return add(); }), ReadersHold);
            EXPECT_EQ(files(), before);
        }
        // Once the reader is gone, the same add goes through.
        EXPECT_EQ(add(), "added");
    }
}

// Linux grants a new shared lock while a request to lock alone waits, so
// without the gate readers that overlap hold a change off for as long as they
// keep coming. Each of these reads for 40 ms, one starting every 5 ms.
TEST_F(ChangeLock, ReadersThatKeepComingDoNotHoldAChangeOff) {
    std::vector<std::unique_ptr<Child>> readers;
    for (int i = 0; i < 8; ++i) {
        readers.push_back(std::make_unique<Child>([this] {
            for (;;) {
                RecordFile file;
                file.openForReading(data, sizeof(TContactEntry), RecordFile::Lock::Shared);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(inChild([&] { return add(20); }), "added");
    readers.clear();
    EXPECT_EQ(read(), "read 21");
}

TEST_F(ChangeLock, AReaderWaitsForALiveChangeAndGivesUpOnAStoppedOne) {
    // Live for longer than the limit, so that only its progress keeps the
    // reader waiting.
    const auto pastTheLimit = [] { std::this_thread::sleep_for(ChangeWaitLimit + std::chrono::seconds(1)); };
    const TContactEntry added = makeContact("b", 5, 6, "");
    const struct {
        const char *what;
        bool resumed;
        std::function<void(RecordFile &)> then;
        bool older;
        std::string result;
    } cases[] = {
        {"a change stopped in the middle", false, {}, false, Stalled},
        {"a change that works on past the limit", true, [&](RecordFile &) { pastTheLimit(); }, false, "read 1"},
        {"a change of a copy built before the beat, writing all along", true,
         [&](RecordFile &file) {
             const auto end = std::chrono::steady_clock::now() + ChangeWaitLimit + std::chrono::seconds(1);
             for (std::uint64_t at = 1; std::chrono::steady_clock::now() < end; ++at) {
                 file.seek(at);
                 file.write(&added);
                 std::this_thread::sleep_for(std::chrono::milliseconds(200));
             }
         },
         true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Child> writer;
        if (c.older) {
            writer = std::make_unique<Child>([&] {
                RecordFile file;
                file.openExisting(data, sizeof(TContactEntry));
                lockAsOlderCopy(file.descriptor(), F_WRLCK);
                stopSelf();
                c.then(file);
            });
            writer->waitUntilStopped();
        } else {
            writer = writerInAChange(c.then);
        }
        const std::string before = readBytes(data);
        if (c.resumed)
            writer->resume();
        const std::string result = inChild([&] { return read(); });
        // The reader read the file as the change left it.
        EXPECT_EQ(result, c.result.empty() ? "read " + std::to_string(readBytes(data).size() / sizeof(TContactEntry))
                                           : c.result);
        if (!c.resumed) {
            EXPECT_EQ(readBytes(data), before);
        }
        writer.reset();
    }
}

TEST_F(ChangeLock, CtrlCOrSigtermEndsAWaitAtOnceWithNothingWritten) {
    const struct {
        const char *what;
        int signal;
        bool writerWaits;
    } cases[] = {
        {"a change waiting for a stopped reader, Ctrl+C", SIGINT, true},
        {"a reader waiting for a stopped change, SIGTERM", SIGTERM, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = files();
        const auto other = c.writerWaits ? stoppedReader(false) : writerInAChange();
        const std::string result = inChild([&] {
            // As brenvik-db's import catches them; the wait is signalled as
            // soon as it begins.
            static int signalToSend = 0;
            signalToSend = c.signal;
            struct sigaction action {};
            action.sa_handler = [](int signal) { requestInterrupt(signal); };
            sigemptyset(&action.sa_mask);
            ::sigaction(c.signal, &action, nullptr);
            setLockWaitObserver([](bool waiting) {
                if (waiting)
                    ::raise(signalToSend);
            });
            return c.writerWaits ? add() : read();
        });
        EXPECT_EQ(result, Interrupted);
        EXPECT_EQ(files(), before);
    }
}

} // namespace
