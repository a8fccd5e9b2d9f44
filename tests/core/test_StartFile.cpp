/*
 * Checks how a start picks its database and what opening it may create. startDatabase turns an
 * optional argument into a StartDatabase, and openStartDatabase then opens that through a
 * ContactDatabase. defaultDatabase settles separately where the default database lives. An index
 * file is never opened as data: it leads to its data file, or is reported in orphanIndex while the
 * default opens instead. The tables run each case in a new TempDir, so files made for one case
 * cannot decide another.
 */
#include "TempDir.h"
#include "core/base/IoError.h"
#include "core/db/ContactDatabase.h"
#include "core/db/RowList.h"
#include "core/db/StartFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace brenvik;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

TEST(StartFile, WithoutAnArgumentTheDefaultDatabaseOpens) {
    // The cast gives both list elements the type const char *; a bare nullptr beside "" would
    // leave the loop's list without a single element type.
    for (const char *argument : {static_cast<const char *>(nullptr), ""}) {
        const StartDatabase start = startDatabase(argument);
        EXPECT_EQ(start.name, "data.db");
        EXPECT_EQ(start.orphanIndex, std::nullopt);
        EXPECT_FALSE(start.named);
    }
}

TEST(StartFile, AnIndexStandsForItsDataFile) {
    const struct {
        const char *name;
        std::vector<std::string> files;   // made in the folder
        std::vector<std::string> folders; // made in the folder
        std::string argument;
        std::optional<std::string> opened; // nullopt: the index has no data file
    } cases[] = {
        {"a data file as it is", {}, {}, "x.lif", "x.lif"},
        {"a data file that is not there yet", {}, {}, "new.db", "new.db"},
        {"any other name", {"notes.txt"}, {}, "notes.txt", "notes.txt"},
        {".lif first", {"x.lif", "x.db", "x", "x.idb"}, {}, "x.idb", "x.lif"},
        {"then .db", {"x.db", "x", "x.idb"}, {}, "x.idb", "x.db"},
        {"then no extension", {"x", "x.idb"}, {}, "x.idb", "x"},
        {"the index alone", {"x.idb"}, {}, "x.idb", std::nullopt},
        {"the index need not exist", {"x.lif"}, {}, "x.idb", "x.lif"},
        {"a folder is no data file", {"x.db"}, {"x.lif"}, "x.idb", "x.db"},
        // "a.b" has the index "a.idb", not "a.b.idb".
        {"a name with two dots", {"a.b", "a.b.idb"}, {}, "a.b.idb", std::nullopt},
        {"a dot in a folder's name", {"v2.d/x"}, {"v2.d"}, "v2.d/x.idb", "v2.d/x"},
        {"the extension is matched exactly", {"x.lif"}, {}, "x.IDB", "x.IDB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Folders come first because a file such as v2.d/x can only be written once v2.d exists.
        for (const std::string &folder : c.folders)
            std::filesystem::create_directories(dir.path() / folder);
        // Empty contents are enough: the choice rests on names and on what exists, not on what a
        // file holds.
        for (const std::string &file : c.files)
            writeBytes(dir.file(file), "");
        // The full path is kept because an orphan index must be reported exactly as it was passed
        // in.
        const std::string argument = dir.file(c.argument);
        const StartDatabase start = startDatabase(argument.c_str());
        if (c.opened) {
            EXPECT_EQ(start.name, dir.file(*c.opened));
            EXPECT_EQ(start.orphanIndex, std::nullopt);
            EXPECT_TRUE(start.named);
            // dataFileOfIndex answers for index names only. For x.lif or x.IDB it gives nullopt,
            // although startDatabase opens those names as they are.
            EXPECT_EQ(dataFileOfIndex(argument),
                      c.argument.ends_with(".idb") ? start.name : std::optional<std::string>{});
        } else {
            // Without a data file the start falls back to the bare default name, and named is
            // false because the argument was not what gets opened.
            EXPECT_EQ(start.name, "data.db");
            EXPECT_EQ(start.orphanIndex, argument);
            EXPECT_FALSE(start.named);
            EXPECT_EQ(dataFileOfIndex(argument), std::nullopt);
        }
    }
}

// A mistyped name must not leave a new empty database behind, so a missing file is an error when
// named is true and is created when it is false.
TEST(StartFile, OnlyTheDefaultDatabaseIsCreatedWhenMissing) {
    const struct {
        const char *name;
        StartDatabase start; // names relative to the folder
        bool opens;
    } cases[] = {
        {"the default database", {"data.db", std::nullopt, false}, true},
        {"a named file", {"friends.lif", std::nullopt, true}, false},
        {"a named file in a folder that is not there", {"gone/friends.lif", std::nullopt, true}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The lists are declared before the database built on them, so they are destroyed after
        // it.
        VectorRows<TContactEntry> contacts;
        VectorRows<TIndexEntry> index;
        ContactDatabase database(contacts, index);
        StartDatabase start = c.start;
        start.name = dir.file(start.name);
        if (c.opens) {
            openStartDatabase(database, start);
            EXPECT_TRUE(isExistingFile(start.name));
            // Creating the default makes the pair: a data file without its index would be
            // incomplete.
            EXPECT_TRUE(isExistingFile(indexFileName(start.name)));
        } else {
            try {
                openStartDatabase(database, start);
                // This records a failure without throwing, so the check for an empty folder below
                // still runs.
                ADD_FAILURE() << "opened";
            } catch (const IoError &error) {
                EXPECT_EQ(error.code(), io::FileNotFound);
            }
            // Neither a data file, an index nor the folder "gone" may remain after the refusal.
            EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        }
    }
}

TEST(StartFile, AnInstalledCopyKeepsItsDefaultDatabaseInTheUsersDataFolder) {
    const struct {
        const char *name;
        bool installed;
        std::vector<std::string> files; // made under the test's folder: cwd/, home/
        const char *opened;             // relative to the test's folder; "data.db" is the current folder's
        bool folderToMake;              // share/brenvik, owner-only
    } cases[] = {
        {"a build copy: the current folder", false, {}, "data.db", false},
        {"a build copy, even beside a database in the home folder",
         false,
         {"home/data.db", "home/data.idb"},
         "data.db",
         false},
        {"installed, in a folder with a database", true, {"cwd/data.db", "cwd/data.idb"}, "data.db", false},
        {"installed, where a data file stands without its index", true, {"cwd/data.db"}, "share/brenvik/data.db", true},
        {"installed, an earlier database in the home folder",
         true,
         {"home/data.db", "home/data.idb"},
         "home/data.db",
         false},
        {"installed, a data file alone in the home folder", true, {"home/data.db"}, "share/brenvik/data.db", true},
        {"installed, the current folder before the home folder",
         true,
         {"cwd/data.db", "cwd/data.idb", "home/data.db", "home/data.idb"},
         "data.db",
         false},
        {"installed, nothing anywhere", true, {}, "share/brenvik/data.db", true},
    };
    // The current folder belongs to the whole process, so it is saved here and put back straight
    // after the call, before a check can fail and before TempDir goes away.
    const std::filesystem::path previous = std::filesystem::current_path();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const char *folder : {"cwd", "home", "share"})
            std::filesystem::create_directories(dir.path() / folder);
        for (const std::string &file : c.files)
            writeBytes(dir.file(file), "");
        std::filesystem::current_path(dir.path() / "cwd");
        const DefaultDatabase place = defaultDatabase(c.installed, dir.file("home"), dir.file("share"));
        std::filesystem::current_path(previous);
        // A database in the current folder is named by the bare relative "data.db"; the other
        // places give a full path.
        EXPECT_EQ(place.name, std::string(c.opened) == "data.db" ? "data.db" : dir.file(c.opened));
        // The folder is set only for the share/brenvik result; a place where a database was found
        // has nothing to make.
        EXPECT_EQ(place.folder, c.folderToMake ? std::optional<std::string>(dir.file("share/brenvik")) : std::nullopt);
    }
}
