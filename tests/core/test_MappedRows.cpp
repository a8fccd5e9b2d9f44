// Lists that show their files in place: run beside lists of their own
// through the same procedures, they must show the same rows after every
// step, and a change the file does not show must still reach the list.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "ReferenceDatabase.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "core/base/IoError.h"
#include "core/db/ContactDatabase.h"
#include "core/db/IndexRules.h"
#include "core/db/MappedRows.h"
#include "core/db/RecordFileSeams.h"
#include "core/db/RowList.h"

using namespace brenvik;
using brenvik::test::readBytes;
using brenvik::test::sameRows;
using brenvik::test::ScopedEnv;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

TEST(MappedRows, FollowTheProceduresAsListsOfTheirOwnDo) {
    TempDir dir;
    const std::string mapped = dir.file("mapped.db"), own = dir.file("own.db");
    MappedRows<TContactEntry> mainMapped;
    MappedRows<TIndexEntry> indexMapped;
    VectorRows<TContactEntry> mainOwn;
    VectorRows<TIndexEntry> indexOwn;
    ContactDatabase a(mainMapped, indexMapped), b(mainOwn, indexOwn);
    a.CreateDatabase(mapped);
    b.CreateDatabase(own);

    std::mt19937 rng(7);
    const char *nicks[] = {"", "a", "ab", "b", "ba", "zz", "\xC0\xED"};
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    auto record = [&] { return makeContact(nicks[pick(std::size(nicks))], static_cast<std::uint32_t>(rng()), 1, ""); };
    for (int step = 0; step < 400; ++step) {
        const std::size_t n = mainOwn.count();
        const std::size_t op = n == 0 ? 0 : pick(12);
        if (op < 4) {
            const TContactEntry r = record();
            a.AddContact(r);
            b.AddContact(r);
        } else if (op < 5) {
            std::vector<TContactEntry> batch(pick(40) + 1);
            for (TContactEntry &r : batch)
                r = record();
            a.AddContacts(batch);
            b.AddContacts(batch);
        } else if (op < 8) {
            const std::size_t r = pick(n);
            const TContactEntry rec = record();
            a.EditContact(r, rec);
            b.EditContact(r, rec);
        } else if (op < 11) {
            const std::size_t r = pick(n);
            a.DeleteContact(r);
            b.DeleteContact(r);
        } else {
            // Opened again, the lists show the files in place once more.
            a.Open(mapped);
            b.Open(own);
            EXPECT_TRUE(mainMapped.inPlace());
            EXPECT_TRUE(indexMapped.inPlace());
        }
        ASSERT_TRUE(sameRows(mainMapped.rows(), mainOwn.rows())) << "main list after step " << step;
        ASSERT_TRUE(sameRows(indexMapped.rows(), indexOwn.rows())) << "index list after step " << step;
        ASSERT_EQ(readBytes(mapped), readBytes(own)) << "data file after step " << step;
    }
    // Every change the procedures made was already in the file.
    EXPECT_TRUE(mainMapped.inPlace());
    EXPECT_TRUE(indexMapped.inPlace());
}

TEST(MappedRows, AChangeTheFileDoesNotShowMakesAListOfItsOwn) {
    TempDir dir;
    const std::string data = dir.file("data.db");
    const TContactEntry records[] = {makeContact("a", 1, 1, ""), makeContact("b", 2, 2, ""),
                                     makeContact("c", 3, 3, "")};
    writeBytes(data, std::string(reinterpret_cast<const char *>(records), sizeof records));
    RecordFile file;
    file.openExisting(data, sizeof(TContactEntry));

    const TContactEntry other = makeContact("x", 9, 9, "");
    struct Case {
        const char *what;
        void (*change)(MappedRows<TContactEntry> &, const TContactEntry &);
        std::vector<std::string> nicks;
    };
    const Case cases[] = {
        {"set", [](auto &list, const auto &r) { list.set(1, r); }, {"a", "x", "c"}},
        {"append", [](auto &list, const auto &r) { list.append(r); }, {"a", "b", "c", "x"}},
        {"insert", [](auto &list, const auto &r) { list.insert(0, r); }, {"x", "a", "b", "c"}},
        {"remove of a row not last", [](auto &list, const auto &) { list.remove(0); }, {"b", "c"}},
        {"remove of the last row", [](auto &list, const auto &) { list.remove(2); }, {"a", "b"}},
        {"clear", [](auto &list, const auto &) { list.clear(); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MappedRows<TContactEntry> list;
        ASSERT_TRUE(list.showInPlace(file, 3));
        EXPECT_TRUE(list.inPlace());
        c.change(list, other);
        std::vector<std::string> nicks;
        for (const TContactEntry &r : list.rows())
            nicks.emplace_back(r.Nick.text());
        EXPECT_EQ(nicks, c.nicks);
        // Only cutting the last row off, as the file is cut, keeps it in place.
        EXPECT_EQ(list.inPlace(), std::string_view(c.what) == "remove of the last row");
    }
    // The file itself is never written through a list.
    EXPECT_EQ(readBytes(data), std::string(reinterpret_cast<const char *>(records), sizeof records));
    // Only an empty list takes a file, and only a regular file holding the rows.
    MappedRows<TContactEntry> list;
    EXPECT_FALSE(list.showInPlace(file, 4));
    list.append(other);
    EXPECT_FALSE(list.showInPlace(file, 3));
}

// A failed change takes back what it wrote (the files as before) and the
// lists still show the files, as lists of their own would.
TEST(MappedRows, AFailedChangeTakenBackLeavesThemShowingTheFiles) {
    struct Case {
        const char *label;
        void (*change)(ContactDatabase &);
        std::uint64_t failingWrite;
    };
    const Case cases[] = {
        {"add", [](ContactDatabase &d) { d.AddContact(makeContact("b", 9, 9, "")); }, 2},
        {"edit", [](ContactDatabase &d) { d.EditContact(1, makeContact("z", 9, 9, "")); }, 3},
        {"delete", [](ContactDatabase &d) { d.DeleteContact(0); }, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string data = dir.file("data.db");
        {
            VectorRows<TContactEntry> m;
            VectorRows<TIndexEntry> x;
            ContactDatabase db(m, x);
            db.CreateDatabase(data);
            for (const char *nick : {"d", "a", "c", "e", "a"})
                db.AddContact(makeContact(nick, 1, 2, ""));
        }
        const std::string dataBytes = readBytes(data), indexBytes = readBytes(indexFileName(data));
        MappedRows<TContactEntry> mainList;
        MappedRows<TIndexEntry> indexList;
        ContactDatabase db(mainList, indexList);
        db.OpenDatabase(data);
        systemFaults().arm(SystemCall::Write, c.failingWrite, ENOSPC);
        EXPECT_THROW(c.change(db), IoError);
        EXPECT_TRUE(systemFaults().fired());
        systemFaults().disarm();
        EXPECT_EQ(readBytes(data), dataBytes);
        EXPECT_EQ(readBytes(indexFileName(data)), indexBytes);
        const std::string mainShown(reinterpret_cast<const char *>(mainList.rows().data()),
                                    mainList.rows().size() * sizeof(TContactEntry));
        const std::string indexShown(reinterpret_cast<const char *>(indexList.rows().data()),
                                     indexList.rows().size() * sizeof(TIndexEntry));
        EXPECT_EQ(mainShown, dataBytes);
        EXPECT_EQ(indexShown, indexBytes);
    }
}

// An empty database, made or opened, is shown in place as well: a batch
// added to it (an import into a new database) is then never copied into
// the lists, which show the files as they grow.
TEST(MappedRows, AnEmptyDatabaseIsShownInPlaceAndABatchAddedStaysSo) {
    TempDir dir;
    std::vector<TContactEntry> records(300);
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i] = makeContact("n" + std::to_string(i % 17), static_cast<std::uint32_t>(i), 1, "x");
    const std::string made = dir.file("made.db"), opened = dir.file("opened.db");
    writeBytes(opened, "");
    for (const bool create : {true, false}) {
        MappedRows<TContactEntry> mainList;
        MappedRows<TIndexEntry> indexList;
        ContactDatabase db(mainList, indexList);
        const std::string &data = create ? made : opened;
        if (create)
            db.CreateDatabase(data);
        else
            db.OpenDatabase(data);
        EXPECT_TRUE(mainList.inPlace() && indexList.inPlace()) << data;
        db.AddContacts(records);
        EXPECT_TRUE(mainList.inPlace() && indexList.inPlace()) << data;
        const auto bytes = []<class Row>(std::span<const Row> rows) {
            return std::string(reinterpret_cast<const char *>(rows.data()), rows.size_bytes());
        };
        EXPECT_EQ(bytes(mainList.rows()), readBytes(data));
        EXPECT_EQ(bytes(indexList.rows()), readBytes(indexFileName(data)));
    }
}

// Another program cuts the data file shorter than the rows shown: a read of
// those rows must not end the program (SIGBUS); they read as empty, and no
// change goes by them until the database is opened again.
TEST(MappedRows, AFileCutShorterUnderTheListsStopsChangesInsteadOfTheProgram) {
    TempDir dir;
    const std::string data = dir.file("data.db");
    MappedRows<TContactEntry> mainList;
    MappedRows<TIndexEntry> indexList;
    ContactDatabase db(mainList, indexList);
    db.CreateDatabase(data);
    // Rows over several pages, so that whole pages lie past the cut.
    std::vector<TContactEntry> records;
    records.reserve(300);
    for (int i = 0; i < 300; ++i)
        records.push_back(
            makeContact(std::string("n").append(std::to_string(i)), static_cast<std::uint32_t>(i + 1), 1, "x"));
    db.AddContacts(records);
    db.Open(data);
    ASSERT_TRUE(mainList.inPlace());

    ASSERT_EQ(::truncate(data.c_str(), 10 * sizeof(TContactEntry)), 0);
    EXPECT_EQ(mainList.at(299).Nick.Length, 0) << "a row past the cut reads as empty";
    EXPECT_TRUE(mainList.lostRows());
    EXPECT_EQ(mainList.at(3).Nick.text(), "n3") << "the rows the file still holds read as before";
    const std::string cut = readBytes(data);
    try {
        db.AddContact(makeContact("new", 1, 1, ""));
        ADD_FAILURE() << "a change went by rows the file no longer holds";
    } catch (const IoError &e) {
        EXPECT_EQ(e.code(), io::FileCutShort);
    }
    EXPECT_EQ(readBytes(data), cut);
    // A row set that the file does not show makes the rows the list's own:
    // they were read as zeros all the same.
    mainList.set(299, makeContact("set", 1, 1, ""));
    ASSERT_FALSE(mainList.inPlace());
    EXPECT_TRUE(mainList.lostRows());
    try {
        db.AddContact(makeContact("new", 1, 1, ""));
        ADD_FAILURE() << "a change went by rows read as zeros";
    } catch (const IoError &e) {
        EXPECT_EQ(e.code(), io::FileCutShort);
    }
    EXPECT_EQ(readBytes(data), cut);

    db.Open(data);
    EXPECT_FALSE(mainList.lostRows());
    EXPECT_EQ(mainList.count(), 10u);
    EXPECT_NO_THROW(db.AddContact(makeContact("new", 1, 1, "")));
}

// The kilobytes of the mapping that starts at `start` which are this
// process's memory (the Rss of /proc/self/smaps).
std::uint64_t residentKilobytes(const void *start) {
    std::ifstream smaps("/proc/self/smaps");
    std::ostringstream wanted;
    wanted << std::hex << reinterpret_cast<std::uintptr_t>(start) << '-';
    bool inIt = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.find('-') != std::string::npos && line.find(':') > line.find(' '))
            inIt = line.rfind(wanted.str(), 0) == 0;
        else if (inIt && line.rfind("Rss:", 0) == 0)
            return std::stoull(line.substr(4));
    }
    ADD_FAILURE() << "no mapping at " << wanted.str();
    return 0;
}

// A database of `contacts` contacts at `data`, made through lists of their
// own.
void makeDatabase(const std::string &data, int contacts) {
    VectorRows<TContactEntry> mainList;
    VectorRows<TIndexEntry> indexList;
    ContactDatabase db(mainList, indexList);
    db.CreateDatabase(data);
    std::vector<TContactEntry> records;
    records.reserve(static_cast<std::size_t>(contacts));
    for (int i = 0; i < contacts; ++i)
        records.push_back(makeContact("n" + std::to_string(i), static_cast<std::uint32_t>(i + 1), 1, "x"));
    db.AddContacts(records);
}

struct CheckThreadsReset {
    ~CheckThreadsReset() { useCheckThreads(0); }
};

// The whole-file check of an opening with no stamp to trust reads every page
// of both files shown in place; it lets go of each piece's pages once they
// are summed, so that the process does not end the opening with both whole
// files as its memory. The lists still read as the files.
TEST(MappedRows, TheCheckAtOpeningLetsGoOfThePagesItSummed) {
    TempDir dir;
    const std::string data = dir.file("data.db");
    writeBytes(dir.file("plain"), "");
    const ScopedEnv cache("XDG_CACHE_HOME", dir.file("plain") + "/cache");
    constexpr int Contacts = 200000;
    makeDatabase(data, Contacts);
    const CheckThreadsReset reset;
    for (const unsigned threads : {1u, 3u, 0u}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        useCheckThreads(threads);
        MappedRows<TContactEntry> mainList;
        MappedRows<TIndexEntry> indexList;
        ContactDatabase db(mainList, indexList);
        db.OpenDatabase(data);
        ASSERT_TRUE(mainList.inPlace() && indexList.inPlace());
        ASSERT_FALSE(db.indexTrusted()) << "no stamp can be kept, so the files were checked";
        EXPECT_FALSE(db.indexRebuilt());
        // Whole files of 13.6 MB and 6.4 MB; a few pages at the pieces'
        // borders may stay.
        EXPECT_LT(residentKilobytes(mainList.rows().data()), Contacts * sizeof(TContactEntry) / 1024 / 8);
        EXPECT_LT(residentKilobytes(indexList.rows().data()), Contacts * sizeof(TIndexEntry) / 1024 / 8);
        EXPECT_EQ(mainList.at(Contacts - 1).Nick.text(), "n" + std::to_string(Contacts - 1));
        EXPECT_EQ(indexList.at(0).Nick.text(), "n0");
        EXPECT_EQ(indexList.at(Contacts - 1).Nick.text(), "n99999");
    }
}

// A file cut shorter while the check goes through it, its pages let go as it
// goes: the rows past the cut read as zeros (the pages let go are read
// again, through the guard), the check finds the index no longer fits, and
// the lists report the lost rows.
TEST(MappedRows, AFileCutShorterUnderTheCheckAsItLetsGoOfPagesEndsNothing) {
    TempDir dir;
    const std::string data = dir.file("data.db");
    // Three pieces, taken in turn by one thread.
    constexpr int Contacts = 50000;
    makeDatabase(data, Contacts);
    const CheckThreadsReset reset;
    useCheckThreads(1);
    MappedRows<TContactEntry> mainList;
    MappedRows<TIndexEntry> indexList;
    ContactDatabase db(mainList, indexList);
    db.OpenDatabase(data);
    ASSERT_TRUE(mainList.inPlace());

    std::atomic<int> piecesSummed{0};
    const SummedRows summed{[&](std::size_t first, std::size_t end) {
                                if (piecesSummed++ == 0) {
                                    ASSERT_EQ(::truncate(data.c_str(), 10 * sizeof(TContactEntry)), 0);
                                }
                                mainList.releaseRows(first, end);
                            },
                            [&](std::size_t first, std::size_t end) { indexList.releaseRows(first, end); }};
    IndexCheckSums sums;
    EXPECT_FALSE(sums.result(mainList.rows(), indexList.rows(), summed).ok());
    EXPECT_GE(piecesSummed.load(), 3);
    EXPECT_TRUE(mainList.lostRows());
    EXPECT_EQ(mainList.at(3).Nick.text(), "n3");
    EXPECT_EQ(mainList.at(Contacts - 1).Nick.Length, 0);
    mainList.releaseRows(0, Contacts);
    EXPECT_EQ(mainList.at(3).Nick.text(), "n3") << "the pages the file holds are read again from it";
    EXPECT_EQ(mainList.at(Contacts - 1).Nick.Length, 0) << "and those past the cut as zeros again";
    try {
        db.AddContact(makeContact("new", 1, 1, ""));
        ADD_FAILURE() << "a change went by rows the file no longer holds";
    } catch (const IoError &e) {
        EXPECT_EQ(e.code(), io::FileCutShort);
    }
}

// Every mapping shown in place is guarded against a cut file, and the guard's
// table is fixed: with it full, a list reads a copy of its file instead of
// showing it unguarded, and a cut file then ends nothing.
TEST(MappedRows, WithTheGuardsTableFullTheListsReadCopies) {
    TempDir dir;
    const std::string data = dir.file("data.db");
    makeDatabase(data, 300);
    RecordFile file;
    file.openForReading(data, sizeof(TContactEntry));
    std::vector<std::unique_ptr<FileMapping>> taken;
    while (taken.size() < 1000) {
        auto mapping = std::make_unique<FileMapping>();
        if (!mapping->map(file.descriptor(), 300 * sizeof(TContactEntry)))
            break;
        taken.push_back(std::move(mapping));
    }
    ASSERT_LT(taken.size(), 1000u) << "no mapping was refused";

    MappedRows<TContactEntry> mainList;
    MappedRows<TIndexEntry> indexList;
    ContactDatabase db(mainList, indexList);
    db.OpenDatabase(data);
    EXPECT_FALSE(mainList.inPlace());
    EXPECT_FALSE(indexList.inPlace());
    EXPECT_EQ(mainList.at(299).Nick.text(), "n299");

    ASSERT_EQ(::truncate(data.c_str(), 10 * sizeof(TContactEntry)), 0);
    EXPECT_EQ(mainList.at(299).Nick.text(), "n299") << "the copy stays as read";
    // Each mapping that was made is guarded: its rows past the cut read as
    // zeros, and it tells that it lost them.
    for (const auto &mapping : taken) {
        EXPECT_EQ(mapping->data()[299 * sizeof(TContactEntry)], 0);
        EXPECT_TRUE(mapping->lost());
    }
    taken.clear();
    MappedRows<TContactEntry> again;
    EXPECT_TRUE(again.showInPlace(file, 10)) << "a slot let go is taken again";
}

// Only a read of a shown file is taken care of: any other bus error still
// ends the process, as it would without the lists.
TEST(MappedRowsDeathTest, ABusErrorElsewhereStillEndsTheProcess) {
    EXPECT_EXIT(
        {
            TempDir dir;
            const std::string data = dir.file("data.db");
            writeBytes(data, std::string(sizeof(TContactEntry), 'a'));
            RecordFile file;
            file.openExisting(data, sizeof(TContactEntry));
            MappedRows<TContactEntry> list;
            if (!list.showInPlace(file, 1))
                std::_Exit(3);
            std::raise(SIGBUS);
            std::_Exit(0);
        },
        // Killed by it, or, under a sanitizer that handles it, made to exit
        // with the sanitizer's report; never on as if nothing had happened.
        [](int status) {
            return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3);
        },
        "");
}

} // namespace
