// brenvik-db against the sqlite3 command line, each command a fresh process
// as a script runs it: the wall time from starting the process to its exit
// (the median of several runs, the three sides taking turns), and the
// fsync() and fdatasync() calls it makes, counted by one more run under
// strace. SQLite runs with its defaults (a rollback journal,
// synchronous=FULL) and in WAL mode with synchronous=NORMAL. Beside each
// time stands the peak resident memory of the process (the largest of its
// timed runs), and a last table gives, for each command, how much its time
// and its memory grow from one size to the next (ten times larger, with the
// default sizes): a ratio near 10 is linear growth. The slowest of the timed
// runs over their median stands beside brenvik-db's time. check runs also on
// 1, 2 and all the cores this program may use, pinned by taskset. A last
// table sets the changes that move the whole index (an add that sorts
// first, a delete of record 0) against the format's own floor, and the
// reads against reading both files once (bench/Speeds.h).
//
//   brenvik_commands                        brenvik-db beside this program, sqlite3 and strace from PATH
//   BRENVIK_BENCH_SIZES=10000,100000        other sizes (default 10000,100000,1000000)
//   BRENVIK_BENCH_RUNS=5                    timed runs of each command and side (default 5)
//   BRENVIK_BENCH_TIME_LIMIT=120            seconds after which a first run is stopped and the
//                                           command shown as "> 120 s" without timed runs
//   BRENVIK_BENCH_COMMANDS=search,list      only the commands whose label holds one of these words
//
// Every change is put back by further commands, untimed, so that each run
// starts from the same contacts.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Generate.h"
#include "Speeds.h"
#include "Sqlite.h"
#include "core/base/Cp1251.h"
#include "core/db/ContactDatabase.h"
#include "core/db/Records.h"
#include "core/db/VerifiedState.h"

extern char **environ;

using namespace brenvik;
using namespace brenvik::bench;

namespace {

using Clock = std::chrono::steady_clock;
using Args = std::vector<std::string>;

enum class Side { Brenvik, Sqlite, Wal };
constexpr Side AllSides[] = {Side::Brenvik, Side::Sqlite, Side::Wal};

struct Tools {
    std::string brenvikDb;
    std::string sqlite3 = "sqlite3";
    std::string strace;     // empty: no fsync counts
    std::string taskset;    // empty: no rows on a given number of cores
    std::vector<int> cores; // the cores this process may run on, in order
};

// The cores this process may run on (taskset, cpusets).
std::vector<int> allowedCores() {
    std::vector<int> cores;
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cores.push_back(c);
    return cores;
}

void resetPeakMemory() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::write(fd, "5", 1) != 1) {
        // An older kernel: the peaks shown are then at least this process's.
    }
    ::close(fd);
}

// What this process holds now (VmRSS), in bytes.
std::uint64_t residentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

struct Ran {
    int status = 0;         // the exit status, -1 when it did not exit
    double seconds = 0;     // from the start to the exit
    std::uint64_t peak = 0; // the largest resident set it had, in bytes
};

// Runs `args` with standard input from /dev/null, standard output into
// `out` and standard error into `err`.
Ran runProcess(const Args &args, const std::string &out, const std::string &err) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A process started from this one begins with this one's peak as its own
    // (the kernel carries it over an exec), so the peak is brought down to
    // what this process holds now, a few megabytes, first.
    resetPeakMemory();
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(spawned));
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            throw std::runtime_error("wait4 failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // ru_maxrss is in kilobytes.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds, static_cast<std::uint64_t>(usage.ru_maxrss) * 1024};
}

std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A blob literal of the bytes, so that code page 1251 text reaches SQLite as
// it is stored, whatever the command line's encoding.
std::string blob(std::string_view bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "X'";
    for (const char c : bytes) {
        out += hex[static_cast<unsigned char>(c) >> 4];
        out += hex[static_cast<unsigned char>(c) & 15];
    }
    return out + "'";
}

// One database of each side for one size, and what the commands need of it.
struct Setup {
    std::size_t size = 0;
    std::string folder;
    std::string data;                                // ours
    std::string sqlite, wal;                         // SQLite with its defaults, and in WAL mode
    std::string csv;                                 // every contact, as brenvik-db exports them
    std::string importData, importSqlite, importWal; // emptied before each import
    std::string oneCsv;                              // one contact whose nick sorts first
    TContactEntry first{}, last{};                   // record 0 (its entry first) and the last record
    std::string scratch;                             // output files and standard error
};

// sqlite3 running `sql` on `db` with the output `options`, in WAL mode with
// synchronous=NORMAL set first.
Args sqliteArgs(const Tools &tools, Side side, const std::string &db, const std::string &sql,
                std::initializer_list<std::string> options = {}) {
    Args args{tools.sqlite3, "-batch"};
    args.insert(args.end(), options.begin(), options.end());
    if (side == Side::Wal)
        args.insert(args.end(), {"-cmd", "PRAGMA synchronous=NORMAL"});
    args.push_back(db);
    args.push_back(sql);
    return args;
}

Args brenvikArgs(const Tools &tools, const std::string &db, std::initializer_list<std::string> rest) {
    Args args{tools.brenvikDb, "--db", db};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// The fields of a record as brenvik-db's arguments: NICK UIN PASSWORD NOTE.
std::vector<std::string> fields(const TContactEntry &c) {
    return {cp1251ToUtf8(c.Nick.text()), std::to_string(c.UIN), std::to_string(c.Password),
            cp1251ToUtf8(c.Extra.text())};
}

Args withFields(Args args, const TContactEntry &c) {
    for (std::string &f : fields(c))
        args.push_back(std::move(f));
    return args;
}

std::string sqliteValues(const TContactEntry &c) {
    return blob(c.Nick.text()) + ", " + std::to_string(c.UIN) + ", " + std::to_string(c.Password) + ", " +
           blob(c.Extra.text());
}

// What a command is on each side: the process timed, where its output goes,
// and the processes that prepare for it and put back what it changed.
struct Step {
    Args args;
    std::string out = "/dev/null";
};
struct Plan {
    std::vector<Step> before, after;
    Step timed;
};

struct Command {
    const char *label;
    std::function<Plan(const Tools &, const Setup &, Side)> plan;
};

const std::string SortsLastUtf8 = cp1251ToUtf8(SortsLastNick);

std::string dbOf(const Setup &s, Side side) {
    return side == Side::Brenvik ? s.data : side == Side::Sqlite ? s.sqlite : s.wal;
}

// An add of a contact with this nick, taken back by deleting the last record.
Plan addPlan(const Tools &t, const Setup &s, Side side, const std::string &nick) {
    const TContactEntry added = makeContact(nick, 123456789, 4242, "bench");
    Plan p;
    if (side == Side::Brenvik) {
        p.timed.args = withFields(brenvikArgs(t, s.data, {"add"}), added);
        p.after.push_back({brenvikArgs(t, s.data, {"delete", std::to_string(s.size)})});
    } else {
        p.timed.args =
            sqliteArgs(t, side, dbOf(s, side),
                       "INSERT INTO contact(nick, uin, password, extra) VALUES(" + sqliteValues(added) + ")");
        p.after.push_back(
            {sqliteArgs(t, side, dbOf(s, side), "DELETE FROM contact WHERE rowid = (SELECT max(rowid) FROM contact)")});
    }
    return p;
}

// check on the first `cores` cores this process may run on (all of them
// when `cores` is 0), pinned by taskset, which the check's threads follow; the
// sqlite3 side, which checks on one thread, is pinned the same way. Without
// taskset, or with fewer cores than asked, there is no such row.
Plan checkPlan(const Tools &t, const Setup &s, Side side, std::size_t cores) {
    if (cores == 0)
        cores = t.cores.size();
    if (t.taskset.empty() || cores == 0 || t.cores.size() < cores)
        return {};
    std::string list;
    for (std::size_t k = 0; k < cores; ++k)
        list += (k > 0 ? "," : "") + std::to_string(t.cores[k]);
    Plan p;
    p.timed.args = {t.taskset, "-c", list};
    const Args check = side == Side::Brenvik ? brenvikArgs(t, s.data, {"check"})
                                             : sqliteArgs(t, side, dbOf(s, side), {"PRAGMA integrity_check"});
    p.timed.args.insert(p.timed.args.end(), check.begin(), check.end());
    return p;
}

const std::vector<Command> &commands() {
    static const std::vector<Command> all = {
        {"process start, no database",
         [](const Tools &t, const Setup &, Side side) {
             Plan p;
             p.timed.args =
                 side == Side::Brenvik ? Args{t.brenvikDb, "--help"} : sqliteArgs(t, side, ":memory:", {"SELECT 1"});
             return p;
         }},
        {"list (file order)",
         [](const Tools &t, const Setup &s, Side side) {
             Plan p;
             p.timed.args = side == Side::Brenvik
                                ? brenvikArgs(t, s.data, {"list"})
                                : sqliteArgs(t, side, dbOf(s, side),
                                             "SELECT rowid - 1, nick, uin, password, extra FROM contact", {"-tabs"});
             return p;
         }},
        {"list --index (nick order)",
         [](const Tools &t, const Setup &s, Side side) {
             Plan p;
             p.timed.args = side == Side::Brenvik
                                ? brenvikArgs(t, s.data, {"list", "--index"})
                                : sqliteArgs(t, side, dbOf(s, side),
                                             "SELECT nick, rowid - 1 FROM contact ORDER BY nick", {"-tabs"});
             return p;
         }},
        {"search, ~1% of nicks",
         [](const Tools &t, const Setup &s, Side side) {
             Plan p;
             p.timed.args = side == Side::Brenvik
                                ? brenvikArgs(t, s.data, {"search", cp1251ToUtf8(SearchQuery)})
                                : sqliteArgs(t, side, dbOf(s, side),
                                             {"SELECT nick, uin, password, extra FROM contact WHERE instr(nick, " +
                                              blob(SearchQuery) + ") > 0 ORDER BY nick"});
             return p;
         }},
        {"add, nick sorts first",
         [](const Tools &t, const Setup &s, Side side) { return addPlan(t, s, side, SortsFirstNick); }},
        {"add, nick sorts last",
         [](const Tools &t, const Setup &s, Side side) { return addPlan(t, s, side, SortsLastNick); }},
        {"edit, nick first to last",
         [](const Tools &t, const Setup &s, Side side) {
             TContactEntry changed = s.first;
             changed.Nick.assign(SortsLastNick);
             Plan p;
             if (side == Side::Brenvik) {
                 p.timed.args = withFields(brenvikArgs(t, s.data, {"edit", "0"}), changed);
                 p.after.push_back({withFields(brenvikArgs(t, s.data, {"edit", "0"}), s.first)});
             } else {
                 const auto setNick = [&](std::string_view nick) {
                     return sqliteArgs(t, side, dbOf(s, side),
                                       {"UPDATE contact SET nick = " + blob(nick) + " WHERE rowid = 1"});
                 };
                 p.timed.args = setNick(SortsLastNick);
                 p.after.push_back({setNick(s.first.Nick.text())});
             }
             return p;
         }},
        {"edit, same nick",
         [](const Tools &t, const Setup &s, Side side) {
             TContactEntry changed = s.first;
             changed.UIN = 987654321;
             Plan p;
             if (side == Side::Brenvik) {
                 p.timed.args = withFields(brenvikArgs(t, s.data, {"edit", "0"}), changed);
                 p.after.push_back({withFields(brenvikArgs(t, s.data, {"edit", "0"}), s.first)});
             } else {
                 const auto setUin = [&](std::uint32_t uin) {
                     return sqliteArgs(t, side, dbOf(s, side),
                                       {"UPDATE contact SET uin = " + std::to_string(uin) + " WHERE rowid = 1"});
                 };
                 p.timed.args = setUin(changed.UIN);
                 p.after.push_back({setUin(s.first.UIN)});
             }
             return p;
         }},
        {"delete record 0, entry first",
         [](const Tools &t, const Setup &s, Side side) {
             Plan p;
             if (side == Side::Brenvik) {
                 // The last record takes number 0; it gets its own contents
                 // back and the last one is added again.
                 p.timed.args = brenvikArgs(t, s.data, {"delete", "0"});
                 p.after.push_back({withFields(brenvikArgs(t, s.data, {"edit", "0"}), s.first)});
                 p.after.push_back({withFields(brenvikArgs(t, s.data, {"add"}), s.last)});
             } else {
                 p.timed.args = sqliteArgs(t, side, dbOf(s, side), {"DELETE FROM contact WHERE rowid = 1"});
                 p.after.push_back({sqliteArgs(t, side, dbOf(s, side),
                                               {"INSERT INTO contact(rowid, nick, uin, password, extra) VALUES(1, " +
                                                sqliteValues(s.first) + ")"})});
             }
             return p;
         }},
        {"export as CSV to a file",
         [](const Tools &t, const Setup &s, Side side) {
             Plan p;
             p.timed.out = s.scratch + "/export.csv";
             p.timed.args = side == Side::Brenvik ? brenvikArgs(t, s.data, {"export", "--csv"})
                                                  : sqliteArgs(t, side, dbOf(s, side),
                                                               "SELECT nick, uin, password, extra AS note FROM contact",
                                                               {"-csv", "-header"});
             return p;
         }},
        {"import CSV into an empty database",
         [](const Tools &t, const Setup &s, Side side) {
             Plan p;
             if (side == Side::Brenvik) {
                 p.before.push_back({{"rm", "-f", s.importData, indexFileName(s.importData)}});
                 p.timed.args = brenvikArgs(t, s.importData, {"import", "--csv", s.csv});
             } else {
                 const std::string &db = side == Side::Sqlite ? s.importSqlite : s.importWal;
                 p.before.push_back({{"rm", "-f", db, db + "-journal", db + "-wal", db + "-shm"}});
                 p.before.push_back(
                     {sqliteArgs(t, side, db,
                                 {std::string(side == Side::Wal ? "PRAGMA journal_mode=WAL; " : "") +
                                  "CREATE TABLE contact(nick BLOB NOT NULL, uin INTEGER NOT NULL, password INTEGER "
                                  "NOT NULL, extra BLOB NOT NULL); CREATE INDEX contact_nick ON contact(nick)"})});
                 p.timed.args = sqliteArgs(t, side, db, {".import --csv --skip 1 " + s.csv + " contact"});
             }
             return p;
         }},
        {"import one contact, sorts first",
         [](const Tools &t, const Setup &s, Side side) {
             Plan p;
             if (side == Side::Brenvik) {
                 p.timed.args = brenvikArgs(t, s.data, {"import", "--csv", s.oneCsv});
                 p.after.push_back({brenvikArgs(t, s.data, {"delete", std::to_string(s.size)})});
             } else {
                 p.timed.args = sqliteArgs(t, side, dbOf(s, side), {".import --csv --skip 1 " + s.oneCsv + " contact"});
                 p.after.push_back({sqliteArgs(t, side, dbOf(s, side),
                                               "DELETE FROM contact WHERE rowid = (SELECT max(rowid) FROM contact)")});
             }
             return p;
         }},
        {"check",
         [](const Tools &t, const Setup &s, Side side) {
             Plan p;
             p.timed.args = side == Side::Brenvik ? brenvikArgs(t, s.data, {"check"})
                                                  : sqliteArgs(t, side, dbOf(s, side), {"PRAGMA integrity_check"});
             return p;
         }},
        // The check splits its sums over the cores the process may run on.
        {"check, 1 core (taskset)", [](const Tools &t, const Setup &s, Side side) { return checkPlan(t, s, side, 1); }},
        {"check, 2 cores (taskset)",
         [](const Tools &t, const Setup &s, Side side) { return checkPlan(t, s, side, 2); }},
        {"check, all cores (taskset)",
         [](const Tools &t, const Setup &s, Side side) { return checkPlan(t, s, side, 0); }},
        {"rebuild-index",
         [](const Tools &t, const Setup &s, Side side) {
             Plan p;
             p.timed.args = side == Side::Brenvik ? brenvikArgs(t, s.data, {"rebuild-index"})
                                                  : sqliteArgs(t, side, dbOf(s, side), {"REINDEX contact_nick"});
             return p;
         }},
        // The floor of a command that reads the whole database once: every
        // byte of its files read by a process and thrown away.
        {"floor: cat of the files",
         [](const Tools &, const Setup &s, Side side) {
             Plan p;
             p.timed.args =
                 side == Side::Brenvik ? Args{"cat", s.data, indexFileName(s.data)} : Args{"cat", dbOf(s, side)};
             return p;
         }},
    };
    return all;
}

// How `timeout -s KILL` ends when it killed the command: 124, 137, or killed
// by the same signal, which it raises against itself.
bool killedByTimeout(int status) {
    return status == 124 || status == 128 + 9 || status == -1;
}

// Runs a step and throws, with its standard error, when it fails; returns
// nothing when it ran under a `timeout` prefix that killed it.
std::optional<Ran> runStep(const Step &step, const Setup &s, const Args &prefix = {}) {
    Args args = prefix;
    args.insert(args.end(), step.args.begin(), step.args.end());
    const std::string err = s.scratch + "/stderr";
    const Ran ran = runProcess(args, step.out, err);
    const int status = ran.status;
    if (killedByTimeout(status) && !prefix.empty() && prefix.front() == "timeout")
        return std::nullopt;
    if (status != 0) {
        std::string line;
        for (const std::string &a : args)
            line += " " + a;
        throw std::runtime_error("exit status " + std::to_string(status) + " of" + line + "\n" + readText(err));
    }
    return ran;
}

Ran runPlan(const Plan &p, const Setup &s) {
    for (const Step &step : p.before)
        runStep(step, s);
    const Ran ran = *runStep(p.timed, s);
    for (const Step &step : p.after)
        runStep(step, s);
    return ran;
}

// The first run of a command and side: it warms the caches and, under
// strace, counts the fsync() and fdatasync() calls. A command that takes
// longer than `limit` seconds is stopped and gets no timed runs: the import
// of a slow version would otherwise hold up the whole table.
struct FirstRun {
    bool inTime = true;
    std::optional<long> syncs;
};
FirstRun firstRun(const Tools &t, const Plan &p, const Setup &s, int limit) {
    const std::string summary = s.scratch + "/strace";
    Args prefix{"timeout", "-s", "KILL", std::to_string(limit)};
    if (!t.strace.empty())
        prefix.insert(prefix.end(),
                      {t.strace, "--seccomp-bpf", "-f", "-c", "-e", "trace=fsync,fdatasync", "-o", summary});
    std::filesystem::remove(summary);
    for (const Step &step : p.before)
        runStep(step, s);
    if (!runStep(p.timed, s, prefix)) {
        // A change stopped half way cannot be put back, and the next
        // command would not start from the same contacts.
        if (!p.after.empty())
            throw std::runtime_error("a change ran out of time: " + p.timed.args.front());
        return {false, std::nullopt};
    }
    for (const Step &step : p.after)
        runStep(step, s);
    FirstRun run;
    if (t.strace.empty())
        return run;
    std::istringstream text(readText(summary));
    long calls = 0;
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.size() >= 5 && (w.back() == "fsync" || w.back() == "fdatasync"))
            calls += std::strtol(w[3].c_str(), nullptr, 10);
    }
    run.syncs = calls;
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string showTime(double seconds) {
    char text[32];
    if (seconds < 1.0)
        std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string showCount(std::optional<long> n) {
    return n ? std::to_string(*n) : "?";
}

Setup prepare(const Tools &t, const std::string &folder, std::size_t n) {
    Setup s;
    s.size = n;
    s.folder = folder + "/" + std::to_string(n);
    s.scratch = s.folder + "/scratch";
    std::filesystem::create_directories(s.scratch);
    std::fprintf(stderr, "generating %zu contacts in %s\n", n, s.folder.c_str());
    const std::vector<TContactEntry> contacts = generateContacts(n, static_cast<unsigned>(n));
    s.first = contacts.front();
    s.last = contacts.back();
    const GeneratedDatabase g = writeDatabase(s.folder, contacts);
    s.data = g.dataFile;
    s.sqlite = g.sqliteFile;
    s.wal = s.folder + "/wal.sqlite";
    std::filesystem::copy_file(s.sqlite, s.wal);
    runStep({sqliteArgs(t, Side::Sqlite, s.wal, {"PRAGMA journal_mode=WAL"})}, s);
    s.csv = s.folder + "/contacts.csv";
    runStep({brenvikArgs(t, s.data, {"export", "--csv", s.csv})}, s);
    s.importData = s.folder + "/import.db";
    s.importSqlite = s.folder + "/import.sqlite";
    s.importWal = s.folder + "/import-wal.sqlite";
    s.oneCsv = s.folder + "/one.csv";
    std::ofstream(s.oneCsv) << "nick,uin,password,note\r\n" << SortsFirstNick << ",123456789,4242,bench\r\n";
    // Written out, so that the first timed runs do not meet a flush of the
    // files just made.
    ::sync();
    // The memory of the contacts goes back to the system, since a process
    // this one starts shows at least what this one holds.
    ::malloc_trim(0);
    return s;
}

// The words of a comma-separated list.
std::vector<std::string> words(const std::string &list) {
    std::vector<std::string> out;
    std::stringstream items(list);
    for (std::string item; std::getline(items, item, ',');)
        if (!item.empty())
            out.push_back(item);
    return out;
}

std::string showBytes(std::uint64_t bytes) {
    char text[32];
    if (bytes >= (std::uint64_t{10} << 30))
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1 << 30));
    else
        std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

struct Figures {
    double brenvikSeconds = 0, sqliteSeconds = 0;
    double brenvikPeak = 0, sqlitePeak = 0;
};

// For each command, each figure at one size divided by the same figure at the
// size before: with sizes ten times apart, a command whose cost grows with
// the database shows about 10, one that does not about 1.
void printGrowth(const std::map<std::string, std::map<std::size_t, Figures>> &grown,
                 const std::vector<std::size_t> &sizes) {
    if (sizes.size() < 2 || grown.empty())
        return;
    std::string steps;
    for (std::size_t k = 1; k < sizes.size(); ++k)
        steps += (k > 1 ? " / " : "") + std::to_string(sizes[k - 1]) + "->" + std::to_string(sizes[k]);
    std::printf("\ngrowth from one size to the next (%s): time and peak RSS at the larger size over the smaller\n",
                steps.c_str());
    std::printf("%-34s %-26s %-26s %-26s %-26s\n", "command", "brenvik-db time", "sqlite3 time", "brenvik-db RSS",
                "sqlite3 RSS");
    for (const Command &c : commands()) {
        const auto found = grown.find(c.label);
        if (found == grown.end())
            continue;
        const auto column = [&](double Figures::*figure) {
            std::string text;
            for (std::size_t k = 1; k < sizes.size(); ++k) {
                const auto before = found->second.find(sizes[k - 1]);
                const auto after = found->second.find(sizes[k]);
                char ratio[32] = "-";
                if (before != found->second.end() && after != found->second.end() && before->second.*figure > 0)
                    std::snprintf(ratio, sizeof ratio, "%.1f", after->second.*figure / before->second.*figure);
                text += (k > 1 ? " / " : "") + std::string(ratio);
            }
            return text;
        };
        std::printf("%-34s %-26s %-26s %-26s %-26s\n", c.label, column(&Figures::brenvikSeconds).c_str(),
                    column(&Figures::sqliteSeconds).c_str(), column(&Figures::brenvikPeak).c_str(),
                    column(&Figures::sqlitePeak).c_str());
    }
}

// What the format's own floor is counted in at one size, measured on the
// run's own files once its commands are done.
struct FloorSpeeds {
    FileSpeeds file;
    SyncCosts syncs;
};

// Each command's brenvik-db median at each size.
using Medians = std::map<std::string, std::map<std::size_t, double>>;

std::optional<double> medianOf(const Medians &medians, const std::string &label, std::size_t size) {
    const auto command = medians.find(label);
    if (command == medians.end())
        return std::nullopt;
    const auto at = command->second.find(size);
    return at == command->second.end() ? std::nullopt : std::optional<double>(at->second);
}

// The commands against the least that any program keeping these files must
// do. A change that sorts the index must move every entry after the place it
// changes: the bytes it reads and writes at the run's own speeds, the syncs
// it cannot do without, each timed alone, and the start of a process. A read
// of the whole database: both files read once by cat.
void printFloors(const Medians &medians, const std::map<std::size_t, FloorSpeeds> &floors) {
    if (floors.empty())
        return;
    std::printf("\nthe format's own floor: the bytes a change must move, at the read and write speeds of this run "
                "(measured as brenvik_bench measures them),\nplus the data file's syncs it needs, each timed alone "
                "as brenvik_syncs times them, plus the process start (brenvik-db --help); with a stamp, also the "
                "mark's sync and the\nwhole index's; for a read, cat of both files. \"stamp\": whether brenvik-db "
                "keeps one at this size, so which floor its change is held to\n");
    std::printf("%-34s %9s %10s %10s %10s %10s %10s %8s %10s %10s %8s %6s\n", "command", "size", "brenvik-db", "moves",
                "data syncs", "start", "floor", "b/floor", "+ stamp", "with it", "b/that", "stamp");
    const auto ratio = [](std::optional<double> ours, double floor) {
        char text[32] = "-";
        if (ours && floor > 0)
            std::snprintf(text, sizeof text, "%.2f", *ours / floor);
        return std::string(text);
    };
    const auto shown = [](std::optional<double> t) { return t ? showTime(*t) : std::string("-"); };
    for (const auto &[n, f] : floors) {
        const double entries = 32.0 * static_cast<double>(n);
        const double record = sizeof(TContactEntry), entry = sizeof(TIndexEntry);
        // Where the database keeps a stamp, a change also syncs the stamp's
        // mark before it writes and the index before it ends.
        const bool stamped = record * static_cast<double>(n) >= static_cast<double>(StampsFrom);
        const double stampSyncs = f.syncs.mark + f.syncs.wholeIndex;
        const auto start = medianOf(medians, "process start, no database", n);
        const struct {
            const char *label;
            double readBytes, writeBytes, syncs;
        } changes[] = {
            // Every entry one place on, the new one first, the record
            // appended; the data file synced.
            {"add, nick sorts first", entries, entries + entry + record, f.syncs.record},
            // Every entry after the first one place back; the last record
            // moved into place 0 and synced, then the data file cut and
            // synced.
            {"delete record 0, entry first", entries, entries - entry + record, 2 * f.syncs.record},
        };
        for (const auto &c : changes) {
            if (!start || f.file.read <= 0 || f.file.write <= 0)
                continue;
            const double moves = c.readBytes / f.file.read + c.writeBytes / f.file.write;
            const double floor = moves + c.syncs + *start;
            const auto ours = medianOf(medians, c.label, n);
            std::printf("%-34s %9zu %10s %10s %10s %10s %10s %8s %10s %10s %8s %6s\n", c.label, n, shown(ours).c_str(),
                        showTime(moves).c_str(), showTime(c.syncs).c_str(), showTime(*start).c_str(),
                        showTime(floor).c_str(), ratio(ours, floor).c_str(), showTime(stampSyncs).c_str(),
                        showTime(floor + stampSyncs).c_str(), ratio(ours, floor + stampSyncs).c_str(),
                        stamped ? "yes" : "no");
        }
        const auto cat = medianOf(medians, "floor: cat of the files", n);
        if (!cat)
            continue;
        for (const char *label : {"search, ~1% of nicks", "check", "check, 1 core (taskset)",
                                  "check, 2 cores (taskset)", "check, all cores (taskset)"})
            if (const auto ours = medianOf(medians, label, n))
                std::printf("%-34s %9zu %10s %10s %10s %10s %10s %8s %10s %10s %8s %6s\n", label, n,
                            shown(ours).c_str(), "cat", "-", "-", showTime(*cat).c_str(), ratio(ours, *cat).c_str(),
                            "-", "-", "-", "-");
    }
}

std::string besideThisProgram(const char *name) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path(".") : self.parent_path()) / name;
}

bool onPath(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

} // namespace

int main() {
    Tools tools;
    tools.brenvikDb = besideThisProgram("brenvik-db");
    if (onPath("strace"))
        tools.strace = "strace";
    if (onPath("taskset"))
        tools.taskset = "taskset";
    tools.cores = allowedCores();
    const char *runsEnv = std::getenv("BRENVIK_BENCH_RUNS");
    const int runs = std::max(1, runsEnv ? std::atoi(runsEnv) : 5);
    const char *limitEnv = std::getenv("BRENVIK_BENCH_TIME_LIMIT");
    const int limit = std::max(1, limitEnv ? std::atoi(limitEnv) : 120);

    std::string folder;
    int status = 0;
    try {
        folder = makeTempFolder("brenvik-commands");
        // The stamps of the databases' verified state go to a cache folder
        // of this run's, not the user's: every run starts with none, and
        // the warm-up run of each command leaves the one it then trusts.
        ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
        std::printf("\nmachine: %ld cores (nproc); SQLite %s (the library and Debian's sqlite3); files under %s%s\n",
                    ::sysconf(_SC_NPROCESSORS_ONLN), sqliteVersion(), folder.c_str(),
                    tools.strace.empty() ? "; no strace, so no fsync counts" : "");
        std::printf("brenvik-db against the sqlite3 command line, whole processes, median of %d runs taking turns; "
                    "fsyncs = fsync() + fdatasync() calls of one run (strace -f -c)\n",
                    runs);
        std::fflush(stdout);
        std::printf("%-34s %9s %10s %6s %7s %7s %10s %6s %7s %10s %6s %8s %8s\n", "command", "size", "brenvik-db",
                    "fsyncs", "RSS", "max/med", "sqlite3", "fsyncs", "RSS", "WAL", "fsyncs", "b/sqlite", "b/WAL");
        const char *onlyEnv = std::getenv("BRENVIK_BENCH_COMMANDS");
        const std::vector<std::string> only = words(onlyEnv ? onlyEnv : "");
        const std::vector<std::size_t> sizes = benchSizes("10000,100000,1000000");
        // Each command's median time and peak memory at each size, brenvik-db's
        // and sqlite3's, for the table of growth.
        std::map<std::string, std::map<std::size_t, Figures>> grown;
        Medians medians;
        std::map<std::size_t, FloorSpeeds> floors;
        for (const std::size_t n : sizes) {
            const Setup s = prepare(tools, folder, n);
            std::printf("(at %zu contacts this program holds %s, the least RSS a process it starts can show)\n", n,
                        showBytes(residentBytes()).c_str());
            for (const Command &c : commands()) {
                if (!only.empty() && std::none_of(only.begin(), only.end(), [&](const std::string &w) {
                        return std::string_view(c.label).find(w) != std::string_view::npos;
                    }))
                    continue;
                std::map<Side, Plan> plans;
                std::map<Side, FirstRun> first;
                std::map<Side, std::vector<double>> times;
                std::map<Side, std::uint64_t> peak;
                for (const Side side : AllSides)
                    plans[side] = c.plan(tools, s, side);
                if (plans[Side::Brenvik].timed.args.empty())
                    continue;
                for (const Side side : AllSides)
                    first[side] = firstRun(tools, plans[side], s, limit);
                for (int r = 0; r < runs; ++r)
                    for (const Side side : AllSides)
                        if (first[side].inTime) {
                            const Ran ran = runPlan(plans[side], s);
                            times[side].push_back(ran.seconds);
                            peak[side] = std::max(peak[side], ran.peak);
                        }
                const auto shown = [&](Side side) {
                    return first[side].inTime ? showTime(median(times[side])) : "> " + std::to_string(limit) + " s";
                };
                const auto shownPeak = [&](Side side) {
                    return first[side].inTime ? showBytes(peak[side]) : std::string("-");
                };
                const auto ratio = [&](Side other) {
                    const double b = first[Side::Brenvik].inTime ? median(times[Side::Brenvik]) : limit;
                    char text[32];
                    std::snprintf(text, sizeof text, "%s%.2f", first[Side::Brenvik].inTime ? "" : ">",
                                  b / median(times[other]));
                    return first[other].inTime ? std::string(text) : std::string("-");
                };
                // The slowest run against the median: a command whose runs
                // fall into a fast and a slow kind shows it here.
                const auto spread = [&](Side side) {
                    char text[32] = "-";
                    if (first[side].inTime && !times[side].empty())
                        std::snprintf(text, sizeof text, "%.2f",
                                      *std::max_element(times[side].begin(), times[side].end()) / median(times[side]));
                    return std::string(text);
                };
                std::printf("%-34s %9zu %10s %6s %7s %7s %10s %6s %7s %10s %6s %8s %8s\n", c.label, n,
                            shown(Side::Brenvik).c_str(), showCount(first[Side::Brenvik].syncs).c_str(),
                            shownPeak(Side::Brenvik).c_str(), spread(Side::Brenvik).c_str(),
                            shown(Side::Sqlite).c_str(), showCount(first[Side::Sqlite].syncs).c_str(),
                            shownPeak(Side::Sqlite).c_str(), shown(Side::Wal).c_str(),
                            showCount(first[Side::Wal].syncs).c_str(), ratio(Side::Sqlite).c_str(),
                            ratio(Side::Wal).c_str());
                std::fflush(stdout);
                if (first[Side::Brenvik].inTime)
                    medians[c.label][n] = median(times[Side::Brenvik]);
                if (first[Side::Brenvik].inTime && first[Side::Sqlite].inTime)
                    grown[c.label][n] = {median(times[Side::Brenvik]), median(times[Side::Sqlite]),
                                         static_cast<double>(peak[Side::Brenvik]),
                                         static_cast<double>(peak[Side::Sqlite])};
            }
            // The floor's speeds and syncs, on the files the commands ran on.
            if (medianOf(medians, "add, nick sorts first", n) || medianOf(medians, "delete record 0, entry first", n))
                floors[n] = {measureFileSpeeds(indexFileName(s.data), runs), measureSyncCosts(s.data, runs)};
            std::error_code ignored;
            std::filesystem::remove_all(s.folder, ignored);
        }
        printGrowth(grown, sizes);
        printFloors(medians, floors);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "brenvik_commands: %s\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
