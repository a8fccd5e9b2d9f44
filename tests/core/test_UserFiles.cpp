/*
 * Checks the folder helpers against the real file system and environment. makePrivateFolder is
 * judged by its result and by the mode bits stat reports afterwards, systemDataFolders by the list
 * it derives from XDG_DATA_DIRS.
 */
#include "ScopedEnv.h"
#include "TempDir.h"
#include "core/settings/UserFiles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace brenvik;
using brenvik::test::ScopedEnv;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

// Gives 0 when stat fails, which matches no expected mode, so a missing folder fails the
// comparison.
unsigned permissions(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

} // namespace

TEST(UserFiles, APrivateFolderIsTheOwnersAlone) {
    // Access for group and others is taken away and nothing is added for the owner: 0755 becomes
    // 0700, while 0500 stays 0500.
    const struct {
        const char *name;
        unsigned before; // 0: not there
        bool made;
        unsigned after;
    } cases[] = {
        {"made, with the folders above it", 0, true, 0700},
        {"one made with the umask's permissions is closed", 0755, true, 0700},
        {"one already closed stays so", 0700, true, 0700},
        {"one closed further keeps that", 0500, true, 0500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("share/brenvik");
        if (c.before) {
            ASSERT_EQ(::mkdir(dir.file("share").c_str(), 0755), 0);
            ASSERT_EQ(::mkdir(folder.c_str(), c.before), 0);
            // mkdir's mode is cut by the umask, so chmod sets the exact starting bits; under umask
            // 077 the 0755 case would otherwise start at 0700.
            ASSERT_EQ(::chmod(folder.c_str(), c.before), 0);
        }
        EXPECT_EQ(makePrivateFolder(folder), c.made);
        EXPECT_EQ(permissions(folder), c.after);
    }
    // A file where the folder should be is a failure.
    TempDir dir;
    writeBytes(dir.file("brenvik"), "");
    EXPECT_FALSE(makePrivateFolder(dir.file("brenvik")));
    EXPECT_FALSE(makePrivateFolder(dir.file("brenvik/below")));
}

TEST(UserFiles, TheSystemDataFoldersAreTheAbsoluteOnesOfXdgDataDirs) {
    // Empty and relative entries are dropped, and the two defaults apply when none is left.
    // "share::/opt/share:" splits into share, an empty entry, /opt/share and another empty entry,
    // leaving /opt/share.
    const struct {
        std::optional<std::string> variable;
        std::vector<std::string> folders;
    } cases[] = {
        {std::nullopt, {"/usr/local/share", "/usr/share"}},      {"", {"/usr/local/share", "/usr/share"}},
        {"/opt/share:/usr/share", {"/opt/share", "/usr/share"}}, {"share::/opt/share:", {"/opt/share"}},
        {"share:relative", {"/usr/local/share", "/usr/share"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variable.value_or("(unset)"));
        const ScopedEnv dirs("XDG_DATA_DIRS", c.variable);
        EXPECT_EQ(systemDataFolders(), c.folders);
    }
}
