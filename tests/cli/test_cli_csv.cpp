// brenvik-db export and import: the CSV text, the round trip, the forms the
// reader accepts, and bad lines that stop an import before it writes.

#include <gtest/gtest.h>

#include <filesystem>

#include "CliRun.h"
#include "TempDir.h"

using namespace brenvik;
using namespace brenvik::test;

namespace {

class CliCsv : public ::testing::Test {
protected:
    TempDir dir;
    std::string data() const { return dir.file("data.db"); }
    ToolResult run(const std::vector<std::string> &args, const ToolOptions &options = {}) {
        return runTool(dir.path().string(), args, options);
    }
};

// Texts that need quoting, Cyrillic, an empty nick, blanks kept at both ends,
// and numbers above 2147483647.
std::vector<Contact> awkward() {
    return {{"plain", 1, 2, "note"},
            {"a,b", 3, 4, ""},
            {"say \"hi\"", 5, 6, "x"},
            {"two\nlines", 7, 8, "cr\r\nlf"},
            {cp("Ёжик"), 4294967295u, 2147483648u, cp("Заметка, да")},
            {"", 0, 0, ""},
            {" lead", 9, 9, "trail "}};
}

const std::string AwkwardCsv = "nick,uin,password,note\r\n"
                               "plain,1,2,note\r\n"
                               "\"a,b\",3,4,\r\n"
                               "\"say \"\"hi\"\"\",5,6,x\r\n"
                               "\"two\nlines\",7,8,\"cr\r\nlf\"\r\n"
                               "Ёжик,4294967295,2147483648,\"Заметка, да\"\r\n"
                               ",0,0,\r\n"
                               " lead,9,9,trail \r\n";

TEST_F(CliCsv, ExportWritesQuotedUtf8WithAHeader) {
    makeDatabase(data(), awkward());
    ToolResult r = run({"export", "--csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, AwkwardCsv);

    r = run({"export", "--csv", "out.csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "exported 7 contacts to out.csv\n");
    EXPECT_EQ(readBytes(dir.file("out.csv")), AwkwardCsv);
    // It holds every password.
    EXPECT_EQ(std::filesystem::status(dir.file("out.csv")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(CliCsv, ExportThenImportIntoANewDatabaseGivesTheSameFiles) {
    makeDatabase(data(), awkward());
    ASSERT_EQ(run({"export", "--csv", "round.csv"}).status, 0);

    const ToolResult r = run({"--db", "copy.db", "import", "--csv", "round.csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "imported 7 contacts\n");
    EXPECT_EQ(r.err, "brenvik-db: created the database copy.db\n");
    EXPECT_EQ(databaseBytes(dir.file("copy.db")), databaseBytes(data()));
}

TEST_F(CliCsv, ImportTakesLineFeedsAByteOrderMarkEmptyLinesAndStandardInput) {
    const std::string csv = "\xEF\xBB\xBFNick,UIN,Password,Note\n"
                            "\n"
                            "bob,1,2,\"multi\nline\"\n"
                            "\r\n"
                            "Аня, 3,$10,x"; // no line end at the very end
    ToolOptions input;
    input.input = csv;
    ToolResult r = run({"import", "--csv", "-"}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "imported 2 contacts\n");
    r = run({"list"});
    EXPECT_EQ(r.out, "0\tbob\t1\t2\tmulti\\nline\n"
                     "1\tАня\t3\t16\tx\n");
}

TEST_F(CliCsv, ImportAddsAfterTheContactsThereInFileOrder) {
    makeDatabase(data(), {{"zed", 1, 1, ""}, {"bob", 2, 2, ""}});
    writeBytes(dir.file("in.csv"), "nick,uin,password,note\r\nbob,3,3,again\r\namy,4,4,\r\n");
    const ToolResult r = run({"import", "--csv", "in.csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "imported 2 contacts\n");
    EXPECT_EQ(r.err, "");

    TempDir expected;
    makeDatabase(expected.file("data.db"),
                 {{"zed", 1, 1, ""}, {"bob", 2, 2, ""}, {"bob", 3, 3, "again"}, {"amy", 4, 4, ""}});
    EXPECT_EQ(databaseBytes(data()), databaseBytes(expected.file("data.db")));
}

// One bad line is enough to write nothing; every bad line is named with
// every fault it has.
TEST_F(CliCsv, BadLinesAreAllNamedAndNothingIsWritten) {
    const std::string csv = "nick,uin,password,note\r\n"
                            "good,1,2,ok\r\n"
                            "bad uin,12x,2,\r\n"
                            "\"good\r\nagain\",1,2,x\r\n"
                            "ẞ,1,2,\r\n"
                            "short,1,2\r\n"
                            "aaaaaaaaaaaaaaaaaaaaaaaaaa,1,2,\r\n"
                            "x,,2147483648x,жжжжжжжжжжжжжжжжжжжжжжжжжж\r\n"
                            "a\"b,1,2,\r\n"
                            "\"ab\"c,1,2,\r\n"
                            "bad\xff,1,2,\r\n"
                            "last good,1,2,\r\n"
                            "\"open,1,2,\r\n";
    const std::string err = "brenvik-db: line 3: uin: '12x' is not a valid integer value.\n"
                            "brenvik-db: line 6: nick: the character 'ẞ' (U+1E9E) is not in code page 1251\n"
                            "brenvik-db: line 7: 3 fields, expected 4 (nick,uin,password,note)\n"
                            "brenvik-db: line 8: nick: 26 characters, more than the 25 a field holds\n"
                            "brenvik-db: line 9: uin: '' is not a valid integer value.\n"
                            "brenvik-db: line 9: password: '2147483648x' is not a valid integer value.\n"
                            "brenvik-db: line 9: note: 26 characters, more than the 25 a field holds\n"
                            "brenvik-db: line 10: a quote inside field 1, which is not enclosed in quotes\n"
                            "brenvik-db: line 11: text after the closing quote of field 1\n"
                            "brenvik-db: line 12: nick: not valid UTF-8\n"
                            "brenvik-db: line 14: a quoted field opened on line 14 is never closed\n"
                            "brenvik-db: nothing was imported: 9 bad lines\n";
    writeBytes(dir.file("in.csv"), csv);

    // Into a missing database: it is not even created.
    ToolResult r = run({"import", "--csv", "in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
    EXPECT_FALSE(std::filesystem::exists(data()));

    makeDatabase(data(), {{"zed", 1, 1, ""}});
    const auto before = databaseBytes(data());
    r = run({"import", "--csv", "in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(databaseBytes(data()), before);
}

TEST_F(CliCsv, TheFirstLineMustBeTheHeader) {
    struct Case {
        std::string csv, err;
    };
    const Case cases[] = {
        {"", "brenvik-db: line 1: no header line: the first line must be nick,uin,password,note\n"},
        {"\r\n\r\n", "brenvik-db: line 1: no header line: the first line must be nick,uin,password,note\n"},
        {"bob,1,2,x\r\n", "brenvik-db: line 1: the first line must be the header nick,uin,password,note\n"},
        {"nick,uin,password\r\nbob,1,2,x\r\n",
         "brenvik-db: line 1: the first line must be the header nick,uin,password,note\n"},
        {"nick,uin,\"pass\"word,note\r\nbob,1,2,x\r\n",
         "brenvik-db: line 1: text after the closing quote of field 3\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.csv);
        writeBytes(dir.file("in.csv"), c.csv);
        const ToolResult r = run({"import", "--csv", "in.csv"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_NE(r.err.find("nothing was imported: 1 bad line\n"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(data()));
    }
}

TEST_F(CliCsv, ACsvFileThatCannotBeReadOrWrittenIsAFailure) {
    ToolResult r = run({"import", "--csv", "missing.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brenvik-db: cannot read missing.csv: No such file or directory\n");

    makeDatabase(data(), awkward());
    r = run({"export", "--csv", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brenvik-db: cannot write /dev/full: No space left on device\n");

    // Exporting over the database's own files would destroy them.
    const auto before = databaseBytes(data());
    for (const char *target : {"data.db", "./data.idb"}) {
        r = run({"export", "--csv", target});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("brenvik-db: ") + target + " is a file of the database itself\n");
    }
    EXPECT_EQ(databaseBytes(data()), before);
}

// The contacts added before a failure stay, and the output says how many.
TEST_F(CliCsv, AnImportStoppedByAFullDiskSaysHowFarItCame) {
    makeDatabase(data(), {});
    writeBytes(dir.file("in.csv"), "nick,uin,password,note\r\na,1,1,\r\nb,2,2,\r\nc,3,3,\r\n");
    // Room for two records of 68 bytes, not for a third.
    ToolOptions limited;
    limited.fileLimit = 150;
    const ToolResult r = run({"import", "--csv", "in.csv"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "imported 2 of 3 contacts\n");
    EXPECT_EQ(r.err, "brenvik-db: Disk full.\n");
    EXPECT_EQ(run({"list", "--index"}).out, "0\ta\t0\n1\tb\t1\n");
}

} // namespace
