#include "ChildRun.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "core/base/Process.h"
#include "core/desktop/ClassRegistry.h"
#include "core/desktop/FileAssociation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace brenvik;
using brenvik::test::inChild;
using brenvik::test::oddFiles;
using brenvik::test::readBytes;
using brenvik::test::ScopedEnv;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;
using brenvik::test::writeScript;

namespace {

// The space in the path makes the desktop entry quote it. The expected texts below spell the path
// out, so they change together with it.
const std::string Executable = "/opt/My Tools/brenvik";

// The store after each step of a first start with `Executable`.
const std::string AfterStep1 = "REGEDIT4\n\n"
                               "[HKEY_CLASSES_ROOT\\.lif]\n"
                               "@=\"Brenvik Contact File\"\n\n";
// Each snapshot begins with the whole of the one before. The failing-step test uses their sizes as
// file size limits, so a snapshot must match the store to the byte.
const std::string AfterStep2 = AfterStep1 + "[HKEY_CLASSES_ROOT\\Brenvik]\n\n"
                                            "[HKEY_CLASSES_ROOT\\Brenvik\\DefaultIcon]\n"
                                            "@=\"/opt/My Tools/brenvik, 0\"\n\n";
const std::string AfterStep3 = AfterStep2 + "[HKEY_CLASSES_ROOT\\Brenvik\\shell]\n\n"
                                            "[HKEY_CLASSES_ROOT\\Brenvik\\shell\\open]\n\n"
                                            "[HKEY_CLASSES_ROOT\\Brenvik\\shell\\open\\command]\n"
                                            "@=\"/opt/My Tools/brenvik \\\"%1\\\"\"\n\n";
// The .idb entry comes last because keys stand in the order they were first written, not in name
// order.
const std::string AfterStart = AfterStep3 + "[HKEY_CLASSES_ROOT\\.idb]\n"
                                            "@=\"Brenvik Data Base\"\n\n";

const std::string MimePackage = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                                "  <mime-type type=\"application/x-brenvik-contacts\">\n"
                                "    <comment>Brenvik Contact File</comment>\n"
                                "    <comment xml:lang=\"ru\">Файл контактов Brenvik</comment>\n"
                                "    <icon name=\"brenvik\"/>\n"
                                "    <glob pattern=\"*.lif\"/>\n"
                                "  </mime-type>\n"
                                "  <mime-type type=\"application/x-brenvik-index\">\n"
                                "    <comment>Brenvik Data Base</comment>\n"
                                "    <comment xml:lang=\"ru\">База данных Brenvik</comment>\n"
                                "    <icon name=\"brenvik\"/>\n"
                                "    <glob pattern=\"*.idb\"/>\n"
                                "  </mime-type>\n"
                                "</mime-info>\n";

// The quotes enclose the path only and leave %f outside, so that it is still replaced by the
// opened file. The X-Brenvik-Build line has to stay last: a test below cuts it off the end to get
// an entry without the mark.
const std::string DesktopEntry = "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Version=1.0\n"
                                 "Name=Brenvik\n"
                                 "Icon=brenvik\n"
                                 "Exec=\"/opt/My Tools/brenvik\" %f\n"
                                 "MimeType=application/x-brenvik-contacts;application/x-brenvik-index;\n"
                                 "Categories=Office;ContactManagement;\n"
                                 "Terminal=false\n"
                                 "X-Brenvik-Build=true\n";

// The program's icon as the program hands it over.
const std::string Icon = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"/>\n";

// Member order matters here: dir comes first because the paths after it are built from it, and the
// PATH override comes after bin, whose value it takes.
class FileTypes : public ::testing::Test {
protected:
    TempDir dir;
    std::string dataHome = dir.file("data");
    std::string store = classesStorePath(dataHome);
    std::string bin = dir.file("bin");
    std::string calls = dir.file("calls");
    // Only the stand-ins below are found, never the real cache updaters.
    ScopedEnv path{"PATH", bin};

    void SetUp() override {
        std::filesystem::create_directories(dataHome);
        std::filesystem::create_directory(bin);
    }

    // A cache updater that notes its name and arguments, makes the cache
    // file the real one makes in the folder it is given (when it ends well),
    // and ends with `status`.
    void fakeTool(const std::string &name, int status) {
        const std::string cache = name == "update-mime-database" ? "mime.cache" : "mimeinfo.cache";
        // The script uses only shell built-ins, as PATH holds nothing but bin. With status 0 it
        // logs the call, creates the cache in its first argument and exits 0; with another status
        // it logs the call and makes no cache. Appending keeps the lines of both updaters in one
        // log.
        writeScript(bin + "/" + name, "echo \"" + name + " $*\" >> '" + calls + "'\n" +
                                          (status == 0 ? ": > \"$1/" + cache + "\"\n" : "") + "exit " +
                                          std::to_string(status) + "\n");
    }
    void fakeTools() {
        fakeTool("update-mime-database", 0);
        fakeTool("update-desktop-database", 0);
    }

    // Registers and waits for the cache updaters it started, which it does
    // not wait for itself.
    void registerAndWait(const std::string &executable = Executable) {
        // Without the wait, a test could read the log before the updaters have written to it.
        for (const StartedProgram &updater : RegisterFileTypes(executable, dataHome, Icon))
            updater.wait();
    }

    // The updaters' calls since the last look, in name order: they run side
    // by side.
    std::string toolCalls() {
        // No log means no updater has run since the last look. Removing the log after reading it
        // makes each look start afresh.
        if (!std::filesystem::exists(calls))
            return "";
        std::stringstream lines(readBytes(calls));
        std::filesystem::remove(calls);
        std::vector<std::string> sorted;
        for (std::string line; std::getline(lines, line);)
            sorted.push_back(line + "\n");
        // The updaters may finish in either order. Sorting puts "update-desktop-database" before
        // "update-mime-database", the order bothCalls() is written in.
        std::sort(sorted.begin(), sorted.end());
        std::string joined;
        for (const std::string &line : sorted)
            joined += line;
        return joined;
    }
    std::string bothCalls() const {
        return "update-desktop-database " + dataHome + "/applications\n" + "update-mime-database " + dataHome +
               "/mime\n";
    }
    // True as soon as one of the three files exists, so a false result means that none of them was
    // written.
    bool associationWritten() const {
        return std::filesystem::exists(mimePackagePath(dataHome)) ||
               std::filesystem::exists(desktopEntryPath(dataHome)) || std::filesystem::exists(iconPath(dataHome));
    }
};

// Tries each folder of PATH in turn and skips empty parts. With PATH unset the list is empty and
// the answer is false.
bool onPath(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Runs `body` under a file-size limit of `limit` bytes.
template <typename Body>
void withFileSizeLimit(rlim_t limit, Body body) {
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the code under test can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards without privileges.
    limited.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit and the signal handler are put back only once body returns, which is why the
    // caller catches the expected RegistryError inside its lambda.
    body();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
}

} // namespace

TEST_F(FileTypes, AStartWritesTheSixEntriesAndTheDesktopAssociation) {
    fakeTools();
    registerAndWait();
    EXPECT_EQ(readBytes(store), AfterStart);
    // The paths are spelled out here instead of taken from mimePackagePath() and its like, so this
    // test also fixes where the files must lie.
    EXPECT_EQ(readBytes(dataHome + "/mime/packages/brenvik.xml"), MimePackage);
    EXPECT_EQ(readBytes(dataHome + "/applications/brenvik.desktop"), DesktopEntry);
    EXPECT_EQ(readBytes(dataHome + "/icons/hicolor/scalable/apps/brenvik.svg"), Icon);
    EXPECT_EQ(toolCalls(), bothCalls());
}

TEST_F(FileTypes, CachesAreRefreshedOnlyWhenWhatTheyReadChanged) {
    fakeTools();
    registerAndWait();
    EXPECT_EQ(toolCalls(), bothCalls());
    // The content alone would not show a rewrite with the same bytes; the write time does.
    const auto entryTime = std::filesystem::last_write_time(desktopEntryPath(dataHome));

    // Nothing changed: nothing rewritten, no updater started.
    EXPECT_TRUE(RegisterFileTypes(Executable, dataHome, Icon).empty());
    EXPECT_EQ(toolCalls(), "");
    EXPECT_EQ(std::filesystem::last_write_time(desktopEntryPath(dataHome)), entryTime);

    // The executable moved: only the desktop entry names it.
    registerAndWait("/new/place/brenvik");
    // The MIME package does not contain the executable's path, so its updater has no reason to
    // run.
    EXPECT_EQ(toolCalls(), "update-desktop-database " + dataHome + "/applications\n");

    // A cache that went missing is made again.
    std::filesystem::remove(dataHome + "/mime/mime.cache");
    // The same path as in the step before leaves the desktop entry unchanged, so the missing cache
    // is the only reason left to start an updater.
    registerAndWait("/new/place/brenvik");
    EXPECT_EQ(toolCalls(), "update-mime-database " + dataHome + "/mime\n");
}

TEST_F(FileTypes, RegistrationDoesNotWaitForTheUpdaters) {
    // An updater that ends only once the test lets it.
    const std::string go = dir.file("go");
    writeScript(bin + "/update-mime-database", "while [ ! -e '" + go + "' ]; do /bin/sleep 0.01; done\n");
    const std::vector<StartedProgram> started = RegisterFileTypes(Executable, dataHome, Icon);
    // The list has a place for each updater, MIME first and desktop second, even when a program
    // could not be started.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_TRUE(started[0].started());
    // No end yet, although RegisterFileTypes has returned: the script is still looping because
    // "go" does not exist.
    EXPECT_FALSE(started[0].end());
    EXPECT_FALSE(started[1].started()); // no update-desktop-database here
    writeBytes(go, "");
    ASSERT_TRUE(started[0].wait());
    EXPECT_EQ(started[0].end()->status, 0);
}

TEST_F(FileTypes, EveryStartOverwritesWhatTheEntriesHeld) {
    std::filesystem::create_directories(dataHome + "/brenvik");
    // The store already holds another program's key and a foreign value for .lif. The first must
    // survive and the second must be replaced.
    writeBytes(store, "REGEDIT4\n\n"
                      "[HKEY_CLASSES_ROOT\\.txt]\n@=\"txtfile\"\n\n"
                      "[HKEY_CLASSES_ROOT\\.lif]\n@=\"Other Program File\"\n\n");
    // An earlier start from another place.
    RegisterFileTypes("/old/place/brenvik", dataHome, Icon);
    RegisterFileTypes(Executable, dataHome, Icon);
    // substr(10) drops the heading "REGEDIT4" and its two line breaks, 8 + 2 characters, since the
    // expected text already begins with them. The .txt key keeps its place in front.
    EXPECT_EQ(readBytes(store), "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\.txt]\n@=\"txtfile\"\n\n" + AfterStart.substr(10));
    EXPECT_EQ(readBytes(desktopEntryPath(dataHome)), DesktopEntry);
}

TEST_F(FileTypes, AStoreThatCannotBeWrittenStopsEverything) {
    fakeTools();
    // A regular file at this path keeps the store's folder from being made, so the very first
    // entry fails.
    writeBytes(dataHome + "/brenvik", "a regular file where the store's folder belongs");
    try {
        RegisterFileTypes(Executable, dataHome, Icon);
        ADD_FAILURE() << "no error";
    } catch (const RegistryError &error) {
        EXPECT_STREQ(error.what(), "Failed to set data for ''");
    }
    // The class entries are written before the association, so a failure there must leave no
    // desktop file and start no updater.
    EXPECT_FALSE(associationWritten());
    EXPECT_EQ(toolCalls(), "");
}

TEST_F(FileTypes, NothingAfterTheFailingStepIsWritten) {
    // The limit lets the store grow to its size after step N; the next step
    // that makes it larger fails, and the store stays as it was after step N.
    for (const std::string *expected : {&AfterStep1, &AfterStep2, &AfterStep3}) {
        // A new folder for each round makes the store grow from nothing, so the limit is reached
        // at the intended step.
        TempDir d;
        const std::string home = d.file("data");
        bool failed = false;
        // A file of exactly the limit's size can still be written. In the first round the limit is
        // 61 bytes: the store with the .lif entry just fits, and adding the Brenvik key goes past
        // it.
        withFileSizeLimit(expected->size(), [&] {
            try {
                RegisterFileTypes(Executable, home, Icon);
            } catch (const RegistryError &) {
                failed = true;
            }
        });
        EXPECT_TRUE(failed);
        EXPECT_EQ(readBytes(classesStorePath(home)), *expected);
        EXPECT_FALSE(std::filesystem::exists(mimePackagePath(home)));
        // The store must be the only file in its folder. A partly written file left beside it
        // would make the count 2.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path() / "data" / "brenvik"),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST_F(FileTypes, MissingOrFailingCacheUpdatersAreNoError) {
    // With bin still empty neither updater can be started, yet the files must be written.
    RegisterFileTypes(Executable, dataHome, Icon);
    EXPECT_EQ(readBytes(desktopEntryPath(dataHome)), DesktopEntry);

    fakeTool("update-mime-database", 1);
    fakeTool("update-desktop-database", 2);
    EXPECT_NO_THROW(registerAndWait());
    EXPECT_EQ(toolCalls(), bothCalls());
    // They made no cache, so the next start tries again.
    EXPECT_NO_THROW(registerAndWait());
    EXPECT_EQ(toolCalls(), bothCalls());
}

TEST_F(FileTypes, AnAssociationThatCannotBeWrittenIsReported) {
    // A file where the applications folder belongs makes only the desktop entry fail. The store
    // and the MIME package are written before it, so both must be complete afterwards.
    writeBytes(dataHome + "/applications", "not a folder");
    try {
        RegisterFileTypes(Executable, dataHome, Icon);
        ADD_FAILURE() << "no error";
    } catch (const BrenvikError &error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot create file \"" + desktopEntryPath(dataHome) + "\". Not a directory");
    }
    EXPECT_EQ(readBytes(store), AfterStart);
    EXPECT_EQ(readBytes(mimePackagePath(dataHome)), MimePackage);
}

// A FIFO or a link to /dev/zero as the store would hang the start or fill
// the memory; as the store it cannot be read, which stops the registration
// at its first step, and as one of the association's files it is replaced.
TEST_F(FileTypes, AStoreOrAFileThatIsNoSmallRegularFileDoesNotHoldTheStart) {
    // The outcome is returned as text so that the parent can compare what happened in the child.
    // The one handler has to take the store's error as well as those of the association's files.
    const auto registration = [this]() -> std::string {
        try {
            registerAndWait();
            return "registered";
        } catch (const BrenvikError &error) {
            return error.what();
        }
    };
    for (const auto &odd : oddFiles()) {
        SCOPED_TRACE(odd.what);
        // Clearing the data folder keeps files and caches of the previous round from deciding this
        // one.
        std::filesystem::remove_all(dataHome);
        std::filesystem::create_directories(dataHome + "/brenvik");
        // The odd file is given the text of a finished store, so a refusal comes from the kind of
        // file and not from wrong content.
        odd.make(store, AfterStart);
        EXPECT_EQ(inChild(registration), "Failed to set data for ''");
        EXPECT_FALSE(associationWritten());

        // With the odd store gone, the registration gets past its first step and reaches the odd
        // desktop entry.
        std::filesystem::remove(store);
        std::filesystem::create_directories(dataHome + "/applications");
        odd.make(desktopEntryPath(dataHome), DesktopEntry);
        EXPECT_EQ(inChild(registration), "registered");
        // symlink_status looks at the entry itself, so a link to a regular file would not pass:
        // the odd file must have been replaced, not written through.
        ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(desktopEntryPath(dataHome))));
        EXPECT_EQ(readBytes(desktopEntryPath(dataHome)), DesktopEntry);
        EXPECT_EQ(readBytes(store), AfterStart);
    }
}

TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscapedByTheDesktopEntryRules) {
    // Two layers of escaping apply. Inside the quotes a backslash goes before a double quote,
    // backquote, dollar sign or backslash; then the entry's string rules double each backslash. So
    // the one backslash in /opt/a\b becomes two and then four, while a double quote ends up with
    // two before it. A percent sign is doubled without needing quotes, and an apostrophe needs
    // quotes but no backslash.
    const struct {
        std::string path;
        std::string exec;
    } cases[] = {
        {"/usr/bin/brenvik", "/usr/bin/brenvik"},
        {"/opt/My Tools/brenvik", "\"/opt/My Tools/brenvik\""},
        {"/opt/100%/brenvik", "/opt/100%%/brenvik"},
        {"/opt/a\"b", "\"/opt/a\\\\\"b\""},
        {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
        {"/opt/$HOME/`x`", "\"/opt/\\\\$HOME/\\\\`x\\\\`\""},
        {"/opt/a'b", "\"/opt/a'b\""},
        {"/opt/a\nb\tc", "\"/opt/a\\nb\\tc\""},
        {"/opt/(x)&y;z|<>~*?#", "\"/opt/(x)&y;z|<>~*?#\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(execArgument(c.path), c.exec) << c.path;
    // The finished entry must carry the argument just as execArgument() gives it, not escaped a
    // second time.
    EXPECT_NE(desktopEntry("/opt/a\\b").find("\nExec=\"/opt/a\\\\\\\\b\" %f\n"), std::string::npos);
}

TEST(DesktopTools, TheRealToolsAcceptTheAssociation) {
    // The desktop reads these files through its own tools: those installed
    // here must take them and know the program by them.
    if (!onPath("update-mime-database") || !onPath("update-desktop-database"))
        GTEST_SKIP() << "update-mime-database or update-desktop-database is not installed";
    // This test does not use the fixture, so PATH is the system's own and the real updaters are
    // started.
    TempDir dir;
    const std::string dataHome = dir.file("data");
    for (const StartedProgram &updater : RegisterFileTypes(Executable, dataHome, Icon))
        updater.wait();

    // Lines in globs2 begin with a weight, so the checks look for the part after it.
    const std::string globs = readBytes(dataHome + "/mime/globs2");
    EXPECT_NE(globs.find("application/x-brenvik-contacts:*.lif\n"), std::string::npos) << globs;
    EXPECT_NE(globs.find("application/x-brenvik-index:*.idb\n"), std::string::npos) << globs;
    const std::string cache = readBytes(dataHome + "/applications/mimeinfo.cache");
    EXPECT_NE(cache.find("application/x-brenvik-contacts=brenvik.desktop;"), std::string::npos) << cache;
    EXPECT_NE(cache.find("application/x-brenvik-index=brenvik.desktop;"), std::string::npos) << cache;
    const std::string icons = readBytes(dataHome + "/mime/icons");
    EXPECT_NE(icons.find("application/x-brenvik-contacts:brenvik\n"), std::string::npos) << icons;
    EXPECT_NE(icons.find("application/x-brenvik-index:brenvik\n"), std::string::npos) << icons;
    // The validator is optional: without it the checks above still count.
    if (onPath("desktop-file-validate")) {
        EXPECT_EQ(runAndWait({"desktop-file-validate", desktopEntryPath(dataHome)}), 0);
    }
}

// An installed copy leaves the desktop entry and the MIME package to what was
// installed with it; its class entries are still written.
TEST_F(FileTypes, AnInstalledCopyWritesItsClassEntriesOnly) {
    fakeTool("update-mime-database", 0);
    fakeTool("update-desktop-database", 0);
    const std::string prefix = dir.file("usr");
    std::filesystem::create_directories(prefix + "/bin");
    std::filesystem::create_directories(prefix + "/share/applications");
    writeBytes(prefix + "/share/applications/brenvik.desktop", DesktopEntry);
    const std::string installed = prefix + "/bin/brenvik";
    // Without this the rest would test a build copy, for which the association is written.
    ASSERT_TRUE(isInstalledCopy(installed));

    RegisterFileTypes(installed, dataHome, Icon);
    EXPECT_NE(readBytes(store).find("@=\"" + installed + ", 0\""), std::string::npos);
    EXPECT_FALSE(associationWritten());
    EXPECT_EQ(toolCalls(), "");
}

TEST_F(FileTypes, AnInstalledCopyIsOneInPrefixBinWithTheDesktopEntryInPrefixShare) {
    const std::string prefix = dir.file("p");
    std::filesystem::create_directories(prefix + "/bin");
    // The desktop entry's path is made a folder here, to show that something merely existing there
    // does not count as an installed entry.
    std::filesystem::create_directories(prefix + "/share/applications/brenvik.desktop/folder");
    std::filesystem::create_directories(dir.file("q/bin"));
    std::filesystem::create_directories(dir.file("q/share/applications"));
    writeBytes(dir.file("q/share/applications/brenvik.desktop"), DesktopEntry);
    // The q tree does have the entry in its share folder, so the build case is refused only for
    // not lying in bin.
    std::filesystem::create_directories(dir.file("q/build"));
    const struct {
        std::string executable;
        bool installed;
    } cases[] = {
        {dir.file("q/bin/brenvik"), true},
        {dir.file("q/build/brenvik"), false}, // a build folder beside it
        {prefix + "/bin/brenvik", false},     // a folder where the entry should be
        {"brenvik", false},                   // no folder at all
        {"/nowhere/bin/brenvik", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isInstalledCopy(c.executable), c.installed) << c.executable;
}

// A build copy beside an installed one: the menu and the file manager must
// keep starting the installed program, so its desktop files stay as they are.
TEST_F(FileTypes, ABuildCopyLeavesAnInstalledCopysDesktopFilesAlone) {
    const std::string installedEntry = readBytes(BRENVIK_DIST_DIR "/brenvik.desktop");
    // This differs from Icon, so an overwritten icon shows up in the comparison.
    const std::string installedIcon = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n";
    const std::string movedBuild = desktopEntry("/home/u/old-build/brenvik");
    // This entry names the same executable but lacks the build mark. It must still be recognised
    // as this copy's own and be replaced.
    const std::string beforeTheMark =
        DesktopEntry.substr(0, DesktopEntry.size() - std::string("X-Brenvik-Build=true\n").size());
    // LeftAlone means no desktop file is changed and no updater runs. EntryRemoved means the
    // user's entry goes and nothing takes its place. Written means the entry, the MIME package and
    // the icon are this copy's.
    enum class Then { LeftAlone, EntryRemoved, Written };
    const struct {
        const char *name;
        // An empty string does not mean an empty file: the loop then makes a folder at the entry's
        // path, which cannot be read as a file.
        std::optional<std::string> userEntry; // under the user's data folder; none: not there
        bool systemEntry;                     // an installed copy's in a system data folder
        Then then;
    } cases[] = {
        {"installed with --prefix ~/.local", installedEntry, false, Then::LeftAlone},
        {"installed in a system folder", std::nullopt, true, Then::LeftAlone},
        {"an entry of another program's", "[Desktop Entry]\nExec=/opt/other/brenvik %f\n", false, Then::LeftAlone},
        {"no build copy's, and unreadable", std::string(), false, Then::LeftAlone},
        // It would stand before the installed one in the menu.
        {"installed in a system folder, a build copy's entry of before", movedBuild, true, Then::EntryRemoved},
        {"nothing installed", std::nullopt, false, Then::Written},
        {"a build copy's that moved since", movedBuild, false, Then::Written},
        {"this copy's own, written before the mark", beforeTheMark, false, Then::Written},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dataHome);
        std::filesystem::remove_all(dir.file("usr"));
        std::filesystem::create_directories(dataHome);
        fakeTools();
        // The folders are passed in so that the result does not depend on what this machine has
        // installed. The first is never created, so the entry has to be found in the second.
        std::vector<std::string> systemFolders{dir.file("usr/local/share"), dir.file("usr/share")};
        if (c.systemEntry) {
            std::filesystem::create_directories(dir.file("usr/share/applications"));
            writeBytes(desktopEntryPath(dir.file("usr/share")), installedEntry);
        }
        if (c.userEntry) {
            std::filesystem::create_directories(dataHome + "/applications");
            if (c.userEntry->empty()) {
                std::filesystem::create_directory(desktopEntryPath(dataHome));
            } else {
                writeBytes(desktopEntryPath(dataHome), *c.userEntry);
                // What was put beside the entry.
                std::filesystem::create_directories(dataHome + "/icons/hicolor/scalable/apps");
                writeBytes(iconPath(dataHome), installedIcon);
            }
        }
        for (const StartedProgram &updater : RegisterFileTypes(Executable, dataHome, Icon, systemFolders))
            updater.wait();
        // The class entries are written in any case.
        EXPECT_EQ(readBytes(store), AfterStart);
        switch (c.then) {
        case Then::LeftAlone:
            // The unreadable case takes neither branch, as there is no text to compare; for it the
            // checks after the branches count.
            if (c.userEntry && !c.userEntry->empty()) {
                EXPECT_EQ(readBytes(desktopEntryPath(dataHome)), *c.userEntry);
                EXPECT_EQ(readBytes(iconPath(dataHome)), installedIcon);
            } else if (!c.userEntry) {
                // Not even the empty folder may be left behind.
                EXPECT_FALSE(std::filesystem::exists(dataHome + "/applications"));
                EXPECT_FALSE(std::filesystem::exists(iconPath(dataHome)));
            }
            EXPECT_FALSE(std::filesystem::exists(mimePackagePath(dataHome)));
            EXPECT_EQ(toolCalls(), "");
            break;
        case Then::EntryRemoved:
            EXPECT_FALSE(std::filesystem::exists(desktopEntryPath(dataHome)));
            EXPECT_FALSE(std::filesystem::exists(mimePackagePath(dataHome)));
            // The desktop cache lists the removed entry and has to be made again; no MIME package
            // was written, so the other updater stays idle.
            EXPECT_EQ(toolCalls(), "update-desktop-database " + dataHome + "/applications\n");
            break;
        // These cases do not read the updaters' log, so its lines stay for the next look. They
        // come last in the table; a case added after them that checks toolCalls() would see those
        // lines too.
        case Then::Written:
            EXPECT_EQ(readBytes(desktopEntryPath(dataHome)), DesktopEntry);
            EXPECT_EQ(readBytes(mimePackagePath(dataHome)), MimePackage);
            EXPECT_EQ(readBytes(iconPath(dataHome)), Icon);
            break;
        }
    }
}

// Installed into a system folder after a build copy ran, the installed
// program takes the menu back from the build copy's entry; an entry
// installed with "--prefix ~/.local" is its own and stays.
TEST_F(FileTypes, AnInstalledCopyRemovesABuildCopysEntryThatStandsBeforeIts) {
    fakeTools();
    const std::string prefix = dir.file("usr");
    std::filesystem::create_directories(prefix + "/bin");
    std::filesystem::create_directories(prefix + "/share/applications");
    const std::string installedEntry = readBytes(BRENVIK_DIST_DIR "/brenvik.desktop");
    writeBytes(prefix + "/share/applications/brenvik.desktop", installedEntry);
    std::filesystem::create_directories(dataHome + "/applications");
    // The same start runs twice, first over a build copy's entry, which must go, then over an
    // installed one, which must stay. The system side is the same in both rounds, so only the
    // user's entry decides.
    for (const std::string &before : {DesktopEntry, installedEntry}) {
        writeBytes(desktopEntryPath(dataHome), before);
        for (const StartedProgram &updater : RegisterFileTypes(prefix + "/bin/brenvik", dataHome, Icon))
            updater.wait();
        const bool buildCopys = before == DesktopEntry;
        EXPECT_EQ(std::filesystem::exists(desktopEntryPath(dataHome)), !buildCopys);
        EXPECT_EQ(toolCalls(), buildCopys ? "update-desktop-database " + dataHome + "/applications\n" : "");
    }
}

// What the package installs says what a copy of the program registers for
// itself: the same MIME types, and a desktop entry that opens them.
TEST(InstalledFileTypes, MatchWhatTheProgramRegisters) {
    EXPECT_EQ(readBytes(BRENVIK_DIST_DIR "/brenvik.xml"), mimePackage());
    const std::string installed = readBytes(BRENVIK_DIST_DIR "/brenvik.desktop");
    const std::string own = desktopEntry("brenvik");
    // Only these keys are compared, because Exec and the build mark rightly differ between the two
    // entries.
    for (const std::string key : {"MimeType=", "Categories=", "Type=", "Name=", "Icon="}) {
        const auto line = [&](const std::string &entry) {
            // The line break in front makes the key match only at the start of a line, so "Name="
            // is not found inside a longer key. The result runs from the key through its closing
            // line break: with the breaks at 10 and 20 it is the 10 characters from 11 to 20.
            const std::size_t at = entry.find("\n" + key);
            return at == std::string::npos ? std::string("<none>")
                                           : entry.substr(at + 1, entry.find('\n', at + 1) - at);
        };
        EXPECT_EQ(line(installed), line(own)) << key;
    }
    // The installed entry gives the bare program name, which is looked up through PATH, so it fits
    // whatever prefix is used.
    EXPECT_NE(installed.find("\nExec=brenvik %f\n"), std::string::npos);
}
