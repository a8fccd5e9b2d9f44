// brenvik-db killed with SIGKILL just before its k-th write or truncation,
// for every k until the command runs to its end, for each command that
// changes a database or builds its index, on databases of 0, 1, 2 and 50
// contacts, and once more on the 50 in blocks of 4 records. Nothing of the
// process's own clean-up runs, so what is on disk is all there is: the next
// open must find a consistent index and every contact, the command's own
// contact aside, as after any failure, and a command that ran to its end
// must leave an index that needs no rebuild.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SweepSupport.h"
#include "TempDir.h"
#include "core/db/ImportJournal.h"

extern char **environ;

using namespace brenvik;
using namespace brenvik::sweep;
using brenvik::test::readBytes;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

struct Outcome {
    bool killed = false;
    int status = -1; // exit status when not killed
};

// The blocks the tool is to use, in records; 0 for its own.
std::size_t toolBlocks = 0;

Outcome runTool(const std::vector<std::string> &args, std::uint64_t killAt) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "BRENVIK_KILL_BEFORE_WRITE=", 26) != 0 && std::strncmp(*e, "BRENVIK_BLOCKS=", 15) != 0)
            env.emplace_back(*e);
    env.push_back("BRENVIK_KILL_BEFORE_WRITE=" + std::to_string(killAt));
    if (toolBlocks != 0)
        env.push_back("BRENVIK_BLOCKS=" + std::to_string(toolBlocks));
    std::vector<char *> envp, argv;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {BRENVIK_DB};
    all.insert(all.end(), args.begin(), args.end());
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome out;
    if (error != 0)
        return out;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status))
        out.status = WEXITSTATUS(status);
    return out;
}

// What is wrong with a run killed before its k-th write, before the files
// are looked at. Every command writes at least once, so the first kill must
// land.
std::string runProblem(const Outcome &outcome, std::uint64_t k) {
    if (k == 1 && !outcome.killed)
        return "not killed before its first write (is the seam armed?)";
    if (!outcome.killed && outcome.status != 0)
        return "ended with status " + std::to_string(outcome.status);
    return {};
}

std::vector<std::string> contactArgs(const TContactEntry &r) {
    return {std::string(r.Nick.text()), std::to_string(r.UIN), std::to_string(r.Password), std::string(r.Extra.text())};
}

struct Command {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> index; // the index file to start with, if any
    ContactRule ifKilled, ifDone;
};

std::vector<Command> commands(const std::vector<TContactEntry> &contacts, const DatabaseBytes &bytes) {
    const std::vector<TIndexEntry> index = wholeRecords<TIndexEntry>(bytes.index);
    const std::size_t n = contacts.size();
    std::vector<Command> out;
    auto key = [&](std::size_t j) { return std::string(index[j].Nick.text()); };

    for (const auto &[name, nick] :
         std::vector<std::pair<std::string, std::string>>{{"add among equal keys", n ? key(n / 2) : "b"},
                                                          {"add before every key", ""},
                                                          {"add after every key", "zz"}}) {
        const TContactEntry added = contact(nick, 424242);
        std::vector<std::string> args = {"add"};
        for (auto &a : contactArgs(added))
            args.push_back(a);
        out.push_back({name, args, bytes.index, addRule(added, false), addRule(added, true)});
    }
    auto edit = [&](const std::string &name, std::size_t r, const std::string &nick) {
        const TContactEntry edited = contact(nick, 515151);
        std::vector<std::string> args = {"edit", std::to_string(r)};
        for (auto &a : contactArgs(edited))
            args.push_back(a);
        out.push_back(
            {name, args, bytes.index, editRule(contacts[r], edited, false), editRule(contacts[r], edited, true)});
    };
    if (n >= 1) {
        edit("edit towards the end", index.front().RecNo, "zz");
        edit("edit towards the start", index.back().RecNo, "A");
        edit("edit keeping the nick", 0, std::string(contacts[0].Nick.text()));
    }
    if (n >= 2) {
        edit("edit up to equal keys from before", index.front().RecNo, key(n - 1));
        edit("edit down to equal keys from after", index.back().RecNo, key(0));
    }
    std::set<std::size_t> deleted = {0, 1, 9, 25};
    if (n > 0)
        deleted.insert(n - 1);
    for (std::size_t d : deleted) {
        if (d >= n)
            continue;
        const TContactEntry *moved = d + 1 < n ? &contacts[n - 1] : nullptr;
        out.push_back({"delete record " + std::to_string(d),
                       {"delete", std::to_string(d)},
                       bytes.index,
                       deleteRule(contacts[d], moved, false),
                       deleteRule(contacts[d], moved, true)});
    }
    out.push_back({"new", {"new"}, bytes.index, newRule(contacts, false), newRule(contacts, true)});
    out.push_back({"rebuild-index", {"rebuild-index"}, bytes.index, {}, {}});
    // Opening for a change builds a missing index, and builds anew one that
    // does not match (a read builds it in memory only and writes nothing);
    // rebuild-index then builds it once more.
    out.push_back({"open without an index", {"rebuild-index"}, std::nullopt, {}, {}});
    ShortString25 stale;
    stale.assign("stale");
    const TIndexEntry extra = makeIndexEntry(99, stale);
    out.push_back({"open with an index that does not match",
                   {"rebuild-index"},
                   bytes.index + bytesOf(std::span<const TIndexEntry>(&extra, 1)),
                   {},
                   {}});
    return out;
}

// The run killed before its k-th write is followed by `delete 0`, which moves
// the last record into slot 0. Where what stands then could still be what a
// kill left (the old records, then a first part of the import), the rerun
// adds the rest; else it refuses and writes nothing, and a rerun with
// --restart adds every contact of the import to what the delete left.
std::string rerunAfterADelete(const std::vector<std::string> &args, const std::string &data,
                              const std::vector<std::string> &expected, std::size_t before) {
    const auto identities = [&] {
        std::vector<std::string> out;
        for (const TContactEntry &r : reopen(data).contacts)
            out.push_back(identity(r));
        return out;
    };
    if (runTool({"--db", data, "delete", "0"}, 0).status != 0)
        return "delete 0 failed";
    const std::vector<std::string> deleted = identities();
    const std::string deletedData = readBytes(data);
    const bool asAKillLeftIt = deleted.size() >= before && deleted.size() <= expected.size() &&
                               std::equal(deleted.begin(), deleted.end(), expected.begin());
    const Outcome again = runTool(args, 0);
    if (asAKillLeftIt)
        return again.status == 0 && identities() == expected
                   ? std::string()
                   : "the rerun after a delete that left a first part did not finish the import";
    if (again.status != 1)
        return "the rerun after a delete ended with status " + std::to_string(again.status) + ", not 1";
    if (readBytes(data) != deletedData)
        return "the refused rerun after a delete changed the data file";
    if (!isExistingFile(importJournalName(data)))
        return "the refused rerun after a delete removed the journal";
    std::vector<std::string> restarted = args;
    restarted.insert(restarted.end() - 1, "--restart");
    std::vector<std::string> all = deleted;
    all.insert(all.end(), expected.begin() + static_cast<std::ptrdiff_t>(before), expected.end());
    if (runTool(restarted, 0).status != 0 || identities() != all || isExistingFile(importJournalName(data)))
        return "the rerun with --restart did not add every contact to what the delete left";
    return {};
}

// An import killed before its k-th write: on the next open the database is
// as before, as after, or as before with a first part of the import, with
// a consistent index; run again, the import adds only what had not landed,
// and after a delete only on the proof that the database is as the kill left
// it.
void sweepImport(Tally &tally, std::size_t size, std::size_t rows) {
    const std::vector<TContactEntry> contacts = fixtureContacts(size);
    const DatabaseBytes bytes = buildDatabase(contacts);
    std::vector<std::string> expected;
    for (const TContactEntry &c : contacts)
        expected.push_back(identity(c));
    const std::size_t before = expected.size();
    std::string csv = "nick,uin,password,note\n";
    for (std::size_t i = 0; i < rows; ++i) {
        // Few nicks, some of them the fixture's own, so keys repeat.
        const TContactEntry c =
            contact(i % 3 == 0 && size ? std::string(contacts[i % size].Nick.text()) : "k" + std::to_string(i % 7),
                    static_cast<std::uint32_t>(700000 + i));
        csv += std::string(c.Nick.text()) + "," + std::to_string(c.UIN) + "," + std::to_string(c.Password) + "," +
               std::string(c.Extra.text()) + "\n";
        expected.push_back(identity(c));
    }
    auto identities = [](const std::vector<TContactEntry> &records) {
        std::vector<std::string> out;
        for (const TContactEntry &r : records)
            out.push_back(identity(r));
        return out;
    };
    for (std::uint64_t k = 1;; ++k) {
        const std::string what = std::to_string(size) + " contacts, import of " + std::to_string(rows) +
                                 ", killed before write " + std::to_string(k);
        TempDir dir;
        const std::string data = dir.file("data.db"), file = dir.file("in.csv");
        writeBytes(data, bytes.data);
        writeBytes(indexFileName(data), bytes.index);
        writeBytes(file, csv);
        const std::vector<std::string> args = {"--db", data, "import", "--csv", file};
        const Outcome outcome = runTool(args, k);
        std::string problem = runProblem(outcome, k);
        if (problem.empty()) {
            const Reopened r = reopen(data);
            const std::vector<std::string> got = identities(r.contacts);
            if (!r.problem.empty())
                problem = r.problem;
            else if (got.size() < before || got.size() > expected.size() ||
                     !std::equal(got.begin(), got.end(), expected.begin()))
                problem = "after the kill the data file is not the old one plus a first part of the import";
            else if (!outcome.killed && got.size() != expected.size())
                problem = "a finished import is missing contacts";
        }
        const std::string journal = importJournalName(data);
        if (problem.empty() && outcome.killed) {
            // What the kill left, put back in place (the same files, so that
            // the journal still names the data file) for the second rerun.
            const std::string killedData = readBytes(data), killedIndex = readBytes(indexFileName(data));
            const std::optional<std::string> killedJournal =
                isExistingFile(journal) ? std::optional(readBytes(journal)) : std::nullopt;
            const Outcome again = runTool(args, 0);
            const Reopened r = reopen(data);
            if (again.status != 0)
                problem = "the rerun ended with status " + std::to_string(again.status);
            else if (!r.problem.empty())
                problem = r.problem;
            else if (identities(r.contacts) != expected)
                problem = "the rerun did not leave the old contacts and each imported one once";
            else if (isExistingFile(journal))
                problem = "the rerun left its journal behind";
            if (problem.empty() && !killedData.empty()) {
                writeBytes(data, killedData);
                writeBytes(indexFileName(data), killedIndex);
                if (killedJournal)
                    writeBytes(journal, *killedJournal);
                problem = rerunAfterADelete(args, data, expected, before);
            }
        }
        tally.record(what, problem);
        if (!outcome.killed || k >= 1000)
            break;
    }
}

} // namespace

int main() {
    Tally tally("kill");
    // The 50 contacts once more in blocks of 4 records, so that the kills
    // also fall between the blocks of every scan and every move.
    for (const auto &[size, blocks] :
         std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 0}, {2, 0}, {50, 0}, {50, 4}}) {
        toolBlocks = blocks;
        const std::vector<TContactEntry> contacts = fixtureContacts(size);
        const DatabaseBytes bytes = buildDatabase(contacts);
        const std::string where =
            std::to_string(size) + " contacts" + (blocks ? " in blocks of " + std::to_string(blocks) : std::string());
        for (const Command &command : commands(contacts, bytes)) {
            for (std::uint64_t k = 1;; ++k) {
                const std::string what = where + ", " + command.name + ", killed before write " + std::to_string(k);
                TempDir dir;
                const std::string data = dir.file("data.db");
                writeBytes(data, bytes.data);
                if (command.index)
                    writeBytes(indexFileName(data), *command.index);
                std::vector<std::string> args = {"--db", data};
                args.insert(args.end(), command.args.begin(), command.args.end());

                const Outcome outcome = runTool(args, k);
                std::string problem = runProblem(outcome, k);
                if (problem.empty()) {
                    const Reopened r = reopen(data);
                    problem = r.problem.empty()
                                  ? (outcome.killed ? command.ifKilled : command.ifDone).check(contacts, r.contacts)
                                  : r.problem;
                    if (problem.empty() && !outcome.killed && r.rebuilt)
                        problem = "the finished command left an index that does not match its data file";
                }
                tally.record(what, problem);
                if (!outcome.killed || k >= 1000)
                    break;
            }
        }
    }
    // Large enough for the import to write in several blocks; the small
    // ones once more in blocks of 4 records.
    for (const auto &[size, rows, blocks] : std::vector<std::tuple<std::size_t, std::size_t, std::size_t>>{
             {0, 5, 0}, {2, 40, 0}, {50, 70000, 0}, {2, 40, 4}}) {
        toolBlocks = blocks;
        sweepImport(tally, size, rows);
    }
    toolBlocks = 0;
    return tally.finish();
}
