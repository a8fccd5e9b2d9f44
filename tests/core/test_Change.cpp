// A file that another program changes under an open database: every change
// notices it before it writes anything, refuses with io::FileChangedOutside
// until the database is opened again, and loses no contact. The outside
// change comes at least 20 ms after the program's last write, so that the
// status-change time has moved on even on a coarse clock.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "TempDir.h"
#include "core/base/IoError.h"
#include "core/db/BlockScan.h"
#include "core/db/ContactDatabase.h"
#include "core/db/MappedRows.h"
#include "core/db/RecordFileSeams.h"

using namespace brenvik;
using brenvik::test::readBytes;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

constexpr std::size_t ContactSize = sizeof(TContactEntry);
constexpr std::size_t EntrySize = sizeof(TIndexEntry);

std::vector<TContactEntry> contacts(const std::string &prefix, int count) {
    std::vector<TContactEntry> records;
    for (int i = 0; i < count; ++i)
        records.push_back(makeContact(prefix + std::to_string(i), static_cast<std::uint32_t>(i + 1), 1, "x"));
    return records;
}

std::string bytesOf(const std::vector<TContactEntry> &records) {
    return {reinterpret_cast<const char *>(records.data()), records.size() * ContactSize};
}

void waitPastOurLastWrite() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int codeOf(const std::function<void()> &body) {
    try {
        body();
    } catch (const IoError &e) {
        return e.code();
    }
    return 0;
}

// A database of 300 contacts, over pages enough that a cut leaves whole
// pages of shown rows past the end, opened as the programs open it.
struct Opened {
    TempDir dir;
    std::string data = dir.file("data.db");
    std::string index = dir.file("data.idb");
    MappedRows<TContactEntry> mainList;
    MappedRows<TIndexEntry> indexList;
    ContactDatabase db{mainList, indexList};

    Opened() {
        db.CreateDatabase(data);
        db.AddContacts(contacts("n", 300));
        db.Open(data);
    }
};

using Outside = std::function<void(const Opened &)>;

struct OutsideCase {
    const char *what;
    Outside change;
};

const OutsideCase OutsideChanges[] = {
    {"the data file cut in half", [](const Opened &o) { ASSERT_EQ(::truncate(o.data.c_str(), 150 * ContactSize), 0); }},
    {"the data file cut by one record",
     [](const Opened &o) { ASSERT_EQ(::truncate(o.data.c_str(), 299 * ContactSize), 0); }},
    {"records appended to the data file",
     [](const Opened &o) { writeBytes(o.data, readBytes(o.data) + bytesOf(contacts("appended", 10))); }},
    {"the data file rewritten with the same length",
     [](const Opened &o) {
         std::string bytes = readBytes(o.data);
         bytes.replace(5 * ContactSize, ContactSize, bytesOf(contacts("other", 1)));
         writeBytes(o.data, bytes);
     }},
    {"the index cut by one entry", [](const Opened &o) { ASSERT_EQ(::truncate(o.index.c_str(), 299 * EntrySize), 0); }},
    {"the index rewritten with the same length",
     [](const Opened &o) {
         std::string bytes = readBytes(o.index);
         std::swap_ranges(bytes.begin(), bytes.begin() + EntrySize, bytes.begin() + EntrySize);
         writeBytes(o.index, bytes);
     }},
};

const struct {
    const char *what;
    std::function<void(ContactDatabase &)> run;
} Commands[] = {
    {"add", [](ContactDatabase &db) { db.AddContact(makeContact("added", 1, 1, "")); }},
    {"edit of the row shown last", [](ContactDatabase &db) { db.EditContact(299, makeContact("a", 1, 1, "")); }},
    {"delete", [](ContactDatabase &db) { db.DeleteContact(0); }},
    {"New", [](ContactDatabase &db) { db.New(); }},
    {"a batch", [](ContactDatabase &db) { db.AddContacts(contacts("batch", 3)); }},
};

} // namespace

TEST(Change, AFileChangedByAnotherProgramIsNoticedBeforeAnythingIsWritten) {
    for (const OutsideCase &outside : OutsideChanges) {
        for (const auto &command : Commands) {
            SCOPED_TRACE(std::string(outside.what) + ", then " + command.what);
            Opened o;
            waitPastOurLastWrite();
            outside.change(o);
            const std::string data = readBytes(o.data), index = readBytes(o.index);

            EXPECT_EQ(codeOf([&] { command.run(o.db); }), io::FileChangedOutside);
            EXPECT_EQ(readBytes(o.data), data);
            EXPECT_EQ(readBytes(o.index), index);
            // Still refused, also by a change that would find the files as
            // they were: the lists no longer show what the files hold.
            EXPECT_EQ(codeOf([&] { o.db.AddContact(makeContact("again", 1, 1, "")); }), io::FileChangedOutside);
            EXPECT_EQ(readBytes(o.data), data);

            // Opened again, the database is what the other program left, and
            // takes changes again.
            o.db.Open(o.data);
            EXPECT_EQ(o.mainList.count(), data.size() / ContactSize);
            EXPECT_NO_THROW(o.db.AddContact(makeContact("after", 1, 1, "")));
            EXPECT_EQ(readBytes(o.data).substr(0, data.size() / ContactSize * ContactSize),
                      data.substr(0, data.size() / ContactSize * ContactSize));
        }
    }
}

// A backup copied back over a file while a batch writes it (cp takes no
// lock): the batch stops at the next block, leaves the copied file as it
// is, takes back what it wrote to the other, and says why.
TEST(Change, ABatchStopsWhereAnotherProgramCopiedAFileOverIt) {
    struct BlocksReset {
        ~BlocksReset() { useBlocksOf(0); }
    } reset;
    useBlocksOf(4);
    const struct {
        const char *what;
        bool index; // the index copied back, else the data file
        int atAsk;  // at the batch's ask whether to stop, from 1
    } cases[] = {
        {"the data file, while its records are written", false, 3},
        {"the index, while its entries are written", true, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Opened o;
        const std::string dataBefore = readBytes(o.data), indexBefore = readBytes(o.index);
        const std::string backup = c.index ? indexBefore.substr(0, 100 * EntrySize) : bytesOf(contacts("backup", 50));
        const std::string &copied = c.index ? o.index : o.data;
        int asks = 0;
        const auto copyBack = [&] {
            if (++asks == c.atAsk) {
                waitPastOurLastWrite();
                writeBytes(copied, backup);
            }
            return false;
        };
        EXPECT_EQ(codeOf([&] { o.db.AddContacts(contacts("imported", 20), copyBack); }), io::FileChangedOutside);
        EXPECT_GE(asks, c.atAsk);
        EXPECT_EQ(readBytes(copied), backup) << "the copy is left as it is";
        EXPECT_EQ(readBytes(c.index ? o.data : o.index), c.index ? dataBefore : indexBefore)
            << "the other file is taken back";
        EXPECT_EQ(codeOf([&] { o.db.AddContact(makeContact("again", 1, 1, "")); }), io::FileChangedOutside);
    }
}

// A change that fails at any of its file operations takes back the partial
// record it wrote over or cut, as it takes back the rest: both files end as
// they did, byte for byte.
TEST(Change, AFailedChangePutsBackThePartialRecordsItReached) {
    const std::string dataTail(30, '\x11'), indexTail(7, '\x22');
    const struct {
        const char *what;
        std::function<void(ContactDatabase &)> run;
    } changes[] = {
        {"add", [](ContactDatabase &db) { db.AddContact(makeContact("n150", 1, 1, "")); }},
        {"delete", [](ContactDatabase &db) { db.DeleteContact(3); }},
        {"batch", [](ContactDatabase &db) { db.AddContacts(contacts("m", 3)); }},
    };
    for (const auto &change : changes) {
        for (std::uint64_t n = 1;; ++n) {
            SCOPED_TRACE(std::string(change.what) + ", operation " + std::to_string(n) + " fails");
            TempDir dir;
            const std::string data = dir.file("data.db"), index = dir.file("data.idb");
            {
                VectorRows<TContactEntry> m;
                VectorRows<TIndexEntry> x;
                ContactDatabase made(m, x);
                made.CreateDatabase(data);
                made.AddContacts(contacts("n", 6));
            }
            writeBytes(data, readBytes(data) + dataTail);
            writeBytes(index, readBytes(index) + indexTail);
            const std::string dataBefore = readBytes(data), indexBefore = readBytes(index);
            VectorRows<TContactEntry> m;
            VectorRows<TIndexEntry> x;
            ContactDatabase db(m, x);
            db.OpenDatabase(data);
            ASSERT_FALSE(db.indexRebuilt());

            faultInjection().arm(n, io::DiskFull);
            const int code = codeOf([&] { change.run(db); });
            const bool fired = faultInjection().fired();
            faultInjection().disarm();
            if (!fired) {
                EXPECT_EQ(code, 0);
                break;
            }
            EXPECT_EQ(code, io::DiskFull);
            EXPECT_EQ(readBytes(data), dataBefore);
            EXPECT_EQ(readBytes(index), indexBefore);
        }
    }
}
