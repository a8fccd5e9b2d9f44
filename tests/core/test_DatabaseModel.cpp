// Long random sequences of add, edit and delete, with many equal nicks, run
// against the plain one-entry-at-a-time procedures: both files and both lists
// must agree byte for byte after every step. Each sequence runs with the
// program's blocks and with blocks of one and of three records, so that the
// few hundred records take many blocks and every move crosses their joins.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>

#include "ReferenceDatabase.h"
#include "TempDir.h"
#include "core/db/BlockScan.h"
#include "core/db/ContactDatabase.h"
#include "core/db/RecordFile.h"

using namespace brenvik;
using brenvik::test::readBytes;
using brenvik::test::ReferenceDatabase;
using brenvik::test::sameRows;
using brenvik::test::TempDir;

namespace {

// Our database and the reference, each over its own files, driven alike;
// the parameters are the seed of the random sequence and the block size (0:
// the program's own).
class DatabaseModel : public ::testing::TestWithParam<std::tuple<unsigned, std::size_t>> {
protected:
    void SetUp() override {
        useBlocksOf(std::get<1>(GetParam()));
        db.CreateDatabase(ours);
        ref.CreateDatabase(theirs);
    }
    void TearDown() override { useBlocksOf(0); }
    static unsigned seed() { return std::get<0>(GetParam()); }
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
    // Few distinct nicks, so equal keys are the rule; prefixes and Cyrillic
    // bytes exercise the key order.
    TContactEntry record() {
        static const char *const nicks[] = {"",   "a", "ab", "abc",          "b",       "b",
                                            "ba", "Z", "zz", "\xC0\xED\xFF", "\xA8\xE6"};
        return makeContact(nicks[pick(std::size(nicks))], static_cast<std::uint32_t>(rng()),
                           static_cast<std::uint32_t>(rng()), "note");
    }
    void edit(std::size_t r, const TContactEntry &record) {
        db.EditContact(r, record);
        ref.EditContact(r, record);
    }
    void remove(std::size_t d) {
        db.DeleteContact(d);
        ref.DeleteContact(d);
    }
    // Both files and both lists hold the reference's bytes.
    void expectSame(int step) {
        ASSERT_EQ(readBytes(ours), readBytes(theirs)) << "data file after step " << step;
        ASSERT_EQ(readBytes(indexFileName(ours)), readBytes(indexFileName(theirs))) << "index after step " << step;
        ASSERT_TRUE(sameRows(mainList.rows(), ref.mainList)) << "main list after step " << step;
        ASSERT_TRUE(sameRows(indexList.rows(), ref.indexList)) << "index list after step " << step;
    }

    TempDir dir;
    const std::string ours = dir.file("ours.db"), theirs = dir.file("theirs.db");
    VectorRows<TContactEntry> mainList;
    VectorRows<TIndexEntry> indexList;
    ContactDatabase db{mainList, indexList};
    ReferenceDatabase ref;
    std::mt19937 rng{seed()};
};

TEST_P(DatabaseModel, BlockMovesLeaveTheSameBytesAsSingleEntryMoves) {
    for (int step = 0; step < 1500; ++step) {
        const std::size_t n = mainList.count();
        const std::size_t op = n == 0 ? 0 : pick(10);
        if (op < 4) {
            const TContactEntry r = record();
            db.AddContact(r);
            ref.AddContact(r);
        } else if (op < 7) {
            const std::size_t r = pick(n);
            edit(r, record());
        } else {
            remove(pick(n));
        }
        ASSERT_NO_FATAL_FAILURE(expectSame(step));
    }
    for (const char *query : {"a", "b", "\xE6", "zz", ""}) {
        VectorRows<TContactEntry> found;
        db.Search(query, found);
        EXPECT_TRUE(sameRows(found.rows(), ref.Search(query))) << "search " << query;
    }
}

TEST_P(DatabaseModel, ABatchOfAddsLeavesTheSameBytesAsAddsOneByOne) {
    // Batches from none to a hundred and fifty, between single edits and
    // deletes that stir the order of equal keys.
    for (int step = 0; step < 80; ++step) {
        std::vector<TContactEntry> batch(step % 7 == 0 ? 0 : pick(step % 10 == 1 ? 150 : 8) + 1);
        for (TContactEntry &r : batch)
            r = record();
        db.AddContacts(batch);
        for (const TContactEntry &r : batch)
            ref.AddContact(r);
        if (const std::size_t n = mainList.count(); n > 0 && step % 3 == 0) {
            const std::size_t r = pick(n);
            edit(r, record());
            remove(pick(n));
        }
        ASSERT_NO_FATAL_FAILURE(expectSame(step));
    }
}

// Keys that differ only past the first 8, 16 and 24 bytes, keys that are
// proper prefixes of others (a zero byte after the prefix among them), the
// highest byte, and a length byte above 25 read as 25.
const std::vector<std::string> &longKeys() {
    static const std::vector<std::string> keys = [] {
        const std::string base = "abcdefghijklmnopqrstuvwxy";
        std::vector<std::string> k = {
            "", "a", std::string(1, '\0'), std::string("a\0", 2), "\xFF", std::string(25, '\xFF')};
        for (const std::size_t cut : {7u, 8u, 9u, 15u, 16u, 17u, 23u, 24u, 25u}) {
            k.push_back(base.substr(0, cut));
            k.push_back(base.substr(0, cut - 1) + "\xFF");
            k.push_back(base.substr(0, cut - 1) + std::string(1, '\0'));
        }
        return k;
    }();
    return keys;
}

ShortString25 nickOf(const std::string &key) {
    ShortString25 nick;
    nick.assign(key);
    return nick;
}

TEST(SortIndexModel, MatchesTheRecursiveSortOnRandomKeys) {
    const std::vector<std::string> shortKeys = {"", "a", "b", "c", "ab", "\xC0"};
    std::mt19937 rng(7);
    for (const auto *keys : {&shortKeys, &longKeys()}) {
        for (int round = 0; round < 200; ++round) {
            std::vector<TIndexEntry> a(std::uniform_int_distribution<int>(1, 300)(rng));
            for (std::size_t i = 0; i < a.size(); ++i)
                a[i] = makeIndexEntry(static_cast<std::uint32_t>(i), nickOf((*keys)[rng() % keys->size()]));
            std::vector<TIndexEntry> expected = a;
            brenvik::test::referenceSort(expected, 0, static_cast<std::ptrdiff_t>(expected.size()) - 1);
            ContactDatabase::SortIndex(a);
            ASSERT_EQ(0, std::memcmp(a.data(), expected.data(), a.size() * sizeof(TIndexEntry))) << "round " << round;
        }
    }
}

// BuildIndex sorts the records' keys without making the entries first; it
// must still write the very entries the documented steps write, in their
// order, from records whose bytes past the nick's length are not zero and
// whose length byte may be damaged.
TEST_P(DatabaseModel, BuildIndexWritesTheSameBytesAsTheDocumentedSteps) {
    TempDir dir;
    const std::string data = dir.file("data.db");
    std::mt19937 rng(seed());
    std::vector<TContactEntry> records(std::uniform_int_distribution<int>(2000, 6000)(rng));
    for (TContactEntry &r : records) {
        r = makeContact(longKeys()[rng() % longKeys().size()], static_cast<std::uint32_t>(rng()), 0, "x");
        for (std::size_t i = r.Nick.Length; i < ShortString25::Capacity; ++i)
            r.Nick.Chars[i] = static_cast<char>(rng());
        if (rng() % 50 == 0)
            r.Nick.Length = static_cast<std::uint8_t>(26 + rng() % 230);
    }
    {
        RecordFile file;
        file.create(data, sizeof(TContactEntry));
        file.writeBlock(records.data(), records.size());
    }
    ReferenceDatabase ref;
    ref.contactFile.openExisting(data, sizeof(TContactEntry));
    ref.BuildIndex(dir.file("theirs.idb"));
    ref.contactFile.close();

    VectorRows<TContactEntry> mainList;
    VectorRows<TIndexEntry> indexList;
    ContactDatabase db(mainList, indexList);
    db.OpenDatabase(data);
    ASSERT_EQ(readBytes(indexFileName(data)), readBytes(dir.file("theirs.idb")));
    ASSERT_TRUE(sameRows(indexList.rows(), ref.indexList));
}

INSTANTIATE_TEST_SUITE_P(Seeds, DatabaseModel,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u, 20261222u),
                                            ::testing::Values(std::size_t(0), std::size_t(1), std::size_t(3))));

} // namespace
