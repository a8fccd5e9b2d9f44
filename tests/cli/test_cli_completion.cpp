// The bash completion of brenvik-db, run by bash with the bash-completion
// package's helpers over a folder of files.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "TempDir.h"

using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

constexpr const char *Helpers = "/usr/share/bash-completion/bash_completion";

// What completing the last of `words` offers, one per line, sorted.
std::string completions(const TempDir &dir, const std::string &words) {
    const std::string script = dir.file("complete.sh");
    writeBytes(script, std::string("source ") + Helpers + "\nsource " BRENVIK_DIST_DIR "/brenvik-db.bash-completion\n" +
                           "COMP_WORDS=(" + words + ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" +
                           "COMP_LINE=\"${COMP_WORDS[*]}\"\nCOMP_POINT=${#COMP_LINE}\n_brenvik_db\n" +
                           "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n");
    const std::string command = "cd '" + dir.file("files") + "' && bash '" + script + "'";
    FILE *out = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[256];
    while (out && std::fgets(buffer, sizeof buffer, out))
        text += buffer;
    if (out)
        ::pclose(out);
    return text;
}

// --db names the data file and refuses an index file: only data files, of
// any extension, and folders are offered.
TEST(CliCompletion, TheDatabaseOptionOffersDataFilesAndFoldersNotIndexFiles) {
    if (!std::filesystem::exists(Helpers))
        GTEST_SKIP() << "bash-completion is not installed";
    TempDir dir;
    std::filesystem::create_directories(dir.file("files/sub"));
    for (const char *name : {"data.db", "data.idb", "friends.lif", "friends.idb", "notes.txt"})
        writeBytes(dir.file("files/") + name, "");
    EXPECT_EQ(completions(dir, "brenvik-db --db ''"), "data.db\nfriends.lif\nnotes.txt\nsub\n");
    EXPECT_EQ(completions(dir, "brenvik-db --db fr"), "friends.lif\n");
    EXPECT_EQ(completions(dir, "brenvik-db --db data.db import --"), "--csv\n--encoding\n--restart\n");
}

} // namespace
