/*
 * Runs IniProfile on real files in temporary directories and checks two things: the exact bytes
 * left on disk after a write and the value a read returns. Tables of cases drive the tests of
 * ordinary reads and writes, with a new directory for each case. The remaining tests cover files
 * that must not change or cannot be written, where a read gives the caller's default and a write
 * throws IniWriteError with the path. One test changes a limit and a signal handler of the whole
 * process and must put both back before it reports its result.
 */
#include "ChildRun.h"
#include "TempDir.h"
#include "core/settings/IniProfile.h"
#include "core/settings/UserFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using namespace brenvik;
using brenvik::test::inChild;
using brenvik::test::oddFiles;
using brenvik::test::readBytes;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

struct Write {
    std::string section;
    std::string key;
    std::string value;
};

// `before` and `after` are whole file contents, line endings included. A missing `before` and an
// empty one are different cases: the first makes the write create the file, the second gives it an
// existing file of zero bytes.
struct WriteCase {
    const char *what;
    std::optional<std::string> before; // nothing: the file does not exist
    std::vector<Write> writes;
    std::string after;
};

TEST(IniProfile, WritesChangeOnlyTheirOwnLine) {
    // A new key goes after the last key of its section, not after the blank line that follows: z=3
    // lands between x=1 and the empty line before [b]. An unfinished last line is completed to CR
    // LF before anything is added, so "x=1" or "x=1\r" becomes "x=1\r\n" and then "y=2\r\n"
    // follows. Replacing the value of such a line adds no ending.
    const WriteCase cases[] = {
        {"new file", std::nullopt, {{"position", "left", "262"}}, "[position]\r\nleft=262\r\n"},
        {"keys of a new file in the order written",
         std::nullopt,
         {{"position", "left", "262"},
          {"position", "width", "342"},
          {"position", "top", "234"},
          {"position", "height", "264"}},
         "[position]\r\nleft=262\r\nwidth=342\r\ntop=234\r\nheight=264\r\n"},
        {"empty file", "", {{"Visible", "StBar", "1"}}, "[Visible]\r\nStBar=1\r\n"},
        {"new section at the end",
         "[Visible]\r\nStBar=1\r\n",
         {{"position", "left", "5"}},
         "[Visible]\r\nStBar=1\r\n[position]\r\nleft=5\r\n"},
        {"new key at its section's end, before the next section",
         "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n",
         {{"a", "z", "3"}},
         "[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n"},
        {"new key in an empty section", "[a]\r\n[b]\r\ny=2\r\n", {{"a", "z", "3"}}, "[a]\r\nz=3\r\n[b]\r\ny=2\r\n"},
        {"value replaced in place, every other byte kept",
         "; kept\r\n[position]\r\nleft=1\r\nwidth=2\n  odd line\r\n\r\n",
         {{"position", "left", "262"}},
         "; kept\r\n[position]\r\nleft=262\r\nwidth=2\n  odd line\r\n\r\n"},
        {"longer value replaced in place",
         "[p]\r\nleft=-5000\r\ntop=1\r\n",
         {{"p", "left", "7"}},
         "[p]\r\nleft=7\r\ntop=1\r\n"},
        {"section and key names match without regard to case",
         "[POSITION]\r\nLeft=5\r\n",
         {{"position", "LEFT", "7"}},
         "[POSITION]\r\nLeft=7\r\n"},
        {"a key of the same name in another section is not touched",
         "[b]\r\nleft=1\r\n[position]\r\n",
         {{"position", "left", "2"}},
         "[b]\r\nleft=1\r\n[position]\r\nleft=2\r\n"},
        {"last line without a line ending, new key", "[a]\r\nx=1", {{"a", "y", "2"}}, "[a]\r\nx=1\r\ny=2\r\n"},
        {"last line without a line ending, new section",
         "[a]\r\nx=1",
         {{"b", "y", "2"}},
         "[a]\r\nx=1\r\n[b]\r\ny=2\r\n"},
        {"last line without a line ending, replaced", "[a]\r\nx=1", {{"a", "x", "22"}}, "[a]\r\nx=22"},
        {"last line ending in a lone CR, new key", "[a]\r\nx=1\r", {{"a", "y", "2"}}, "[a]\r\nx=1\r\ny=2\r\n"},
        {"last line ending in a lone CR, new section",
         "[a]\r\nx=1\r",
         {{"b", "y", "2"}},
         "[a]\r\nx=1\r\n[b]\r\ny=2\r\n"},
        {"a commented-out key is no key", "[a]\r\n;x=1\r\n", {{"a", "x", "2"}}, "[a]\r\n;x=1\r\nx=2\r\n"},
        {"the first of two equal keys is the one", "[a]\r\nx=1\r\nx=2\r\n", {{"a", "x", "3"}}, "[a]\r\nx=3\r\nx=2\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir.file("Window.ini");
        if (c.before)
            writeBytes(file, *c.before);
        // One object makes all the writes of a case, so a later write must see the earlier ones.
        // In the four-key case "left" creates the section, and the other three must join it
        // instead of starting another.
        IniProfile ini(file);
        for (const auto &w : c.writes)
            ini.writeString(w.section, w.key, w.value);
        EXPECT_EQ(readBytes(file), c.after);
    }
}

// Where the text is a valid number, `fallback` differs from `expected`, so a read that wrongly
// gave up could not pass by returning the default.
struct ReadCase {
    const char *what;
    std::optional<std::string> file;
    std::string section;
    std::string key;
    std::int32_t fallback;
    std::int32_t expected;
};

TEST(IniProfile, IntegersParseOrGiveTheDefault) {
    // Hexadecimal and decimal differ at the edge of the range. 0xFFFFFFFF is taken as 32 bits and
    // reads as -1, while decimal 2147483648, one above the largest signed value, does not wrap
    // round and gives the default 7. The lowest value, -2147483648, still fits.
    const ReadCase cases[] = {
        {"decimal", "[position]\r\nleft=262\r\n", "position", "left", 1, 262},
        {"negative", "[position]\r\nleft=-5000\r\n", "position", "left", 1, -5000},
        {"blanks around the value", "[position]\r\nleft =  42 \r\n", "position", "left", 1, 42},
        {"0x is hexadecimal", "[p]\r\nx=0x10\r\n", "p", "x", 1, 16},
        {"hexadecimal keeps its 32-bit pattern", "[p]\r\nx=0xFFFFFFFF\r\n", "p", "x", 1, -1},
        {"not a number", "[p]\r\nx=abc\r\n", "p", "x", 342, 342},
        {"empty", "[p]\r\nx=\r\n", "p", "x", 342, 342},
        {"trailing letters", "[p]\r\nx=12abc\r\n", "p", "x", 342, 342},
        {"beyond 32 bits signed", "[p]\r\nx=2147483648\r\n", "p", "x", 7, 7},
        {"lowest 32-bit value", "[p]\r\nx=-2147483648\r\n", "p", "x", 7, INT32_MIN},
        {"quoted", "[p]\r\nx=\"5\"\r\n", "p", "x", 7, 5},
        {"names match without regard to case", "[POSITION]\nLEFT=3\n", "position", "left", 1, 3},
        {"absent key", "[p]\r\ny=3\r\n", "p", "x", 9, 9},
        {"absent section", "[q]\r\nx=3\r\n", "p", "x", 9, 9},
        {"absent file", std::nullopt, "p", "x", 9, 9},
        {"the key of another section does not count", "[q]\r\nx=3\r\n[p]\r\n", "p", "x", 9, 9},
        {"a comment is no key", "[p]\r\n;x=3\r\n", "p", "x", 9, 9},
        {"a line without = is no key", "[p]\r\nx\r\n", "p", "x", 9, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir.file("Window.ini");
        if (c.file)
            writeBytes(file, *c.file);
        EXPECT_EQ(IniProfile(file).readInteger(c.section, c.key, c.fallback), c.expected);
    }
}

TEST(IniProfile, BooleansAreIntegersAndWriteBackAsOneOrZero) {
    struct Case {
        std::optional<std::string> value; // nothing: no key
        bool fallback;
        bool expected;
    };
    // Any number but zero is true, so 2 and -1 count. Text that is no number, an empty value and
    // an absent key give the fallback.
    const Case cases[] = {
        {"0", true, false},  {"1", false, true},         {"2", false, true},
        {"-1", false, true}, {"abc", true, true},        {"abc", false, false},
        {"", true, true},    {std::nullopt, true, true}, {std::nullopt, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.value_or("(absent)"));
        TempDir dir;
        const std::string file = dir.file("Settings.ini");
        // With no value the section is still there, so the later write adds a key to an existing
        // section instead of replacing one.
        writeBytes(file, c.value ? "[Visible]\r\nStBar=" + *c.value + "\r\n" : "[Visible]\r\n");
        IniProfile ini(file);
        const bool read = ini.readBool("Visible", "StBar", c.fallback);
        EXPECT_EQ(read, c.expected);
        // Writing back what was read normalises the text: "2" reads as true and becomes "1", and
        // "abc" with a false fallback becomes "0".
        ini.writeBool("Visible", "StBar", read);
        EXPECT_EQ(readBytes(file), std::string("[Visible]\r\nStBar=") + (c.expected ? "1" : "0") + "\r\n");
    }
}

TEST(IniProfile, WritingTheValueAlreadyThereLeavesTheFileAlone) {
    TempDir dir;
    const std::string file = dir.file("Window.ini");
    writeBytes(file, "[position]\nleft=262\n");
    // The first entry is the access time and the second the modification time. Setting them far in
    // the past makes a rewrite visible even if it puts back the same bytes, as it would move the
    // modification time to the present.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), past, 0), 0);

    IniProfile(file).writeInteger("position", "left", 262);

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(readBytes(file), "[position]\nleft=262\n");
}

TEST(IniProfile, ARefusedWriteNamesTheFullPathAndCreatesNothing) {
    TempDir dir;
    writeBytes(dir.file("plain"), "x");
    const std::string paths[] = {
        dir.file("Data/Settings.ini"),  // the folder does not exist
        dir.file("plain/Settings.ini"), // a path under a regular file
    };
    for (const auto &path : paths) {
        SCOPED_TRACE(path);
        // The constructor stands outside the try block: a path that cannot be written must not
        // make it throw, only the write may.
        IniProfile ini(path);
        try {
            ini.writeBool("Visible", "StBar", true);
            FAIL() << "no error";
        } catch (const IniWriteError &e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
        }
        // Reading the same path is no error: it gives the default.
        EXPECT_EQ(ini.readInteger("Visible", "StBar", 5), 5);
    }
    // A refused write must not create the missing folder on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(dir.file("Data")));
}

TEST(IniProfile, AWriteCutShortByTheFileSizeLimitIsAnError) {
    TempDir dir;
    const std::string file = dir.file("Window.ini");
    writeBytes(file, "[position]\r\n");

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit fails
    // with EFBIG instead, which the code under test can turn into its exception.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The file holds 12 bytes and would need 22 with "left=262\r\n" added, so the write passes the
    // limit of 14 part of the way through. Just the soft limit is lowered, because an unprivileged
    // process could not raise the hard one again.
    small.rlim_cur = 14;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept in a flag and checked after the limit is back, since a failure message
    // written to a log file would itself be subject to the 14 bytes.
    bool threw = false;
    try {
        IniProfile(file).writeInteger("position", "left", 262);
    } catch (const IniWriteError &e) {
        threw = std::string(e.what()) == "Unable to write to " + file;
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(threw);
}

// A FIFO would hold the start in the read and the exit in the write, and a
// link to /dev/zero would fill the memory: each is a file that cannot be
// read (the default) or written (the error), and stays as it was.
TEST(IniProfile, AnythingButASmallRegularFileIsUnreadableAndUnwritable) {
    const std::string head = "[position]\r\nleft=5\r\n";
    for (const auto &odd : oddFiles()) {
        SCOPED_TRACE(odd.what);
        TempDir dir;
        const std::string file = dir.file("Window.ini");
        odd.make(file, head);
        EXPECT_EQ(inChild([&] { return IniProfile(file).readString("position", "left", "default"); }), "default");
        // The return type must be spelled out. Both returns are character pointers, so a deduced
        // type would hand back a pointer into the exception's message after the exception is gone;
        // std::string copies it first.
        EXPECT_EQ(inChild([&]() -> std::string {
                      try {
                          IniProfile(file).writeInteger("position", "left", 7);
                          return "written";
                      } catch (const IniWriteError &e) {
                          return e.what();
                      }
                  }),
                  "Unable to write to " + file);
        // lstat looks at the entry itself, so a link is seen as a link and not as the device it
        // points to.
        struct stat after {};
        ASSERT_EQ(lstat(file.c_str(), &after), 0);
        // Contents are read back just for a regular file, as reading a FIFO could block. The size
        // check also catches a small new file put in place of an odd one. It could not reveal
        // left=5 overwritten by left=7, which has the same length, so the head is compared too.
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(std::uintmax_t(after.st_size), SmallFileLimit + 1);
            EXPECT_EQ(readBytes(file).substr(0, head.size()), head);
        }
    }
}

} // namespace
