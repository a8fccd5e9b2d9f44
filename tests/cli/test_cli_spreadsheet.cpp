// A real spreadsheet between export and import: LibreOffice Calc without a
// display opens our export, saves it as a spreadsheet and then as its own
// CSV, in each separator and encoding, and import gives back the same files.
// Skipped where LibreOffice is not installed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CliRun.h"
#include "TempDir.h"

using namespace brenvik;
using namespace brenvik::test;

namespace {

std::string findSoffice() {
    const char *path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/soffice";
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Runs soffice headless with a profile of its own in `work`, so that runs in
// parallel and the user's own profile stay apart. True when it exited 0.
bool soffice(const std::string &program, const TempDir &work, std::vector<std::string> args) {
    args.insert(args.begin(), {program, "-env:UserInstallation=file://" + work.file("profile"), "--headless",
                               "--norestore", "--nolockcheck"});
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet < 0 || ::dup2(quiet, 1) < 0 || ::dup2(quiet, 2) < 0 || ::chdir(work.path().c_str()) != 0)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Texts a spreadsheet would run or convert, and texts that need quoting.
std::vector<Contact> contacts() {
    return {{"=1+1", 1, 2, "=HYPERLINK(\"x\")"},
            {"-=Bob=-", 3, 4, "+7 912 000"},
            {"@home", 5, 6, "007"},
            {"'Bob", 7, 8, "'=x"},
            {cp("Ёжик; и \"друг\""), 4294967295u, 2147483648u, cp("Заметка, да")},
            {"1/2", 0, 0, "12:30"},
            {"TRUE", 9, 9, "1e5"},
            {"50%", 10, 10, "-5"},
            {"two\nlines", 11, 11, ""},
            {"", 12, 12, "(5)"},
            {"zzzzzzzzzzzzzzzzzzzzzzzzz", 13, 13, cp("жжжжжжжжжжжжжжжжжжжжжжжжж")}};
}

struct Form {
    const char *name;
    char separator;
    bool cp1251;
};

void PrintTo(const Form &form, std::ostream *out) {
    *out << form.name;
}

class CliSpreadsheet : public ::testing::TestWithParam<Form> {};

TEST_P(CliSpreadsheet, ExportThroughLibreOfficeAndBackGivesTheSameContacts) {
    const std::string program = findSoffice();
    if (program.empty())
        GTEST_SKIP() << "soffice (Debian's libreoffice-calc-nogui) is not installed";
    const Form form = GetParam();
    TempDir work;
    makeDatabase(work.file("data.db"), contacts());

    std::vector<std::string> exportArgs{"export", "--csv", "--separator", std::string(1, form.separator)};
    std::vector<std::string> importArgs{"--db", "back.db", "import", "--csv"};
    if (form.cp1251) {
        exportArgs.insert(exportArgs.end(), {"--encoding", "cp1251"});
        importArgs.insert(importArgs.end(), {"--encoding", "cp1251"});
    }
    exportArgs.push_back("ours.csv");
    importArgs.push_back("calc/ours.csv");
    ASSERT_EQ(runTool(work.path().string(), exportArgs).status, 0);

    // The CSV filter's options: separator, quote, character set (76 UTF-8,
    // 34 Windows-1251), first line.
    const std::string options =
        std::to_string(static_cast<int>(form.separator)) + ",34," + (form.cp1251 ? "34" : "76") + ",1";
    ASSERT_TRUE(soffice(program, work, {"--infilter=CSV:" + options, "--convert-to", "fods", "ours.csv"}));
    const std::string sheet = readBytes(work.file("ours.fods"));
    // Nothing became a formula. That nothing became a number either shows
    // in what comes back: LibreOffice writes a cell as it shows it.
    EXPECT_EQ(sheet.find("table:formula"), std::string::npos);
    EXPECT_NE(sheet.find("<text:p>&apos;007</text:p>"), std::string::npos);

    ASSERT_TRUE(
        soffice(program, work,
                {"--convert-to", "csv:Text - txt - csv (StarCalc):" + options, "--outdir", "calc", "ours.fods"}));
    const ToolResult r = runTool(work.path().string(), importArgs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "imported " + std::to_string(contacts().size()) + " contacts\n");
    EXPECT_EQ(runTool(work.path().string(), {"--db", "back.db", "list"}).out,
              runTool(work.path().string(), {"list"}).out);
    EXPECT_TRUE(databaseBytes(work.file("back.db")) == databaseBytes(work.file("data.db")));
}

INSTANTIATE_TEST_SUITE_P(Forms, CliSpreadsheet,
                         ::testing::Values(Form{"CommaUtf8", ',', false}, Form{"SemicolonUtf8", ';', false},
                                           Form{"CommaCp1251", ',', true}, Form{"SemicolonCp1251", ';', true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
