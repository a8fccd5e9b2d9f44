/*
 * Checks the registry of classes kept as a REGEDIT4 text file, and where that file lies in the
 * user's data folder. Most tests take a fresh folder from the fixture, change the store through
 * OpenKey, WriteDefaultString and CloseKey in that order, and compare the whole file byte for
 * byte. The rest put something in the store's place that cannot be used, or make the write itself
 * fail, and expect false from OpenKey and a RegistryError from the write. The last test needs no
 * store and compares paths only.
 */
#include "ChildRun.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "core/desktop/ClassRegistry.h"
#include "core/settings/UserFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace brenvik;
using brenvik::test::inChild;
using brenvik::test::oddFiles;
using brenvik::test::readBytes;
using brenvik::test::ScopedEnv;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

// The one message expected of a failed write, both when no key is open and when the store could
// not be opened.
const char *const FailedToSetData = "Failed to set data for ''";

// `store` is built from `dir`, so `dir` has to stay declared first. The "brenvik" folder does not
// exist at the start: a test that writes the store file by hand creates it first, while one that
// goes through OpenKey leaves that to the registry.
class Registry : public ::testing::Test {
protected:
    TempDir dir;
    std::string store = classesStorePath(dir.path().string());

    // Each call uses a new ClassRegistry, so a second call has to read back what the first one
    // wrote. A failed ASSERT_TRUE leaves only this helper, not the test that called it.
    void set(const std::string &key, const std::string &value) {
        ClassRegistry registry(store);
        ASSERT_TRUE(registry.OpenKey(key));
        registry.WriteDefaultString(value);
        registry.CloseKey();
    }

    // Everything in the store's folder but the store itself.
    std::vector<std::string> strayFiles() const {
        std::vector<std::string> names;
        // The iterator throws if the folder is missing, so this is for use after the store has
        // been written.
        for (const auto &entry : std::filesystem::directory_iterator(dir.path() / "brenvik"))
            if (entry.path().filename() != "classes.reg")
                names.push_back(entry.path().filename().string());
        return names;
    }
};

// Takes a statement that must throw RegistryError with the expected text. An exception of another
// type is not caught here and fails the test by itself. The do-while makes the macro a single
// statement that ends with the caller's semicolon.
#define EXPECT_REGISTRY_ERROR(expr)                                                                                    \
    do {                                                                                                               \
        try {                                                                                                          \
            expr;                                                                                                      \
            ADD_FAILURE() << "no error from " #expr;                                                                   \
        } catch (const RegistryError &error) {                                                                         \
            EXPECT_STREQ(error.what(), FailedToSetData);                                                               \
        }                                                                                                              \
    } while (0)

} // namespace

TEST_F(Registry, OpeningCreatesEveryKeyOfThePathAndWritingSetsTheDefaultValue) {
    ClassRegistry registry(store);
    ASSERT_TRUE(registry.OpenKey("Brenvik\\shell\\open"));
    // The store is already on disk before a value is written: OpenKey alone adds the missing keys,
    // parents first, each followed by an empty line.
    EXPECT_EQ(readBytes(store), "REGEDIT4\n\n"
                                "[HKEY_CLASSES_ROOT\\Brenvik]\n\n"
                                "[HKEY_CLASSES_ROOT\\Brenvik\\shell]\n\n"
                                "[HKEY_CLASSES_ROOT\\Brenvik\\shell\\open]\n\n");
    registry.WriteDefaultString("C:\\a \"b\"");
    registry.CloseKey();
    // Backslashes and quotes are escaped in the file, so C:\a "b" is stored as C:\\a \"b\". Only
    // the last key of the path gets the value.
    EXPECT_EQ(readBytes(store), "REGEDIT4\n\n"
                                "[HKEY_CLASSES_ROOT\\Brenvik]\n\n"
                                "[HKEY_CLASSES_ROOT\\Brenvik\\shell]\n\n"
                                "[HKEY_CLASSES_ROOT\\Brenvik\\shell\\open]\n"
                                "@=\"C:\\\\a \\\"b\\\"\"\n\n");
}

TEST_F(Registry, KeysAreFoundWithoutRegardToCaseAndKeepTheirPlace) {
    set("Brenvik\\DefaultIcon", "old");
    set(".lif", "x");
    set("BRENVIK\\defaulticon", "new");
    // The third call matches the first key despite its capitals: it replaces "old" with "new",
    // keeps the first spelling, and adds no second entry behind .lif.
    EXPECT_EQ(readBytes(store), "REGEDIT4\n\n"
                                "[HKEY_CLASSES_ROOT\\Brenvik]\n\n"
                                "[HKEY_CLASSES_ROOT\\Brenvik\\DefaultIcon]\n"
                                "@=\"new\"\n\n"
                                "[HKEY_CLASSES_ROOT\\.lif]\n"
                                "@=\"x\"\n\n");
}

TEST_F(Registry, ValuesItDoesNotWriteAreKeptAsTheyWere) {
    std::filesystem::create_directory(dir.path() / "brenvik");
    // Windows line ends, named and binary values, a comment, a string that
    // runs over two lines: all survive the rewrite of the default value.
    writeBytes(store, "REGEDIT4\r\n\r\n"
                      "[HKEY_CLASSES_ROOT\\.lif]\r\n"
                      "\"Content Type\"=\"text/x-a=\\\"b\\\"\"\r\n"
                      "@=\"old\"\r\n"
                      "\"Bytes\"=hex:01,02,\\\r\n"
                      "  03,04\r\n"
                      "; a note\r\n"
                      "\"Two lines\"=\"first\r\n"
                      "[not a key]\"\r\n"
                      "\r\n"
                      "[HKEY_CLASSES_ROOT\\.txt]\r\n"
                      "@=\"txtfile\"\r\n");
    set(".lif", "Brenvik Contact File");
    // The new default value stands where the old one stood, between the two named values. Line
    // ends become plain \n, even inside the string that runs over two lines, and "[not a key]"
    // stays part of that string instead of starting a key. The last key gains the closing empty
    // line that the input lacked.
    EXPECT_EQ(readBytes(store), "REGEDIT4\n\n"
                                "[HKEY_CLASSES_ROOT\\.lif]\n"
                                "\"Content Type\"=\"text/x-a=\\\"b\\\"\"\n"
                                "@=\"Brenvik Contact File\"\n"
                                "\"Bytes\"=hex:01,02,\\\n"
                                "  03,04\n"
                                "; a note\n"
                                "\"Two lines\"=\"first\n"
                                "[not a key]\"\n\n"
                                "[HKEY_CLASSES_ROOT\\.txt]\n"
                                "@=\"txtfile\"\n\n");
}

TEST_F(Registry, AValueWithALineBreakReadsBackWhole) {
    set(".lif", "one\n[HKEY_CLASSES_ROOT\\.idb]\n@=\"two");
    // The value is made to look like a key and its default value. A reader that went line by line
    // without following the open quote would find a second key, .idb, here.
    const std::string first = readBytes(store);
    set(".lif", "one\n[HKEY_CLASSES_ROOT\\.idb]\n@=\"two");
    // The second call had to parse the first one's output before rewriting it, so equal bytes show
    // that the value was read as one string and not escaped twice.
    EXPECT_EQ(readBytes(store), first);
    // Line breaks go into the file as they are; only the backslash and the inner quote get a
    // backslash in front.
    EXPECT_EQ(first, "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\.lif]\n@=\"one\n[HKEY_CLASSES_ROOT\\\\.idb]\n@=\\\"two\"\n\n");
}

TEST_F(Registry, AnEmptyStoreFileCountsAsNoKeys) {
    std::filesystem::create_directory(dir.path() / "brenvik");
    // A file of no bytes has no REGEDIT4 line either, yet it is accepted, unlike a file that
    // begins with some other header.
    writeBytes(store, "");
    set(".idb", "Brenvik Data Base");
    EXPECT_EQ(readBytes(store), "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\.idb]\n@=\"Brenvik Data Base\"\n\n");
}

TEST_F(Registry, WritingWithoutAnOpenKeyFails) {
    ClassRegistry registry(store);
    // Fails because no key was ever opened.
    EXPECT_REGISTRY_ERROR(registry.WriteDefaultString("x"));
    ASSERT_TRUE(registry.OpenKey(".lif"));
    registry.CloseKey();
    // Fails because CloseKey gave up the key; the earlier successful OpenKey no longer counts.
    EXPECT_REGISTRY_ERROR(registry.WriteDefaultString("x"));
}

TEST_F(Registry, AStoreThatCannotBeOpenedGivesNoKeyAndNoWrite) {
    const struct {
        const char *name;
        std::function<std::string(const TempDir &)> prepare; // returns the store path
        std::optional<std::string> content;                  // of that path afterwards, if it is a file
    } cases[] = {
        {"store under a regular file",
         [](const TempDir &d) {
             // A plain file takes the name of the folder, so the folder can be neither found nor
             // created.
             writeBytes(d.file("brenvik"), "plain");
             return classesStorePath(d.path().string());
         },
         std::nullopt},
        {"store is a folder",
         [](const TempDir &d) {
             std::filesystem::create_directories(d.path() / "brenvik" / "classes.reg");
             return classesStorePath(d.path().string());
         },
         std::nullopt},
        {"store is not ours",
         [](const TempDir &d) {
             std::filesystem::create_directory(d.path() / "brenvik");
             // The first line is not REGEDIT4, so the file is treated as somebody else's and must
             // keep its content.
             writeBytes(classesStorePath(d.path().string()), "Windows Registry Editor Version 5.00\n");
             return classesStorePath(d.path().string());
         },
         "Windows Registry Editor Version 5.00\n"},
        {"store ends inside a string",
         [](const TempDir &d) {
             std::filesystem::create_directory(d.path() / "brenvik");
             // The quote after @= is never closed. Rewriting such a file would mean guessing where
             // the value ends, so it is refused and left alone.
             writeBytes(classesStorePath(d.path().string()), "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\.idb]\n@=\"Brenv\n");
             return classesStorePath(d.path().string());
         },
         "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\.idb]\n@=\"Brenv\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string path = c.prepare(d);
        ClassRegistry registry(path);
        EXPECT_FALSE(registry.OpenKey(".lif"));
        // A caller that ignores the false from OpenKey still gets an error here, and not a silent
        // loss of the value.
        EXPECT_REGISTRY_ERROR(registry.WriteDefaultString("Brenvik Contact File"));
        // The first two cases leave no regular file at this path to read, so they carry no content
        // to compare.
        if (c.content) {
            EXPECT_EQ(readBytes(path), *c.content);
        }
    }
}

// Read as it is, a FIFO would hang the start and a link to /dev/zero fill the
// memory; a store larger than any the program writes is not its own.
TEST_F(Registry, AStoreThatIsNoSmallRegularFileCannotBeOpened) {
    for (const auto &odd : oddFiles()) {
        SCOPED_TRACE(odd.what);
        TempDir d;
        const std::string path = classesStorePath(d.path().string());
        std::filesystem::create_directory(d.path() / "brenvik");
        // The head is a valid store that already holds .lif, so in the file past the limit only
        // the size speaks against opening it.
        odd.make(path, "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\.lif]\n");
        // The child keeps a hang or runaway memory use away from the test program. Its result is a
        // string, so "opened" or "written" in a failure message tells how far the registry got.
        EXPECT_EQ(inChild([&]() -> std::string {
                      ClassRegistry registry(path);
                      if (registry.OpenKey(".lif"))
                          return "opened";
                      try {
                          registry.WriteDefaultString("Brenvik Contact File");
                          return "written";
                      } catch (const RegistryError &error) {
                          return error.what();
                      }
                  }),
                  FailedToSetData);
    }
}

TEST_F(Registry, AFailedWriteLeavesTheStoreAsItWas) {
    set(".lif", "Brenvik Contact File");
    const std::string before = readBytes(store);

    // The file-size limit stops the rewrite half way; the store must not be
    // left half written, nor the temporary file beside it.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Exceeding the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write returns an error that the registry has to handle.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // Four bytes of room are too few for either change below: the new value has 36 characters
    // against the old one's 20, and a new .idb key needs 26 bytes with its line ends. Only the
    // soft limit is lowered, so it can be raised again afterwards.
    limited.rlim_cur = before.size() + 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    ClassRegistry registry(store);
    const bool opened = registry.OpenKey(".lif");
    bool failed = false;
    try {
        registry.WriteDefaultString("a value longer than the limit allows");
    } catch (const RegistryError &) {
        failed = true;
    }
    // A missing key has to be written to the store when it is opened, so here OpenKey itself meets
    // the limit and returns false.
    const bool openedNew = ClassRegistry(store).OpenKey(".idb");
    // The limit and the signal handler are put back before the checks, because the limit holds for
    // the whole process and would also stop test output that goes to a file. That is why the
    // results are first kept in variables.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(opened); // an existing key needs no write
    EXPECT_TRUE(failed);
    EXPECT_FALSE(openedNew);
    EXPECT_EQ(readBytes(store), before);
    // The folder holds classes.reg and nothing else, so both failed writes removed their temporary
    // files.
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

// An absolute XDG_DATA_HOME is used as it is; a relative, empty or unset one falls back to
// .local/share under HOME. The folders need not exist, as only the path strings are compared.
TEST(UserDataHome, FollowsXdgDataHomeWhenAbsolute) {
    const struct {
        std::optional<std::string> xdgDataHome;
        std::string expected;
    } cases[] = {
        {"/data/home", "/data/home"},
        {"relative/data", "/home/someone/.local/share"},
        {"", "/home/someone/.local/share"},
        {std::nullopt, "/home/someone/.local/share"},
    };
    ScopedEnv home("HOME", "/home/someone");
    for (const auto &c : cases) {
        // Set anew for each case and put back at the end of each round; the case without a value
        // removes the variable, which is different from setting it empty.
        ScopedEnv xdg("XDG_DATA_HOME", c.xdgDataHome);
        EXPECT_EQ(userDataHome(), c.expected) << c.xdgDataHome.value_or("(unset)");
        EXPECT_EQ(classesStorePath(userDataHome()), c.expected + "/brenvik/classes.reg");
    }
}
