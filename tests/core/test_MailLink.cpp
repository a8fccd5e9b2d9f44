/*
 * Checks the text of the mail links and how they are handed to the desktop. The link tests compare
 * the joined and the percent-encoded form with fixed strings. The launcher tests put a fake
 * xdg-open on PATH, start it through openWithDesktop and ask linkOutcome what became of it. The
 * script records its arguments in one file and can be held back until another file appears, so a
 * test decides when the launcher ends.
 */
#include "ScopedEnv.h"
#include "TempDir.h"
#include "core/desktop/AboutInfo.h"
#include "core/desktop/MailLink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

using namespace brenvik;
using brenvik::test::readBytes;
using brenvik::test::ScopedEnv;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;
using brenvik::test::writeScript;

namespace {

// Must stay above LinkCases, whose initialisers use it: objects at namespace scope in one source
// file are initialised from top to bottom.
const std::string Address = about::SupportEmail;

struct LinkCase {
    const char *name;
    MailLink link;
    std::string joined;
    std::string encoded;
};

// The joined form already carries its line break as the text %0d. The encoded form has %0D, not
// %250D, so that break is not escaped a second time. Cyrillic letters are escaped byte by byte in
// UTF-8, and a space becomes %20, not a plus sign.
const LinkCase LinkCases[] = {
    {"about", aboutMailLink(), "mailto:" + Address + "?subject=Brenvik&body=%0d",
     "mailto:" + Address + "?subject=Brenvik&body=%0D"},
    {"errorReport", errorReportMailLink(),
     "mailto:" + Address +
         "?subject=Ошибка приложения Brenvik&body=Уважаемый автор программы Brenvik!%0d"
         "Мною была обнаружена ошибка. Адрес ошибки - ...",
     "mailto:" + Address +
         "?subject=%D0%9E%D1%88%D0%B8%D0%B1%D0%BA%D0%B0%20"
         "%D0%BF%D1%80%D0%B8%D0%BB%D0%BE%D0%B6%D0%B5%D0%BD%D0%B8%D1%8F%20Brenvik"
         "&body=%D0%A3%D0%B2%D0%B0%D0%B6%D0%B0%D0%B5%D0%BC%D1%8B%D0%B9%20"
         "%D0%B0%D0%B2%D1%82%D0%BE%D1%80%20"
         "%D0%BF%D1%80%D0%BE%D0%B3%D1%80%D0%B0%D0%BC%D0%BC%D1%8B%20Brenvik%21%0D"
         "%D0%9C%D0%BD%D0%BE%D1%8E%20%D0%B1%D1%8B%D0%BB%D0%B0%20"
         "%D0%BE%D0%B1%D0%BD%D0%B0%D1%80%D1%83%D0%B6%D0%B5%D0%BD%D0%B0%20"
         "%D0%BE%D1%88%D0%B8%D0%B1%D0%BA%D0%B0.%20"
         "%D0%90%D0%B4%D1%80%D0%B5%D1%81%20%D0%BE%D1%88%D0%B8%D0%B1%D0%BA%D0%B8%20-%20..."},
};

} // namespace

TEST(MailLink, LinksJoinTheirPartsInOrder) {
    for (const LinkCase &c : LinkCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(joinedLink(c.link), c.joined);
        EXPECT_EQ(encodedLink(c.link), c.encoded);
    }
}

TEST(MailLink, PercentEncodingKeepsOnlyUnreservedCharacters) {
    // `kept` lists extra characters to leave as they are: with "@" in it a@b stays a@b, otherwise
    // it becomes a%40b. The case with a zero byte gives its length, because a plain literal would
    // end at that byte.
    const struct {
        std::string text;
        std::string kept;
        std::string encoded;
    } cases[] = {
        {"AZaz09-._~", "", "AZaz09-._~"},
        {"a b", "", "a%20b"},
        // Characters that would end the subject early or change its meaning.
        {"&=?#%+", "", "%26%3D%3F%23%25%2B"},
        {"\r\n", "", "%0D%0A"},
        {"Ж", "", "%D0%96"},
        {std::string("\xFF\x00", 2), "", "%FF%00"},
        {"a@b", "", "a%40b"},
        {"a@b", "@", "a@b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(percentEncode(c.text, c.kept), c.encoded) << c.text;
}

// Members are built in the order declared and destroyed in reverse: `dir` must come first because
// the paths are made from it, and `path` goes before the directory it names.
class DesktopOpen : public ::testing::Test {
protected:
    TempDir dir;
    std::string bin = dir.file("bin");
    std::string log = dir.file("arguments");
    std::string go = dir.file("go");
    // PATH holds nothing but this directory, so a real xdg-open on the machine cannot be started.
    // It also means that scripts here need shell builtins or full paths, hence /bin/sleep.
    ScopedEnv path{"PATH", bin};

    void SetUp() override { std::filesystem::create_directory(bin); }

    // An xdg-open that writes its argument count and arguments, one a line,
    // and ends with `status`; one that `waits` does so only once the test
    // has made the file `go`, as a mail program run in the foreground ends
    // only when its window is closed.
    void fakeXdgOpen(int status, bool waits = false) {
        const std::string wait = waits ? "while [ ! -e '" + go + "' ]; do /bin/sleep 0.01; done\n" : "";
        // printf repeats its format for each argument, so a single link gives "1", a line break
        // and the link. The log is written before the wait, so the arguments are recorded even
        // while the script is held back.
        writeScript(bin + "/xdg-open",
                    "printf '%s\\n' \"$#\" \"$@\" > '" + log + "'\n" + wait + "exit " + std::to_string(status) + "\n");
    }
    void letItEnd() { writeBytes(go, ""); }
};

TEST_F(DesktopOpen, HandsTheLinkOverAsOneArgument) {
    fakeXdgOpen(0);
    // Nothing in the link may reach a shell: it arrives as it was given.
    const std::string url = encodedLink(errorReportMailLink()) + "'$(touch x)`; \"";
    const StartedProgram launcher = openWithDesktop(url);
    ASSERT_TRUE(launcher.started());
    // Waiting first makes sure that the script has finished its log before it is read.
    ASSERT_TRUE(launcher.wait());
    EXPECT_EQ(linkOutcome(launcher), LinkOutcome::Opened);
    EXPECT_EQ(readBytes(log), "1\n" + url + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
}

TEST_F(DesktopOpen, DoesNotWaitForTheLauncher) {
    fakeXdgOpen(0, true);
    const StartedProgram launcher = openWithDesktop(encodedLink(aboutMailLink()));
    // Back while the launcher still runs: it cannot end before `go` exists.
    EXPECT_TRUE(launcher.started());
    EXPECT_FALSE(launcher.end());
    // The patience of an hour keeps a slow machine from turning Pending into Opened.
    EXPECT_EQ(linkOutcome(launcher, std::chrono::hours(1)), LinkOutcome::Pending);
    letItEnd();
    const std::optional<ProgramEnd> end = launcher.wait();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 0);
    // The end stays available after wait() has returned it.
    EXPECT_EQ(launcher.end()->status, 0);
}

TEST_F(DesktopOpen, FailsWhenXdgOpenFailsInTime) {
    fakeXdgOpen(3, true);
    const StartedProgram launcher = openWithDesktop(encodedLink(aboutMailLink()));
    EXPECT_EQ(linkOutcome(launcher, std::chrono::hours(1)), LinkOutcome::Pending);
    letItEnd();
    ASSERT_TRUE(launcher.wait());
    EXPECT_EQ(launcher.end()->status, 3);
    EXPECT_EQ(linkOutcome(launcher, std::chrono::hours(1)), LinkOutcome::Failed);
    EXPECT_EQ(readBytes(log), "1\n" + encodedLink(aboutMailLink()) + "\n");
}

TEST_F(DesktopOpen, ALateFailureIsTheMailProgramsNotTheLinks) {
    fakeXdgOpen(3, true);
    const StartedProgram launcher = openWithDesktop(encodedLink(aboutMailLink()));
    const auto patience = std::chrono::milliseconds(20);
    // Age must be strictly above the patience, so the loop checks it again after each sleep.
    while (launcher.age() <= patience)
        std::this_thread::sleep_for(patience);
    // Outlived its patience: handed over, whatever comes after.
    EXPECT_EQ(linkOutcome(launcher, patience), LinkOutcome::Opened);
    letItEnd();
    ASSERT_TRUE(launcher.wait());
    // The status is 3, as in the test before, where it meant Failed. Here the launcher ended after
    // its 20 ms of patience, so the outcome stays Opened.
    EXPECT_EQ(linkOutcome(launcher, patience), LinkOutcome::Opened);
}

TEST_F(DesktopOpen, FailsWithoutXdgOpen) {
    const StartedProgram launcher = openWithDesktop(encodedLink(aboutMailLink()));
    EXPECT_FALSE(launcher.started());
    // With no program started, wait() returns nothing instead of blocking.
    EXPECT_FALSE(launcher.wait());
    EXPECT_EQ(linkOutcome(launcher), LinkOutcome::Failed);
}

TEST_F(DesktopOpen, FailsWhenXdgOpenIsKilled) {
    writeScript(bin + "/xdg-open", "kill -9 $$\n");
    const StartedProgram launcher = openWithDesktop(encodedLink(aboutMailLink()));
    ASSERT_TRUE(launcher.wait());
    // A death by signal is reported the way shells do it, as 128 plus the signal number: 137 for
    // signal 9. That is not zero, so it counts as a failure.
    EXPECT_EQ(launcher.end()->status, 128 + 9);
    EXPECT_EQ(linkOutcome(launcher), LinkOutcome::Failed);
}
