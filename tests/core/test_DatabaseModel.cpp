// Long random sequences of add, edit and delete, with many equal nicks, run
// against the plain one-entry-at-a-time procedures: both files and both lists
// must agree byte for byte after every step.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ReferenceDatabase.h"
#include "TempDir.h"
#include "core/ContactDatabase.h"

using namespace brenvik;
using brenvik::test::readBytes;
using brenvik::test::ReferenceDatabase;
using brenvik::test::sameRows;
using brenvik::test::TempDir;

namespace {

// Our database and the reference, each over its own files, driven alike.
class DatabaseModel : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        db.CreateDatabase(ours);
        ref.CreateDatabase(theirs);
    }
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
    std::mt19937 rng{GetParam()};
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

INSTANTIATE_TEST_SUITE_P(Seeds, DatabaseModel, ::testing::Values(1u, 2u, 3u, 20261222u));

TEST(SortIndexModel, MatchesTheRecursiveSortOnRandomKeys) {
    std::mt19937 rng(7);
    const char *keys[] = {"", "a", "b", "c", "ab", "\xC0"};
    for (int round = 0; round < 200; ++round) {
        std::vector<TIndexEntry> a(std::uniform_int_distribution<int>(1, 300)(rng));
        for (std::size_t i = 0; i < a.size(); ++i) {
            ShortString25 nick;
            nick.assign(keys[rng() % std::size(keys)]);
            a[i] = makeIndexEntry(static_cast<std::uint32_t>(i), nick);
        }
        std::vector<TIndexEntry> expected = a;
        brenvik::test::referenceSort(expected, 0, static_cast<std::ptrdiff_t>(expected.size()) - 1);
        ContactDatabase::SortIndex(a);
        ASSERT_EQ(0, std::memcmp(a.data(), expected.data(), a.size() * sizeof(TIndexEntry))) << "round " << round;
    }
}

} // namespace
