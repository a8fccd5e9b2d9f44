// The undo history on real files: random runs of changes taken back one by
// one and done again, each step compared byte for byte with both files as
// they were; the cases where taking a change back is not the change run
// backwards; and what a failure leaves of the history.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "TempDir.h"
#include "core/base/IoError.h"
#include "core/db/ContactDatabase.h"
#include "core/db/KeyOrder.h"
#include "core/db/RecordFileSeams.h"
#include "core/db/UndoHistory.h"

using namespace brenvik;
using brenvik::test::readBytes;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

// Both files' bytes at one moment.
struct Snapshot {
    std::string data;
    std::string index;
    bool operator==(const Snapshot &) const = default;
};
void PrintTo(const Snapshot &s, std::ostream *os) {
    *os << s.data.size() / sizeof(TContactEntry) << " records, " << s.index.size() / sizeof(TIndexEntry) << " entries ("
        << s.data.size() << " and " << s.index.size() << " bytes)";
}

template <class Row>
std::string rowBytes(std::span<const Row> rows) {
    return {reinterpret_cast<const char *>(rows.data()), rows.size() * sizeof(Row)};
}

// A record or entry with bytes of no defined content that are not zero, as
// files written elsewhere may hold: what is put back must be those bytes,
// not the record made again.
template <class Row>
Row withStrayBytes(Row row, std::mt19937 &rng) {
    auto *nick = &row.Nick;
    for (std::size_t i = nick->Length; i < ShortString25::Capacity; ++i)
        nick->Chars[i] = static_cast<char>(rng());
    if constexpr (std::is_same_v<Row, TContactEntry>) {
        row.Gap1[0] = static_cast<std::uint8_t>(rng());
        row.Gap2[1] = static_cast<std::uint8_t>(rng());
        row.Reserved = static_cast<std::uint32_t>(rng());
    } else {
        row.Gap[0] = static_cast<std::uint8_t>(rng());
    }
    return row;
}

class UndoFixture {
public:
    UndoFixture() : db(mainList, indexList), history(db) {}

    // Opens a database written byte for byte: records with stray bytes and
    // their index, sorted stably, its entries with stray bytes of their own;
    // each file may end in a partial record.
    void openWith(const std::vector<std::string> &nicks, unsigned seed, const std::string &dataTail = "",
                  const std::string &indexTail = "") {
        std::mt19937 rng(seed);
        std::vector<TContactEntry> records;
        std::vector<TIndexEntry> entries;
        for (std::size_t i = 0; i < nicks.size(); ++i) {
            records.push_back(withStrayBytes(makeContact(nicks[i], 10 + i, 20 + i, "note"), rng));
            entries.push_back(withStrayBytes(makeIndexEntry(static_cast<std::uint32_t>(i), records.back().Nick), rng));
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const TIndexEntry &a, const TIndexEntry &b) { return keyLess(a.Nick, b.Nick); });
        writeBytes(name, rowBytes<TContactEntry>(records) + dataTail);
        writeBytes(indexFileName(name), rowBytes<TIndexEntry>(entries) + indexTail);
        db.OpenDatabase(name);
        ASSERT_FALSE(db.indexRebuilt());
    }

    Snapshot files() const { return {readBytes(name), readBytes(indexFileName(name))}; }
    // Each list shows its file.
    Snapshot lists() const { return {rowBytes(mainList.rows()), rowBytes(indexList.rows())}; }

    TempDir dir;
    const std::string name = dir.file("undo.db");
    VectorRows<TContactEntry> mainList;
    VectorRows<TIndexEntry> indexList;
    ContactDatabase db;
    UndoHistory history;
};

class UndoModel : public ::testing::TestWithParam<unsigned> {};

TEST_P(UndoModel, EveryUndoAndRedoGivesBackBothFilesByteForByte) {
    UndoFixture f;
    // Few nicks, so equal keys are the rule; prefixes and Cyrillic bytes.
    const char *nicks[] = {"", "a", "ab", "b", "b", "ba", "Z", "zz", "\xC0\xED\xFF", "\xA8\xE6"};
    std::mt19937 rng(GetParam());
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    std::vector<std::string> start;
    for (int i = 0; i < 40; ++i)
        start.push_back(nicks[pick(std::size(nicks))]);
    f.openWith(start, GetParam());

    std::vector<Snapshot> states{f.files()};
    for (int step = 0; step < 400; ++step) {
        const std::size_t n = f.mainList.count();
        const std::size_t op = n == 0 ? 0 : pick(100);
        if (op < 35) {
            f.history.AddContact(withStrayBytes(makeContact(nicks[pick(std::size(nicks))], rng(), rng(), "x"), rng));
        } else if (op < 65) {
            // Sometimes the nick stays and only the rest changes.
            const std::size_t r = pick(n);
            const std::string nick =
                pick(4) == 0 ? std::string(f.mainList.at(r).Nick.text()) : std::string(nicks[pick(std::size(nicks))]);
            f.history.EditContact(r, withStrayBytes(makeContact(nick, rng(), rng(), "y"), rng));
        } else if (op < 98) {
            f.history.DeleteContact(pick(n));
        } else {
            f.history.New();
        }
        states.push_back(f.files());
        ASSERT_EQ(f.lists(), states.back()) << "lists after change " << step;
    }

    for (std::size_t i = states.size() - 1; i > 0; --i) {
        ASSERT_TRUE(f.history.canUndo());
        ASSERT_TRUE(f.history.Undo());
        ASSERT_EQ(f.files(), states[i - 1]) << "files after undoing change " << i - 1;
        ASSERT_EQ(f.lists(), states[i - 1]) << "lists after undoing change " << i - 1;
    }
    EXPECT_FALSE(f.history.canUndo());
    EXPECT_FALSE(f.history.Undo());
    for (std::size_t i = 1; i < states.size(); ++i) {
        ASSERT_TRUE(f.history.canRedo());
        ASSERT_TRUE(f.history.Redo());
        ASSERT_EQ(f.files(), states[i]) << "files after redoing change " << i - 1;
        ASSERT_EQ(f.lists(), states[i]) << "lists after redoing change " << i - 1;
    }
    EXPECT_FALSE(f.history.canRedo());
    EXPECT_FALSE(f.history.Redo());
    // And back once more: a redone change keeps what its undo needs.
    for (std::size_t i = states.size() - 1; i > 0; --i) {
        ASSERT_TRUE(f.history.Undo());
        ASSERT_EQ(f.files(), states[i - 1]) << "files after undoing change " << i - 1 << " again";
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, UndoModel, ::testing::Values(1u, 2u, 3u, 20261222u));

// Taking a change back is not always the change run backwards: an edit never
// passes an equal key, and a delete moved the last record.
TEST(UndoHistory, TakesBackWhatTheReverseChangeWouldNot) {
    struct Case {
        const char *what;
        std::vector<std::string> nicks;
        std::function<void(UndoHistory &)> change;
    };
    const Case cases[] = {
        // a, b(1), b(2), c: record 1 becomes "c" and stops before the equal
        // key; editing it back to "b" would stop after b(2).
        {"edit past an equal key on its way back",
         {"a", "b", "b", "c"},
         [](UndoHistory &h) { h.EditContact(1, makeContact("c", 1, 2, "x")); }},
        {"edit towards the start",
         {"a", "b", "b", "c"},
         [](UndoHistory &h) { h.EditContact(3, makeContact("b", 1, 2, "x")); }},
        {"edit of the only contact", {"m"}, [](UndoHistory &h) { h.EditContact(0, makeContact("a", 1, 2, "x")); }},
        {"edit that keeps the nick", {"a", "b"}, [](UndoHistory &h) { h.EditContact(0, makeContact("a", 7, 8, "z")); }},
        // The moved record's entry before the deleted one's, and after it.
        {"delete, moved entry before", {"bob", "carl", "alice"}, [](UndoHistory &h) { h.DeleteContact(0); }},
        {"delete, moved entry after", {"alice", "carl", "bob"}, [](UndoHistory &h) { h.DeleteContact(0); }},
        {"delete of the last record", {"alice", "carl", "bob"}, [](UndoHistory &h) { h.DeleteContact(2); }},
        {"delete of the only contact", {"x"}, [](UndoHistory &h) { h.DeleteContact(0); }},
        {"delete among equal keys", {"x", "x", "x", "x"}, [](UndoHistory &h) { h.DeleteContact(1); }},
        {"add among equal keys", {"x", "x", "y"}, [](UndoHistory &h) { h.AddContact(makeContact("x", 1, 2, "")); }},
        {"New", {"b", "a", "b"}, [](UndoHistory &h) { h.New(); }},
        {"New of an empty database", {}, [](UndoHistory &h) { h.New(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UndoFixture f;
        f.openWith(c.nicks, 5);
        const Snapshot before = f.files();
        c.change(f.history);
        const Snapshot after = f.files();
        ASSERT_TRUE(f.history.Undo());
        EXPECT_EQ(f.files(), before);
        EXPECT_EQ(f.lists(), before);
        ASSERT_TRUE(f.history.Redo());
        EXPECT_EQ(f.files(), after);
        EXPECT_EQ(f.lists(), after);
    }
}

// A file may end in a partial record (a write cut short, a file that is not
// a database). An add writes over it and a delete or New cuts it; taking
// the change back puts those bytes back too.
TEST(UndoHistory, PutsBackAPartialRecordAtTheEndOfEitherFile) {
    const std::string dataTail(40, '\x5a'), indexTail = "\x01partial\xff";
    const struct {
        const char *what;
        std::function<void(UndoHistory &)> change;
    } changes[] = {
        {"add", [](UndoHistory &h) { h.AddContact(makeContact("ba", 1, 2, "")); }},
        {"edit", [](UndoHistory &h) { h.EditContact(0, makeContact("zz", 1, 2, "")); }},
        {"delete", [](UndoHistory &h) { h.DeleteContact(0); }},
        {"delete of the last record", [](UndoHistory &h) { h.DeleteContact(2); }},
        {"New", [](UndoHistory &h) { h.New(); }},
    };
    const struct {
        const char *what;
        bool data, index;
    } tails[] = {{"in the data file", true, false}, {"in the index", false, true}, {"in both", true, true}};
    for (const auto &change : changes) {
        for (const auto &tail : tails) {
            SCOPED_TRACE(std::string(change.what) + ", a partial record " + tail.what);
            UndoFixture f;
            f.openWith({"b", "a", "c"}, 3, tail.data ? dataTail : "", tail.index ? indexTail : "");
            const Snapshot before = f.files();
            change.change(f.history);
            const Snapshot after = f.files();
            ASSERT_TRUE(f.history.Undo());
            EXPECT_EQ(f.files(), before);
            ASSERT_TRUE(f.history.Redo());
            EXPECT_EQ(f.files(), after);
            ASSERT_TRUE(f.history.Undo());
            EXPECT_EQ(f.files(), before);
            EXPECT_EQ(f.mainList.count(), 3u);
            EXPECT_EQ(f.indexList.count(), 3u);
        }
    }
}

TEST(UndoHistory, SaysWhatWasTakenBack) {
    UndoFixture f;
    f.openWith({"anna", "boris"}, 1);
    f.history.AddContact(makeContact("vera", 1, 2, ""));
    f.history.EditContact(0, makeContact("anya", 1, 2, ""));
    f.history.DeleteContact(1);
    f.history.New();
    const std::pair<ChangeKind, std::string> expected[] = {
        {ChangeKind::New, ""}, {ChangeKind::Delete, "boris"}, {ChangeKind::Edit, "anna"}, {ChangeKind::Add, "vera"}};
    for (const auto &[kind, nick] : expected) {
        const auto undone = f.history.Undo();
        ASSERT_TRUE(undone);
        EXPECT_EQ(undone->kind, kind);
        EXPECT_EQ(undone->nick, nick);
    }
    const auto redone = f.history.Redo();
    ASSERT_TRUE(redone);
    EXPECT_EQ(redone->kind, ChangeKind::Add);
    EXPECT_EQ(redone->nick, "vera");
}

TEST(UndoHistory, ANewChangeClearsRedoAndOpenClearsBoth) {
    UndoFixture f;
    f.openWith({"a", "b"}, 1);
    f.history.AddContact(makeContact("c", 1, 2, ""));
    f.history.AddContact(makeContact("d", 1, 2, ""));
    ASSERT_TRUE(f.history.Undo());
    EXPECT_TRUE(f.history.canRedo());
    f.history.DeleteContact(0);
    EXPECT_FALSE(f.history.canRedo());
    EXPECT_TRUE(f.history.canUndo());

    // A name that is no file changes nothing, and the history stays.
    EXPECT_THROW(f.history.Open(f.dir.file("missing.db")), IoError);
    EXPECT_TRUE(f.history.canUndo());
    ASSERT_TRUE(f.history.Undo());
    EXPECT_TRUE(f.history.canRedo());

    writeBytes(f.dir.file("other.db"), "");
    f.history.Open(f.dir.file("other.db"));
    EXPECT_FALSE(f.history.canUndo());
    EXPECT_FALSE(f.history.canRedo());
}

TEST(UndoHistory, NewKeepsTheContentsAndGivesThemUpWhenUndone) {
    UndoFixture f;
    std::vector<std::string> nicks(1000, "nick");
    f.openWith(nicks, 1);
    EXPECT_LT(f.history.bytesKept(), 1000u);
    f.history.New();
    EXPECT_GE(f.history.bytesKept(), 1000 * (sizeof(TContactEntry) + sizeof(TIndexEntry)));
    ASSERT_TRUE(f.history.Undo());
    EXPECT_LT(f.history.bytesKept(), 1000u);
}

// Every change and every undo stopped at each of its file operations: the
// lists still show the files, and whatever the history keeps still takes
// the files back byte for byte to the states before.
TEST(UndoHistory, AFailureLeavesOnlyAHistoryThatStillHolds) {
    enum class Act { Change, Undo, Redo };
    struct Case {
        const char *what;
        Act act;
        std::function<void(UndoHistory &)> run;
    };
    const Case cases[] = {
        {"add", Act::Change, [](UndoHistory &h) { h.AddContact(makeContact("b", 1, 2, "")); }},
        {"edit", Act::Change, [](UndoHistory &h) { h.EditContact(0, makeContact("zz", 1, 2, "")); }},
        {"delete", Act::Change, [](UndoHistory &h) { h.DeleteContact(0); }},
        {"New", Act::Change, [](UndoHistory &h) { h.New(); }},
        {"undo of an add", Act::Undo, [](UndoHistory &h) { h.AddContact(makeContact("b", 1, 2, "")); }},
        {"undo of an edit", Act::Undo, [](UndoHistory &h) { h.EditContact(1, makeContact("a", 1, 2, "")); }},
        {"undo of a delete", Act::Undo, [](UndoHistory &h) { h.DeleteContact(0); }},
        {"undo of New", Act::Undo, [](UndoHistory &h) { h.New(); }},
        {"redo of a delete", Act::Redo, [](UndoHistory &h) { h.DeleteContact(1); }},
    };
    for (const Case &c : cases) {
        for (bool persistent : {false, true}) {
            for (std::uint64_t failAt = 1;; ++failAt) {
                SCOPED_TRACE(std::string(c.what) + ", operation " + std::to_string(failAt) +
                             (persistent ? ", persistent" : ""));
                UndoFixture f;
                f.openWith({"c", "a", "c", "b", "a"}, 3);
                std::vector<Snapshot> states{f.files()};
                f.history.AddContact(makeContact("a", 5, 6, ""));
                states.push_back(f.files());
                if (c.act != Act::Change) {
                    c.run(f.history);
                    states.push_back(f.files());
                }
                if (c.act == Act::Redo) {
                    ASSERT_TRUE(f.history.Undo());
                }

                const Snapshot beforeFailure = f.files();
                faultInjection().arm(failAt, io::DiskFull, persistent);
                bool failed = false;
                try {
                    if (c.act == Act::Change)
                        c.run(f.history);
                    else if (c.act == Act::Undo)
                        f.history.Undo();
                    else
                        f.history.Redo();
                } catch (const IoError &) {
                    failed = true;
                }
                const bool fired = faultInjection().fired();
                faultInjection().disarm();
                ASSERT_EQ(failed, fired);
                if (!failed)
                    break;
                // A take-back that failed as well closes both files, whose
                // lists may then no longer show them.
                const bool filesOpen = f.db.contactFile().isOpen() && f.db.indexFile().isOpen();
                if (filesOpen) {
                    ASSERT_EQ(f.lists(), f.files());
                }
                // Every procedure but New takes back what it wrote: a failure
                // it reports means that nothing changed. The undo of New
                // empties the files again, unless that fails too.
                const bool undoOfNew = c.what == std::string("undo of New");
                if (filesOpen && c.what != std::string("New") && !(undoOfNew && persistent)) {
                    EXPECT_EQ(f.files(), beforeFailure);
                }
                if (undoOfNew) {
                    EXPECT_TRUE(f.history.canUndo()) << "New's contents are never given up on a failure";
                }
                // The steps kept are those of the states before, newest last.
                std::size_t kept = 0;
                while (f.history.canUndo()) {
                    ++kept;
                    ASSERT_NO_THROW(f.history.Undo());
                }
                // A failure that wrote nothing, or whose writes were taken back,
                // keeps the history.
                if (failAt == 1 || (c.what != std::string("New") && filesOpen)) {
                    EXPECT_GT(kept, 0u) << "a failure that changed nothing keeps the history";
                }
                if (kept > 0) {
                    EXPECT_EQ(f.files(), states[0]) << kept << " steps kept";
                }
            }
        }
    }
}

TEST(UndoHistory, RefusesWhenTheFilesAreNotAsTheChangeLeftThem) {
    UndoFixture f;
    f.openWith({"a", "b"}, 1);
    f.history.AddContact(makeContact("c", 1, 2, ""));
    // Behind the history's back: it no longer knows these files.
    f.db.AddContact(makeContact("d", 1, 2, ""));
    const Snapshot now = f.files();
    EXPECT_THROW(f.history.Undo(), UndoMismatchError);
    EXPECT_EQ(f.files(), now);
    EXPECT_FALSE(f.history.canUndo());
    EXPECT_FALSE(f.history.canRedo());
}

} // namespace
