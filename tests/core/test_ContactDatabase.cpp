// The database procedures on real files: opening, creating, building and
// loading the index, New and Open, and add, edit, delete and search, each
// checked on the bytes of both files and on both lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "core/base/IoError.h"
#include "core/db/BlockScan.h"
#include "core/db/ContactDatabase.h"
#include "core/db/DatabaseCheck.h"
#include "core/db/IndexRules.h"
#include "core/db/KeyOrder.h"
#include "core/db/MappedRows.h"
#include "core/db/RecordFileSeams.h"
#include "core/db/VerifiedState.h"

using namespace brenvik;
using brenvik::test::readBytes;
using brenvik::test::ScopedEnv;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

std::string bytesOf(const void *p, std::size_t n) {
    return {static_cast<const char *>(p), n};
}

TContactEntry contact(std::string_view nick, std::uint32_t uin = 1, std::uint32_t password = 2) {
    return makeContact(nick, uin, password, "x");
}

// A data file holding one record per nick, in order.
std::string dataBytes(std::initializer_list<std::string_view> nicks) {
    std::string bytes;
    std::uint32_t uin = 100;
    for (std::string_view nick : nicks) {
        const TContactEntry r = contact(nick, uin++);
        bytes += bytesOf(&r, sizeof r);
    }
    return bytes;
}

using Entries = std::vector<std::pair<std::string, std::uint32_t>>;

std::string indexBytes(const Entries &entries) {
    std::string bytes;
    for (const auto &[nick, recNo] : entries) {
        ShortString25 key;
        key.assign(nick);
        const TIndexEntry e = makeIndexEntry(recNo, key);
        bytes += bytesOf(&e, sizeof e);
    }
    return bytes;
}

Entries entriesOf(std::span<const TIndexEntry> rows) {
    Entries out;
    for (const TIndexEntry &e : rows)
        out.emplace_back(std::string(e.Nick.text()), e.RecNo);
    return out;
}

Entries entriesInFile(const std::string &file) {
    const std::string bytes = readBytes(file);
    std::vector<TIndexEntry> rows(bytes.size() / sizeof(TIndexEntry));
    if (!rows.empty())
        std::memcpy(rows.data(), bytes.data(), rows.size() * sizeof(TIndexEntry));
    return entriesOf(rows);
}

std::vector<std::string> nicksOf(std::span<const TContactEntry> rows) {
    std::vector<std::string> out;
    for (const TContactEntry &r : rows)
        out.emplace_back(r.Nick.text());
    return out;
}

std::vector<std::string> nicksInFile(const std::string &file) {
    const std::string bytes = readBytes(file);
    std::vector<TContactEntry> rows(bytes.size() / sizeof(TContactEntry));
    if (!rows.empty())
        std::memcpy(rows.data(), bytes.data(), rows.size() * sizeof(TContactEntry));
    return nicksOf(rows);
}

int ioCode(const std::function<void()> &body, std::string *message = nullptr) {
    try {
        body();
    } catch (const IoError &e) {
        if (message)
            *message = e.what();
        return e.code();
    }
    return 0;
}

// A database in a folder of its own: its two file names, its lists and the
// procedures over them.
struct Workspace {
    TempDir dir;
    std::string data = dir.file("data.db");
    std::string index = dir.file("data.idb");
    VectorRows<TContactEntry> mainList;
    VectorRows<TIndexEntry> indexList;
    ContactDatabase db{mainList, indexList};

    // Opens a data file whose records carry these nicks, with this stored
    // index when given, else with its index built.
    void open(std::initializer_list<std::string_view> nicks, const Entries *storedIndex = nullptr) {
        writeBytes(data, dataBytes(nicks));
        if (storedIndex)
            writeBytes(index, indexBytes(*storedIndex));
        db.StartUp(data);
    }
};

class Database : public ::testing::Test, protected Workspace {
protected:
    void TearDown() override {
        faultInjection().disarm();
        systemFaults().disarm();
    }

    // Both files and both lists agree with what is expected.
    void expectState(const std::vector<std::string> &nicks, const Entries &entries) {
        EXPECT_EQ(nicksInFile(data), nicks);
        EXPECT_EQ(nicksOf(mainList.rows()), nicks);
        EXPECT_EQ(entriesInFile(index), entries);
        EXPECT_EQ(entriesOf(indexList.rows()), entries);
    }
};

// --- names ---------------------------------------------------------------

TEST(IndexFileName, ReplacesTheExtensionOfTheLastComponentOnly) {
    const std::pair<const char *, const char *> cases[] = {
        {"data.db", "data.idb"},
        {"/base/work", "/base/work.idb"},
        {"/my.dir/base", "/my.dir/base.idb"},
        {"a.b.lif", "a.b.idb"},
        {"x.", "x.idb"},
        {"dir/.db", "dir/.idb"},
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(indexFileName(name), expected) << name;
}

// --- start-up, create, build, load -----------------------------------------

TEST_F(Database, StartUpWithoutDataFileEmptiesAnOldIndex) {
    writeBytes(index, indexBytes({{"stale", 7}}));
    db.StartUp(data);
    expectState({}, {});
    EXPECT_EQ(readBytes(index), "");
}

TEST_F(Database, StartUpWithoutDataFileCreatesBothFilesOwnerOnly) {
    db.StartUp(data);
    expectState({}, {});
    for (const std::string &file : {data, index}) {
        struct stat st {};
        ASSERT_EQ(0, stat(file.c_str(), &st));
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
}

TEST_F(Database, StartUpWithoutIndexBuildsItInKeyOrder) {
    open({"b", "a", "b", "a"});
    expectState({"b", "a", "b", "a"}, {{"a", 3}, {"a", 1}, {"b", 0}, {"b", 2}});
    EXPECT_FALSE(db.indexRebuilt());
}

TEST_F(Database, EmptyDataFileWithoutIndexGivesAnEmptyIndex) {
    open({});
    expectState({}, {});
    EXPECT_TRUE(std::filesystem::exists(index));
}

TEST_F(Database, MatchingIndexIsLoadedAsStored) {
    // Equal keys in the order 0, 1: building would give 1, 0.
    writeBytes(data, dataBytes({"x", "x"}));
    writeBytes(index, indexBytes({{"x", 0}, {"x", 1}}));
    db.StartUp(data);
    expectState({"x", "x"}, {{"x", 0}, {"x", 1}});
    EXPECT_FALSE(db.indexRebuilt());
}

TEST_F(Database, IndexNotMatchingItsDataFileIsBuiltAnew) {
    const std::pair<const char *, Entries> damaged[] = {
        {"an entry missing", {{"a", 1}, {"b", 0}}},
        {"an entry too many", {{"a", 1}, {"b", 0}, {"c", 2}, {"c", 2}}},
        {"a record number twice", {{"a", 1}, {"a", 1}, {"c", 2}}},
        {"a record number out of range", {{"a", 1}, {"b", 0}, {"c", 9}}},
        {"a key unlike its record's nick", {{"a", 1}, {"bb", 0}, {"c", 2}}},
        {"keys out of order", {{"b", 0}, {"a", 1}, {"c", 2}}},
    };
    for (const auto &[what, entries] : damaged) {
        SCOPED_TRACE(what);
        Workspace o;
        o.open({"b", "a", "c"}, &entries);
        EXPECT_TRUE(o.db.indexRebuilt());
        const Entries built = {{"a", 1}, {"b", 0}, {"c", 2}};
        EXPECT_EQ(entriesInFile(o.index), built);
        EXPECT_EQ(entriesOf(o.indexList.rows()), built);
    }
}

// A list that gives opening no room of its own to read into, as a list model
// may not: what is read reaches it through append.
template <class Row>
struct AppendedRows : VectorRows<Row> {
    std::span<Row> appendUnset(std::size_t) override { return {}; }
};

// Opening checks the index on each block of both files as it reads it, or
// on the rows of a list shown in place split over threads: a damaged index
// is found wherever the damage stands (the first block or piece, a later
// one, the join of two), whether the lists are read into, appended to or
// show the files in place, by OpenDatabase and by OpenForReading.
TEST(IndexRules, OpeningFindsADamagedIndexInAnyBlockWithAnyList) {
    const Entries built = {{"a", 3}, {"b", 1}, {"c", 4}, {"d", 2}, {"e", 0}};
    const std::pair<const char *, Entries> cases[] = {
        {"a sound index", built},
        {"the last entry missing", {{"a", 3}, {"b", 1}, {"c", 4}, {"d", 2}}},
        {"an entry too many", {{"a", 3}, {"b", 1}, {"c", 4}, {"d", 2}, {"e", 0}, {"e", 0}}},
        {"a record number twice, far apart", {{"a", 3}, {"b", 1}, {"c", 4}, {"d", 2}, {"e", 3}}},
        {"a record number out of range at the end", {{"a", 3}, {"b", 1}, {"c", 4}, {"d", 2}, {"e", 5}}},
        {"the last key unlike its record's nick", {{"a", 3}, {"b", 1}, {"c", 4}, {"d", 2}, {"f", 0}}},
        {"the first key unlike its record's nick", {{"", 3}, {"b", 1}, {"c", 4}, {"d", 2}, {"e", 0}}},
        {"two keys out of order in the middle", {{"a", 3}, {"c", 4}, {"b", 1}, {"d", 2}, {"e", 0}}},
        {"the last two keys out of order", {{"a", 3}, {"b", 1}, {"c", 4}, {"e", 0}, {"d", 2}}},
    };
    enum class List { ReadInto, Appended, InPlace };
    struct BlocksReset {
        ~BlocksReset() {
            useBlocksOf(0);
            useCheckThreads(0);
        }
    } reset;
    for (const auto &[blocks, threads] :
         {std::pair<std::size_t, unsigned>{1, 0}, {2, 0}, {3, 0}, {0, 0}, {0, 2}, {0, 3}, {0, 5}}) {
        useBlocksOf(blocks);
        useCheckThreads(threads);
        for (const List list : {List::ReadInto, List::Appended, List::InPlace}) {
            for (const bool reading : {false, true}) {
                for (const auto &[what, stored] : cases) {
                    SCOPED_TRACE(::testing::Message()
                                 << what << ", blocks of " << blocks << ", " << threads << " threads, list "
                                 << static_cast<int>(list) << (reading ? ", reading" : ""));
                    TempDir dir;
                    const std::string data = dir.file("data.db"), index = dir.file("data.idb");
                    writeBytes(data, dataBytes({"e", "b", "d", "a", "c"}));
                    writeBytes(index, indexBytes(stored));
                    VectorRows<TContactEntry> vm;
                    VectorRows<TIndexEntry> vx;
                    AppendedRows<TContactEntry> am;
                    AppendedRows<TIndexEntry> ax;
                    MappedRows<TContactEntry> mm;
                    MappedRows<TIndexEntry> mx;
                    ContactRows &m = list == List::ReadInto   ? vm
                                     : list == List::Appended ? am
                                                              : static_cast<ContactRows &>(mm);
                    IndexRows &x = list == List::ReadInto   ? vx
                                   : list == List::Appended ? ax
                                                            : static_cast<IndexRows &>(mx);
                    ContactDatabase db(m, x);
                    if (reading)
                        db.OpenForReading(data);
                    else
                        db.OpenDatabase(data);
                    const bool sound = stored == built;
                    EXPECT_EQ(db.indexRebuilt(), !sound);
                    EXPECT_EQ(nicksOf(m.rows()), (std::vector<std::string>{"e", "b", "d", "a", "c"}));
                    EXPECT_EQ(entriesOf(x.rows()), built);
                    EXPECT_EQ(entriesInFile(index), reading ? stored : built);
                }
            }
        }
    }
}

// The ways the check may split its reading: blocks of a few rows, each a
// piece of its own, on one thread or several, and the program's own sizes
// and threads.
struct CheckSplit {
    std::size_t blocks; // 0: the program's sizes
    unsigned threads;   // 0: as many as the cores and the rows allow
};
constexpr CheckSplit CheckSplits[] = {{0, 0}, {0, 1}, {1, 1}, {1, 3}, {2, 2}, {3, 5}, {4, 3}};

// Runs `body` under each split, the program's sizes and threads back after.
void forEachCheckSplit(const std::function<void()> &body) {
    struct Reset {
        ~Reset() {
            useBlocksOf(0);
            useCheckThreads(0);
        }
    } reset;
    for (const CheckSplit &split : CheckSplits) {
        SCOPED_TRACE(::testing::Message() << "blocks of " << split.blocks << ", " << split.threads << " threads");
        useBlocksOf(split.blocks);
        useCheckThreads(split.threads);
        body();
    }
}

// A finding with everything it names, to compare whole reports.
std::string describe(const CheckFinding &f) {
    return std::to_string(static_cast<int>(f.kind)) + " at " + std::to_string(f.at) + " value " +
           std::to_string(f.value) + " other " + std::to_string(f.other) + " '" + f.text + "' '" + f.otherText + "'";
}
std::vector<std::string> describe(const DatabaseReport &report) {
    std::vector<std::string> out;
    for (const CheckFinding &f : report.findings)
        out.push_back(describe(f));
    return out;
}

// `brenvik-db check` and the rebuild at open judge an index by the same
// rules; what the check finds about the files' form alone (a partial record
// or entry, a length byte above 25) does not make opening rebuild.
TEST(IndexRules, TheCheckFindsAnIndexFaultExactlyWhenOpeningRebuilds) {
    using Kind = CheckFinding::Kind;
    const auto isIndexFault = [](Kind kind) {
        return kind == Kind::CountMismatch || kind == Kind::RecNoOutOfRange || kind == Kind::RecNoRepeated ||
               kind == Kind::RecordNotIndexed || kind == Kind::KeyMismatch || kind == Kind::OutOfOrder;
    };
    const std::string data = dataBytes({"b", "a", "c"});
    const std::string index = indexBytes({{"a", 1}, {"b", 0}, {"c", 2}});
    const auto withLengthByte = [](std::string bytes, std::size_t offset, char length) {
        bytes[offset] = length;
        return bytes;
    };
    TContactEntry longNick = contact(std::string(25, 'n'));
    const std::string longData = bytesOf(&longNick, sizeof longNick);
    const std::string longIndex = indexBytes({{std::string(25, 'n'), 0}});
    struct Case {
        const char *what;
        std::string data, index;
        bool rebuilds;
    };
    const Case cases[] = {
        {"a sound database", data, index, false},
        {"a partial record", data + std::string(10, 'z'), index, false},
        {"a partial entry", data, index + std::string(5, 'z'), false},
        {"a note length byte above 25", withLengthByte(data, offsetof(TContactEntry, Extra), 40), index, false},
        {"a nick length byte above 25", withLengthByte(longData, offsetof(TContactEntry, Nick), 30), longIndex, false},
        {"a key length byte above 25", longData, withLengthByte(longIndex, offsetof(TIndexEntry, Nick), 99), false},
        {"an entry missing", data, indexBytes({{"a", 1}, {"b", 0}}), true},
        {"an entry too many", data, indexBytes({{"a", 1}, {"b", 0}, {"c", 2}, {"c", 2}}), true},
        {"a record number twice", data, indexBytes({{"a", 1}, {"a", 1}, {"c", 2}}), true},
        {"a record number out of range", data, indexBytes({{"a", 1}, {"b", 0}, {"c", 9}}), true},
        {"a key unlike its record's nick", data, indexBytes({{"a", 1}, {"bb", 0}, {"c", 2}}), true},
        {"keys out of order", data, indexBytes({{"b", 0}, {"a", 1}, {"c", 2}}), true},
    };
    // However the check splits its reading, it reports the same findings in
    // the same order as when it reads each file through on one thread.
    std::map<std::string, std::vector<std::string>> inOneRun;
    forEachCheckSplit([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            Workspace o;
            writeBytes(o.data, c.data);
            writeBytes(o.index, c.index);
            const DatabaseReport report = checkDatabase(o.data);
            EXPECT_EQ(std::ranges::any_of(report.findings, [&](const CheckFinding &f) { return isIndexFault(f.kind); }),
                      c.rebuilds);
            EXPECT_EQ(report.ok(), std::string_view(c.what) == "a sound database");
            if (!inOneRun.contains(c.what))
                inOneRun[c.what] = describe(report);
            EXPECT_EQ(describe(report), inOneRun[c.what]);
            o.db.StartUp(o.data);
            EXPECT_EQ(o.db.indexRebuilt(), c.rebuilds);
        }
    });
}

// The check reads each file in pieces that threads take in turn, each piece
// summed on its own: a fault that stands across the border of two pieces
// (two keys out of order, or a record named twice, one on each side) is
// found as surely as one inside a piece, equal keys on the two sides are no
// fault, and findings on both sides are reported in the order of the rows,
// on the caller's thread.
TEST(DatabaseCheck, AFaultAcrossTheBorderOfTwoPiecesIsFound) {
    using Kind = CheckFinding::Kind;
    // Twelve records in key order, the index naming them in turn: with
    // blocks of 4 the pieces are rows 0-3, 4-7 and 8-11.
    std::vector<std::string> nicks;
    for (int i = 0; i < 12; ++i)
        nicks.push_back("n" + std::to_string(10 + i));
    const auto entries = [&](const std::vector<std::string> &keys) {
        Entries out;
        for (std::uint32_t i = 0; i < keys.size(); ++i)
            out.emplace_back(keys[i], i);
        return out;
    };
    const auto dataOf = [](const std::vector<std::string> &names, std::initializer_list<std::size_t> longNotes) {
        std::string bytes;
        for (const std::string &name : names) {
            const TContactEntry r = contact(name);
            bytes += bytesOf(&r, sizeof r);
        }
        for (const std::size_t i : longNotes)
            bytes[i * sizeof(TContactEntry) + offsetof(TContactEntry, Extra)] = 40;
        return bytes;
    };
    std::vector<std::string> equalAtBorder = nicks;
    equalAtBorder[4] = equalAtBorder[3];
    Entries swapped = entries(nicks);
    std::swap(swapped[3], swapped[4]);
    Entries namedTwice = entries(nicks);
    namedTwice[4] = {nicks[3], 3};
    const struct {
        const char *what;
        std::string data, index;
        std::vector<std::pair<Kind, std::uint64_t>> found; // kind and row
    } cases[] = {
        {"equal keys on the two sides", dataOf(equalAtBorder, {}), indexBytes(entries(equalAtBorder)), {}},
        {"the keys on the two sides out of order", dataOf(nicks, {}), indexBytes(swapped), {{Kind::OutOfOrder, 4}}},
        {"a record named on both sides",
         dataOf(nicks, {}),
         indexBytes(namedTwice),
         {{Kind::RecNoRepeated, 4}, {Kind::RecordNotIndexed, 4}}},
        {"a note length byte on each side of two borders",
         dataOf(nicks, {3, 4, 8}),
         indexBytes(entries(nicks)),
         {{Kind::ExtraLength, 3}, {Kind::ExtraLength, 4}, {Kind::ExtraLength, 8}}},
    };
    const std::thread::id caller = std::this_thread::get_id();
    forEachCheckSplit([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            TempDir dir;
            const std::string data = dir.file("data.db");
            writeBytes(data, c.data);
            writeBytes(dir.file("data.idb"), c.index);
            // Each finding is handed on on the caller's thread, whichever
            // thread read its piece: what takes them (the tool's spool)
            // need not be shared between threads.
            std::vector<std::pair<Kind, std::uint64_t>> found;
            bool elsewhere = false;
            checkDatabase(data, [&](const CheckFinding &f) {
                found.emplace_back(f.kind, f.at);
                elsewhere |= std::this_thread::get_id() != caller;
            });
            EXPECT_EQ(found, c.found);
            EXPECT_FALSE(elsewhere);
        }
    });
}

// Another program takes no lock: a file cut or grown while the check reads
// it (a cut one reads as zeros past the cut) is said to have changed, and
// none of what the check read of it is reported.
TEST(DatabaseCheck, FilesChangedUnderTheCheckAreSaidToHaveChanged) {
    const struct {
        const char *what;
        bool index;             // else the data file
        std::uint64_t newBytes; // the file's length once changed
    } cases[] = {
        {"the index cut", true, 10 * sizeof(TIndexEntry)},
        {"the data file cut", false, 10 * sizeof(TContactEntry)},
        {"the index grown by an entry", true, 301 * sizeof(TIndexEntry)},
        {"the data file grown by a record", false, 301 * sizeof(TContactEntry)},
    };
    struct HookReset {
        ~HookReset() { onCheckReading({}); }
    } reset;
    // A cut page read by a thread of the check's own reads as zeros as well.
    for (const auto &c : cases) {
        forEachCheckSplit([&] {
            SCOPED_TRACE(c.what);
            // Rows over several pages, so that whole pages lie past a cut.
            Workspace o;
            std::vector<TContactEntry> records;
            for (int i = 0; i < 300; ++i)
                records.push_back(contact("nick " + std::to_string(i)));
            writeBytes(o.data, bytesOf(records.data(), records.size() * sizeof(TContactEntry)));
            o.db.StartUp(o.data);
            o.db.contactFile().release();
            o.db.indexFile().release();
            onCheckReading({});
            EXPECT_TRUE(checkDatabase(o.data).ok());

            const std::string file = c.index ? o.index : o.data;
            onCheckReading([&] { ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(c.newBytes)), 0); });
            std::string message;
            EXPECT_EQ(ioCode([&] { checkDatabase(o.data); }, &message), io::ChangedDuringCheck);
            EXPECT_EQ(message,
                      "I/O error 2013: another program changed the database while it was checked; run the check again");
        });
    }
}

// The check's hash of an earlier version, as one who crafts a file without
// the program's key can compute it: the record number multiplied out and
// XOR-ed into the word that holds the length and the first 7 bytes of the
// key, so that the hashes are linear in those bytes.
std::uint64_t unkeyedPairHash(std::uint32_t recNo, std::string_view key) {
    unsigned char field[32] = {};
    field[0] = static_cast<unsigned char>(key.size());
    std::memcpy(field + 1, key.data(), key.size());
    std::uint64_t w[4];
    std::memcpy(w, field, sizeof w);
    w[3] &= 0xFFFF;
    const auto folded = [](std::uint64_t a, std::uint64_t b) {
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
    };
    const std::uint64_t number = std::uint64_t{recNo} * 0x9e3779b97f4a7c15ull;
    return folded(w[0] ^ number ^ 0xa0761d6478bd642full, w[1] ^ 0xe7037ed1a0b428dbull) +
           folded(w[2] ^ 0x8ebc6af09c88c6e3ull, (w[3] | number << 16) ^ 0x589965cc75374cc3ull);
}

// A database crafted against that hash: 513 contacts with printable nicks,
// where the nicks of records 0, 256 and 512 differ in their first 7 bytes by
// the XOR of the record-number words, and the index names record 256 for
// record 0's nick, 512 for 256's and 0 for 512's. The rotated index passes
// the unkeyed check: each wrong entry hashes as a sound one. A keyed check
// finds it, at opening and in the check, whatever key this run drew.
TEST(IndexRules, AnIndexCraftedAgainstAnUnkeyedHashIsFound) {
    constexpr std::uint32_t Records = 513;
    const std::uint32_t rotated[3] = {0, 256, 512};
    const auto number = [](std::uint32_t r) { return std::uint64_t{r} * 0x9e3779b97f4a7c15ull; };
    // The first 7 bytes of a key are bytes 1..7 of its hash's first word.
    const std::uint64_t change256 = number(0) ^ number(512), change512 = number(256) ^ number(512);
    const auto printable = [](unsigned c) { return (c >= 0x20 && c < 0x7F) || c >= 0xC0; };
    std::string nick0 = "??????? of the three", nick256 = nick0, nick512 = nick0;
    for (std::size_t k = 0; k < 7; ++k) {
        const unsigned d256 = (change256 >> (8 * (k + 1))) & 0xFF, d512 = (change512 >> (8 * (k + 1))) & 0xFF;
        unsigned c = 0x20;
        while (!(printable(c) && printable(c ^ d256) && printable(c ^ d512)))
            ++c;
        nick0[k] = static_cast<char>(c);
        nick256[k] = static_cast<char>(c ^ d256);
        nick512[k] = static_cast<char>(c ^ d512);
    }
    std::vector<TContactEntry> records;
    for (std::uint32_t i = 0; i < Records; ++i) {
        const std::string nick = i == 0 ? nick0 : i == 256 ? nick256 : i == 512 ? nick512 : "nick " + std::to_string(i);
        records.push_back(makeContact(nick, 1000 + i, 1, ""));
    }
    std::vector<TIndexEntry> entries;
    for (std::uint32_t i = 0; i < Records; ++i)
        entries.push_back(makeIndexEntry(i, records[i].Nick));
    ContactDatabase::SortIndex(entries);
    for (TIndexEntry &e : entries)
        for (std::size_t k = 0; k < 3; ++k)
            if (e.RecNo == rotated[k]) {
                e.RecNo = rotated[(k + 1) % 3];
                break;
            }
    std::uint64_t recordSum = 0, entrySum = 0;
    for (std::uint32_t i = 0; i < Records; ++i) {
        recordSum += unkeyedPairHash(i, records[i].Nick.text());
        entrySum += unkeyedPairHash(entries[i].RecNo, entries[i].Nick.text());
    }
    ASSERT_EQ(entrySum, recordSum) << "the crafted files do not pass the unkeyed check";

    TempDir dir;
    const std::string data = dir.file("data.db"), index = dir.file("data.idb");
    writeBytes(data, bytesOf(records.data(), records.size() * sizeof(TContactEntry)));
    writeBytes(index, bytesOf(entries.data(), entries.size() * sizeof(TIndexEntry)));

    EXPECT_FALSE(checkIndex(records, entries).keysMatch);
    forEachCheckSplit([&] {
        const DatabaseReport report = checkDatabase(data);
        std::vector<std::uint64_t> mismatched;
        for (const CheckFinding &f : report.findings)
            if (f.kind == CheckFinding::Kind::KeyMismatch)
                mismatched.push_back(f.value);
        std::sort(mismatched.begin(), mismatched.end());
        EXPECT_EQ(mismatched, (std::vector<std::uint64_t>{0, 256, 512}));
    });
    // The reader first: it leaves the index file as it is.
    for (const bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "opened for reading" : "opened");
        VectorRows<TContactEntry> m;
        VectorRows<TIndexEntry> x;
        ContactDatabase db(m, x);
        reading ? db.OpenForReading(data) : db.OpenDatabase(data);
        EXPECT_TRUE(db.indexRebuilt());
        VectorRows<TContactEntry> found;
        db.Search(nick0, found);
        ASSERT_EQ(found.count(), 1u);
        EXPECT_EQ(found.at(0).UIN, 1000u);
    }
}

// Opening checks the index without looking each record up: whatever two
// keys, two records and their entries must be found sorted exactly when the
// key order says so, and found to match exactly when the nicks are the keys.
// Zero bytes, prefixes, 25 characters and damaged length bytes among them.
TEST(IndexRules, TheOpeningCheckAgreesWithTheKeyOrderAndTheNicks) {
    std::mt19937 rng(11);
    const auto pick = [&](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); };
    const auto nick = [&] {
        ShortString25 s;
        s.Length = static_cast<std::uint8_t>(pick(10) == 0 ? 26 + pick(200) : pick(26));
        const char chars[] = {'\0', 'a', 'b', '\xFF'};
        for (char &c : s.Chars)
            c = chars[pick(4)];
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        TContactEntry records[2];
        records[0].Nick = nick();
        records[1].Nick = pick(4) == 0 ? records[0].Nick : nick();
        TIndexEntry entries[2] = {makeIndexEntry(0, records[0].Nick), makeIndexEntry(1, records[1].Nick)};
        // Bytes past the length are no part of a key.
        for (std::size_t k = entries[1].Nick.Length; k < ShortString25::Capacity; ++k)
            entries[1].Nick.Chars[k] = static_cast<char>(pick(256));
        const bool sorted = compareKeys(records[1].Nick.text(), records[0].Nick.text()) >= 0;
        IndexCheck check = checkIndex(records, entries);
        ASSERT_EQ(check.sorted, sorted) << "round " << round;
        ASSERT_TRUE(check.keysMatch) << "round " << round;
        // One key that is not its record's nick.
        const bool same = sameText(entries[0].Nick, records[1].Nick);
        entries[0].Nick = records[1].Nick;
        check = checkIndex(records, entries);
        ASSERT_EQ(check.keysMatch, same || sameText(records[0].Nick, records[1].Nick)) << "round " << round;
    }
}

TEST_F(Database, TrailingPartialRecordIsNeitherShownNorChanged) {
    std::string bytes = dataBytes({"a"}) + std::string(32, '\x7f');
    writeBytes(data, bytes);
    db.StartUp(data);
    expectState({"a"}, {{"a", 0}});
    EXPECT_EQ(readBytes(data), bytes);
}

TEST_F(Database, LengthByteAbove25ReadsAs25) {
    TContactEntry r = contact(std::string(25, 'n'));
    r.Nick.Length = 200;
    writeBytes(data, bytesOf(&r, sizeof r));
    db.StartUp(data);
    ASSERT_EQ(indexList.count(), 1u);
    EXPECT_EQ(indexList.at(0).Nick.Length, 25);
    EXPECT_EQ(indexList.at(0).Nick.text(), std::string(25, 'n'));
}

// A read that fails part way through the data file leaves the blocks read
// before it in the main list and nothing past them, whether the list was
// read into (a vector list; a mapped list's copy for a reader) or appended
// to, and the file closed.
TEST_F(Database, AReadFailingPartWayLeavesTheBlocksReadBeforeIt) {
    writeBytes(data, dataBytes({"e", "b", "d", "a", "c"}));
    struct BlocksReset {
        ~BlocksReset() { useBlocksOf(0); }
    } reset;
    useBlocksOf(2);
    VectorRows<TContactEntry> vector;
    AppendedRows<TContactEntry> appended;
    MappedRows<TContactEntry> mapped; // a reader's copy
    const std::pair<ContactRows *, bool> cases[] = {
        {&vector, false}, {&vector, true}, {&appended, false}, {&appended, true}, {&mapped, true}};
    for (const auto &c : cases) {
        // Named apart: a lambda may not take a structured binding (C++20 as clang has it).
        ContactRows *const m = c.first;
        const bool reading = c.second;
        SCOPED_TRACE(reading ? "reading" : "opening");
        m->clear();
        VectorRows<TIndexEntry> x;
        ContactDatabase reader(*m, x);
        // The third read: the fifth record.
        systemFaults().arm(SystemCall::Read, 3, EIO);
        EXPECT_EQ(ioCode([&] { reading ? reader.OpenForReading(data) : reader.OpenDatabase(data); }), io::DeviceFailed);
        systemFaults().disarm();
        EXPECT_EQ(nicksOf(m->rows()), (std::vector<std::string>{"e", "b", "d", "a"}));
        EXPECT_FALSE(reader.contactFile().isOpen());
    }
}

TEST_F(Database, UnopenableDataFileLeavesEverythingClosedAndEmpty) {
    std::filesystem::create_directory(data);
    std::string message;
    EXPECT_EQ(ioCode([&] { db.OpenDatabase(data); }, &message), io::AccessDenied);
    EXPECT_EQ(message, "File access denied");
    EXPECT_FALSE(db.contactFile().isOpen());
    EXPECT_FALSE(db.indexFile().isOpen());
    EXPECT_EQ(mainList.count(), 0u);
}

TEST(SortIndex, EqualKeysComeOutInTheSchemesOrder) {
    const std::pair<std::vector<const char *>, std::vector<std::uint32_t>> cases[] = {
        {{"x", "x", "x"}, {2, 1, 0}},
        {{"b", "a", "b", "a"}, {3, 1, 0, 2}},
        {{"c", "b", "a"}, {2, 1, 0}},
        {{"only"}, {0}},
    };
    for (const auto &[keys, order] : cases) {
        std::vector<TIndexEntry> a;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            ShortString25 k;
            k.assign(keys[i]);
            a.push_back(makeIndexEntry(static_cast<std::uint32_t>(i), k));
        }
        ContactDatabase::SortIndex(a);
        std::vector<std::uint32_t> got;
        for (const auto &e : a)
            got.push_back(e.RecNo);
        EXPECT_EQ(got, order);
    }
}

TEST(SortIndex, HandlesLargeInputsOfEqualAndOrderedKeys) {
    for (const bool equal : {true, false}) {
        std::vector<TIndexEntry> a(200000);
        for (std::size_t i = 0; i < a.size(); ++i) {
            ShortString25 k;
            char buf[16];
            std::snprintf(buf, sizeof buf, "%08zu", equal ? 0 : a.size() - i);
            k.assign(buf);
            a[i] = makeIndexEntry(static_cast<std::uint32_t>(i), k);
        }
        ContactDatabase::SortIndex(a);
        for (std::size_t i = 1; i < a.size(); ++i)
            ASSERT_FALSE(keyLess(a[i].Nick, a[i - 1].Nick));
    }
}

// --- New and Open ----------------------------------------------------------

TEST_F(Database, NewEmptiesBothFilesAndListsInPlace) {
    open({"a", "b"});
    db.New();
    expectState({}, {});
    db.AddContact(contact("c"));
    expectState({"c"}, {{"c", 0}});
}

TEST_F(Database, NewAfterAFailedOpenStopsWith103AndKeepsTheLists) {
    std::filesystem::create_directory(data);
    EXPECT_EQ(ioCode([&] { db.StartUp(data); }), io::AccessDenied);
    mainList.append(contact("left"));
    std::string message;
    EXPECT_EQ(ioCode([&] { db.New(); }, &message), io::FileNotOpen);
    EXPECT_EQ(message, "I/O error 103");
    EXPECT_EQ(mainList.count(), 1u);
}

TEST_F(Database, OpenSwitchesToTheChosenDatabase) {
    open({"a"});
    const std::string other = dir.file("other.lif");
    writeBytes(other, dataBytes({"z", "y"}));
    db.Open(other);
    EXPECT_EQ(nicksOf(mainList.rows()), (std::vector<std::string>{"z", "y"}));
    EXPECT_EQ(entriesOf(indexList.rows()), (Entries{{"y", 1}, {"z", 0}}));
    EXPECT_EQ(entriesInFile(dir.file("other.idb")), (Entries{{"y", 1}, {"z", 0}}));
    EXPECT_EQ(db.contactFile().name(), other);
}

TEST_F(Database, OpenOfAMissingFileChangesNothing) {
    open({"a"});
    std::string message;
    EXPECT_EQ(ioCode([&] { db.Open(dir.file("missing.lif")); }, &message), io::FileNotFound);
    EXPECT_EQ(message, "File not found");
    expectState({"a"}, {{"a", 0}});
    db.AddContact(contact("b"));
    expectState({"a", "b"}, {{"a", 0}, {"b", 1}});
}

TEST_F(Database, OpenStillWorksAfterAFailedOpen) {
    std::filesystem::create_directory(data);
    EXPECT_NE(ioCode([&] { db.StartUp(data); }), 0);
    const std::string other = dir.file("other.lif");
    writeBytes(other, dataBytes({"q"}));
    db.Open(other);
    EXPECT_EQ(nicksOf(mainList.rows()), std::vector<std::string>{"q"});
}

// --- a data file is never its own index -------------------------------------

// However the index's name comes to lead to the data file, building or loading
// the index over it would overwrite its records with entries: every procedure
// that opens or creates a database refuses before anything is written.
TEST(IndexIsDataFile, EveryOpeningAndCreatingRefusesAndChangesNothing) {
    namespace fs = std::filesystem;
    struct Kind {
        const char *what;
        std::string dataName; // in the folder
        std::function<void(const TempDir &)> link;
    };
    const Kind kinds[] = {
        {"a symbolic link", "a.lif", [](const TempDir &d) { fs::create_symlink("a.lif", d.file("a.idb")); }},
        {"a symbolic link by its full path", "a.db",
         [](const TempDir &d) { fs::create_symlink(d.file("a.db"), d.file("a.idb")); }},
        {"a hard link", "a", [](const TempDir &d) { fs::create_hard_link(d.file("a"), d.file("a.idb")); }},
        {"a link to a link", "a.lif",
         [](const TempDir &d) {
             fs::create_symlink("a.lif", d.file("b"));
             fs::create_symlink("b", d.file("a.idb"));
         }},
        {"the data file named like its index", "a.idb", [](const TempDir &) {}},
    };
    using Procedure = std::function<void(Workspace &, const std::string &)>;
    const std::pair<const char *, Procedure> procedures[] = {
        {"StartUp", [](Workspace &w, const std::string &name) { w.db.StartUp(name); }},
        {"OpenDatabase", [](Workspace &w, const std::string &name) { w.db.OpenDatabase(name); }},
        {"CreateDatabase", [](Workspace &w, const std::string &name) { w.db.CreateDatabase(name); }},
        {"Open", [](Workspace &w, const std::string &name) { w.db.Open(name); }},
    };
    const std::string records = dataBytes({"b", "a"});
    for (const Kind &kind : kinds) {
        for (const auto &[procedure, run] : procedures) {
            SCOPED_TRACE(std::string(kind.what) + ", " + procedure);
            Workspace w;
            const std::string name = w.dir.file(kind.dataName);
            writeBytes(name, records);
            kind.link(w.dir);
            // Open switches from a database that is open: it stays open.
            const bool switching = std::string_view(procedure) == "Open";
            if (switching)
                w.open({"z"});
            try {
                run(w, name);
                ADD_FAILURE() << "not refused";
            } catch (const IndexIsDataFileError &e) {
                EXPECT_EQ(std::string(e.what()),
                          "Index file '" + indexFileName(name) + "' is the data file '" + name + "' itself");
            } catch (const std::exception &e) {
                ADD_FAILURE() << "refused with " << e.what();
            }
            EXPECT_EQ(readBytes(name), records);
            if (switching) {
                EXPECT_EQ(nicksOf(w.mainList.rows()), std::vector<std::string>{"z"});
                EXPECT_EQ(w.db.contactFile().name(), w.data);
                EXPECT_TRUE(w.db.indexFile().isOpen());
            } else {
                EXPECT_FALSE(w.db.contactFile().isOpen());
                EXPECT_FALSE(w.db.indexFile().isOpen());
                EXPECT_EQ(w.mainList.count(), 0u);
                EXPECT_EQ(w.indexList.count(), 0u);
            }
        }
    }
}

// A new database named like its index is refused before it is created.
TEST(IndexIsDataFile, CreatingADatabaseNamedLikeItsIndexCreatesNothing) {
    Workspace w;
    const std::string name = w.dir.file("new.idb");
    for (const auto &create : std::initializer_list<std::function<void()>>{[&] { w.db.StartUp(name); },
                                                                           [&] { w.db.CreateDatabase(name); }}) {
        EXPECT_THROW(create(), IndexIsDataFileError);
        EXPECT_FALSE(std::filesystem::exists(name));
    }
}

// The index's name a link to a data file not yet there: the data file comes
// into being when it is created, and is then its index.
TEST(IndexIsDataFile, ADataFileCreatedThroughTheIndexsLinkIsNotWorkedOn) {
    Workspace w;
    std::filesystem::create_symlink("a.lif", w.dir.file("a.idb"));
    EXPECT_THROW(w.db.StartUp(w.dir.file("a.lif")), BrenvikError);
    EXPECT_FALSE(w.db.contactFile().isOpen());
    EXPECT_FALSE(w.db.indexFile().isOpen());
    EXPECT_EQ(ioCode([&] { w.db.AddContact(contact("a")); }), io::FileNotOpen);
    // Nothing was written: the data file, where it was made at all, is empty.
    std::error_code missing;
    const auto size = std::filesystem::file_size(w.dir.file("a.lif"), missing);
    EXPECT_TRUE(missing || size == 0);
}

TEST_F(Database, ASecondHolderOfTheDatabaseGetsError32AndChangesNothing) {
    open({"a", "b"});
    const std::string before = readBytes(data), beforeIndex = readBytes(index);
    VectorRows<TContactEntry> m;
    VectorRows<TIndexEntry> x;
    ContactDatabase second(m, x);
    std::string message;
    EXPECT_EQ(ioCode([&] { second.StartUp(data); }, &message), io::SharingViolation);
    EXPECT_EQ(message, "I/O error 32");
    EXPECT_EQ(ioCode([&] { second.CreateDatabase(data); }), io::SharingViolation);
    EXPECT_EQ(readBytes(data), before);
    EXPECT_EQ(readBytes(index), beforeIndex);
    // Reopening in the holder itself releases and takes the lock again.
    db.Open(data);
    EXPECT_EQ(mainList.count(), 2u);
}

// Reading takes no holder's lock and writes nothing: it reads a database
// held open for changing, builds a missing or wrong index in its list only,
// and closes both files when it has read them, so that no change follows.
TEST_F(Database, OpeningForReadingReadsAHeldDatabaseAndWritesNothing) {
    open({"b", "a", "c"});
    db.AddContact(contact("a"));
    // Added one by one, the equal keys are in the order 1, 3; built at once,
    // as rebuild-index would write it, 3, 1.
    const Entries added = {{"a", 1}, {"a", 3}, {"b", 0}, {"c", 2}};
    const Entries built = {{"a", 3}, {"a", 1}, {"b", 0}, {"c", 2}};
    const struct {
        const char *what;
        std::optional<Entries> stored; // empty: no index file
        Entries read;
        bool missing, rebuilt;
    } cases[] = {
        {"a matching index", added, added, false, false},
        {"no index", std::nullopt, built, true, false},
        {"keys out of order", Entries{{"b", 0}, {"a", 1}, {"a", 3}, {"c", 2}}, built, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored)
            writeBytes(index, indexBytes(*c.stored));
        else
            std::filesystem::remove(index);
        const std::string beforeData = readBytes(data);
        const std::string beforeIndex = c.stored ? readBytes(index) : "";

        VectorRows<TContactEntry> m;
        VectorRows<TIndexEntry> x;
        ContactDatabase reader(m, x);
        const std::uint64_t changes = fileChangesMade();
        reader.OpenForReading(data);
        EXPECT_EQ(fileChangesMade(), changes);
        EXPECT_EQ(nicksOf(m.rows()), (std::vector<std::string>{"b", "a", "c", "a"}));
        EXPECT_EQ(entriesOf(x.rows()), c.read);
        EXPECT_EQ(reader.indexMissing(), c.missing);
        EXPECT_EQ(reader.indexRebuilt(), c.rebuilt);
        EXPECT_FALSE(reader.contactFile().isOpen());
        EXPECT_FALSE(reader.indexFile().isOpen());
        // Search follows the index list to the records of the main list.
        VectorRows<TContactEntry> results;
        reader.Search("a", results);
        ASSERT_EQ(results.count(), 2u);
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_EQ(results.rows()[i].UIN, m.rows()[c.read[i].second].UIN);

        EXPECT_EQ(ioCode([&] { reader.AddContact(contact("z")); }), io::FileNotOpen);
        EXPECT_EQ(readBytes(data), beforeData);
        EXPECT_EQ(std::filesystem::exists(index), c.stored.has_value());
        if (c.stored) {
            EXPECT_EQ(readBytes(index), beforeIndex);
        }
    }
}

// What a reader has read stays as it was read when the holder changes the
// database after it, also in lists that could show a file in place: a
// delete cuts the data file shorter, which a mapping would not survive.
TEST_F(Database, WhatAReaderReadStaysAsItWasRead) {
    open({"b", "a", "c"});
    MappedRows<TContactEntry> m;
    MappedRows<TIndexEntry> x;
    ContactDatabase reader(m, x);
    reader.OpenForReading(data);
    db.DeleteContact(0);
    db.EditContact(0, contact("z"));
    EXPECT_EQ(nicksOf(m.rows()), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(entriesOf(x.rows()), (Entries{{"a", 1}, {"b", 0}, {"c", 2}}));
}

// A change whose lock cannot be had (the system has no locks to spare)
// writes nothing at all: each list still shows its file as before.
TEST_F(Database, AChangeThatCannotTakeItsLockChangesNothing) {
    const std::pair<const char *, std::function<void()>> changes[] = {
        {"add", [&] { db.AddContact(contact("z")); }},
        {"add several",
         [&] {
             db.AddContacts(std::vector<TContactEntry>{contact("z"), contact("0")});
         }},
        {"edit", [&] { db.EditContact(0, contact("z")); }},
        {"delete", [&] { db.DeleteContact(0); }},
        {"new", [&] { db.New(); }},
        {"rebuild", [&] { db.BuildIndex(index); }},
        {"restore contents", [&] { db.RestoreContents({}, {}); }},
    };
    for (const auto &[what, change] : changes) {
        SCOPED_TRACE(what);
        open({"b", "a"});
        systemFaults().arm(SystemCall::Lock, 1, ENOLCK);
        EXPECT_EQ(ioCode(change), ioCodeForErrno(ENOLCK));
        EXPECT_TRUE(systemFaults().fired());
        systemFaults().disarm();
        expectState({"b", "a"}, {{"a", 1}, {"b", 0}});
        db.contactFile().close();
        db.indexFile().close();
        mainList.clear();
        indexList.clear();
    }
}

TEST_F(Database, DatabasesSharingAnIndexCannotBothHoldIt) {
    // x.db and x.lif share x.idb: while one holds it, the other can neither
    // load, rebuild nor empty it, and its own data file stays as it was.
    open({"a", "b"});
    const std::string beforeIndex = readBytes(index);
    const std::string other = dir.file("data.lif");
    for (bool create : {false, true}) {
        SCOPED_TRACE(create ? "create" : "open");
        writeBytes(other, dataBytes({"z"}));
        VectorRows<TContactEntry> m;
        VectorRows<TIndexEntry> x;
        ContactDatabase second(m, x);
        EXPECT_EQ(ioCode([&] {
                      if (create)
                          second.CreateDatabase(other);
                      else
                          second.StartUp(other);
                  }),
                  io::SharingViolation);
        EXPECT_EQ(readBytes(index), beforeIndex);
        EXPECT_EQ(nicksInFile(other), std::vector<std::string>{"z"});
    }
    VectorRows<TContactEntry> results;
    db.Search("b", results);
    EXPECT_EQ(nicksOf(results.rows()), std::vector<std::string>{"b"});
}

TEST_F(Database, AChangeToAFileRemovedOrReplacedMeanwhileIsRefused) {
    // What is written to a file that lost its name is lost when the program
    // ends: once the name no longer leads to the open file, a change writes
    // nothing and says to open the database again.
    struct Case {
        const char *label;
        bool index;
        bool replace;
    };
    const Case cases[] = {
        {"data file removed", false, false},
        {"data file replaced", false, true},
        {"index removed", true, false},
        {"index replaced", true, true},
    };
    const std::function<void(ContactDatabase &)> commands[] = {
        [](ContactDatabase &d) { d.AddContact(contact("n")); },
        [](ContactDatabase &d) { d.EditContact(0, contact("z")); },
        [](ContactDatabase &d) { d.DeleteContact(0); },
        [](ContactDatabase &d) { d.New(); },
    };
    for (const Case &c : cases) {
        for (std::size_t k = 0; k < std::size(commands); ++k) {
            SCOPED_TRACE(std::string(c.label) + ", command " + std::to_string(k));
            Workspace w;
            w.open({"a", "b"});
            const std::string file = c.index ? w.index : w.data;
            const std::string otherFile = c.index ? w.data : w.index;
            const std::string otherBefore = readBytes(otherFile);
            const std::string kept = w.dir.file("kept");
            std::filesystem::rename(file, kept);
            if (c.replace)
                writeBytes(file, "a file of another program");
            std::string message;
            EXPECT_EQ(ioCode([&] { commands[k](w.db); }, &message), io::FileReplaced);
            EXPECT_EQ(message, "I/O error 2006: the file was removed or replaced since it was opened; open the "
                               "database again");
            EXPECT_EQ(readBytes(otherFile), otherBefore);
            if (c.replace) {
                EXPECT_EQ(readBytes(file), "a file of another program");
            }
            EXPECT_EQ(nicksOf(w.mainList.rows()), (std::vector<std::string>{"a", "b"}));
            EXPECT_EQ(w.indexList.count(), 2u);
        }
    }
}

// --- links and permissions -------------------------------------------------

mode_t modeOf(const std::string &file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 07777;
}

TEST_F(Database, PlantedLinksAtTheIndexNameAreNotFollowed) {
    // Anyone can plant a link in a folder others may write to: a link at the
    // index's name is followed only when the user or the data file's owner
    // made it, and no file is ever created through a link to nowhere.
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another user need root to make";
    struct Case {
        const char *label;
        uid_t linkOwner;
        uid_t dataOwner;
        bool dangling;
        bool hasData;
        int code;
    };
    const Case cases[] = {
        {"another user's link", 65534, 0, false, true, io::ForeignLink},
        {"another user's link to nowhere", 65534, 0, true, true, io::ForeignLink},
        {"a link to nowhere of the user's", 0, 0, true, true, io::DanglingLink},
        {"data file's name a link to nowhere", 0, 0, true, false, io::DanglingLink},
        {"the data file owner's link", 65534, 65534, false, true, 0},
        {"the user's own link", 0, 0, false, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Workspace w;
        const std::string target = w.dir.file(c.dangling ? "nowhere/x" : "notes.txt");
        if (!c.dangling)
            writeBytes(target, "private notes\n");
        const std::string linkName = c.hasData ? w.index : w.data;
        if (c.hasData)
            writeBytes(w.data, dataBytes({"a"}));
        std::filesystem::create_symlink(target, linkName);
        ASSERT_EQ(::lchown(linkName.c_str(), c.linkOwner, c.linkOwner), 0);
        if (c.hasData) {
            ASSERT_EQ(::chown(w.data.c_str(), c.dataOwner, c.dataOwner), 0);
        }
        std::string message;
        EXPECT_EQ(ioCode([&] { w.db.StartUp(w.data); }, &message), c.code) << message;
        if (c.code != 0) {
            EXPECT_EQ(message, IoError::messageFor(c.code));
            if (c.dangling)
                EXPECT_FALSE(std::filesystem::exists(w.dir.path() / "nowhere"));
            else
                EXPECT_EQ(readBytes(target), "private notes\n");
        } else {
            EXPECT_EQ(entriesInFile(target), (Entries{{"a", 0}}));
        }
    }
}

TEST_F(Database, TheIndexTakesTheDataFilesPermissions) {
    // Whoever makes or rebuilds the index, it is exactly as open as the data
    // file, whatever the umask says.
    struct Case {
        const char *label;
        mode_t data;
        bool staleIndex;
        mode_t index;
    };
    const Case cases[] = {
        {"built for a shared data file", 0664, false, 0},
        {"rebuilt narrower than before", 0600, true, 0666},
        {"rebuilt wider than before", 0640, true, 0600},
    };
    const mode_t oldMask = ::umask(077);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Workspace w;
        writeBytes(w.data, dataBytes({"b", "a"}));
        ASSERT_EQ(::chmod(w.data.c_str(), c.data), 0);
        if (c.staleIndex) {
            writeBytes(w.index, indexBytes({{"zz", 9}}));
            ASSERT_EQ(::chmod(w.index.c_str(), c.index), 0);
        }
        w.db.StartUp(w.data);
        EXPECT_EQ(modeOf(w.index), c.data);
        w.db.New();
        EXPECT_EQ(modeOf(w.index), c.data);
    }
    // A new database: both files owner-only, as before.
    Workspace w;
    w.db.CreateDatabase(w.data);
    EXPECT_EQ(modeOf(w.data), 0600u);
    EXPECT_EQ(modeOf(w.index), 0600u);
    ::umask(oldMask);
}

// --- add -------------------------------------------------------------------

TEST_F(Database, AddPlacesTheEntryAfterEveryEqualKey) {
    struct Case {
        const char *what;
        std::initializer_list<std::string_view> nicks;
        std::string_view added;
        std::size_t position;
    };
    const Case cases[] = {
        {"empty database", {}, "a", 0},
        {"before every key", {"b", "c"}, "a", 0},
        {"after every key", {"a", "b"}, "c", 2},
        {"equal to the last key", {"a", "b"}, "b", 2},
        {"among equals", {"a", "b", "c"}, "b", 2},
        {"empty nick after empty ones", {"", "a"}, "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Workspace o;
        o.open(c.nicks);
        const std::size_t n = o.mainList.count();
        EXPECT_EQ(o.db.AddContact(contact(c.added, 77)), c.position);
        ASSERT_EQ(o.mainList.count(), n + 1);
        EXPECT_EQ(o.mainList.at(n).UIN, 77u);
        EXPECT_EQ(o.indexList.at(c.position).RecNo, n);
        EXPECT_EQ(entriesInFile(o.index), entriesOf(o.indexList.rows()));
        EXPECT_TRUE(checkIndex(o.mainList.rows(), o.indexList.rows()).ok());
    }
}

TEST_F(Database, AnAddWhoseIndexCannotGrowLeavesTheIndexAsItWas) {
    // The disk fills up in the middle of the index's first write: the write
    // that grows the file comes first, so no entry has been moved over yet.
    open({"a", "c", "d"});
    const Entries before = entriesInFile(index);
    const std::string dataBefore = readBytes(data);
    // The first write is the record's; the index's first write moves half.
    systemFaults().armShort(SystemCall::Write, 2, ENOSPC);
    EXPECT_EQ(ioCode([&] { db.AddContact(contact("b")); }), io::DiskFull);
    systemFaults().disarm();
    EXPECT_EQ(entriesInFile(index), before);
    EXPECT_EQ(entriesOf(indexList.rows()), before);
    // And the record that did reach the data file is taken back.
    EXPECT_EQ(readBytes(data), dataBefore);
}

TEST_F(Database, AFailedAddEditOrDeleteTakesBackWhatItWrote) {
    // A reported failure means nothing changed, so that trying again neither
    // doubles the added contact nor deletes the one that moved into the slot.
    struct Case {
        const char *label;
        std::function<void(ContactDatabase &)> change;
        std::uint64_t nth; // the failing write, or truncation where said
        SystemCall call = SystemCall::Write;
    };
    const Case cases[] = {
        {"add: index insert fails after the record", [](ContactDatabase &d) { d.AddContact(contact("b")); }, 2},
        {"add: the new entry fails after the moves", [](ContactDatabase &d) { d.AddContact(contact("b")); }, 4},
        {"delete: index fails after the data file", [](ContactDatabase &d) { d.DeleteContact(0); }, 2},
        {"delete: index fails after the renumbering", [](ContactDatabase &d) { d.DeleteContact(2); }, 3},
        {"delete: the cut fails after the move", [](ContactDatabase &d) { d.DeleteContact(1); }, 1,
         SystemCall::Truncate},
        // An edit whose move stops half way leaves an entry twice and the
        // edited record's nowhere.
        {"edit: the move fails after the record", [](ContactDatabase &d) { d.EditContact(1, contact("z")); }, 2},
        {"edit: the entry fails after the move", [](ContactDatabase &d) { d.EditContact(1, contact("z")); }, 3},
        // A failed fdatasync leaves it unknown what reached the disk.
        {"add: its sync fails", [](ContactDatabase &d) { d.AddContact(contact("b")); }, 1, SystemCall::Sync},
        {"edit: its sync fails", [](ContactDatabase &d) { d.EditContact(1, contact("z")); }, 1, SystemCall::Sync},
        {"delete: the sync before the cut fails", [](ContactDatabase &d) { d.DeleteContact(1); }, 1, SystemCall::Sync},
        {"delete: the sync after the cut fails", [](ContactDatabase &d) { d.DeleteContact(1); }, 2, SystemCall::Sync},
    };
    for (const Case &c : cases) {
        for (int err : {ENOSPC, EIO}) {
            SCOPED_TRACE(std::string(c.label) + " " + std::strerror(err));
            Workspace w;
            w.open({"d", "a", "c", "e", "a"});
            const std::string data = readBytes(w.data), index = readBytes(w.index);
            const auto rows = nicksOf(w.mainList.rows());
            const auto entries = entriesOf(w.indexList.rows());
            systemFaults().arm(c.call, c.nth, err);
            std::string message;
            EXPECT_EQ(ioCode([&] { c.change(w.db); }, &message), ioCodeForErrno(err));
            EXPECT_TRUE(systemFaults().fired());
            systemFaults().disarm();
            EXPECT_EQ(message, IoError::messageFor(ioCodeForErrno(err)));
            EXPECT_EQ(readBytes(w.data), data);
            EXPECT_EQ(readBytes(w.index), index);
            EXPECT_EQ(nicksOf(w.mainList.rows()), rows);
            EXPECT_EQ(entriesOf(w.indexList.rows()), entries);
            // Both files stay open and the change can simply be made again.
            c.change(w.db);
            EXPECT_TRUE(checkIndex(w.mainList.rows(), w.indexList.rows()).ok());
        }
    }
}

TEST_F(Database, AFailureThatCannotBeTakenBackSaysTheChangeMayHaveHappened) {
    open({"d", "a", "c"});
    // The index has grown; every write from the next on fails, and so does
    // the write that would put back the entries already moved.
    systemFaults().arm(SystemCall::Write, 3, ENOSPC, true);
    std::string message;
    EXPECT_EQ(ioCode([&] { db.AddContact(contact("b")); }, &message), io::ChangeUncertain);
    systemFaults().disarm();
    EXPECT_EQ(message, "I/O error 2007: the change failed (Disk full) and may have been made; open the database again");
    EXPECT_EQ(withFullStop(message), message + ".");
    // Files whose state is not known are closed: nothing more is written.
    EXPECT_FALSE(db.contactFile().isOpen());
    EXPECT_FALSE(db.indexFile().isOpen());
    EXPECT_EQ(ioCode([&] { db.AddContact(contact("b")); }), io::FileNotOpen);
    db.Open(data);
    EXPECT_TRUE(checkIndex(mainList.rows(), indexList.rows()).ok());
}

TEST_F(Database, AddWritesTheRecordBytesAsGiven) {
    open({});
    const TContactEntry r = makeContact(std::string(30, 'n'), 4294967295u, 0, "note");
    db.AddContact(r);
    EXPECT_EQ(readBytes(data), bytesOf(&r, sizeof r));
    EXPECT_EQ(entriesInFile(index), (Entries{{std::string(25, 'n'), 0}}));
}

// --- edit ------------------------------------------------------------------

TEST_F(Database, EditWithTheSameNickLeavesTheIndexAlone) {
    open({"a", "b"});
    const std::string before = readBytes(index);
    db.EditContact(1, makeContact("b", 9, 8, "new note"));
    EXPECT_EQ(readBytes(index), before);
    EXPECT_EQ(mainList.at(1).UIN, 9u);
    EXPECT_EQ(mainList.at(1).Extra.text(), "new note");
    EXPECT_EQ(nicksInFile(data), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Database, EditMovesTheEntryToItsPlaceWithoutPassingEqualKeys) {
    struct Case {
        const char *what;
        std::initializer_list<std::string_view> nicks;
        std::size_t record;
        std::string_view newNick;
        Entries expected;
    };
    const Case cases[] = {
        {"a to c", {"a", "b", "c", "d"}, 0, "c", {{"b", 1}, {"c", 0}, {"c", 2}, {"d", 3}}},
        {"d to b", {"a", "b", "c", "d"}, 3, "b", {{"a", 0}, {"b", 1}, {"b", 3}, {"c", 2}}},
        // Built, the two b's stand as b 2, b 1.
        {"a to b stays first", {"a", "b", "b", "c"}, 0, "b", {{"b", 0}, {"b", 2}, {"b", 1}, {"c", 3}}},
        {"c to b stays last", {"a", "b", "b", "c"}, 3, "b", {{"a", 0}, {"b", 2}, {"b", 1}, {"b", 3}}},
        {"case counts: Bob to bob", {"Bob", "Carl"}, 0, "bob", {{"Carl", 1}, {"bob", 0}}},
        {"first gets smaller", {"b", "c"}, 0, "a", {{"a", 0}, {"c", 1}}},
        {"last gets greater", {"b", "c"}, 1, "d", {{"b", 0}, {"d", 1}}},
        {"only contact, greater", {"m"}, 0, "z", {{"z", 0}}},
        {"only contact, smaller", {"m"}, 0, "a", {{"a", 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Workspace o;
        o.open(c.nicks);
        o.db.EditContact(c.record, contact(c.newNick));
        EXPECT_EQ(entriesInFile(o.index), c.expected);
        EXPECT_EQ(entriesOf(o.indexList.rows()), c.expected);
        EXPECT_EQ(o.mainList.at(c.record).Nick.text(), c.newNick);
        EXPECT_EQ(nicksInFile(o.data)[c.record], c.newNick);
    }
}

TEST_F(Database, EditAfterAnotherProgramShortenedTheIndexWritesNothing) {
    open({"a", "b"});
    // Another program shortens the index behind our back.
    writeBytes(index, indexBytes({{"a", 0}}));
    indexList.remove(1);
    std::string message;
    EXPECT_EQ(ioCode([&] { db.EditContact(1, contact("c")); }, &message), io::FileChangedOutside);
    EXPECT_EQ(message, "I/O error 2009: another program changed the file while it was open; open the database again");
    EXPECT_EQ(nicksInFile(data), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(mainList.at(1).Nick.text(), "b");
    EXPECT_EQ(entriesInFile(index), (Entries{{"a", 0}}));
}

// --- delete ----------------------------------------------------------------

TEST_F(Database, DeleteMovesTheLastRecordIntoTheGap) {
    struct Case {
        const char *what;
        std::initializer_list<std::string_view> nicks;
        std::size_t record;
        std::vector<std::string> remaining;
        Entries expected;
    };
    const Case cases[] = {
        {"moved entry before the deleted one",
         {"bob", "carl", "alice"},
         0,
         {"alice", "carl"},
         {{"alice", 0}, {"carl", 1}}},
        {"moved entry after the deleted one", {"alice", "carl", "bob"}, 0, {"bob", "carl"}, {{"bob", 0}, {"carl", 1}}},
        {"the last record", {"a", "b", "c"}, 2, {"a", "b"}, {{"a", 0}, {"b", 1}}},
        {"deleted entry is the last entry", {"z", "a", "b"}, 0, {"b", "a"}, {{"a", 1}, {"b", 0}}},
        {"the only record", {"a"}, 0, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Workspace o;
        o.open(c.nicks);
        o.db.DeleteContact(c.record);
        EXPECT_EQ(nicksInFile(o.data), c.remaining);
        EXPECT_EQ(nicksOf(o.mainList.rows()), c.remaining);
        EXPECT_EQ(entriesInFile(o.index), c.expected);
        EXPECT_EQ(entriesOf(o.indexList.rows()), c.expected);
    }
}

TEST_F(Database, DeleteOfARowPastTheDataFileChangesNothing) {
    open({"a"});
    mainList.append(contact("ghost"));
    EXPECT_EQ(ioCode([&] { db.DeleteContact(1); }), io::ReadBeyondEnd);
    EXPECT_EQ(nicksInFile(data), std::vector<std::string>{"a"});
}

// --- power loss ------------------------------------------------------------

// What each change asks of the data file and in which order, as seen by the
// recording seam. Each change ends with a sync, so that done is done; a
// delete syncs the moved record before the cut, which the disk could
// otherwise take first, losing it; a new data file's folder is synced, or the
// file could vanish with every contact put in it. The index is synced only
// where a stamp of the files' verified state is kept, once, after the
// change's last write of it: the stamp may then stand for it. Without one it
// is never synced, and the opening rebuilds an index that a power cut left
// behind. The data file's syncs are the same either way.
TEST(PowerLoss, EachChangeSyncsTheDataFileWhereACutCouldLoseAContact) {
    struct Case {
        const char *label;
        std::function<void(Workspace &)> change;
        const char *expected;
    };
    const Case cases[] = {
        {"add", [](Workspace &w) { w.db.AddContact(contact("b")); }, "write 340+68, sync"},
        {"edit", [](Workspace &w) { w.db.EditContact(1, contact("z")); }, "write 68+68, sync"},
        {"delete", [](Workspace &w) { w.db.DeleteContact(1); }, "write 68+68, sync, truncate 272, sync"},
        {"delete the last", [](Workspace &w) { w.db.DeleteContact(4); }, "truncate 272, sync"},
        {"New", [](Workspace &w) { w.db.New(); }, "truncate 0, sync"},
        {"a new database", [](Workspace &w) { w.db.StartUp(w.dir.file("new.db")); },
         "create, truncate 0, sync, sync folder"},
        {"an existing one emptied", [](Workspace &w) { w.db.CreateDatabase(w.data); }, "truncate 0, sync"},
    };
    for (const bool stamps : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.label) + (stamps ? ", with a stamp" : ", without a stamp"));
            Workspace w;
            const ScopedEnv cache("XDG_CACHE_HOME", w.dir.file("cache"));
            useStampsFrom(stamps ? 0 : UINT64_MAX);
            w.open({"d", "a", "c", "e", "a"});
            // The index's writes and cuts as "w", its syncs as "s".
            std::string seen, indexSeen;
            setFileChangeRecorder([&](const FileChange &f) {
                const bool ofIndex = f.name.size() > 4 && f.name.compare(f.name.size() - 4, 4, ".idb") == 0;
                if (ofIndex) {
                    indexSeen += f.kind == FileChange::Kind::Sync ? "s" : "w";
                    return;
                }
                // The stamp's own file and folder.
                if (f.name != w.data && f.name != w.dir.file("new.db") && f.name != w.dir.path().string())
                    return;
                seen += seen.empty() ? "" : ", ";
                switch (f.kind) {
                case FileChange::Kind::Create:
                    seen += "create";
                    break;
                case FileChange::Kind::Write:
                    seen += "write " + std::to_string(f.offset) + "+" + std::to_string(f.bytes.size());
                    break;
                case FileChange::Kind::Truncate:
                    seen += "truncate " + std::to_string(f.offset);
                    break;
                case FileChange::Kind::Sync:
                    seen += "sync";
                    break;
                case FileChange::Kind::SyncFolder:
                    seen += "sync folder";
                    break;
                }
            });
            c.change(w);
            setFileChangeRecorder({});
            useStampsFrom(std::nullopt);
            EXPECT_EQ(seen, c.expected);
            const std::size_t syncs = std::count(indexSeen.begin(), indexSeen.end(), 's');
            if (stamps && indexSeen.find('w') != std::string::npos)
                EXPECT_TRUE(syncs == 1 && indexSeen.back() == 's') << indexSeen;
            else
                EXPECT_EQ(syncs, 0u) << indexSeen;
        }
    }
}

// --- search ----------------------------------------------------------------

TEST_F(Database, SearchFindsNicksHoldingTheQueryInIndexOrder) {
    open({"hanna", "Anna", "Hanna", "anna", "a b"});
    const std::pair<const char *, std::vector<std::string>> cases[] = {
        {"nn", {"Anna", "Hanna", "anna", "hanna"}},
        {"An", {"Anna"}},
        {"", {}},
        {"Hanna", {"Hanna"}},
        {"Hannah", {}},
        {" ", {"a b"}},
        {"zz", {}},
    };
    // A reader searches its lists, the holder the index file: both alike.
    VectorRows<TContactEntry> m;
    VectorRows<TIndexEntry> x;
    ContactDatabase reader(m, x);
    reader.OpenForReading(data);
    VectorRows<TContactEntry> found;
    for (ContactDatabase *searcher : {&db, &reader}) {
        for (const auto &[query, expected] : cases) {
            searcher->Search(query, found);
            EXPECT_EQ(nicksOf(found.rows()), expected) << query << (searcher == &reader ? " (reader)" : "");
        }
    }
    db.Search("Anna", found);
    db.Search("Anna", found);
    EXPECT_EQ(found.count(), 1u);
    EXPECT_EQ(found.at(0).UIN, 101u);
}

// A reader that keeps nothing of the files (ReadRecords, ReadIndex,
// SearchReading) gives what OpenForReading's lists and Search give, byte for
// byte, whatever state the index is in, in blocks of any size and with the
// hits' records read in batches of any size; an index found not to match
// once read is given again from its first row. With a stamp that a passed
// check left, the readers trust it and read less, and give the same.
TEST(Reading, GivesWhatTheListsOfAReaderHold) {
    struct BlocksReset {
        ~BlocksReset() {
            useBlocksOf(0);
            useStampsFrom(std::nullopt);
            setCoarseClock({});
            setFileStatusSource({});
        }
    } reset;
    // A clock long past the files' times, so that a passed check may stamp
    // them, and a file system that keeps ctime, whatever the test folder's is.
    setCoarseClock([] { return std::int64_t(1) << 62; });
    setFileStatusSource([](int fd) -> std::optional<FileStatus> {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return std::nullopt;
        return FileStatus{static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::uint64_t>(st.st_size),
                          st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                          st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec,
                          0xEF53};
    });
    // Equal keys whose matching index holds them against record order.
    const std::initializer_list<std::string_view> nicks = {"anna", "bob", "anna", "Anna", "b anna", "bob"};
    const Entries matching = {{"Anna", 3}, {"anna", 2}, {"anna", 0}, {"b anna", 4}, {"bob", 5}, {"bob", 1}};
    struct Case {
        const char *what;
        std::initializer_list<std::string_view> nicks;
        std::optional<Entries> index; // none: missing
        bool rebuilt;
    };
    const Case cases[] = {
        {"a matching index", nicks, matching, false},
        {"no index", nicks, std::nullopt, false},
        {"keys out of order", nicks,
         Entries{{"anna", 2}, {"Anna", 3}, {"anna", 0}, {"b anna", 4}, {"bob", 5}, {"bob", 1}}, true},
        {"a key unlike its nick", nicks,
         Entries{{"Anna", 3}, {"anna", 2}, {"anna", 0}, {"b anna", 4}, {"bob", 5}, {"bobby", 1}}, true},
        {"an entry missing", nicks, Entries{{"Anna", 3}, {"anna", 2}, {"anna", 0}, {"b anna", 4}, {"bob", 5}}, true},
        {"an entry too many", nicks,
         Entries{{"Anna", 3}, {"anna", 2}, {"anna", 0}, {"b anna", 4}, {"bob", 5}, {"bob", 1}, {"bob", 1}}, true},
        {"an index of an empty data file", {}, Entries{{"anna", 0}}, true},
        {"an empty database", {}, Entries{}, false},
    };
    const std::string_view queries[] = {"anna", "n", "bob", "", "zz"};
    const auto bytes = [](auto rows) { return bytesOf(rows.data(), rows.size_bytes()); };
    for (const auto &[c, stamps] : [&] {
             std::vector<std::pair<Case, bool>> both;
             for (const bool stamps : {false, true})
                 for (const Case &c : cases)
                     both.emplace_back(c, stamps);
             return both;
         }()) {
        TempDir dir;
        const ScopedEnv cache("XDG_CACHE_HOME", dir.file("cache"));
        useStampsFrom(stamps ? 0 : UINT64_MAX);
        const std::string data = dir.file("data.db"), index = dir.file("data.idb");
        writeBytes(data, dataBytes(c.nicks));
        if (c.index)
            writeBytes(index, indexBytes(*c.index));
        VectorRows<TContactEntry> records;
        VectorRows<TIndexEntry> entries;
        ContactDatabase lists(records, entries);
        lists.OpenForReading(data);
        for (const std::size_t blocks : {0, 1, 2, 4}) {
            SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(blocks) +
                         (stamps ? ", with a stamp" : ""));
            // Only a passed check leaves a stamp.
            const bool trusted = stamps && c.index && !c.rebuilt;
            useBlocksOf(blocks);
            VectorRows<TContactEntry> m;
            VectorRows<TIndexEntry> x;
            ContactDatabase reader(m, x);
            const DatabaseFiles files = DatabaseFiles::of(data);
            int restarts = 0;
            std::string given;
            const auto collect = [&]<class Row>(const Row *) {
                given.clear();
                restarts = 0;
                return RowsOut<Row>{
                    [&](std::span<const Row> rows) { given += bytesOf(rows.data(), rows.size_bytes()); },
                    [&] {
                        given.clear();
                        ++restarts;
                    }};
            };
            reader.ReadRecords(files, collect(static_cast<const TContactEntry *>(nullptr)));
            EXPECT_EQ(given, bytes(records.rows()));
            EXPECT_EQ(restarts, 0);
            EXPECT_EQ(reader.indexMissing(), !c.index);
            EXPECT_EQ(reader.indexRebuilt(), c.rebuilt);
            EXPECT_EQ(reader.indexTrusted(), trusted);

            reader.ReadIndex(files, collect(static_cast<const TIndexEntry *>(nullptr)));
            EXPECT_EQ(given, bytes(entries.rows()));
            EXPECT_EQ(restarts, c.rebuilt ? 1 : 0);
            EXPECT_EQ(reader.indexRebuilt(), c.rebuilt);

            VectorRows<TContactEntry> found;
            for (const std::string_view query : queries) {
                lists.Search(query, found);
                for (const std::size_t batch : {1, 2, 65536}) {
                    reader.SearchReading(files, query, collect(static_cast<const TContactEntry *>(nullptr)), batch);
                    EXPECT_EQ(given, bytes(found.rows())) << query << ", batches of " << batch;
                    EXPECT_EQ(reader.indexTrusted(), trusted);
                }
            }
            EXPECT_EQ(m.count() + x.count(), 0u);
            EXPECT_EQ(std::filesystem::exists(index), c.index.has_value());
            if (c.index) {
                EXPECT_EQ(readBytes(index), indexBytes(*c.index));
            }
        }
    }
}

// The reader's lock is let go before the answer is handed on: a change may
// follow at once. A read that fails lets it go as well.
TEST(Reading, HoldsTheReadersLockOnlyWhileItReads) {
    TempDir dir;
    const std::string data = dir.file("data.db");
    writeBytes(data, dataBytes({"anna", "bob"}));
    VectorRows<TContactEntry> m1, m2;
    VectorRows<TIndexEntry> x1, x2;
    ContactDatabase holder(m1, x1), reader(m2, x2);
    holder.OpenDatabase(data);
    const DatabaseFiles files = DatabaseFiles::of(data);
    reader.ReadRecords(files, {[](std::span<const TContactEntry>) {}, {}});
    EXPECT_FALSE(reader.contactFile().isOpen());
    EXPECT_FALSE(reader.indexFile().isOpen());
    holder.AddContact(contact("carl"));

    // The second read fails: after the first file, before the second.
    systemFaults().arm(SystemCall::Read, 2, EIO);
    EXPECT_EQ(ioCode([&] {
                  reader.SearchReading(files, "a", {[](std::span<const TContactEntry>) {}, {}});
              }),
              io::DeviceFailed);
    systemFaults().disarm();
    EXPECT_FALSE(reader.contactFile().isOpen());
    EXPECT_FALSE(reader.indexFile().isOpen());
    holder.AddContact(contact("dora"));
    EXPECT_EQ(nicksInFile(data), (std::vector<std::string>{"anna", "bob", "carl", "dora"}));
}

TEST_F(Database, SearchStopsAtAnEntryPastTheDataFileKeepingEarlierRows) {
    writeBytes(data, dataBytes({"anna", "bob"}));
    // Loaded as it stands only when it matches; here it is damaged after opening.
    db.StartUp(data);
    writeBytes(index, indexBytes({{"anna", 0}, {"anne", 5}, {"bob", 1}}));
    VectorRows<TContactEntry> found;
    std::string message;
    EXPECT_EQ(ioCode([&] { db.Search("n", found); }, &message), io::ReadBeyondEnd);
    EXPECT_EQ(nicksOf(found.rows()), std::vector<std::string>{"anna"});
}

// Search reads the records of the keys it found in record order, not in index
// order; whichever read fails, it must end with the rows and the error that
// index order gives: the records of the keys before the failing one, none
// after it, though some of those were read before the failure.
TEST_F(Database, SearchEndsAtTheFirstReadThatFailsInIndexOrder) {
    struct Case {
        const char *what;
        Entries entries;
        std::uint64_t failingRead; // the nth pread of the search (EIO), 0: none
        int code;
    };
    const Case cases[] = {
        {"an entry past the data file", {{"n1", 3}, {"n2", 9}, {"n3", 0}}, 0, io::ReadBeyondEnd},
        {"a read failing once", {{"n1", 3}, {"n2", 1}, {"n3", 0}, {"n4", 2}}, 3, ioCodeForErrno(EIO)},
    };
    for (const Case &c : cases) {
        writeBytes(data, dataBytes({"anna", "bob", "cid", "dan"}));
        db.Open(data);
        writeBytes(index, indexBytes(c.entries));
        VectorRows<TContactEntry> found;
        // The index in one read, then the records 0, 1, 2... of the keys.
        if (c.failingRead)
            systemFaults().arm(SystemCall::Read, c.failingRead, EIO);
        EXPECT_EQ(ioCode([&] { db.Search("n", found); }), c.code) << c.what;
        systemFaults().disarm();
        EXPECT_EQ(nicksOf(found.rows()), std::vector<std::string>{"dan"}) << c.what;
    }
}

} // namespace

// A batch of adds is all or nothing: whichever operation fails, or when it is
// cancelled between blocks, both files and both lists are as before.
TEST(AddContacts, AFailureOrACancelPutsEverythingBack) {
    TempDir dir;
    const std::string name = dir.file("batch.db");
    std::vector<TContactEntry> batch;
    for (int i = 0; i < 70000; ++i)
        batch.push_back(makeContact(i % 3 ? "m" : "a", static_cast<std::uint32_t>(i), 0, ""));
    {
        VectorRows<TContactEntry> mainList;
        VectorRows<TIndexEntry> indexList;
        ContactDatabase db(mainList, indexList);
        db.CreateDatabase(name);
        for (const char *nick : {"b", "z", "a", "m"})
            db.AddContact(makeContact(nick, 1, 2, "x"));
    }
    const std::string data = readBytes(name), index = readBytes(indexFileName(name));

    struct Case {
        std::uint64_t failAt; // 0: no fault, cancelled instead
        int cancelAfter;
    };
    std::vector<Case> cases;
    for (std::uint64_t n = 1; n <= 12; ++n)
        cases.push_back({n, 0});
    for (int k = 0; k <= 6; ++k)
        cases.push_back({0, k});
    for (const Case &c : cases) {
        VectorRows<TContactEntry> mainList;
        VectorRows<TIndexEntry> indexList;
        ContactDatabase db(mainList, indexList);
        db.OpenDatabase(name);
        const auto rows = mainList.items;
        const auto entries = indexList.items;
        int asked = 0;
        const auto cancelled = [&] { return c.failAt == 0 && asked++ == c.cancelAfter; };
        if (c.failAt)
            faultInjection().arm(c.failAt, io::DiskFull);
        bool threw = false;
        try {
            db.AddContacts(batch, cancelled);
        } catch (const IoError &) {
            threw = c.failAt != 0;
        } catch (const AddCancelled &) {
            threw = c.failAt == 0;
        }
        faultInjection().disarm();
        ASSERT_TRUE(threw) << "fault at " << c.failAt << ", cancel after " << c.cancelAfter;
        EXPECT_EQ(readBytes(name), data) << "fault at " << c.failAt << ", cancel after " << c.cancelAfter;
        EXPECT_EQ(readBytes(indexFileName(name)), index) << "fault at " << c.failAt;
        EXPECT_TRUE(mainList.items.size() == rows.size() &&
                    std::memcmp(mainList.items.data(), rows.data(), rows.size() * sizeof(TContactEntry)) == 0);
        EXPECT_TRUE(indexList.items.size() == entries.size() &&
                    std::memcmp(indexList.items.data(), entries.data(), entries.size() * sizeof(TIndexEntry)) == 0);
    }
}

// The merge of a batch into the index, against the same adds one by one,
// byte for byte: new keys before, among and after the old ones, ties with
// old keys whose entries do not stand in record order, and keys repeated
// within the batch; in blocks of two as well, so that the merge reads and
// writes many blocks. Then every operation of each batch failed in turn,
// and every write cut short, each failure taken back byte for byte.
TEST(AddContacts, MergesAsAddsOneByOneAndTakesBackEveryFailure) {
    TempDir dir;
    const std::string name = dir.file("old.db");
    {
        VectorRows<TContactEntry> mainList;
        VectorRows<TIndexEntry> indexList;
        ContactDatabase db(mainList, indexList);
        db.CreateDatabase(name);
        for (const char *nick : {"d", "b", "f", "d", "h", "d"})
            db.AddContact(contact(nick));
        // Record 0's entry goes after those of records 3 and 5.
        db.EditContact(0, contact("x"));
        db.EditContact(0, contact("d"));
    }
    const std::string data = readBytes(name), index = readBytes(indexFileName(name));
    const struct {
        const char *what;
        std::vector<std::string> nicks;
    } cases[] = {
        {"ties with old keys", {"d", "d", "b", "h"}},
        {"before every old key", {"a", "", "0", "a"}},
        {"among the old keys", {"c", "e", "g", "c", "e"}},
        {"after every old key", {"z", "y", "z"}},
        {"one before every old key", {""}},
        {"repeated within the batch", {"m", "m", "m", "m", "m"}},
        {"everywhere", {"z", "a", "d", "", "h", "d", "c", "zz", "a", "f", "b"}},
    };
    const auto same = []<class Row>(std::span<const Row> a, std::span<const Row> b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
    };
    for (const std::size_t blocks : {std::size_t{0}, std::size_t{2}}) {
        useBlocksOf(blocks);
        for (const auto &c : cases) {
            const std::string what = std::string(c.what) + (blocks ? ", in blocks of 2" : "");
            std::vector<TContactEntry> batch;
            for (std::size_t i = 0; i < c.nicks.size(); ++i)
                batch.push_back(contact(c.nicks[i], static_cast<std::uint32_t>(500 + i)));
            const std::string one = dir.file("one.db"), all = dir.file("all.db");
            for (const std::string &file : {one, all}) {
                writeBytes(file, data);
                writeBytes(indexFileName(file), index);
            }
            VectorRows<TContactEntry> m1, m2;
            VectorRows<TIndexEntry> i1, i2;
            {
                ContactDatabase byOne(m1, i1), atOnce(m2, i2);
                byOne.OpenDatabase(one);
                atOnce.OpenDatabase(all);
                for (const TContactEntry &r : batch)
                    byOne.AddContact(r);
                atOnce.AddContacts(batch);
            }
            EXPECT_EQ(readBytes(all), readBytes(one)) << what;
            EXPECT_EQ(readBytes(indexFileName(all)), readBytes(indexFileName(one))) << what;
            EXPECT_TRUE(same(std::span<const TIndexEntry>(i2.items), std::span<const TIndexEntry>(i1.items))) << what;
            EXPECT_TRUE(same(std::span<const TContactEntry>(m2.items), std::span<const TContactEntry>(m1.items)))
                << what;

            // Each fault in turn, until one no longer fires: an operation
            // that fails, or a write that moves only half its bytes and then
            // finds the disk full.
            for (const bool cutShort : {false, true}) {
                for (std::uint64_t n = 1;; ++n) {
                    writeBytes(all, data);
                    writeBytes(indexFileName(all), index);
                    VectorRows<TContactEntry> mainList;
                    VectorRows<TIndexEntry> indexList;
                    ContactDatabase db(mainList, indexList);
                    db.OpenDatabase(all);
                    const auto rows = mainList.items;
                    const auto entries = indexList.items;
                    if (cutShort)
                        systemFaults().armShort(SystemCall::Write, n, ENOSPC);
                    else
                        faultInjection().arm(n, io::DiskFull);
                    bool threw = false;
                    try {
                        db.AddContacts(batch);
                    } catch (const IoError &) {
                        threw = true;
                    }
                    const bool fired = cutShort ? systemFaults().fired() : faultInjection().fired();
                    faultInjection().disarm();
                    systemFaults().disarm();
                    const std::string at =
                        what + (cutShort ? ", write cut short at " : ", fault at ") + std::to_string(n);
                    if (!fired) {
                        EXPECT_FALSE(threw) << at;
                        break;
                    }
                    ASSERT_TRUE(threw) << at;
                    EXPECT_EQ(readBytes(all), data) << at;
                    EXPECT_EQ(readBytes(indexFileName(all)), index) << at;
                    EXPECT_TRUE(
                        same(std::span<const TContactEntry>(mainList.items), std::span<const TContactEntry>(rows)))
                        << at;
                    EXPECT_TRUE(
                        same(std::span<const TIndexEntry>(indexList.items), std::span<const TIndexEntry>(entries)))
                        << at;
                }
            }
        }
    }
    useBlocksOf(0);
}

// --- where an entry moved ----------------------------------------------------

// An index list that notes each move it is told of.
struct MoveNotingRows : VectorRows<TIndexEntry> {
    std::vector<std::pair<std::size_t, std::size_t>> moves;
    void moved(std::size_t from, std::size_t to) override { moves.emplace_back(from, to); }
};

TEST(EntryMoves, EachChangeSaysWhereItsEntryWentInTheList) {
    TempDir dir;
    VectorRows<TContactEntry> mainList;
    MoveNotingRows indexList;
    ContactDatabase db{mainList, indexList};
    const std::string data = dir.file("data.db");
    writeBytes(data, dataBytes({"b", "d", "f"}));
    db.StartUp(data);
    using Move = std::pair<std::size_t, std::size_t>;
    const struct {
        const char *change;
        std::function<void()> make;
        std::vector<Move> moves;
    } steps[] = {
        // From the row appended for it to its place.
        {"add before all", [&] { db.AddContact(contact("a")); }, {{3, 0}}},
        {"add after all", [&] { db.AddContact(contact("g")); }, {{4, 4}}},
        // From its old row to its new one, either way.
        {"edit towards the end", [&] { db.EditContact(3, contact("e")); }, {{0, 2}}},
        {"edit towards the start", [&] { db.EditContact(3, contact("c")); }, {{2, 1}}},
        {"edit keeping the nick", [&] { db.EditContact(3, contact("c", 9, 9)); }, {}},
        // To the last row, which then goes.
        {"delete", [&] { db.DeleteContact(0); }, {{0, 4}}},
    };
    for (const auto &step : steps) {
        indexList.moves.clear();
        step.make();
        EXPECT_EQ(indexList.moves, step.moves) << step.change;
    }
}
