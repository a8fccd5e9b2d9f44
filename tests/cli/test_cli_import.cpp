// brenvik-db import and its journal: what stands at the journal's name and is
// no journal is refused, with nothing written through it; a rerun after a
// crash finds the journal by the data file, whatever name it is given, and
// resumes only while the database is as the crash left it; an import that
// made the database and did not go ahead takes it away again.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "CliRun.h"
#include "TempDir.h"
#include "core/db/ContactDatabase.h"

using namespace brenvik;
using namespace brenvik::test;

namespace {

const std::string FiveContacts = "nick,uin,password,note\nc0,10,1,\nc1,11,1,\nc2,12,1,\nc3,13,1,\nc4,14,1,\n";

// Standard error without the notices of an index built anew: a killed
// import leaves the index behind its data file.
std::string withoutIndexNotices(const std::string &err) {
    std::string out;
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
        if (err.compare(at, 22, "brenvik-db: the index ") != 0)
            out += err.substr(at, end - at);
        at = end;
    }
    return out;
}

class CliImport : public ::testing::Test {
protected:
    void SetUp() override {
        makeDatabase(data(), {{"m", 9, 9, ""}});
        writeBytes(dir.file("in.csv"), FiveContacts);
    }

    std::string data() const { return dir.file("data.db"); }
    std::string journal() const { return dir.file("data.db.import"); }
    ToolResult run(const std::vector<std::string> &args, const ToolOptions &options = {}) {
        return runTool(dir.path().string(), args, options);
    }
    std::string list() { return run({"list"}).out; }

    // Imports in.csv through the name `db`, killed (as by a crash) once
    // `landed` of its contacts stand in the data file.
    void importKilledAfter(std::size_t landed, const std::string &db) {
        const auto [dataBytes, indexBytes] = databaseBytes(data());
        ToolOptions options;
        options.blocks = 1;
        for (std::uint64_t k = 1; k < 100; ++k) {
            writeBytes(data(), dataBytes);
            writeBytes(indexFileName(data()), indexBytes);
            std::filesystem::remove(journal());
            options.killBeforeWrite = k;
            const ToolResult r = run({"--db", db, "import", "--csv", "in.csv"}, options);
            if (r.status == -1 && readBytes(data()).size() == dataBytes.size() + landed * sizeof(TContactEntry))
                return;
        }
        ADD_FAILURE() << "no kill left " << landed << " contacts landed";
    }

    TempDir dir;
};

// Each measured case: nothing is written through what stands there, the
// database is as it was, and the import neither blocks on a FIFO nor reads
// a device without end.
TEST_F(CliImport, WhatIsNoJournalIsRefusedAndNothingIsWrittenThroughIt) {
    const std::string victim = dir.file("victim.txt");
    const struct Case {
        const char *name;
        void (*plant)(const std::string &journal, const std::string &victim, const std::string &data);
        const char *what;
    } cases[] = {
        {"a link to another file",
         [](const std::string &j, const std::string &v, const std::string &) { std::filesystem::create_symlink(v, j); },
         "a symbolic link"},
        {"a link to the database itself",
         [](const std::string &j, const std::string &, const std::string &d) { std::filesystem::create_symlink(d, j); },
         "a symbolic link"},
        {"a FIFO",
         [](const std::string &j, const std::string &, const std::string &) {
             ASSERT_EQ(::mkfifo(j.c_str(), 0600), 0);
         },
         "a FIFO"},
        {"a link to /dev/zero",
         [](const std::string &j, const std::string &, const std::string &) {
             std::filesystem::create_symlink("/dev/zero", j);
         },
         "a symbolic link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(victim, "victim");
        c.plant(journal(), victim, data());
        const auto before = databaseBytes(data());
        const ToolResult r = run({"import", "--csv", "in.csv"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "brenvik-db: data.db.import is " + std::string(c.what) +
                             ", not an import journal; nothing was imported: remove it, then import again\n");
        EXPECT_EQ(databaseBytes(data()), before);
        EXPECT_EQ(readBytes(victim), "victim");
        EXPECT_TRUE(std::filesystem::is_symlink(journal()) || std::filesystem::is_fifo(journal()));
        std::filesystem::remove(journal());
    }
}

// An import killed through one name of the database and run again through
// another adds each contact once: the journal is found by the file.
TEST_F(CliImport, ARerunThroughAnotherNameFindsTheSameJournal) {
    std::filesystem::create_symlink("data.db", dir.file("link.db"));
    const auto start = databaseBytes(data());
    for (const auto &[killedAs, rerunAs] : {std::pair{"link.db", "data.db"}, std::pair{"data.db", "link.db"}}) {
        SCOPED_TRACE(std::string("killed as ") + killedAs + ", run again as " + rerunAs);
        writeBytes(data(), start.first);
        writeBytes(indexFileName(data()), start.second);
        importKilledAfter(3, killedAs);
        const ToolResult r = run({"--db", rerunAs, "import", "--csv", "in.csv"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(withoutIndexNotices(r.err),
                  "brenvik-db: an interrupted run of this import had added 3 contacts; adding the rest\n");
        EXPECT_EQ(r.out, "imported 5 contacts\n");
        EXPECT_EQ(list(), "0\tm\t9\t9\t\n1\tc0\t10\t1\t\n2\tc1\t11\t1\t\n3\tc2\t12\t1\t\n4\tc3\t13\t1\t\n"
                          "5\tc4\t14\t1\t\n");
        EXPECT_FALSE(std::filesystem::exists(journal()));
    }
}

// Killed after c0-c2 landed, then `delete 0` moves c2 into slot 0: what
// stands after the first record is no longer known to be the import's. The
// rerun refuses, naming the journal and the ways out; --restart takes one.
TEST_F(CliImport, ARerunAfterTheDatabaseChangedIsRefusedUntilRestarted) {
    importKilledAfter(3, "data.db");
    ASSERT_EQ(run({"delete", "0"}).status, 0);
    const auto changed = databaseBytes(data());
    const std::string journalBytes = readBytes(journal());
    ToolResult r = run({"import", "--csv", "in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(withoutIndexNotices(r.err),
              "brenvik-db: data.db.import notes an import cut off before its end, and the database has "
              "changed since; nothing was imported: remove it, or import with --restart to add every "
              "contact of the file\n");
    EXPECT_EQ(databaseBytes(data()), changed);
    EXPECT_EQ(readBytes(journal()), journalBytes);

    r = run({"import", "--csv", "--restart", "in.csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "imported 5 contacts\n");
    EXPECT_EQ(list(), "0\tc2\t12\t1\t\n1\tc0\t10\t1\t\n2\tc1\t11\t1\t\n3\tc0\t10\t1\t\n4\tc1\t11\t1\t\n"
                      "5\tc2\t12\t1\t\n6\tc3\t13\t1\t\n7\tc4\t14\t1\t\n");
    EXPECT_FALSE(std::filesystem::exists(journal()));
}

// A journal left by a cut-off import of another file's contacts is that
// import's to finish: this one does not drop it.
TEST_F(CliImport, AnUnfinishedImportOfOtherContactsIsNotDropped) {
    importKilledAfter(3, "data.db");
    const std::string killed = readBytes(data());
    writeBytes(dir.file("other.csv"), "nick,uin,password,note\nz,1,1,\n");
    ToolResult r = run({"import", "--csv", "other.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(withoutIndexNotices(r.err),
              "brenvik-db: data.db.import notes an unfinished import of other contacts; nothing was "
              "imported: run that import again to finish it, or remove it, or import with --restart to add "
              "every contact of the file\n");
    EXPECT_EQ(readBytes(data()), killed);
    r = run({"import", "--csv", "in.csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "imported 5 contacts\n");
}

// An import that created the database and then failed, or was stopped,
// leaves no database: the two empty files it made go again.
TEST_F(CliImport, AnImportThatCreatedTheDatabaseLeavesNoneWhenItFails) {
    const std::string fresh = dir.file("new.db");
    const auto noneLeft = [&] {
        EXPECT_FALSE(std::filesystem::exists(fresh));
        EXPECT_FALSE(std::filesystem::exists(indexFileName(fresh)));
        EXPECT_FALSE(std::filesystem::exists(fresh + ".import"));
    };
    {
        SCOPED_TRACE("a full disk");
        // Room for the journal, not for the contacts.
        ToolOptions limited;
        limited.fileLimit = 160;
        const ToolResult r = run({"--db", "new.db", "import", "--csv", "in.csv"}, limited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "brenvik-db: created the database new.db\n"
                         "brenvik-db: nothing was imported: the database new.db is removed again\n"
                         "brenvik-db: Disk full.\n");
        noneLeft();
    }
    {
        SCOPED_TRACE("SIGTERM");
        // Stopped before its first contact is written, the journal there,
        // and told to stop while stopped: it puts back at the next block.
        ToolOptions stopped;
        stopped.blocks = 1;
        for (std::uint64_t k = 1; k < 100; ++k) {
            for (const std::string &file : {fresh, indexFileName(fresh), fresh + std::string(".import")})
                std::filesystem::remove(file);
            stopped.stopBeforeWrite = k;
            RunningTool tool(dir.path().string(), {"--db", "new.db", "import", "--csv", "in.csv"}, stopped);
            ASSERT_TRUE(tool.waitUntilStopped());
            if (!std::filesystem::exists(fresh + ".import"))
                continue;
            ::kill(tool.pid(), SIGTERM);
            tool.resume();
            const ToolResult r = tool.finish();
            EXPECT_EQ(r.status, 128 + SIGTERM);
            EXPECT_EQ(r.err, "brenvik-db: created the database new.db\n"
                             "brenvik-db: nothing was imported: the database new.db is removed again\n"
                             "brenvik-db: interrupted by SIGTERM\n");
            break;
        }
        noneLeft();
    }
}

} // namespace
