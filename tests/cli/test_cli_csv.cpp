// brenvik-db export and import: the CSV text, the round trip, the forms the
// reader accepts, and bad lines that stop an import before it writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CliRun.h"
#include "TempDir.h"
#include "core/db/ContactDatabase.h"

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

// The file is read a megabyte at a time: characters of two and three bytes
// cut by the ends of those pieces read whole, from a file and from standard
// input, and a byte past them that is no UTF-8 is told on its own line.
TEST_F(CliCsv, ImportReadsCharactersAcrossTheEndsOfItsPieces) {
    constexpr std::size_t Piece = std::size_t{1} << 20;
    std::string csv = "nick,uin,password,note\n";
    std::vector<std::string> nicks;
    // Each piece's end falls after the first byte of the character given.
    for (const auto &[end, character] : {std::pair{Piece, std::string("€")}, {2 * Piece, std::string("Ж")}}) {
        while (csv.size() + 30 < end) {
            nicks.push_back("n" + std::to_string(nicks.size()));
            csv += nicks.back() + ",1,2,x\n";
        }
        const std::string start = "x" + std::to_string(nicks.size()) + ",1,2,";
        csv += start + std::string(end - 1 - csv.size() - start.size(), 'p');
        nicks.push_back(start.substr(0, start.find(',')));
        csv += character + "\r";
    }
    csv += "last,1,2,";
    nicks.push_back("last");
    for (const bool fromStandardInput : {false, true}) {
        std::filesystem::remove(data());
        std::filesystem::remove(indexFileName(data()));
        ToolOptions input;
        input.input = csv;
        if (!fromStandardInput)
            writeBytes(dir.file("in.csv"), csv);
        const ToolResult r = run({"import", "--csv", fromStandardInput ? "-" : "in.csv"}, input);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "imported " + std::to_string(nicks.size()) + " contacts\n");
        const std::string listed = run({"list"}).out;
        EXPECT_NE(listed.find("p€\n"), std::string::npos);
        EXPECT_NE(listed.find("pЖ\n"), std::string::npos);
        EXPECT_NE(listed.find("\tlast\t1\t2\t\n"), std::string::npos);
    }

    // Lines counted across the pieces, a CR alone ending one.
    std::filesystem::remove(data());
    const std::size_t lines = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')) + 4;
    writeBytes(dir.file("in.csv"), csv + "\nbad,1,2,\xFF\n");
    ToolResult r = run({"import", "--csv", "in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brenvik-db: line " + std::to_string(lines) +
                         ": not UTF-8 text; a file saved in code page 1251 (Windows Cyrillic) is imported with "
                         "--encoding cp1251\nbrenvik-db: nothing was imported: 1 bad line\n");
    // A character that the end of the file cuts short is none.
    writeBytes(dir.file("in.csv"), csv + "\n\xD0");
    r = run({"import", "--csv", "in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line " + std::to_string(lines) + ": not UTF-8 text"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(data()));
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
                            "brenvik-db: line 13: a quoted field opened on line 13 is never closed\n"
                            "brenvik-db: nothing was imported: 8 bad lines\n";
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

// A file whose lines end in a carriage return alone counts its lines by
// them, in quoted fields too; a row of separators with a quoted field in it
// is a row, not an empty one.
TEST_F(CliCsv, CarriageReturnsAloneCountAsLinesAndAQuotedEmptyRowIsARow) {
    writeBytes(dir.file("in.csv"), "nick,uin,password,note\rgood,1,2,\"two\rlines\"\rbad,x,2,\r\"\",,,\r");
    const ToolResult r = run({"import", "--csv", "in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brenvik-db: line 4: uin: 'x' is not a valid integer value.\n"
                     "brenvik-db: line 5: uin: '' is not a valid integer value.\n"
                     "brenvik-db: line 5: password: '' is not a valid integer value.\n"
                     "brenvik-db: nothing was imported: 2 bad lines\n");
}

TEST_F(CliCsv, TheFirstLineMustBeTheHeader) {
    const std::string rule = "the first line must be the header nick,uin,password,note (or "
                             "Ник;UIN;Пароль;Примечание; the note column may be left out)\n";
    struct Case {
        std::string csv, err;
    };
    const Case cases[] = {
        {"", "brenvik-db: line 1: no header line: " + rule},
        {"\r\n\r\n", "brenvik-db: line 1: no header line: " + rule},
        {"bob,1,2,x\r\n", "brenvik-db: line 1: " + rule},
        {"nick,uin\r\nbob,1,2,x\r\n", "brenvik-db: line 1: " + rule},
        {"nick,uin,password,note,more\r\nbob,1,2,x\r\n", "brenvik-db: line 1: " + rule},
        {"nick;uin;note\r\nbob;1;2;x\r\n", "brenvik-db: line 1: " + rule},
        {"Ник;UIN;Пароль;Заметка\r\nbob;1;2;x\r\n", "brenvik-db: line 1: " + rule},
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

// What spreadsheets write: semicolons, code page 1251, Russian titles, no note
// column. Each file holds the same two contacts.
TEST_F(CliCsv, ImportTakesTheFormsSpreadsheetsWrite) {
    struct Case {
        const char *name;
        std::string csv;
        std::vector<std::string> options;
    };
    const std::string cp1251Russian = cp("Ник;UIN;Пароль;Примечание\r\nБоб;1;2;дом\r\n\"a;b\";3;4;\r\n");
    const Case cases[] = {
        {"commas", "nick,uin,password,note\r\nБоб,1,2,дом\r\na;b,3,4,\r\n", {}},
        {"semicolons", "nick;uin;password;note\r\nБоб;1;2;дом\r\n\"a;b\";3;4;\r\n", {}},
        {"Russian with a byte order mark", "\xEF\xBB\xBFНик;UIN;Пароль;Примечание\nБоб;1;2;дом\n\"a;b\";3;4;\n", {}},
        {"the other Russian note title, in capitals", "НИК;uin;ПАРОЛЬ;ДОПОЛНИТЕЛЬНО\nБоб;1;2;дом\n\"a;b\";3;4;\n", {}},
        {"code page 1251", cp1251Russian, {"--encoding", "cp1251"}},
        {"code page 1251, the option's other form", cp1251Russian, {"--encoding=windows-1251"}},
        {"UTF-8 named", "nick,uin,password,note\r\nБоб,1,2,дом\r\na;b,3,4,\r\n", {"--encoding", "utf-8"}},
        {"carriage returns alone as line ends", "nick;uin;password;note\rБоб;1;2;дом\r\"a;b\";3;4;\r", {}},
        {"carriage returns alone, code page 1251",
         cp("Ник;UIN;Пароль;Примечание\rБоб;1;2;дом\r\"a;b\";3;4;"),
         {"--encoding", "cp1251"}},
        // Spreadsheets write an empty row as its separators, as many as the
        // widest row has.
        {"empty rows written as separators",
         ";;;\r\nnick;uin;password;note\r\n;;;\r\nБоб;1;2;дом\r\n;;;;;;\r\n\"a;b\";3;4;\r\n;;;\r\n",
         {}},
        {"empty rows written as commas", "nick,uin,password,note\n,,,\nБоб,1,2,дом\n,,,\ra;b,3,4,\n,,,", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        writeBytes(work.file("in.csv"), c.csv);
        std::vector<std::string> args{"import", "--csv"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("in.csv");
        ToolResult r = runTool(work.path().string(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "imported 2 contacts\n");
        r = runTool(work.path().string(), {"list"});
        EXPECT_EQ(r.out, "0\tБоб\t1\t2\tдом\n1\ta;b\t3\t4\t\n");
    }

    // Without the note column every note is empty, and every line has three fields.
    writeBytes(dir.file("in.csv"), "Ник;UIN;Пароль\r\nБоб;1;2\r\namy;3;4;x\r\n");
    ToolResult r = run({"import", "--csv", "in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brenvik-db: line 3: 4 fields, expected 3 (nick;uin;password)\n"
                     "brenvik-db: nothing was imported: 1 bad line\n");
    writeBytes(dir.file("in.csv"), "Ник;UIN;Пароль\r\nБоб;1;2\r\n");
    EXPECT_EQ(run({"import", "--csv", "in.csv"}).out, "imported 1 contact\n");
    EXPECT_EQ(run({"list"}).out, "0\tБоб\t1\t2\t\n");
}

// A file that is not UTF-8 is most likely in code page 1251: the message says
// how to read it, once, on the first line that shows it.
TEST_F(CliCsv, AFileThatIsNotUtf8IsRefusedWithTheOptionThatReadsIt) {
    writeBytes(dir.file("in.csv"), "nick;uin;password;note\r\nbob;1;2;\r\n" + cp("Боб;1;2;\r\nАня;3;4;\r\n"));
    ToolResult r = run({"import", "--csv", "in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brenvik-db: line 3: not UTF-8 text; a file saved in code page 1251 (Windows Cyrillic) is "
                     "imported with --encoding cp1251\n"
                     "brenvik-db: nothing was imported: 1 bad line\n");
    EXPECT_FALSE(std::filesystem::exists(data()));

    // A byte order mark says UTF-8: code page 1251 would make it part of the header.
    writeBytes(dir.file("in.csv"), "\xEF\xBB\xBFnick,uin,password,note\r\nbob,1,2,\r\n");
    r = run({"import", "--csv", "--encoding", "cp1251", "in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line 1: the file starts with the byte order mark of UTF-8"), std::string::npos) << r.err;
}

TEST_F(CliCsv, ExportWritesSemicolonsAndCodePage1251) {
    makeDatabase(data(), awkward());
    const std::string semicolons = "nick;uin;password;note\r\n"
                                   "plain;1;2;note\r\n"
                                   "a,b;3;4;\r\n"
                                   "\"say \"\"hi\"\"\";5;6;x\r\n"
                                   "\"two\nlines\";7;8;\"cr\r\nlf\"\r\n"
                                   "Ёжик;4294967295;2147483648;Заметка, да\r\n"
                                   ";0;0;\r\n"
                                   " lead;9;9;trail \r\n";
    ToolResult r = run({"export", "--csv", "--separator", ";", "--encoding", "cp1251", "out.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir.file("out.csv")), cp(semicolons));
    r = run({"export", "--csv", "--separator=;", "--encoding=utf-8"});
    EXPECT_EQ(r.out, semicolons);
    r = run({"export", "--csv", "--encoding", "cp1251", "-"});
    EXPECT_EQ(r.out, cp(AwkwardCsv));

    // Each form comes back as the same files.
    const std::vector<std::string> forms[] = {
        {"--separator", ";"}, {"--encoding", "cp1251"}, {"--separator", ";", "--encoding", "cp1251"}};
    for (const std::vector<std::string> &form : forms) {
        SCOPED_TRACE(testing::PrintToString(form));
        std::vector<std::string> args{"export", "--csv"};
        args.insert(args.end(), form.begin(), form.end());
        args.push_back("round.csv");
        ASSERT_EQ(run(args).status, 0);
        std::filesystem::remove(dir.file("copy.db"));
        std::filesystem::remove(dir.file("copy.idb"));
        std::vector<std::string> back{"--db", "copy.db", "import", "--csv"};
        if (form.back() == "cp1251")
            back.insert(back.end(), {"--encoding", "cp1251"});
        back.push_back("round.csv");
        r = run(back);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(databaseBytes(dir.file("copy.db")), databaseBytes(data()));
    }
}

// What a spreadsheet would run or convert gets an apostrophe in front; import
// takes off only that one, so every text comes back as it was.
TEST_F(CliCsv, ExportKeepsTextsFromBecomingFormulasOrNumbers) {
    struct Case {
        std::string text, field;
    };
    const Case cases[] = {
        {"=1+1", "'=1+1"},   {"+7 912", "'+7 912"}, {"-=Bob=-", "'-=Bob=-"},
        {"@home", "'@home"}, {"\tx", "'\tx"},       {"\rx", "\"'\rx\""},
        {"007", "'007"},     {"1/2", "'1/2"},       {"12:30", "'12:30"},
        {"1,5", "\"'1,5\""}, {"1e5", "'1e5"},       {"(5)", "'(5)"},
        {"50%", "'50%"},     {"TRUE", "'TRUE"},     {"ложь", "'ложь"},
        {"'Bob", "'Bob"},    {"''", "''"},          {"'=x", "''=x"},
        {"''007", "'''007"}, {"Bob=", "Bob="},      {"2pac", "2pac"},
        {"e", "e"},          {" =x", " =x"},        {"", ""},
    };
    std::vector<Contact> contacts;
    std::string expected = "nick,uin,password,note\r\n";
    for (const Case &c : cases) {
        contacts.push_back({cp(c.text), 1, 2, cp(c.text)});
        expected += c.field + ",1,2," + c.field + "\r\n";
    }
    makeDatabase(data(), contacts);
    const ToolResult r = run({"export", "--csv", "out.csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readBytes(dir.file("out.csv")), expected);
    ASSERT_EQ(run({"--db", "copy.db", "import", "--csv", "out.csv"}).status, 0);
    EXPECT_EQ(databaseBytes(dir.file("copy.db")), databaseBytes(data()));

    // A file written by hand keeps its apostrophes where export puts none.
    writeBytes(dir.file("hand.csv"), "nick,uin,password,note\r\n'Bob,1,2,'x\r\n'-=Bob=-,3,4,''1\r\n");
    ASSERT_EQ(run({"--db", "hand.db", "import", "--csv", "hand.csv"}).status, 0);
    EXPECT_EQ(run({"--db", "hand.db", "list"}).out, "0\t'Bob\t1\t2\t'x\n1\t-=Bob=-\t3\t4\t'1\n");
}

TEST_F(CliCsv, ACsvFileThatCannotBeReadOrWrittenIsAFailure) {
    ToolResult r = run({"import", "--csv", "missing.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brenvik-db: cannot read missing.csv: No such file or directory\n");

    makeDatabase(data(), awkward());
    ToolOptions limited;
    limited.fileLimit = 100;
    r = run({"export", "--csv", "out.csv"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brenvik-db: cannot write out.csv: File too large\n");

    // Exporting over the database's own files would destroy them.
    const auto before = databaseBytes(data());
    for (const char *target : {"data.db", "./data.idb"}) {
        r = run({"export", "--csv", target});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("brenvik-db: ") + target + " is a file of the database itself\n");
    }
    EXPECT_EQ(databaseBytes(data()), before);
}

// The export holds every password: whatever file it goes into is left
// readable by its owner only, and it goes into nothing but a regular file.
TEST_F(CliCsv, AnExportIsAlwaysOwnerOnlyAndARegularFile) {
    using std::filesystem::perms;
    makeDatabase(data(), awkward());
    writeBytes(dir.file("old.csv"), std::string(5000, 'x'));
    std::filesystem::permissions(dir.file("old.csv"), perms::owner_all | perms::group_read | perms::others_read);
    ToolResult r = run({"export", "--csv", "old.csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readBytes(dir.file("old.csv")), AwkwardCsv);
    EXPECT_EQ(std::filesystem::status(dir.file("old.csv")).permissions() & perms::all,
              perms::owner_read | perms::owner_write);

    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
    for (const std::string target : {"/dev/null", "fifo", "folder"}) {
        SCOPED_TRACE(target);
        r = run({"export", "--csv", target});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        if (target == "folder")
            EXPECT_EQ(r.err, "brenvik-db: cannot write folder: Is a directory\n");
        else
            EXPECT_EQ(r.err, "brenvik-db: " + target +
                                 " is not a regular file; an export is written to a regular "
                                 "file only\n");
    }
    EXPECT_EQ(std::filesystem::status("/dev/null").permissions() & perms::others_write, perms::others_write);
}

// A full disk part way through an import: nothing of it stays.
TEST_F(CliCsv, AnImportStoppedByAFullDiskWritesNothing) {
    makeDatabase(data(), {{"m", 9, 9, ""}});
    const auto before = databaseBytes(data());
    writeBytes(dir.file("in.csv"), "nick,uin,password,note\r\na,1,1,\r\nb,2,2,\r\nc,3,3,\r\n");
    // Room for two more records of 68 bytes, not for three.
    ToolOptions limited;
    limited.fileLimit = 68 * 3 + 10;
    const ToolResult r = run({"import", "--csv", "in.csv"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brenvik-db: nothing was imported: the database is as it was\nbrenvik-db: Disk full.\n");
    EXPECT_EQ(databaseBytes(data()), before);
    EXPECT_FALSE(std::filesystem::exists(data() + ".import"));
}

// The journal is the import's first write. Under a file-size limit it goes in
// part and then fails: the message gives the system's reason, and nothing of
// the import, its journal included, is left.
TEST_F(CliCsv, AnImportWhoseJournalDoesNotFitWritesNothing) {
    // A short name, so that the message fits under the limit (standard error
    // is a file too) where the journal, over 50 bytes, does not.
    const std::string db = dir.file("d");
    makeDatabase(db, {});
    const auto before = databaseBytes(db);
    writeBytes(dir.file("in.csv"), "nick,uin,password,note\r\na,1,1,\r\n");
    ToolOptions limited;
    limited.fileLimit = 50;
    const ToolResult r = run({"--db", "d", "import", "--csv", "in.csv"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brenvik-db: cannot write d.import: File too large\n");
    EXPECT_EQ(databaseBytes(db), before);
    EXPECT_FALSE(std::filesystem::exists(db + ".import"));
}

// Ctrl+C or SIGTERM while an import writes: the database is put back as it
// was, and the exit status tells the signal.
TEST_F(CliCsv, AnImportStoppedByASignalWritesNothing) {
    std::string csv = "nick,uin,password,note\n";
    for (int i = 0; i < 400000; ++i)
        csv.append("n").append(std::to_string(i % 1000)).append(",").append(std::to_string(i)).append(",1,\n");
    writeBytes(dir.file("in.csv"), csv);
    const std::string journal = data() + ".import";
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        makeDatabase(data(), {{"m", 9, 9, ""}});
        const auto before = databaseBytes(data());
        // The journal is written just before the first contact: the signal
        // is sent then, while the import writes.
        int status = -1;
        for (int attempt = 0; attempt < 5 && status != 128 + signal; ++attempt) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::chdir(dir.path().c_str());
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::execl(BRENVIK_DB_PATH, BRENVIK_DB_PATH, "--db", data().c_str(), "import", "--csv", "in.csv", nullptr);
                ::_exit(127);
            }
            while (!std::filesystem::exists(journal) && ::waitpid(pid, &status, WNOHANG) == 0)
                ::usleep(100);
            ::kill(pid, signal);
            ::waitpid(pid, &status, 0);
            status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (status == 0)
                makeDatabase(data(), {{"m", 9, 9, ""}}); // finished before the signal: again
        }
        EXPECT_EQ(status, 128 + signal);
        EXPECT_EQ(databaseBytes(data()), before);
        EXPECT_FALSE(std::filesystem::exists(journal));
    }
}

// A backup copied back over the data file while an import writes (cp takes
// no lock): the import stops at its next block with the error, leaves the
// copy as it is, and keeps its journal. It promises a rerun nothing: the
// journal's proof then tells whether the copy still holds the records the
// import found.
TEST_F(CliCsv, AnImportStopsWhereABackupWasCopiedBackUnderIt) {
    // Three blocks of records.
    std::string csv = "nick,uin,password,note\n";
    for (int i = 0; i < 70000; ++i)
        csv += "n" + std::to_string(i % 1000) + "," + std::to_string(i) + ",1,\n";
    writeBytes(dir.file("in.csv"), csv);
    makeDatabase(dir.file("other.db"), {{"kept", 1, 1, ""}, {"also", 2, 2, ""}});
    makeDatabase(dir.file("before.db"), {{"m", 9, 9, ""}});
    const struct Case {
        const char *backup;
        bool rerunGoesAhead;
    } cases[] = {
        // Other records than those before the import: a rerun refuses
        // rather than add the rest after them.
        {"other.db", false},
        // The records before the import, and none of it: a rerun adds every
        // contact, once.
        {"before.db", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.backup);
        const std::string backup = readBytes(dir.file(c.backup));
        std::filesystem::remove(data() + ".import");
        makeDatabase(data(), {{"m", 9, 9, ""}});

        ToolOptions stopped;
        stopped.stopBeforeWrite = 2; // after the first block
        RunningTool import(dir.path().string(), {"import", "--csv", "in.csv"}, stopped);
        ASSERT_TRUE(import.waitUntilStopped());
        // Past the tick of the import's own last write.
        ::usleep(20000);
        writeBytes(data(), backup);
        import.resume();
        const ToolResult r = import.finish();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "brenvik-db: another program changed data.db during the import: nothing more was written, and "
                         "the journal data.db.import is kept; check the database, and once it is as wanted, remove the "
                         "journal or import with --restart\n"
                         "brenvik-db: I/O error 2009: another program changed the file while it was open; open the "
                         "database again.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readBytes(data()), backup);
        EXPECT_TRUE(std::filesystem::exists(data() + ".import"));

        const ToolResult rerun = run({"import", "--csv", "in.csv"});
        if (c.rerunGoesAhead) {
            EXPECT_EQ(rerun.status, 0) << rerun.err;
            EXPECT_EQ(rerun.out, "imported 70000 contacts\n");
            EXPECT_EQ(std::filesystem::file_size(data()), 70001u * 68u);
            EXPECT_FALSE(std::filesystem::exists(data() + ".import"));
        } else {
            EXPECT_EQ(rerun.status, 1);
            EXPECT_NE(rerun.err.find("data.db.import notes an import cut off before its end, and the database has "
                                     "changed since; nothing was imported"),
                      std::string::npos)
                << rerun.err;
            EXPECT_EQ(readBytes(data()), backup);
        }
    }
}

// The index copied over while an import writes its entries: the data file is
// still the import's, so it is taken back, and the copy is left alone. The
// contacts are as they were; the copy, an index of other records, is built
// anew at the next opening.
TEST_F(CliCsv, AnImportStopsWhereAnIndexWasCopiedUnderIt) {
    writeBytes(dir.file("in.csv"), "nick,uin,password,note\nb,2,2,\na,1,1,\nc,3,3,\n");
    makeDatabase(dir.file("backup.db"), {{"kept", 1, 1, ""}, {"also", 2, 2, ""}});
    const std::string backupIndex = readBytes(indexFileName(dir.file("backup.db")));
    makeDatabase(data(), {{"m", 9, 9, ""}});
    const std::string records = readBytes(data());

    ToolOptions stopped;
    stopped.blocks = 1;
    stopped.stopBeforeWrite = 5; // the three records written, and the first entry
    RunningTool import(dir.path().string(), {"import", "--csv", "in.csv"}, stopped);
    ASSERT_TRUE(import.waitUntilStopped());
    ::usleep(20000);
    writeBytes(indexFileName(data()), backupIndex);
    import.resume();
    const ToolResult r = import.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "brenvik-db: nothing was imported: the contacts are as they were, but another program changed the "
              "index data.idb during the import; the next opening checks it against them and builds it anew where it "
              "does not match\n"
              "brenvik-db: I/O error 2009: another program changed the file while it was open; open the "
              "database again.\n");
    EXPECT_EQ(readBytes(data()), records);
    EXPECT_EQ(readBytes(indexFileName(data())), backupIndex);
    EXPECT_FALSE(std::filesystem::exists(data() + ".import"));

    const ToolResult list = run({"list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "0\tm\t9\t9\t\n");
    EXPECT_EQ(list.err, "brenvik-db: the index data.idb does not match data.db; it has been built anew in memory only "
                        "(rebuild-index writes it)\n");
}

// The journal that lets a rerun finish a crashed import lives only while an
// import writes: the same file imported twice, each time to its end, adds
// its contacts twice.
TEST_F(CliCsv, AFinishedImportRunAgainAddsItsContactsAgain) {
    makeDatabase(data(), {});
    writeBytes(dir.file("in.csv"), "nick,uin,password,note\nb,2,2,\na,1,1,\n");
    for (int round = 0; round < 2; ++round) {
        const ToolResult r = run({"import", "--csv", "in.csv"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "imported 2 contacts\n");
        EXPECT_FALSE(std::filesystem::exists(data() + ".import"));
    }
    EXPECT_EQ(run({"list", "--index"}).out, "0\ta\t1\n1\ta\t3\n2\tb\t0\n3\tb\t2\n");
}

} // namespace
