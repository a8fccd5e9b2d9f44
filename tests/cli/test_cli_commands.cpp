// brenvik-db run as a process: usage, list, search, add, edit, delete, new,
// the notices about a built index, reading what cannot be written, readers
// and a holder of the database, a reader's temporary file, and output
// failures.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CliRun.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "core/db/ContactDatabase.h"
#include "core/db/RecordFile.h"
#include "core/db/RowList.h"

using namespace brenvik;
using namespace brenvik::test;

namespace {

// googletest makes a new fixture object for each test, so each starts in an empty folder of its
// own. The tool runs inside that folder, where its default database name data.db is the file that
// data() names.
class Cli : public ::testing::Test {
protected:
    TempDir dir;
    std::string data() const { return dir.file("data.db"); }
    std::string index() const { return dir.file("data.idb"); }
    ToolResult run(const std::vector<std::string> &args, const ToolOptions &options = {}) {
        return runTool(dir.path().string(), args, options);
    }
};

// bob, Аня, a nick with a tab, alice: index order alice, back\slash, bob, Аня.
std::vector<Contact> sample() {
    // Record numbers follow this order: bob 0, Аня 1, back\slash 2, alice 3. The texts cover the
    // largest 32-bit number, an empty note, characters that the listing must escape, and Cyrillic
    // letters, which sort behind the Latin ones in code page 1251.
    return {{"bob", 12, 34, "a note"},
            {cp("Аня"), 4294967295u, 0, ""},
            {"back\\slash", 1, 2, "two\nlines\tand tab"},
            {"alice", 5, 6, cp("Ёж")}};
}

TEST_F(Cli, HelpNamesEveryCommandAndExitsZero) {
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
        const ToolResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const char *word :
             {"list --index", "search QUERY", "add NICK UIN PASSWORD [NOTE]", "edit [--if-nick OLD] RECNO",
              "delete [--if-nick OLD] RECNO", "new", "check", "rebuild-index", "export --csv", "import --csv",
              "--separator", "--encoding cp1251", "--restart", "Exit status", "130", "143"})
            EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

// Each of these is refused before the database is touched: status 2, nothing
// on stdout, the message on stderr, both files as they were.
TEST_F(Cli, UsageAndConversionErrorsChangeNothing) {
    // `message` is the beginning of stderr; more text may follow it.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string longNick(26, 'n');
    // Each "ж" takes two bytes in UTF-8 but one in code page 1251. The note is 52 bytes long as
    // typed, yet the message must count 26 characters.
    std::string longNote;
    for (int i = 0; i < 26; ++i)
        longNote += "ж";
    // The rows go from the command line as a whole, through the options of export and import, to
    // the conversion of single values. Record numbers are read more strictly than the other
    // numbers: "-1" and " 1" are refused here, while UIN and PASSWORD take a sign or a leading
    // blank. 4294967295 is the last value that fits, 4294967296 the first that does not.
    const Case cases[] = {
        {{}, "brenvik-db: no command given\n"},
        {{"frobnicate"}, "brenvik-db: unknown command 'frobnicate'\n"},
        {{"--bogus", "list"}, "brenvik-db: unknown option '--bogus'\n"},
        {{"--db"}, "brenvik-db: --db needs a PATH\n"},
        {{"--db="}, "brenvik-db: --db needs a PATH\n"},
        {{"list", "extra"}, "brenvik-db: list: unexpected argument 'extra'\n"},
        {{"search"}, "brenvik-db: search: missing argument\n"},
        {{"add", "bob", "1"}, "brenvik-db: add: missing argument\n"},
        {{"add", "bob", "1", "2", "note", "more"}, "brenvik-db: add: unexpected argument 'more'\n"},
        {{"export"}, "brenvik-db: export: the format must be given as --csv\n"},
        {{"import", "--csv"}, "brenvik-db: import: missing argument\n"},
        {{"import", "--csv", "--encoding", "latin1", "x.csv"},
         "brenvik-db: import: unknown encoding 'latin1' (utf-8 or cp1251)\n"},
        {{"export", "--csv", "--encoding"}, "brenvik-db: export: --encoding needs a value\n"},
        {{"export", "--csv", "--separator=\t"}, "brenvik-db: export: the separator must be ',' or ';'\n"},
        {{"import", "--csv", "--separator", ";", "x.csv"}, "brenvik-db: import: unknown option '--separator'\n"},
        {{"export", "--csv", "a.csv", "b.csv"}, "brenvik-db: export: unexpected argument 'b.csv'\n"},
        {{"edit", "x", "bob", "1", "2"}, "brenvik-db: 'x' is not a valid record number\n"},
        {{"delete", "-1"}, "brenvik-db: '-1' is not a valid record number\n"},
        {{"delete", " 1"}, "brenvik-db: ' 1' is not a valid record number\n"},
        {{"add", "bob", "12x", "3"}, "brenvik-db: '12x' is not a valid integer value.\n"},
        {{"add", "bob", "", "3"}, "brenvik-db: '' is not a valid integer value.\n"},
        // UIN is converted first, so only its text is named.
        {{"add", "bob", "x", "y"}, "brenvik-db: 'x' is not a valid integer value.\n"},
        {{"add", "bob", "4294967295", "4294967296"}, "brenvik-db: '4294967296' is not a valid integer value.\n"},
        {{"edit", "0", "bob", "1.5", "2"}, "brenvik-db: '1.5' is not a valid integer value.\n"},
        {{"add", "ẞob", "1", "2"}, "brenvik-db: nick: the character 'ẞ' (U+1E9E) is not in code page 1251\n"},
        {{"add", "bob", "1", "2", "x\xff"}, "brenvik-db: note: not valid UTF-8\n"},
        {{"add", longNick, "1", "2"}, "brenvik-db: nick: 26 characters, more than the 25 a field holds\n"},
        {{"add", "bob", "1", "2", longNote}, "brenvik-db: note: 26 characters, more than the 25 a field holds\n"},
        {{"search", "日本"}, "brenvik-db: query: the character '日' (U+65E5) is not in code page 1251\n"},
    };
    // One database serves all rows, which works because no row may change it.
    makeDatabase(data(), sample());
    const auto before = databaseBytes(data());
    for (const Case &c : cases) {
        const ToolResult r = run(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // Compared up to the length of the expected message, so text after it does not matter.
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message);
        EXPECT_EQ(databaseBytes(data()), before);
    }
}

TEST_F(Cli, CommandsThatChangeOrReadNeverCreateAMissingDatabase) {
    // Both forms of export are here: with a file name, out.csv must not be created before the
    // database is known to exist.
    const std::vector<std::string> commands[] = {{"list"},
                                                 {"list", "--index"},
                                                 {"search", "a"},
                                                 {"add", "a", "1", "2"},
                                                 {"edit", "0", "a", "1", "2"},
                                                 {"delete", "0"},
                                                 {"check"},
                                                 {"rebuild-index"},
                                                 {"export", "--csv"},
                                                 {"export", "--csv", "out.csv"}};
    for (const auto &args : commands) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ToolResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "brenvik-db: File not found.\n");
        // Catches the database, an index and an output file alike.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST_F(Cli, NewCreatesAMissingDatabaseAndEmptiesAnExistingOne) {
    ToolResult r = run({"new"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "emptied data.db\n");
    EXPECT_EQ(r.err, "brenvik-db: created the database data.db\n");
    EXPECT_EQ(databaseBytes(data()), std::make_pair(std::string(), std::string()));
    // Created for its owner alone: no bits for group or others.
    EXPECT_EQ(std::filesystem::status(data()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The second half empties a database that has contacts. It is named by its full path and has
    // another extension, and no notice about creating it is expected.
    const std::string other = dir.file("base.lif");
    makeDatabase(other, sample());
    r = run({"--db", other, "new"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "emptied " + other + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(databaseBytes(other), std::make_pair(std::string(), std::string()));
    // The index takes the name of the data file with the extension changed to .idb, whatever the
    // extension was.
    EXPECT_TRUE(std::filesystem::exists(dir.file("base.idb")));
}

TEST_F(Cli, ListShowsRecordsInFileOrderAndTheIndexInIndexOrder) {
    makeDatabase(data(), sample());
    ToolResult r = run({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The columns are record number, nick, UIN, password and note, parted by tabs. Tabs and
    // newlines inside a text are therefore escaped, and a backslash is doubled so that the escapes
    // stay unambiguous.
    EXPECT_EQ(r.out, "0\tbob\t12\t34\ta note\n"
                     "1\tАня\t4294967295\t0\t\n"
                     "2\tback\\\\slash\t1\t2\ttwo\\nlines\\tand tab\n"
                     "3\talice\t5\t6\tЁж\n");

    // Also covers the --db=PATH spelling. The columns are position in the index, key and record
    // number.
    r = run({"--db=data.db", "list", "--index"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0\talice\t3\n"
                     "1\tback\\\\slash\t2\n"
                     "2\tbob\t0\n"
                     "3\tАня\t1\n");
}

// Imported data may hold any byte: no control character reaches the terminal
// as it is, where an escape sequence would be run.
TEST_F(Cli, ListAndSearchEscapeEveryControlCharacter) {
    // The length 5 is given because the note holds a zero byte, at which a plain literal would
    // end. Byte 0x98 has no character in code page 1251, so it is shown as an escape like the
    // control characters.
    makeDatabase(data(), {{"a\x1B[2Jb", 1, 2, std::string("\x01\x7F\x98\x00z", 5)}, {cp("ж\\ж"), 3, 4, "\x1F"}});
    ToolResult r = run({"list"});
    EXPECT_EQ(r.out, "0\ta\\x1B[2Jb\t1\t2\t\\x01\\x7F\\x98\\x00z\n"
                     "1\tж\\\\ж\t3\t4\t\\x1F\n");
    // The query matches the letter behind the escape sequence; search must escape its output just
    // as list does.
    r = run({"search", "b"});
    EXPECT_EQ(r.out, "a\\x1B[2Jb\t1\t2\t\\x01\\x7F\\x98\\x00z\n");
    r = run({"list", "--index"});
    EXPECT_EQ(r.out, "0\ta\\x1B[2Jb\t0\n1\tж\\\\ж\t1\n");
}

// An empty result is a success with no output, not a message.
TEST_F(Cli, ListOfAnEmptyDatabasePrintsNothing) {
    makeDatabase(data(), {});
    const ToolResult r = run({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, SearchFindsNicksHoldingTheQueryInIndexOrder) {
    // Added out of order on purpose: by byte value "A" comes before "H", "H" before "a", and
    // Cyrillic letters come last.
    makeDatabase(data(), {{"anna", 3, 3, ""}, {"Hanna", 2, 2, ""}, {"Anna", 1, 1, "n"}, {cp("Аня"), 4, 4, ""}});
    struct Case {
        std::string query, out;
    };
    // Letter case counts: "An" in Latin letters finds Anna but neither anna nor Hanna. The
    // Cyrillic "Ан" looks the same and finds only Аня. An empty query finds nothing, although
    // every nick could be said to hold it.
    const Case cases[] = {
        {"nn", "Anna\t1\t1\tn\nHanna\t2\t2\t\nanna\t3\t3\t\n"},
        {"An", "Anna\t1\t1\tn\n"},
        {"Ан", "Аня\t4\t4\t\n"},
        {"Hanna", "Hanna\t2\t2\t\n"},
        {"Hannah", ""},
        {" ", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        const ToolResult r = run({"search", c.query});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
    }
}

// A command of the tool leaves both files exactly as the same procedure of
// the core does on a copy of the database.
TEST_F(Cli, ChangesLeaveTheFilesAsTheCoreProceduresDo) {
    using Db = ContactDatabase;
    // `same` makes the change by calling the core directly, with the values the tool should have
    // read from `args`.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string out;
        std::function<void(Db &)> same;
    };
    // Two contacts are called bob, so a third one shows where an entry goes among equal keys.
    const std::vector<Contact> start{{"bob", 1, 1, "b"}, {"carl", 2, 2, "c"}, {"alice", 3, 3, "a"}, {"bob", 4, 4, ""}};
    // The values show the conversions: "$FF" is 255, " 0x10" is 16, and "-1" wraps to 4294967295.
    // Editing carl without a NOTE clears his note "c". Deleting record 0 of four moves the last
    // record, 3, into the gap, so the file keeps no hole; deleting record 3 itself moves nothing
    // and prints one line.
    const Case cases[] = {
        {"add between equal keys",
         {"add", "bob", "7", "8", "new"},
         "added record 4\n",
         [](Db &db) { db.AddContact(makeContact("bob", 7, 8, "new")); }},
        {"add with hex and negative numbers",
         {"add", "Ёж", "$FF", "-1"},
         "added record 4\n",
         [](Db &db) { db.AddContact(makeContact(cp("Ёж"), 255, 4294967295u, "")); }},
        {"edit the nick",
         {"edit", "2", "dave", "3", "3", "a"},
         "edited record 2\n",
         [](Db &db) { db.EditContact(2, makeContact("dave", 3, 3, "a")); }},
        {"edit only the numbers",
         {"edit", "1", "carl", " 0x10", "4294967295"},
         "edited record 1\n",
         [](Db &db) { db.EditContact(1, makeContact("carl", 16, 4294967295u, "")); }},
        {"delete a record the last one replaces",
         {"delete", "0"},
         "deleted record 0\nmoved record 3 to 0\n",
         [](Db &db) { db.DeleteContact(0); }},
        {"delete the last record", {"delete", "3"}, "deleted record 3\n", [](Db &db) { db.DeleteContact(3); }},
        {"new", {"new"}, "emptied data.db\n", [](Db &db) { db.New(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Two folders with equal databases: the tool changes one, the core the other.
        TempDir tool, core;
        makeDatabase(tool.file("data.db"), start);
        makeDatabase(core.file("data.db"), start);
        const ToolResult r = runTool(tool.path().string(), c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        {
            // The block ends the life of `db` before the files are compared.
            VectorRows<TContactEntry> mainList;
            VectorRows<TIndexEntry> indexList;
            Db db(mainList, indexList);
            db.OpenDatabase(core.file("data.db"));
            c.same(db);
        }
        // Compares both files, so the order of index entries with equal keys must agree as well.
        EXPECT_EQ(databaseBytes(tool.file("data.db")), databaseBytes(core.file("data.db")));
    }
}

TEST_F(Cli, EditAndDeleteOfAMissingRecordFailAndChangeNothing) {
    makeDatabase(data(), sample());
    const auto before = databaseBytes(data());
    // The sample has records 0 to 3, so 4 is the first number past the end and 9 lies well beyond
    // it.
    for (const auto &args : {std::vector<std::string>{"delete", "4"}, {"edit", "9", "x", "1", "2"}}) {
        const ToolResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // These 28 characters stop short of the record number, which differs between the two
        // commands.
        EXPECT_EQ(r.err.substr(0, 28), "brenvik-db: there is no reco");
        EXPECT_NE(r.err.find("0 to 3"), std::string::npos) << r.err;
    }
    EXPECT_EQ(databaseBytes(data()), before);

    // With no records there is no range to name, so the message differs.
    makeDatabase(data(), {});
    const ToolResult r = run({"delete", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brenvik-db: there is no record 0: the database is empty\n");
}

// The script of the README: a record number found earlier may name another
// contact by now, and the guard stops the change.
TEST_F(Cli, IfNickGuardsEditAndDeleteAgainstAMovedRecord) {
    // Three records, so that deleting record 0 makes the last one, Аня, take its number. After
    // that Аня is 0 and carl is 1.
    makeDatabase(data(), {{"bob", 1, 1, ""}, {"carl", 2, 2, ""}, {cp("Аня"), 3, 3, ""}});
    // Another script deletes record 0; Аня moves there.
    ASSERT_EQ(run({"delete", "--if-nick", "bob", "0"}).out, "deleted record 0\nmoved record 2 to 0\n");
    const auto before = databaseBytes(data());
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // These commands are well formed and are refused on what the database holds, with status 1. An
    // empty NICK is still a guard and does not switch the check off. In the last row the record
    // does not exist, and that is reported in place of a nick that differs.
    const Case refused[] = {
        {{"edit", "--if-nick", "bob", "0", "bob", "9", "9"},
         "brenvik-db: record 0 is 'Аня', not 'bob': nothing was changed\n"},
        {{"delete", "--if-nick=bob", "0"}, "brenvik-db: record 0 is 'Аня', not 'bob': nothing was changed\n"},
        // Exactly: letter case and blanks count.
        {{"delete", "--if-nick", "аня", "0"}, "brenvik-db: record 0 is 'Аня', not 'аня': nothing was changed\n"},
        {{"delete", "--if-nick", "Аня ", "0"}, "brenvik-db: record 0 is 'Аня', not 'Аня ': nothing was changed\n"},
        {{"delete", "--if-nick", "", "1"}, "brenvik-db: record 1 is 'carl', not '': nothing was changed\n"},
        {{"delete", "--if-nick", "bob", "2"}, "brenvik-db: there is no record 2: the records are numbered 0 to 1\n"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ToolResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(databaseBytes(data()), before);
    }
    // These are mistakes in the command line, with status 2. In the second row "bob" is taken as
    // the guard's value, which leaves no record number. In the third the option comes after the
    // record number, where it counts as a surplus argument.
    const Case usage[] = {
        {{"delete", "--if-nick"}, "brenvik-db: delete: --if-nick needs a NICK\n"},
        {{"delete", "--if-nick", "bob"}, "brenvik-db: delete: missing argument\n"},
        {{"delete", "0", "--if-nick", "bob"}, "brenvik-db: delete: unexpected argument '--if-nick'\n"},
        {{"edit", "--if-nick", "日", "0", "x", "1", "2"},
         "brenvik-db: --if-nick: the character '日' (U+65E5) is not in code page 1251\n"},
    };
    for (const Case &c : usage) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ToolResult r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(databaseBytes(data()), before);
    }

    // The new nick starts with "-" as well: once the options are over, it must be taken as plain
    // text.
    ToolResult r = run({"edit", "--if-nick", "Аня", "0", "-=Аня=-", "3", "4", "new"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "edited record 0\n");
    // The record's nick is what the guard compares, after the edit too; a
    // guard's NICK may start with "-".
    r = run({"delete", "--if-nick", "-=Аня=-", "0"});
    EXPECT_EQ(r.status, 0);
    // Carl was record 1 and moved to 0 when the edited record was deleted.
    EXPECT_EQ(run({"list"}).out, "0\tcarl\t2\t2\t\n");
}

// A read command builds a missing or wrong index in memory and writes
// nothing; a change builds it on disk. Each says so.
TEST_F(Cli, OpeningSaysWhenItBuiltTheIndex) {
    makeDatabase(data(), sample());
    const std::string goodIndex = readBytes(index());
    // The keys and record numbers are right and complete; just the order is wrong, with alice
    // behind bob.
    const std::string badIndex = entryBytes({{"bob", 0}, {"alice", 3}, {"back\\slash", 2}, {cp("Аня"), 1}});

    // Out of order: the command sees the good one, the file stays as it was.
    writeBytes(index(), badIndex);
    ToolResult r = run({"list", "--index"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "brenvik-db: the index data.idb does not match data.db; it has been built anew in memory only "
                     "(rebuild-index writes it)\n");
    // The first nine characters are the whole first line without its newline: position 0, alice,
    // record 3.
    EXPECT_EQ(r.out.substr(0, 9), "0\talice\t3");
    // Results come in index order, so alice before back\slash shows that search used the index
    // built in memory too.
    r = run({"search", "a"});
    EXPECT_EQ(r.out, "alice\t5\t6\tЁж\nback\\\\slash\t1\t2\ttwo\\nlines\\tand tab\n");
    EXPECT_EQ(readBytes(index()), badIndex);

    std::filesystem::remove(index());
    // Three read commands in a row each find the index missing, because none of them leaves one
    // behind.
    for (const auto &args : {std::vector<std::string>{"search", "bob"}, {"export", "--csv"}, {"list"}}) {
        r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "brenvik-db: the index data.idb is missing; it has been built from data.db in memory only "
                         "(rebuild-index writes it)\n");
        EXPECT_FALSE(std::filesystem::exists(index()));
    }
    EXPECT_EQ(run({"search", "bob"}).out, "bob\t12\t34\ta note\n");

    // A change takes the other path: the index is built on disk first, and the notice is worded in
    // the past tense.
    r = run({"delete", "--if-nick", "alice", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "brenvik-db: the index data.idb was missing and has been built from data.db\n");
    // The data file now has three records, while this index has four entries and the wrong order,
    // so the next change must rebuild it.
    writeBytes(index(), badIndex);
    r = run({"add", "alice", "5", "6", "Ёж"});
    EXPECT_EQ(r.err, "brenvik-db: the index data.idb did not match data.db and has been built anew\n");
    // With alice added again there are four entries, the same number as at the start.
    EXPECT_EQ(readBytes(index()).size(), goodIndex.size());
    // No notice from a read command means that the index now on disk matches the data.
    EXPECT_EQ(run({"list"}).err, "");
    EXPECT_EQ(run({"check"}).status, 0);
}

// Reading needs no write at all: a read-only database, one the user may not
// write, and a disk that takes no byte more serve every read command.
TEST_F(Cli, ReadCommandsWriteNothing) {
    using std::filesystem::perms;
    const std::vector<std::string> reads[] = {
        {"list"}, {"list", "--index"}, {"search", "b"}, {"export", "--csv"}, {"check"}};
    ToolOptions full;
    // With a limit of 0 bytes, no regular file can take a single byte.
    full.fileLimit = 0;
    full.stdoutPath = "/dev/null"; // the limit holds for a file of output too
    ToolOptions nobody;
    // The number of the user the tool becomes; its group gets the same number. It is neither owner
    // nor in the owner's group, so the permission bits for others decide what it may do.
    nobody.uid = 65534;
    // Only root can run the tool as another user; the CI runs as root.
    std::vector<ToolOptions> conditions{full};
    if (::geteuid() == 0)
        conditions.push_back(nobody);
    // Each condition starts from a fresh database, since the `add` at the end may leave traces.
    for (const ToolOptions &options : conditions) {
        // Without an index, which every read would otherwise write.
        makeDatabase(data(), sample());
        std::filesystem::remove(index());
        // Others may enter and list the folder but create nothing in it, and may read the data
        // file but not write it.
        std::filesystem::permissions(dir.path(), perms::owner_all | perms::others_read | perms::others_exec);
        std::filesystem::permissions(data(), perms::owner_read | perms::owner_write | perms::others_read);
        for (const auto &args : reads) {
            SCOPED_TRACE(testing::PrintToString(args) + (options.uid ? " as nobody" : " on a full disk"));
            const ToolResult r = run(args, options);
            // check finds the missing index, which is its report.
            EXPECT_EQ(r.status, args[0] == "check" ? 1 : 0) << r.err;
            // On the full disk the output went to /dev/null and was not collected, so `out` is
            // empty; as the other user it is collected and must hold something.
            EXPECT_EQ(r.out.empty(), !options.uid);
            EXPECT_FALSE(std::filesystem::exists(index()));
        }
        // The counterpart: under the same conditions a change has to fail. Just the status is
        // compared, because the file for stderr falls under the limit of 0 as well and can take no
        // message.
        EXPECT_EQ(run({"add", "x", "1", "2"}, options).status, 1);
    }
    if (::geteuid() == 0) {
        // As the other user stderr can be written, so here the text can be checked.
        EXPECT_EQ(run({"add", "x", "1", "2"}, nobody).err, "brenvik-db: File access denied.\n");
    }
}

// The program holds its database open for changing the whole time it runs,
// as a changing command does while it runs: a second holder is refused, told
// which programs may hold it, and writes nothing, while every read command
// reads the database, and sees each change the holder has made.
TEST_F(Cli, ADatabaseHeldElsewhereIsReadButNotChanged) {
    makeDatabase(data(), sample());
    writeBytes(dir.file("in.csv"), "nick,uin,password,note\r\nzed,1,2,\r\n");
    const std::vector<std::string> reads[] = {
        {"list"}, {"list", "--index"}, {"search", "b"}, {"export", "--csv"}, {"check"}};
    std::vector<ToolResult> unheld;
    for (const auto &args : reads)
        unheld.push_back(run(args));

    VectorRows<TContactEntry> mainList;
    VectorRows<TIndexEntry> indexList;
    ContactDatabase holder(mainList, indexList);
    holder.StartUp(data());
    const auto before = databaseBytes(data());
    const std::vector<std::string> changes[] = {{"add", "x", "1", "2"}, {"edit", "0", "y", "1", "2"},
                                                {"delete", "0"},        {"new"},
                                                {"rebuild-index"},      {"import", "--csv", "in.csv"}};
    // The message names the database as it was given.
    for (const std::vector<std::string> &db : {std::vector<std::string>{}, {"--db", "./data.db"}}) {
        const std::string name = db.empty() ? "data.db" : db[1];
        for (const auto &command : changes) {
            std::vector<std::string> args = db;
            args.insert(args.end(), command.begin(), command.end());
            SCOPED_TRACE(testing::PrintToString(args));
            const ToolResult r = run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "brenvik-db: " + name +
                                 " is open in another program (Brenvik or brenvik-db); close it there or use a read "
                                 "command\n");
        }
    }
    EXPECT_EQ(databaseBytes(data()), before);
    for (std::size_t i = 0; i < std::size(reads); ++i) {
        SCOPED_TRACE(testing::PrintToString(reads[i]));
        const ToolResult r = run(reads[i]);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, unheld[i].out);
    }

    holder.AddContact(makeContact("zed", 7, 8, ""));
    EXPECT_EQ(run({"search", "zed"}).out, "zed\t7\t8\t\n");
    EXPECT_EQ(run({"check"}).out, "ok: 5 records, 5 index entries\n");
    holder.contactFile().close();
    holder.indexFile().close();
    EXPECT_EQ(run({"add", "x", "1", "2"}).status, 0);
}

// A reader that comes while a change is under way waits for the change to
// end and reads what it left, never the files half changed; it reads by
// itself while the change is stopped before its second write, when the two
// files disagree.
TEST_F(Cli, AReaderWaitsForAChangeUnderWay) {
    writeBytes(dir.file("in.csv"), "nick,uin,password,note\r\nzed,1,2,\r\namy,3,4,\r\n");
    // Each of these commands needs at least two writes, or it would end before the stop and
    // waitUntilStopped would return false.
    const std::vector<std::string> changes[] = {{"add", "zed", "1", "2"}, {"edit", "3", "zed", "5", "6"},
                                                {"delete", "0"},          {"new"},
                                                {"rebuild-index"},        {"import", "--csv", "in.csv"}};
    for (const auto &args : changes) {
        SCOPED_TRACE(testing::PrintToString(args));
        // Built anew for each command, because the one before has changed it.
        makeDatabase(data(), sample());
        const auto before = databaseBytes(data());
        ToolOptions stopped;
        // The first write is done and the second is not: the point at which a reader could see
        // half a change.
        stopped.stopBeforeWrite = 2;
        RunningTool writer(dir.path().string(), args, stopped);
        // If the tool ended instead, the rest would prove nothing. Should a later step break off
        // the test, the destructor kills the stopped writer.
        ASSERT_TRUE(writer.waitUntilStopped());
        // Shows that the first write has reached the files, so there really is something half done
        // to read.
        EXPECT_NE(databaseBytes(data()), before);

        RunningTool reader(dir.path().string(), {"list", "--index"});
        // False means that the reader ended without waiting for the lock.
        EXPECT_TRUE(waitUntilWaitingForLock(reader, data())) << "the reader read in the middle of the change";
        writer.resume();
        // The writer has to end first: the reader waits for its lock, so finishing the reader
        // before resuming the writer would block for good.
        EXPECT_EQ(writer.finish().status, 0);
        const ToolResult read = reader.finish();
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.err, "");
        // The finished change is listed once more; equal output means that the waiting reader saw
        // the final state.
        EXPECT_EQ(read.out, run({"list", "--index"}).out);
        EXPECT_EQ(run({"check"}).status, 0);
    }
}

// A change waits while a reader reads, and goes on once it is done.
TEST_F(Cli, AChangeWaitsForAReader) {
    makeDatabase(data(), sample());
    const auto before = databaseBytes(data());
    RecordFile reading;
    // The test process takes the reader's place and holds a shared lock for as long as it likes.
    reading.openForReading(data(), sizeof(TContactEntry), RecordFile::Lock::Shared);
    RunningTool writer(dir.path().string(), {"add", "zed", "1", "2"});
    // Must be certain before the files are compared, else the writer might simply not have got
    // that far.
    ASSERT_TRUE(waitUntilWaitingForLock(writer, data()));
    EXPECT_EQ(databaseBytes(data()), before);
    // Closing the file releases the lock, and the writer goes on by itself.
    reading.close();
    const ToolResult r = writer.finish();
    EXPECT_EQ(r.status, 0);
    // The sample's four records are 0 to 3, so the new one is number 4.
    EXPECT_EQ(r.out, "added record 4\n");
}

// The read commands read both files a block at a time: in blocks of a few
// records they answer as in one block, whatever the state of the index.
TEST_F(Cli, ReadCommandsAnswerAlikeInBlocksOfAnySize) {
    const std::vector<std::string> reads[] = {{"list"},       {"list", "--index"}, {"search", "a"}, {"search", "b"},
                                              {"search", ""}, {"export", "--csv"}, {"check"}};
    const std::optional<std::string> indexes[] = {
        std::nullopt, // as made: matching
        entryBytes({{"bob", 0}, {"alice", 3}, {"back\\slash", 2}, {cp("Аня"), 1}}),
        entryBytes({{"alice", 3}, {"back\\slash", 2}, {"bob", 0}, {cp("Аня"), 1}, {cp("Аня"), 1}}),
        std::string(), // removed
    };
    for (const auto &index : indexes) {
        makeDatabase(data(), sample());
        if (index && index->empty())
            std::filesystem::remove(this->index());
        else if (index)
            writeBytes(this->index(), *index);
        // Length bytes above 25 in the last records and entries, which
        // check names by their numbers.
        std::string records = readBytes(data());
        records[2 * sizeof(TContactEntry) + offsetof(TContactEntry, Nick)] = 40;
        records[3 * sizeof(TContactEntry) + offsetof(TContactEntry, Extra)] = 30;
        writeBytes(dir.file("damaged.db"), records);
        std::filesystem::remove(dir.file("damaged.idb"));
        if (std::filesystem::exists(this->index())) {
            std::string entries = readBytes(this->index());
            entries[3 * sizeof(TIndexEntry) + offsetof(TIndexEntry, Nick)] = 27;
            writeBytes(dir.file("damaged.idb"), entries);
        }
        std::vector<std::vector<std::string>> all(std::begin(reads), std::end(reads));
        all.push_back({"--db", "damaged.db", "check"});
        for (const auto &args : all) {
            const ToolResult whole = run(args);
            for (const std::size_t blocks : {1, 3}) {
                SCOPED_TRACE(testing::PrintToString(args) + " in blocks of " + std::to_string(blocks));
                ToolOptions small;
                small.blocks = blocks;
                const ToolResult r = run(args, small);
                EXPECT_EQ(r.status, whole.status);
                EXPECT_EQ(r.out, whole.out);
                EXPECT_EQ(r.err, whole.err);
            }
        }
    }
}

// A reader's answer waits in a temporary file until its lock is let go: a
// change goes ahead while the reader's output, a pipe nobody reads, is full,
// and the reader then shows the database as it was before the change.
TEST_F(Cli, AReaderWhoseOutputIsNotReadHoldsUpNoChange) {
    std::vector<Contact> contacts;
    for (std::uint32_t i = 0; i < 600; ++i)
        contacts.push_back({"nick" + std::to_string(i * 7919 % 600), i, i, "note"});
    writeBytes(data(), recordBytes(contacts));
    ASSERT_EQ(run({"rebuild-index"}).status, 0);
    for (const auto &args : {std::vector<std::string>{"list"}, {"list", "--index"}, {"export", "--csv"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const std::string before = run(args).out;
        const std::string fifo = dir.file("out.fifo");
        std::filesystem::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int pipe = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(pipe, 0);
        const int room = ::fcntl(pipe, F_SETPIPE_SZ, 4096);
        ASSERT_GT(room, 0);
        ASSERT_GT(before.size(), static_cast<std::size_t>(room));
        ToolOptions toPipe;
        toPipe.stdoutPath = fifo;
        RunningTool reader(dir.path().string(), args, toPipe);
        int queued = 0;
        while (queued < room && !reader.ended()) {
            ::usleep(2000);
            ASSERT_EQ(::ioctl(pipe, FIONREAD, &queued), 0);
        }
        ASSERT_EQ(queued, room) << "the reader ended with its output unread";

        RunningTool change(dir.path().string(), {"add", "zed", "1", "2"});
        EXPECT_FALSE(waitUntilWaitingForLock(change, data())) << "the change waited for the reader";
        EXPECT_EQ(change.finish().status, 0);

        std::string shown;
        for (char buffer[4096];;) {
            const ssize_t got = ::read(pipe, buffer, sizeof buffer);
            if (got > 0)
                shown.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0)
                break;
            else
                ::usleep(1000);
        }
        ::close(pipe);
        EXPECT_EQ(reader.finish().status, 0);
        EXPECT_EQ(shown, before);
        ASSERT_EQ(run({"delete", "600"}).status, 0);
    }
}

// Answers larger than the megabyte a reader keeps in memory go through a
// temporary file, and come whole and in order; where no temporary file can
// be made, a reader says so and keeps its answer in memory instead: the same
// answer. So does an import with its contacts.
TEST_F(Cli, ALargeAnswerComesWholeWithOrWithoutATemporaryFile) {
    std::vector<Contact> contacts;
    // More entries too than a megabyte holds.
    for (std::uint32_t i = 0; i < 40000; ++i)
        contacts.push_back({"n" + std::to_string(i * 7919 % 40000), i, i + 1, "note " + std::to_string(i)});
    writeBytes(data(), recordBytes(contacts));
    ASSERT_EQ(run({"rebuild-index"}).status, 0);
    for (const auto &args : {std::vector<std::string>{"list"}, {"list", "--index"}}) {
        const std::string out = run(args).out;
        std::size_t lines = 0;
        for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
            ASSERT_EQ(out.compare(at, std::to_string(lines).size() + 1, std::to_string(lines) + '\t'), 0)
                << "line " << lines;
            ++lines;
        }
        EXPECT_EQ(lines, contacts.size());
    }
    ASSERT_EQ(run({"export", "--csv", "all.csv"}).status, 0);
    ASSERT_EQ(run({"--db", "copy.db", "import", "--csv", "all.csv"}).status, 0);
    EXPECT_EQ(databaseBytes(dir.file("copy.db")), databaseBytes(data()));

    writeBytes(dir.file("plain"), "");
    ToolOptions noFolder;
    noFolder.environment = {"TMPDIR=" + dir.file("plain")};
    const std::vector<std::string> reads[] = {{"list"}, {"list", "--index"}, {"search", "n"}, {"export", "--csv"}};
    for (const auto &args : reads) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ToolResult usual = run(args);
        const ToolResult r = run(args, noFolder);
        EXPECT_EQ(r.status, usual.status);
        EXPECT_EQ(r.out, usual.out);
        EXPECT_EQ(r.err, "brenvik-db: cannot write a temporary file in " + dir.file("plain") +
                             " (Not a directory); the answer is kept in memory instead\n" + usual.err);
    }
    // An import keeps its 40,000 contacts (2.7 MB of records) in memory
    // then, and adds the same.
    const ToolResult imported = run({"--db", "again.db", "import", "--csv", "all.csv"}, noFolder);
    EXPECT_EQ(imported.status, 0);
    EXPECT_EQ(imported.err, "brenvik-db: cannot write a temporary file in " + dir.file("plain") +
                                " (Not a directory); the contacts are kept in memory instead\n"
                                "brenvik-db: created the database again.db\n");
    EXPECT_EQ(databaseBytes(dir.file("again.db")), databaseBytes(data()));
}

// An import that waits for a reader (one stopped with Ctrl+Z holds it) ends
// at once on Ctrl+C or SIGTERM, as the signal would end it, having written
// nothing.
TEST_F(Cli, ASignalEndsAnImportWaitingForAReader) {
    writeBytes(dir.file("in.csv"), "nick,uin,password,note\r\nzed,1,2,\r\n");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        makeDatabase(data(), sample());
        const auto before = databaseBytes(data());
        RecordFile reading;
        reading.openForReading(data(), sizeof(TContactEntry), RecordFile::Lock::Shared);
        RunningTool writer(dir.path().string(), {"import", "--csv", "in.csv"});
        ASSERT_TRUE(waitUntilWaitingForLock(writer, data()));
        ::kill(writer.pid(), signal);
        const ToolResult r = writer.finish();
        EXPECT_EQ(r.status, 128 + signal);
        EXPECT_NE(r.err.find("brenvik-db: I/O error 2012: interrupted while waiting for another program; nothing "
                             "was written.\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(databaseBytes(data()), before);
        EXPECT_FALSE(std::filesystem::exists(data() + ".import"));
    }
}

// A data file named like its index would be emptied when its index is built.
TEST_F(Cli, ADataFileNamedLikeAnIndexIsRefused) {
    makeDatabase(dir.file("base.db"), sample());
    // makeDatabase has already written an index under this name, which the copy of the data file
    // replaces.
    std::filesystem::copy_file(dir.file("base.db"), dir.file("base.idb"),
                               std::filesystem::copy_options::overwrite_existing);
    const std::string before = readBytes(dir.file("base.idb"));
    // One reading and one emptying command, and the name once with a folder in front: the refusal
    // must depend on neither.
    for (const auto &args : {std::vector<std::string>{"--db", "base.idb", "list"}, {"--db=./base.idb", "new"}}) {
        const ToolResult r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // Only the characteristic part of the message is looked for.
        EXPECT_NE(r.err.find("is named like an index file"), std::string::npos) << r.err;
    }
    EXPECT_EQ(readBytes(dir.file("base.idb")), before);
}

// An index name that is a link to the data file: opening would build the
// index over the data file and empty it.
TEST_F(Cli, AnIndexThatIsTheDataFileIsRefusedByEveryCommand) {
    makeDatabase(dir.file("a.lif"), sample());
    const std::string before = readBytes(dir.file("a.lif"));
    std::filesystem::remove(dir.file("a.idb"));
    // The target is relative and is resolved from the folder of the link, so a.idb leads to a.lif
    // beside it.
    std::filesystem::create_symlink("a.lif", dir.file("a.idb"));
    writeBytes(dir.file("in.csv"), "nick,uin,password,note\r\nzed,1,2,\r\n");
    const std::vector<std::string> commands[] = {
        {"list"},          {"search", "b"},     {"add", "x", "1", "2"},       {"delete", "0"}, {"new"}, {"check"},
        {"rebuild-index"}, {"export", "--csv"}, {"import", "--csv", "in.csv"}};
    // `args` is a copy, because the database option is put in front of the command.
    for (auto args : commands) {
        args.insert(args.begin(), {"--db", "a.lif"});
        SCOPED_TRACE(testing::PrintToString(args));
        const ToolResult r = run(args);
        // Status 1, unlike the 2 for a name ending in .idb: here the name is fine, and it is the
        // file behind it that rules it out.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "brenvik-db: Index file 'a.idb' is the data file 'a.lif' itself.\n");
        // Checked after each command, so a failure names the one that touched the data file.
        EXPECT_EQ(readBytes(dir.file("a.lif")), before);
    }
}

TEST_F(Cli, FailuresOfTheFileSystemGiveTheProgramsMessages) {
    // A plain file where the path needs a folder, so nothing can be created below it.
    writeBytes(dir.file("plain"), "x");
    ToolResult r = run({"--db", "plain/data.db", "new"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brenvik-db: Invalid filename.\n");

    std::filesystem::create_directory(dir.file("folder"));
    // The folder exists but cannot be opened as a data file, hence another message than for a
    // missing one.
    r = run({"--db", "folder", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brenvik-db: File access denied.\n");

    // The data file may not grow past 100 bytes: the second add cannot be written.
    makeDatabase(data(), {{"a", 1, 1, ""}});
    ToolOptions limited;
    // One record takes 68 bytes, two take 136, so the limit falls inside the second. The child
    // starts with the default action for SIGXFSZ; unless the tool handles it, the signal would end
    // it and the status would be -1.
    limited.fileLimit = 100;
    r = run({"add", "b", "2", "2"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brenvik-db: Disk full.\n");
}

// The kill seam belongs to the sweep's own copy of the tool.
TEST_F(Cli, TheShippedToolIgnoresTheKillSeam) {
    makeDatabase(data(), {});
    // Passed on through the environment that the child inherits. As stopBeforeWrite is not set, it
    // is the ordinary tool that runs; had it obeyed the variable, it would not have reached status
    // 0.
    const ScopedEnv kill("BRENVIK_KILL_BEFORE_WRITE", "1");
    const ToolResult r = run({"add", "bob", "1", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "added record 0\n");
}

TEST_F(Cli, AnOutputThatCannotBeWrittenIsAFailure) {
    makeDatabase(data(), sample());
    ToolOptions full;
    // Every write to this device fails with "no space left", although opening it succeeds.
    full.stdoutPath = "/dev/full";
    const ToolResult r = run({"list"}, full);
    EXPECT_EQ(r.status, 1);
    // The 45 characters end within the system's own error text, whose remainder is not compared.
    EXPECT_EQ(r.err.substr(0, 45), "brenvik-db: cannot write standard output: No ");
}

} // namespace
