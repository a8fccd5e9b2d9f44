// An import through its journal: a rerun after a crash adds only what had not
// landed, and only on the proof that the database is as the crash left it;
// a journal that is no file to trust is refused unread and unwritten; a
// finished, failed or cancelled import leaves no journal, and no database
// where it had made one.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "TempDir.h"
#include "core/db/ContactDatabase.h"
#include "core/db/ImportJournal.h"
#include "core/db/RowList.h"

using namespace brenvik;
using brenvik::test::readBytes;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;
using Kind = brenvik::ImportJournalError::Kind;

namespace {

std::vector<TContactEntry> contacts(const std::string &prefix, std::size_t n) {
    std::vector<TContactEntry> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(makeContact(prefix + std::to_string(i % 3), static_cast<std::uint32_t>(i), 7, "n"));
    return out;
}

std::vector<std::uint32_t> uinsOf(std::span<const TContactEntry> rows) {
    std::vector<std::uint32_t> out;
    for (const TContactEntry &r : rows)
        out.push_back(r.UIN);
    return out;
}

class Import : public ::testing::Test {
public:
    void SetUp() override {
        db.StartUp(data);
        db.AddContacts(before);
    }

    // What the import told, in order.
    ImportNotices recording() {
        ImportNotices n;
        n.resumed = [this](std::size_t landed) { told.push_back("resumed " + std::to_string(landed)); };
        n.putBack = [this] { told.push_back("put back"); };
        n.createdRemoved = [this] { told.push_back("created removed"); };
        n.notPutBack = [this] { told.push_back("not put back"); };
        return n;
    }

    // As a run killed after its first `landed` contacts leaves the files.
    void killedAfter(std::span<const TContactEntry> contacts, std::size_t landed) {
        writeImportJournal(journal, importJournalFor(db, contacts));
        db.AddContacts(contacts.first(landed));
    }

    std::vector<std::uint32_t> beforeThenImport() const {
        std::vector<std::uint32_t> expected = uinsOf(before);
        for (std::uint32_t uin : uinsOf(import))
            expected.push_back(uin);
        return expected;
    }

    // The kind of refusal importContacts throws; none when it goes ahead.
    std::optional<Kind> refusal(const ImportOptions &options = {}) {
        try {
            importContacts(db, data, import, options, {}, recording());
        } catch (const ImportJournalError &e) {
            return e.kind();
        }
        return std::nullopt;
    }

    TempDir dir;
    const std::string data = dir.file("data.db");
    const std::string journal = importJournalName(data);
    VectorRows<TContactEntry> mainList;
    VectorRows<TIndexEntry> indexList;
    ContactDatabase db{mainList, indexList};
    const std::vector<TContactEntry> before = contacts("old", 4);
    const std::vector<TContactEntry> import = contacts("new", 9);
    std::vector<std::string> told;
};

TEST_F(Import, AFinishedImportAddsEveryContactAndLeavesNoJournal) {
    importContacts(db, data, import, {}, {}, recording());
    EXPECT_EQ(uinsOf(mainList.rows()), beforeThenImport());
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(std::filesystem::exists(journal));
}

// Whatever part of the same import a crash let land, a rerun adds the rest
// once each, also through another name of the data file.
TEST_F(Import, ARerunAfterACrashAddsOnlyWhatHadNotLanded) {
    const std::string link = dir.file("link.db");
    std::filesystem::create_symlink(data, link);
    for (const std::size_t landed : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{9}}) {
        for (const std::string &name : {data, link}) {
            SCOPED_TRACE(std::to_string(landed) + " landed, rerun as " + name);
            db.New();
            db.AddContacts(before);
            told.clear();
            killedAfter(import, landed);
            importContacts(db, name, import, {}, {}, recording());
            EXPECT_EQ(told, std::vector<std::string>{"resumed " + std::to_string(landed)});
            EXPECT_EQ(uinsOf(mainList.rows()), beforeThenImport());
            EXPECT_FALSE(std::filesystem::exists(journal));
        }
    }
    EXPECT_EQ(importJournalName(link), std::filesystem::canonical(data).string() + ".import");
}

// After the crash the database changed, so what stands after the records
// noted is not known to be the cut-off run's: nothing is written, the
// journal stays, and --restart's way adds every contact.
TEST_F(Import, ARerunRefusesADatabaseChangedSinceTheCrash) {
    const std::vector<TContactEntry> other = contacts("other", 9);
    const TContactEntry stranger = makeContact("stranger", 99, 99, "");
    const struct Case {
        const char *name;
        std::function<void(Import &)> afterCrash;
        Kind kind;
    } cases[] = {
        // The last record moves into slot 0: a record before the import.
        {"a record before it deleted", [](Import &t) { t.db.DeleteContact(0); }, Kind::Changed},
        {"a record before it edited", [&](Import &t) { t.db.EditContact(1, stranger); }, Kind::Changed},
        {"a landed contact edited", [&](Import &t) { t.db.EditContact(t.before.size() + 1, stranger); }, Kind::Changed},
        {"a contact added after it", [&](Import &t) { t.db.AddContact(stranger); }, Kind::Changed},
        {"the journal of another import",
         [&](Import &t) {
             t.db.DeleteContact(t.mainList.count() - 1);
             t.db.DeleteContact(t.mainList.count() - 1);
             t.db.DeleteContact(t.mainList.count() - 1);
             t.killedAfter(other, 3);
         },
         Kind::OtherImport},
        {"the journal of another data file",
         [](Import &t) {
             ImportJournal j = importJournalFor(t.db, t.import);
             j.inode += 1;
             writeImportJournal(t.journal, j);
         },
         Kind::OtherFile},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db.New();
        db.AddContacts(before);
        told.clear();
        killedAfter(import, 3);
        c.afterCrash(*this);
        const std::vector<std::uint32_t> found = uinsOf(mainList.rows());
        const std::string dataBytes = readBytes(data), journalBytes = readBytes(journal);
        EXPECT_EQ(refusal(), c.kind);
        EXPECT_EQ(uinsOf(mainList.rows()), found);
        EXPECT_EQ(readBytes(data), dataBytes);
        EXPECT_EQ(readBytes(journal), journalBytes);
        EXPECT_TRUE(told.empty());

        EXPECT_EQ(refusal({.restart = true}), std::nullopt);
        std::vector<std::uint32_t> all = found;
        for (std::uint32_t uin : uinsOf(import))
            all.push_back(uin);
        EXPECT_EQ(uinsOf(mainList.rows()), all);
        EXPECT_FALSE(std::filesystem::exists(journal));
    }
}

// What stands at the journal's name and is no journal of this user's is
// neither read to its end, written, cut, nor followed, --restart or not;
// the import writes nothing, and never blocks.
TEST_F(Import, AJournalThatIsNoFileToTrustIsRefusedAndLeftAlone) {
    const std::string victim = dir.file("victim.txt");
    const struct Case {
        const char *name;
        std::function<void(Import &)> plant;
    } cases[] = {
        {"a symbolic link to another file", [&](Import &t) { std::filesystem::create_symlink(victim, t.journal); }},
        {"a symbolic link to the data file", [](Import &t) { std::filesystem::create_symlink(t.data, t.journal); }},
        {"a symbolic link that leads nowhere",
         [&](Import &t) { std::filesystem::create_symlink(t.dir.file("nowhere"), t.journal); }},
        {"a symbolic link to /dev/zero", [](Import &t) { std::filesystem::create_symlink("/dev/zero", t.journal); }},
        {"a hard link to the data file", [](Import &t) { std::filesystem::create_hard_link(t.data, t.journal); }},
        {"a FIFO", [](Import &t) { ASSERT_EQ(::mkfifo(t.journal.c_str(), 0600), 0); }},
        {"another user's journal",
         [](Import &t) {
             writeImportJournal(t.journal, importJournalFor(t.db, t.import));
             ASSERT_EQ(::chown(t.journal.c_str(), 65534, 65534), 0);
         }},
        {"a file too large", [](Import &t) { writeBytes(t.journal, std::string(5000, '\n')); }},
        {"a file of another form", [](Import &t) { writeBytes(t.journal, "brenvik-db import\nrecords before 4\n"); }},
    };
    for (const Case &c : cases) {
        for (const bool restart : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (restart ? ", with restart" : ""));
            writeBytes(victim, "victim");
            c.plant(*this);
            struct stat planted {};
            ASSERT_EQ(::lstat(journal.c_str(), &planted), 0);
            const std::string dataBytes = readBytes(data);
            EXPECT_EQ(refusal({.restart = restart}), Kind::NotAJournal);
            EXPECT_EQ(uinsOf(mainList.rows()), uinsOf(before));
            EXPECT_EQ(readBytes(data), dataBytes);
            EXPECT_EQ(readBytes(victim), "victim");
            struct stat after {};
            ASSERT_EQ(::lstat(journal.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, planted.st_ino);
            EXPECT_EQ(after.st_size, planted.st_size);
            std::filesystem::remove(journal);
        }
    }
}

// An empty journal is one whose first write a crash cut off, before any
// contact could land: it is written anew.
TEST_F(Import, AnEmptyJournalIsReplaced) {
    writeBytes(journal, "");
    EXPECT_EQ(refusal(), std::nullopt);
    EXPECT_EQ(uinsOf(mainList.rows()), beforeThenImport());
    EXPECT_FALSE(std::filesystem::exists(journal));
}

// A rerun that fails in its turn leaves what the cut-off run had added with
// its journal, so that the next rerun still adds each contact once.
TEST_F(Import, AFailedRerunKeepsTheJournalOfWhatHadLanded) {
    killedAfter(import, 3);
    const std::string dataBefore = readBytes(data), journalBefore = readBytes(journal);
    const auto cancelled = [] { return true; };
    EXPECT_THROW(importContacts(db, data, import, {}, cancelled, recording()), AddCancelled);
    EXPECT_EQ(told, (std::vector<std::string>{"resumed 3", "put back"}));
    EXPECT_EQ(readBytes(data), dataBefore);
    EXPECT_EQ(readBytes(journal), journalBefore);
    told.clear();
    importContacts(db, data, import, {}, {}, recording());
    EXPECT_EQ(told, std::vector<std::string>{"resumed 3"});
    EXPECT_EQ(uinsOf(mainList.rows()), beforeThenImport());
}

TEST_F(Import, ACancelledImportPutsTheDatabaseBackAndDropsItsJournal) {
    const std::string dataBefore = readBytes(data), indexBefore = readBytes(indexFileName(data));
    const auto cancelled = [] { return true; };
    EXPECT_THROW(importContacts(db, data, import, {}, cancelled, recording()), AddCancelled);
    EXPECT_EQ(told, std::vector<std::string>{"put back"});
    EXPECT_EQ(readBytes(data), dataBefore);
    EXPECT_EQ(readBytes(indexFileName(data)), indexBefore);
    EXPECT_FALSE(std::filesystem::exists(journal));
}

// An import that made the database and then did not go ahead, cancelled or
// refused by what stands at the journal's name, takes its two files away.
TEST_F(Import, AnImportThatCreatedTheDatabaseAndFailedRemovesIt) {
    const std::string fresh = dir.file("fresh.db");
    const std::string freshJournal = importJournalName(fresh);
    for (const bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "a FIFO as the journal" : "cancelled");
        if (planted) {
            ASSERT_EQ(::mkfifo(freshJournal.c_str(), 0600), 0);
        }
        VectorRows<TContactEntry> rows;
        VectorRows<TIndexEntry> entries;
        ContactDatabase created{rows, entries};
        created.StartUp(fresh);
        told.clear();
        const auto cancelled = [] { return true; };
        const ImportOptions options{.created = true};
        if (planted) {
            EXPECT_THROW(importContacts(created, fresh, import, options, cancelled, recording()), ImportJournalError);
        } else {
            EXPECT_THROW(importContacts(created, fresh, import, options, cancelled, recording()), AddCancelled);
        }
        EXPECT_EQ(told, planted ? std::vector<std::string>{} : std::vector<std::string>{"created removed"});
        EXPECT_FALSE(std::filesystem::exists(fresh));
        EXPECT_FALSE(std::filesystem::exists(indexFileName(fresh)));
        EXPECT_EQ(std::filesystem::exists(freshJournal), planted);
        std::filesystem::remove(freshJournal);
    }

    // An index that stood there without its data file is emptied by the
    // creation, as ever, but stays: it was not the import's.
    writeBytes(indexFileName(fresh), "stale entries");
    VectorRows<TContactEntry> rows;
    VectorRows<TIndexEntry> entries;
    ContactDatabase created{rows, entries};
    created.StartUp(fresh);
    EXPECT_THROW(importContacts(created, fresh, import, {.created = true}, [] { return true; }), AddCancelled);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(readBytes(indexFileName(fresh)), "");
}

} // namespace

// The hash taken a block at a time, blocks of odd counts of records ending
// in half a word included, is the hash of the records taken at once; the
// journal's proof takes it so from the data file and from the contacts.
TEST(RecordsHash, ABlockAtATimeGivesTheHashOfTheWhole) {
    std::vector<TContactEntry> records;
    for (std::uint32_t i = 0; i < 23; ++i)
        records.push_back(makeContact("r" + std::to_string(i), i, i * 7, "note"));
    const std::uint64_t whole = recordsHash(records);
    for (const std::size_t block : {1u, 2u, 3u, 5u, 22u}) {
        RecordsHash hash(records.size());
        for (std::size_t at = 0; at < records.size(); at += block)
            hash.add(std::span<const TContactEntry>(records).subspan(at, std::min(block, records.size() - at)));
        EXPECT_EQ(hash.result(), whole) << "blocks of " << block;
    }
    EXPECT_NE(recordsHash(std::span<const TContactEntry>(records).first(22)), whole);
}
