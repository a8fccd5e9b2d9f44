// An import through its journal: a rerun after a crash adds only what had not
// landed, and a finished, failed or cancelled import leaves no journal.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "core/db/ContactDatabase.h"
#include "core/db/ImportJournal.h"
#include "core/db/RowList.h"

using namespace brenvik;
using brenvik::test::readBytes;
using brenvik::test::TempDir;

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
protected:
    void SetUp() override {
        db.StartUp(data);
        db.AddContacts(before);
    }

    // What the import told, in order.
    ImportNotices recording() {
        ImportNotices n;
        n.resumed = [this](std::size_t landed) { told.push_back("resumed " + std::to_string(landed)); };
        n.otherDropped = [this](const std::string &) { told.push_back("dropped"); };
        n.putBack = [this] { told.push_back("put back"); };
        n.notPutBack = [this] { told.push_back("not put back"); };
        return n;
    }

    // As a run killed after its first `landed` contacts leaves the files.
    void killedAfter(std::span<const TContactEntry> import, std::size_t landed) {
        writeImportJournal(journal, {db.mainList().count(), import.size(), importDigest(import)});
        db.AddContacts(import.first(landed));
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
    importContacts(db, data, import, {}, recording());
    std::vector<std::uint32_t> expected = uinsOf(before);
    for (std::uint32_t uin : uinsOf(import))
        expected.push_back(uin);
    EXPECT_EQ(uinsOf(mainList.rows()), expected);
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(std::filesystem::exists(journal));
}

// Whatever part of the same import a crash let land, a rerun adds the rest
// once each.
TEST_F(Import, ARerunAfterACrashAddsOnlyWhatHadNotLanded) {
    for (const std::size_t landed : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{9}}) {
        SCOPED_TRACE(landed);
        db.New();
        db.AddContacts(before);
        told.clear();
        killedAfter(import, landed);
        importContacts(db, data, import, {}, recording());
        EXPECT_EQ(told, std::vector<std::string>{"resumed " + std::to_string(landed)});
        std::vector<std::uint32_t> expected = uinsOf(before);
        for (std::uint32_t uin : uinsOf(import))
            expected.push_back(uin);
        EXPECT_EQ(uinsOf(mainList.rows()), expected);
        EXPECT_FALSE(std::filesystem::exists(journal));
    }
}

TEST_F(Import, ACancelledImportPutsTheDatabaseBackAndDropsItsJournal) {
    const std::string dataBefore = readBytes(data), indexBefore = readBytes(indexFileName(data));
    EXPECT_THROW(importContacts(
                     db, data, import, [] { return true; }, recording()),
                 AddCancelled);
    EXPECT_EQ(told, std::vector<std::string>{"put back"});
    EXPECT_EQ(readBytes(data), dataBefore);
    EXPECT_EQ(readBytes(indexFileName(data)), indexBefore);
    EXPECT_FALSE(std::filesystem::exists(journal));
}

} // namespace
