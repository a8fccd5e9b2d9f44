// Real conditions instead of injected faults: a file size limit at every
// byte of an add and of building an index (RLIMIT_FSIZE with SIGXFSZ
// ignored), a data or index file that is a device, files the process may not
// open (a child that drops to uid 65534), a missing folder, a path under a
// regular file, and a folder where a file should be. Each runs in a child
// process, so that limits and identities stay there.
//
// A case passes when the command stops with the expected message (or
// completes), nothing crashes, every open file still matches its list, the
// files are exactly as before where nothing was written, and reopening
// without the condition passes the same rule as after any failure (and
// needs no rebuild when the command completed). The adds and builds on 50
// contacts run once more in blocks of 4 records.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SweepSupport.h"
#include "TempDir.h"
#include "core/base/IoError.h"
#include "core/db/BlockScan.h"

using namespace brenvik;
using namespace brenvik::sweep;
using brenvik::test::readBytes;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

struct Result {
    int code = -1;
    std::string message;
    std::string problem;
};

// Runs `body` in a child process and brings back its result; a child that
// dies is a problem of its own.
Result inChild(const std::function<Result()> &body) {
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, {}, "pipe failed"};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Result r;
        try {
            r = body();
        } catch (const std::exception &e) {
            r.problem = std::string("exception: ") + e.what();
        }
        const std::string out = std::to_string(r.code) + '\n' + r.message + '\n' + r.problem;
        const char *p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            const ssize_t put = write(fds[1], p, left);
            if (put <= 0)
                break;
            p += put;
            left -= static_cast<std::size_t>(put);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string in;
    char buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        in.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {
            -1, {}, "the child died" + (WIFSIGNALED(status) ? " of signal " + std::to_string(WTERMSIG(status)) : "")};
    Result r;
    const auto first = in.find('\n'), second = in.find('\n', first + 1);
    r.code = std::stoi(in.substr(0, first));
    r.message = in.substr(first + 1, second - first - 1);
    r.problem = in.substr(second + 1);
    return r;
}

// Opens the database (unless `open` is empty), runs `command` and reports its
// code, message and whether the lists still show the files.
Result runCommand(const std::string &open, const std::function<void(ContactDatabase &)> &command) {
    VectorRows<TContactEntry> m;
    VectorRows<TIndexEntry> x;
    ContactDatabase db(m, x);
    Result r;
    if (!open.empty())
        if (ioCode([&] { db.StartUp(open); }, &r.message) != 0)
            return {-1, r.message, "opening failed: " + r.message};
    r.code = ioCode([&] { command(db); }, &r.message);
    r.problem = listsMismatch(db);
    return r;
}

void limitFileSize(std::uint64_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

void dropToNobody() {
    if (setgid(65534) != 0 || setuid(65534) != 0)
        throw std::runtime_error("cannot drop to uid 65534");
}

std::string expectCode(const Result &r, int code) {
    if (!r.problem.empty())
        return r.problem;
    if (r.code != code || r.message != IoError::messageFor(code))
        return "stopped with " + std::to_string(r.code) + " '" + r.message + "', expected '" +
               IoError::messageFor(code) + "'";
    return {};
}

std::string sameBytes(const std::string &file, const std::string &before) {
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return before.empty() ? std::string() : file + " is gone";
    return fileBytes(file) == before ? std::string() : file + " changed";
}

std::string inBlocks(std::size_t size, std::size_t blocks) {
    return std::to_string(size) + " contacts" + (blocks ? " in blocks of " + std::to_string(blocks) : std::string());
}

// An add under every file size limit from 0 to the size the data file grows
// to: the add fails with "Disk full" until the record fits, and where the
// record did not fit nothing else was written.
void limitedAdds(Tally &tally, std::size_t size, std::size_t blocks = 0) {
    useBlocksOf(blocks);
    const std::vector<TContactEntry> contacts = fixtureContacts(size);
    const DatabaseBytes bytes = buildDatabase(contacts);
    // Before every key, so that the add moves every index entry.
    const TContactEntry added = contact("", 424242);
    const std::uint64_t grown = bytes.data.size() + sizeof(TContactEntry);
    for (std::uint64_t limit = 0; limit <= grown; ++limit) {
        if (size > 5 && limit + 2 * sizeof(TContactEntry) < bytes.data.size())
            continue; // far below the end nothing differs
        TempDir dir;
        const std::string data = dir.file("data.db");
        writeDatabase(data, bytes);
        const Result r = inChild([&] {
            limitFileSize(limit);
            return runCommand(data, [&](ContactDatabase &db) { db.AddContact(added); });
        });
        std::string problem = r.problem;
        const bool done = r.code == 0;
        if (problem.empty() && !done)
            problem = expectCode(r, io::DiskFull);
        const std::string nowData = readBytes(data);
        if (problem.empty() && !done && nowData.size() / sizeof(TContactEntry) == contacts.size()) {
            // The record did not fit: the index is untouched, the data file's
            // records too, and below the old end not a byte was added.
            problem = sameBytes(indexFileName(data), bytes.index);
            if (problem.empty() && nowData.compare(0, bytes.data.size(), bytes.data) != 0)
                problem = "records of the data file changed";
            if (problem.empty() && limit <= bytes.data.size() && nowData != bytes.data)
                problem = "the data file changed";
        }
        if (problem.empty()) {
            const Reopened again = reopen(data);
            problem = again.problem.empty() ? addRule(added, done).check(contacts, again.contacts) : again.problem;
            if (problem.empty() && done && again.rebuilt)
                problem = "the add left an index that does not match its data file";
        }
        tally.record(inBlocks(size, blocks) + ", add under a file size limit of " + std::to_string(limit), problem);
    }
    useBlocksOf(0);
}

// Building an index under every limit up to its full size: the entries that
// reached the file, the first ones of a short write included, are the ones
// the index list shows.
void limitedBuilds(Tally &tally, std::size_t size, std::size_t blocks = 0) {
    useBlocksOf(blocks);
    const std::vector<TContactEntry> contacts = fixtureContacts(size);
    const DatabaseBytes bytes = buildDatabase(contacts);
    for (std::uint64_t limit = 0; limit <= bytes.index.size(); ++limit) {
        // In a long index, what differs is where a limit falls within an entry.
        if (size > 5 && limit % sizeof(TIndexEntry) > 1 && limit % sizeof(TIndexEntry) < sizeof(TIndexEntry) - 1)
            continue;
        TempDir dir;
        const std::string data = dir.file("data.db");
        writeBytes(data, bytes.data);
        const Result r = inChild([&] {
            limitFileSize(limit);
            return runCommand({}, [&](ContactDatabase &db) { db.StartUp(data); });
        });
        std::string problem = r.problem;
        if (problem.empty() && r.code != 0)
            problem = expectCode(r, io::DiskFull);
        if (problem.empty() && readBytes(data) != bytes.data)
            problem = "the data file changed";
        if (problem.empty()) {
            const Reopened again = reopen(data);
            problem = again.problem.empty() ? ContactRule{}.check(contacts, again.contacts) : again.problem;
            if (problem.empty() && r.code == 0 && again.rebuilt)
                problem = "the index built to its end does not match its data file";
        }
        tally.record(inBlocks(size, blocks) + ", index built under a file size limit of " + std::to_string(limit),
                     problem);
    }
    useBlocksOf(0);
}

struct Case {
    std::string name;
    // Lays out the files in `dir`; returns the data file's name.
    std::function<std::string(const TempDir &)> prepare;
    std::function<Result(const std::string &data)> run; // runs in the child
    int code;
    // Checked in the parent afterwards, given the data file's name.
    std::function<std::string(const std::string &data)> after;
};

std::vector<Case> cases() {
    const std::vector<TContactEntry> five = fixtureContacts(5);
    const DatabaseBytes bytes = buildDatabase(five);
    // The folder itself stays open to everybody, so that what uid 65534 is
    // refused is the file.
    auto database = [bytes](const TempDir &dir) {
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        const std::string data = dir.file("data.db");
        writeDatabase(data, bytes);
        return data;
    };
    auto unchanged = [bytes](const std::string &data) {
        std::string problem = sameBytes(data, bytes.data);
        return problem.empty() ? sameBytes(indexFileName(data), bytes.index) : problem;
    };
    auto nothingThere = [](const std::string &data) {
        std::error_code error;
        return std::filesystem::exists(data, error) || std::filesystem::exists(indexFileName(data), error)
                   ? data + " or its index was created"
                   : std::string();
    };
    auto open = [](const std::string &data) { return runCommand({}, [&](ContactDatabase &db) { db.StartUp(data); }); };
    auto create = [](const std::string &data) {
        return runCommand({}, [&](ContactDatabase &db) { db.CreateDatabase(data); });
    };

    std::vector<Case> out = {
        // A device takes records and keeps none: it is refused, whichever
        // of the two files it stands for.
        {"open a data file that is /dev/full",
         [](const TempDir &dir) {
             const std::string data = dir.file("data.db");
             std::filesystem::create_symlink("/dev/full", data);
             writeBytes(indexFileName(data), "");
             return data;
         },
         open, io::IsDevice, [](const std::string &data) { return sameBytes(indexFileName(data), ""); }},
        {"open a database whose index is /dev/full",
         [bytes](const TempDir &dir) {
             const std::string data = dir.file("data.db");
             writeBytes(data, bytes.data);
             std::filesystem::create_symlink("/dev/full", indexFileName(data));
             return data;
         },
         open, io::IsDevice, [bytes](const std::string &data) { return sameBytes(data, bytes.data); }},
        {"open a database the user may not open", database,
         [open](const std::string &data) {
             dropToNobody();
             return open(data);
         },
         io::AccessDenied, unchanged},
        {"open a database whose index the user may not open",
         [database](const TempDir &dir) {
             const std::string data = database(dir);
             if (chown(data.c_str(), 65534, 65534) != 0)
                 throw std::runtime_error("chown failed");
             return data;
         },
         [open](const std::string &data) {
             dropToNobody();
             return open(data);
         },
         io::AccessDenied, unchanged},
        {"create a database in a folder the user may not write",
         [](const TempDir &dir) {
             std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
             return dir.file("data.db");
         },
         [create](const std::string &data) {
             dropToNobody();
             return create(data);
         },
         io::AccessDenied, nothingThere},
        {"open a database in a missing folder", [](const TempDir &dir) { return dir.file("missing/data.db"); }, open,
         io::PathNotFound, nothingThere},
        {"create a database in a missing folder", [](const TempDir &dir) { return dir.file("missing/data.db"); },
         create, io::PathNotFound, nothingThere},
        {"open a database under a regular file",
         [](const TempDir &dir) {
             writeBytes(dir.file("plain"), "x");
             return dir.file("plain/data.db");
         },
         open, io::PathNotFound, nothingThere},
        {"create a database under a regular file",
         [](const TempDir &dir) {
             writeBytes(dir.file("plain"), "x");
             return dir.file("plain/data.db");
         },
         create, io::PathNotFound, nothingThere},
        {"open a data file that is a folder",
         [](const TempDir &dir) {
             std::filesystem::create_directory(dir.file("data.db"));
             return dir.file("data.db");
         },
         [](const std::string &data) { return runCommand({}, [&](ContactDatabase &db) { db.OpenDatabase(data); }); },
         io::AccessDenied, [](const std::string &) { return std::string(); }},
        {"open a database whose index is a folder",
         [bytes](const TempDir &dir) {
             const std::string data = dir.file("data.db");
             writeBytes(data, bytes.data);
             std::filesystem::create_directory(indexFileName(data));
             return data;
         },
         open, io::AccessDenied, [bytes](const std::string &data) { return sameBytes(data, bytes.data); }},
    };
    return out;
}

} // namespace

int main() {
    Tally tally("conditions");
    limitedAdds(tally, 5);
    limitedAdds(tally, 50);
    limitedBuilds(tally, 5);
    limitedBuilds(tally, 50);
    // Blocks of 4 records: the limit also falls between and within the
    // blocks of the move and of the index's writes.
    limitedAdds(tally, 50, 4);
    limitedBuilds(tally, 50, 4);
    const bool root = geteuid() == 0;
    for (const Case &c : cases()) {
        if (!root && c.name.find("may not") != std::string::npos)
            continue; // dropping to uid 65534 needs root
        TempDir dir;
        std::string problem;
        try {
            const std::string data = c.prepare(dir);
            const Result r = inChild([&] { return c.run(data); });
            problem = expectCode(r, c.code);
            if (problem.empty())
                problem = c.after(data);
        } catch (const std::exception &e) {
            problem = std::string("exception: ") + e.what();
        }
        tally.record(c.name, problem);
    }
    return tally.finish();
}
