// The database procedures against SQLite and against the least work the file
// format allows, on generated databases of 10,000 to 1,000,000 contacts.
// Prints Google Benchmark's own lines to stderr and one table to stdout.
//
// BRENVIK_BENCH_SIZES (for example "10000,100000") picks the sizes; the usual
// --benchmark_* options pass through (--benchmark_repetitions=N makes the
// table use the medians).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Generate.h"
#include "Speeds.h"
#include "Sqlite.h"
#include "core/db/ContactDatabase.h"
#include "core/db/DatabaseCheck.h"
#include "core/db/IndexRules.h"
#include "core/db/MappedRows.h"
#include "core/db/RowList.h"

using namespace brenvik;
using namespace brenvik::bench;

namespace {

using Clock = std::chrono::steady_clock;

// Times only the call, so that each workload can put its database back
// between iterations without that being counted.
template <class F>
void timed(benchmark::State &state, F &&f) {
    const auto start = Clock::now();
    f();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
}

// The two lists kept as the program's list models keep them: the records in
// a std::vector.
struct Lists {
    VectorRows<TContactEntry> mainList;
    VectorRows<TIndexEntry> indexList;
    ContactDatabase db{mainList, indexList};
};

// The models give the memory back when they are cleared.
template <class Row>
void release(VectorRows<Row> &rows) {
    decltype(rows.items)().swap(rows.items);
}

std::unique_ptr<Lists> openOurs(const std::string &file) {
    auto lists = std::make_unique<Lists>();
    lists->db.OpenDatabase(file);
    return lists;
}

TContactEntry recordWithNick(const std::string &nick) {
    return makeContact(nick, 123456789, 4242, "bench");
}

TContactEntry rowRecord(const Statement &row) {
    return makeContact(row.blob(0), static_cast<std::uint32_t>(row.integer(1)),
                       static_cast<std::uint32_t>(row.integer(2)), row.blob(3));
}

void sqliteLoadOrdered(SqliteDb &db, std::vector<TContactEntry> &rows) {
    Statement select(db, "SELECT nick, uin, password, extra FROM contact ORDER BY nick");
    while (select.step())
        rows.push_back(rowRecord(select));
}

// SQLite's quickest way to the same two lists as an open: the table in rowid
// order (the main list) and the nick index in its own order, which holds the
// rowid beside each nick (the index list); two plain scans, no sorting.
void sqliteLoadScans(SqliteDb &db, std::vector<TContactEntry> &rows, std::vector<TIndexEntry> &entries) {
    Statement table(db, "SELECT nick, uin, password, extra FROM contact");
    while (table.step())
        rows.push_back(rowRecord(table));
    Statement index(db, "SELECT rowid - 1, nick FROM contact INDEXED BY contact_nick ORDER BY nick");
    while (index.step()) {
        TIndexEntry entry{};
        entry.RecNo = static_cast<std::uint32_t>(index.integer(0));
        entry.Nick.assign(index.blob(1));
        entries.push_back(entry);
    }
}

// Same rows, in the same order, as our search (index order).
void sqliteSearch(Statement &select, const std::string &query, std::vector<TContactEntry> &rows) {
    select.bindBlob(1, query);
    while (select.step())
        rows.push_back(rowRecord(select));
}

constexpr const char *SearchSql =
    "SELECT nick, uin, password, extra FROM contact WHERE instr(nick, ?1) > 0 ORDER BY nick";
constexpr const char *InsertSql = "INSERT INTO contact(nick, uin, password, extra) VALUES(?1, ?2, ?3, ?4)";
constexpr const char *InsertRowidSql =
    "INSERT INTO contact(rowid, nick, uin, password, extra) VALUES(?1, ?2, ?3, ?4, ?5)";
constexpr const char *DeleteSql = "DELETE FROM contact WHERE rowid = ?1";
constexpr const char *UpdateNickSql = "UPDATE contact SET nick = ?1 WHERE rowid = ?2";
// Record 0 is rowid 1, and its nick sorts first.
constexpr std::int64_t FirstRowid = 1;

void bindRecord(Statement &insert, int first, const TContactEntry &c) {
    insert.bindBlob(first, c.Nick.text())
        .bindInt(first + 1, c.UIN)
        .bindInt(first + 2, c.Password)
        .bindBlob(first + 3, c.Extra.text());
}

// ---- the workloads ----------------------------------------------------------

// The system calls on the files that a command cannot do without: every
// change goes to the files at once, one call per file and kind at least.
enum class Call { Read, Write, Append, Truncate };
constexpr const char *callNames[] = {"call-read", "call-write", "call-append", "call-truncate"};

struct Workload {
    const char *key;
    // A workload that compares the same procedure of ours with another way
    // of SQLite's names the one whose figure it shares; `ours` is then empty.
    const char *oursFrom;
    const char *label;
    std::function<void(benchmark::State &, const GeneratedDatabase &)> ours;
    std::function<void(benchmark::State &, const GeneratedDatabase &)> sqlite; // empty: no peer
    // The bytes the format makes the workload read from the files, and write
    // to them or move, for a database of n contacts.
    std::function<double(const GeneratedDatabase &)> readBytes;
    std::function<double(const GeneratedDatabase &)> writeBytes;
    std::vector<Call> calls; // empty: not a change, no second table row
};

void fail(benchmark::State &state, const std::string &what) {
    state.SkipWithError(what.c_str());
}

void oursOpen(benchmark::State &state, const GeneratedDatabase &g) {
    for (auto _ : state) {
        auto lists = std::make_unique<Lists>();
        timed(state, [&] { lists->db.OpenDatabase(g.dataFile); });
        if (lists->mainList.count() != g.size || lists->indexList.count() != g.size || lists->db.indexRebuilt())
            return fail(state, "open did not load both lists as stored");
        lists.reset();
    }
}

// brenvik-db's opening of a database whose index it does not trust: the
// lists show both files in place, and the check reads every row of both
// from the mappings, split over `threads` threads (0: as many as the
// process has cores).
struct MappedLists {
    MappedRows<TContactEntry> mainList;
    MappedRows<TIndexEntry> indexList;
    ContactDatabase db{mainList, indexList};
};

void oursOpenInPlace(benchmark::State &state, const GeneratedDatabase &g, unsigned threads) {
    useCheckThreads(threads);
    for (auto _ : state) {
        auto lists = std::make_unique<MappedLists>();
        timed(state, [&] { lists->db.OpenDatabase(g.dataFile); });
        if (lists->mainList.count() != g.size || lists->indexList.count() != g.size || lists->db.indexRebuilt())
            return useCheckThreads(0), fail(state, "open did not show both files as stored");
    }
    useCheckThreads(0);
}

// The program's read-only opening: both files copied into the lists and
// checked as they are read.
void oursOpenForReading(benchmark::State &state, const GeneratedDatabase &g, unsigned threads) {
    useCheckThreads(threads);
    for (auto _ : state) {
        auto lists = std::make_unique<MappedLists>();
        timed(state, [&] { lists->db.OpenForReading(g.dataFile); });
        if (lists->mainList.count() != g.size || lists->indexList.count() != g.size || lists->db.indexRebuilt())
            return useCheckThreads(0), fail(state, "open for reading did not read both lists as stored");
    }
    useCheckThreads(0);
}

// brenvik-db check: both files read in blocks, every rule checked.
void oursCheck(benchmark::State &state, const GeneratedDatabase &g) {
    for (auto _ : state) {
        DatabaseReport report;
        timed(state, [&] { report = checkDatabase(g.dataFile); });
        if (!report.ok() || report.records != g.size)
            return fail(state, "check found a fault in a sound database");
    }
}

void sqliteOpen(benchmark::State &state, const GeneratedDatabase &g) {
    for (auto _ : state) {
        std::vector<TContactEntry> rows;
        timed(state, [&] {
            SqliteDb db(g.sqliteFile);
            sqliteLoadOrdered(db, rows);
        });
        if (rows.size() != g.size)
            return fail(state, "ordered load lost rows");
    }
}

void sqliteOpenScans(benchmark::State &state, const GeneratedDatabase &g) {
    for (auto _ : state) {
        std::vector<TContactEntry> rows;
        std::vector<TIndexEntry> entries;
        timed(state, [&] {
            SqliteDb db(g.sqliteFile);
            sqliteLoadScans(db, rows, entries);
        });
        if (rows.size() != g.size || entries.size() != g.size)
            return fail(state, "the scans lost rows");
    }
}

void oursBuildIndex(benchmark::State &state, const GeneratedDatabase &g) {
    auto lists = openOurs(g.dataFile);
    const std::string indexName = indexFileName(g.dataFile);
    for (auto _ : state) {
        release(lists->indexList);
        timed(state, [&] { lists->db.BuildIndex(indexName); });
    }
}

void oursAdd(benchmark::State &state, const GeneratedDatabase &g, const std::string &nick, bool first) {
    auto lists = openOurs(g.dataFile);
    const TContactEntry record = recordWithNick(nick);
    for (auto _ : state) {
        std::size_t at = 0;
        timed(state, [&] { at = lists->db.AddContact(record); });
        if (at != (first ? 0 : g.size))
            return fail(state, "the new entry is not where it should be");
        lists->db.DeleteContact(lists->mainList.count() - 1);
    }
}

void sqliteAdd(benchmark::State &state, const GeneratedDatabase &g, const std::string &nick) {
    SqliteDb db(g.sqliteFile);
    Statement insert(db, InsertSql), remove(db, DeleteSql);
    const TContactEntry record = recordWithNick(nick);
    for (auto _ : state) {
        timed(state, [&] {
            bindRecord(insert, 1, record);
            insert.run();
        });
        remove.bindInt(1, db.lastInsertRowid()).run();
    }
}

void oursEdit(benchmark::State &state, const GeneratedDatabase &g) {
    auto lists = openOurs(g.dataFile);
    for (auto _ : state) {
        const std::uint32_t r = lists->indexList.at(0).RecNo;
        const TContactEntry old = lists->mainList.at(r);
        TContactEntry changed = old;
        changed.Nick.assign(SortsLastNick);
        timed(state, [&] { lists->db.EditContact(r, changed); });
        if (lists->indexList.rows().back().RecNo != r)
            return fail(state, "the edited entry did not move to the last place");
        lists->db.EditContact(r, old);
    }
}

void sqliteEdit(benchmark::State &state, const GeneratedDatabase &g) {
    SqliteDb db(g.sqliteFile);
    Statement update(db, UpdateNickSql);
    for (auto _ : state) {
        timed(state, [&] { update.bindBlob(1, SortsLastNick).bindInt(2, FirstRowid).run(); });
        update.bindBlob(1, FirstNick).bindInt(2, FirstRowid).run();
    }
}

void oursDelete(benchmark::State &state, const GeneratedDatabase &g) {
    auto lists = openOurs(g.dataFile);
    for (auto _ : state) {
        if (lists->indexList.at(0).RecNo != 0)
            return fail(state, "record 0's entry does not stand first");
        const TContactEntry first = lists->mainList.at(0);
        const TContactEntry last = lists->mainList.rows().back();
        timed(state, [&] { lists->db.DeleteContact(0); });
        // Back to the same data file: the moved record goes to the end again
        // and record 0 gets its nick back, which puts its entry first.
        lists->db.AddContact(last);
        lists->db.EditContact(0, first);
    }
}

void sqliteDelete(benchmark::State &state, const GeneratedDatabase &g) {
    SqliteDb db(g.sqliteFile);
    Statement remove(db, DeleteSql), insert(db, InsertRowidSql);
    Statement select(db, "SELECT nick, uin, password, extra FROM contact WHERE rowid = 1");
    std::optional<TContactEntry> first;
    while (select.step())
        first = rowRecord(select);
    if (!first)
        return fail(state, "no row 1");
    for (auto _ : state) {
        timed(state, [&] { remove.bindInt(1, FirstRowid).run(); });
        insert.bindInt(1, FirstRowid);
        bindRecord(insert, 2, *first);
        insert.run();
    }
}

void oursSearch(benchmark::State &state, const GeneratedDatabase &g) {
    auto lists = openOurs(g.dataFile);
    VectorRows<TContactEntry> results;
    for (auto _ : state) {
        release(results);
        timed(state, [&] { lists->db.Search(SearchQuery, results); });
        if (results.count() != g.searchHits)
            return fail(state, "search found a different number of contacts");
    }
}

void sqliteSearchWorkload(benchmark::State &state, const GeneratedDatabase &g) {
    SqliteDb db(g.sqliteFile);
    Statement select(db, SearchSql);
    for (auto _ : state) {
        std::vector<TContactEntry> rows;
        timed(state, [&] { sqliteSearch(select, SearchQuery, rows); });
        if (rows.size() != g.searchHits)
            return fail(state, "instr() found a different number of rows");
    }
}

double n32(const GeneratedDatabase &g) {
    return 32.0 * static_cast<double>(g.size);
}

const std::vector<Workload> &workloads() {
    constexpr double C = sizeof(TContactEntry), E = sizeof(TIndexEntry);
    static const std::vector<Workload> all = {
        {"open",
         nullptr,
         "open, both lists filled",
         oursOpen,
         sqliteOpen,
         // Both files read once; the lists can be filled from what was read.
         [](const GeneratedDatabase &g) { return (C + E) * static_cast<double>(g.size); },
         [](const GeneratedDatabase &) { return 0.0; },
         {}},
        {"open-scans",
         "open",
         "open, SQLite: two plain scans",
         {},
         sqliteOpenScans,
         [](const GeneratedDatabase &g) { return (C + E) * static_cast<double>(g.size); },
         [](const GeneratedDatabase &) { return 0.0; },
         {}},
        {"open-inplace-1",
         nullptr,
         "open in place, check on 1 core",
         [](auto &s, auto &g) { oursOpenInPlace(s, g, 1); },
         {},
         [](const GeneratedDatabase &g) { return (C + E) * static_cast<double>(g.size); },
         [](const GeneratedDatabase &) { return 0.0; },
         {}},
        {"open-inplace-2",
         nullptr,
         "open in place, on 2 cores",
         [](auto &s, auto &g) { oursOpenInPlace(s, g, 2); },
         {},
         [](const GeneratedDatabase &g) { return (C + E) * static_cast<double>(g.size); },
         [](const GeneratedDatabase &) { return 0.0; },
         {}},
        {"open-inplace-all",
         nullptr,
         "open in place, on all cores",
         [](auto &s, auto &g) { oursOpenInPlace(s, g, 0); },
         {},
         [](const GeneratedDatabase &g) { return (C + E) * static_cast<double>(g.size); },
         [](const GeneratedDatabase &) { return 0.0; },
         {}},
        {"open-reading-1",
         nullptr,
         "open for reading, 1 core",
         [](auto &s, auto &g) { oursOpenForReading(s, g, 1); },
         {},
         [](const GeneratedDatabase &g) { return (C + E) * static_cast<double>(g.size); },
         [](const GeneratedDatabase &) { return 0.0; },
         {}},
        {"open-reading-all",
         nullptr,
         "open for reading, all cores",
         [](auto &s, auto &g) { oursOpenForReading(s, g, 0); },
         {},
         [](const GeneratedDatabase &g) { return (C + E) * static_cast<double>(g.size); },
         [](const GeneratedDatabase &) { return 0.0; },
         {}},
        {"check",
         nullptr,
         "check",
         oursCheck,
         {},
         [](const GeneratedDatabase &g) { return (C + E) * static_cast<double>(g.size); },
         [](const GeneratedDatabase &) { return 0.0; },
         {}},
        {"build",
         nullptr,
         "BuildIndex",
         oursBuildIndex,
         {},
         [](const GeneratedDatabase &g) { return C * static_cast<double>(g.size); },
         n32,
         {}},
        {"add-first",
         nullptr,
         "add, nick sorts first",
         [](auto &s, auto &g) { oursAdd(s, g, SortsFirstNick, true); },
         [](auto &s, auto &g) { sqliteAdd(s, g, SortsFirstNick); },
         // Every entry moves one place: read once, written once.
         n32,
         [](const GeneratedDatabase &g) { return n32(g) + E + C; },
         {Call::Append, Call::Read, Call::Append}},
        {"add-last",
         nullptr,
         "add, nick sorts last",
         [](auto &s, auto &g) { oursAdd(s, g, SortsLastNick, false); },
         [](auto &s, auto &g) { sqliteAdd(s, g, SortsLastNick); },
         // The last entry is read to learn that nothing moves.
         [](const GeneratedDatabase &) { return E; },
         [](const GeneratedDatabase &) { return E + C; },
         {Call::Append, Call::Read, Call::Append}},
        {"edit",
         nullptr,
         "edit, nick first to last",
         oursEdit,
         sqliteEdit,
         n32,
         [](const GeneratedDatabase &g) { return n32(g) + C; },
         {Call::Write, Call::Read, Call::Write}},
        {"delete",
         nullptr,
         "delete record 0, entry first",
         oursDelete,
         sqliteDelete,
         // The last record moves into slot 0; every other entry moves one place.
         [](const GeneratedDatabase &g) { return n32(g) - E + C; },
         [](const GeneratedDatabase &g) { return n32(g) - E + C; },
         {Call::Read, Call::Write, Call::Truncate, Call::Read, Call::Write, Call::Truncate}},
        {"search",
         nullptr,
         "search, ~1% of nicks",
         oursSearch,
         sqliteSearchWorkload,
         [](const GeneratedDatabase &g) { return n32(g) + C * static_cast<double>(g.searchHits); },
         [](const GeneratedDatabase &) { return 0.0; },
         {}},
    };
    return all;
}

// ---- the machine's own speeds -----------------------------------------------

// Moving a buffer the size of the index by one entry, as an insert at the
// top of a list or file does.
void speedMove(benchmark::State &state, const GeneratedDatabase &g) {
    const std::size_t bytes = 32 * g.size;
    std::vector<char> buffer(bytes + 32, 'x');
    for (auto _ : state) {
        timed(state, [&] { std::memmove(buffer.data() + 32, buffer.data(), bytes); });
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Reading the index file from start to end, 1 MiB per call, from the page
// cache: all the workloads run with their files cached.
void speedRead(benchmark::State &state, const GeneratedDatabase &g) {
    const int fd = ::open(indexFileName(g.dataFile).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(state, "cannot open the index file");
    PageBuffer buffer(1 << 20);
    std::size_t total = 0;
    for (auto _ : state) {
        timed(state, [&] { total = readThrough(fd, buffer); });
        benchmark::DoNotOptimize(buffer.data());
    }
    ::close(fd);
    if (total != 32 * g.size)
        return fail(state, "short read of the index file");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// Writing the index file over itself, 1 MiB per call, from the page cache
// into the page cache: the speed the limit assumes for written bytes.
void speedWrite(benchmark::State &state, const GeneratedDatabase &g) {
    const int fd = ::open(indexFileName(g.dataFile).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail(state, "cannot open the index file");
    const std::size_t bytes = 32 * g.size;
    PageBuffer contents(bytes);
    if (::pread(fd, contents.data(), bytes, 0) != static_cast<ssize_t>(bytes))
        return ::close(fd), fail(state, "short read of the index file");
    for (auto _ : state) {
        timed(state, [&] { writeOver(fd, contents.data(), bytes); });
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// What one call on one 32-byte record of the index file costs: the floor
// under any command that must make that call, however few bytes it moves.
// Each leaves the file as it found it, outside the timed part.

void callCost(benchmark::State &state, const GeneratedDatabase &g, Call call) {
    const int fd = ::open(indexFileName(g.dataFile).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail(state, "cannot open the index file");
    const auto end = static_cast<off_t>(32 * g.size);
    alignas(64) char entry[32];
    if (::pread(fd, entry, sizeof entry, end - 32) != 32)
        return ::close(fd), fail(state, "short read of the index file");
    std::size_t i = 0;
    for (auto _ : state) {
        const auto at = static_cast<off_t>(32 * (i++ * 4099 % g.size));
        switch (call) {
        case Call::Read:
            timed(state, [&] { benchmark::DoNotOptimize(::pread(fd, entry, sizeof entry, at)); });
            break;
        case Call::Write:
            ::pread(fd, entry, sizeof entry, at);
            timed(state, [&] { benchmark::DoNotOptimize(::pwrite(fd, entry, sizeof entry, at)); });
            break;
        case Call::Append:
            timed(state, [&] { benchmark::DoNotOptimize(::pwrite(fd, entry, sizeof entry, end)); });
            benchmark::DoNotOptimize(::ftruncate(fd, end));
            break;
        case Call::Truncate:
            timed(state, [&] { benchmark::DoNotOptimize(::ftruncate(fd, end - 32)); });
            benchmark::DoNotOptimize(::pwrite(fd, entry, sizeof entry, end - 32));
            break;
        }
    }
    ::close(fd);
}

// ---- results ----------------------------------------------------------------

std::string runName(const std::string &what, const std::string &side, std::size_t size) {
    return what + "/" + side + "/" + std::to_string(size);
}

// Keeps each benchmark's time per iteration (the median when repeated) and
// still prints Google Benchmark's usual lines.
class TableReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.error_occurred) {
                errors[name] = run.error_message;
                continue;
            }
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    this->seconds[name] = seconds;
                    medians.insert({name, true});
                }
            } else if (!medians.count(name)) {
                this->seconds[name] = seconds;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::optional<double> find(const std::string &name) const {
        const auto it = seconds.find(name);
        return it == seconds.end() ? std::nullopt : std::optional<double>(it->second);
    }

    std::map<std::string, double> seconds;
    std::map<std::string, bool> medians;
    std::map<std::string, std::string> errors;
};

std::string showTime(std::optional<double> seconds) {
    if (!seconds)
        return "-";
    char text[32];
    if (*seconds < 1e-6)
        std::snprintf(text, sizeof text, "%.0f ns", *seconds * 1e9);
    else if (*seconds < 1e-3)
        std::snprintf(text, sizeof text, "%.1f us", *seconds * 1e6);
    else if (*seconds < 1.0)
        std::snprintf(text, sizeof text, "%.2f ms", *seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f s", *seconds);
    return text;
}

std::string showRatio(std::optional<double> a, std::optional<double> b) {
    if (!a || !b || *b <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *a / *b);
    return text;
}

std::string showMegabytes(std::optional<double> bytes) {
    if (!bytes)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", *bytes / 1e6);
    return text;
}

// ---- peak memory --------------------------------------------------------------

long peakRssKilobytes() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The child: opens the database with both lists as the program does and
// prints its own peak resident size in kilobytes and how long that first
// open took. VmHWM belongs to the new address space alone; getrusage would
// carry over the parent's peak, which the kernel keeps across exec.
int rssChild(const char *dataFile) {
    const auto start = Clock::now();
    auto lists = openOurs(dataFile);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 1;
    long kilobytes = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1)
            break;
    std::fclose(status);
    std::printf("%ld %.9f\n", kilobytes, seconds);
    return kilobytes > 0 && lists->mainList.count() == lists->indexList.count() ? 0 : 1;
}

struct FreshOpen {
    double peakBytes = 0;
    double seconds = 0;
};

// Peak resident size of a fresh process that holds both lists of `dataFile`,
// so that nothing the benchmarks allocated counts, and the time of its open:
// what the program pays at start, with no memory of its own to reuse yet.
std::optional<FreshOpen> measureFreshOpen(const std::string &dataFile) {
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const char *argv[] = {"brenvik_bench", "--rss-child", dataFile.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char *const *>(argv));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[64];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    FreshOpen result;
    char *rest = nullptr;
    result.peakBytes = std::strtod(text.c_str(), &rest) * 1024.0;
    result.seconds = std::strtod(rest, nullptr);
    return result;
}

// ---- set-up -------------------------------------------------------------------

// Both sides must give the same answers before their speeds mean anything.
void checkPeers(const GeneratedDatabase &g) {
    auto lists = openOurs(g.dataFile);
    std::vector<TContactEntry> ordered;
    {
        SqliteDb db(g.sqliteFile);
        sqliteLoadOrdered(db, ordered);
        std::vector<TContactEntry> scanned;
        std::vector<TIndexEntry> entries;
        sqliteLoadScans(db, scanned, entries);
        if (scanned.size() != g.size || entries.size() != g.size)
            throw std::runtime_error("SQLite's scans hold a different number of contacts");
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (!sameText(entries[i].Nick, ordered[i].Nick))
                throw std::runtime_error("SQLite's index scan is not in nick order at " + std::to_string(i));
        std::vector<TContactEntry> found;
        Statement select(db, SearchSql);
        sqliteSearch(select, SearchQuery, found);
        if (found.size() != g.searchHits)
            throw std::runtime_error("SQLite's search disagrees with the generated data");
    }
    const auto index = lists->indexList.rows();
    if (ordered.size() != index.size())
        throw std::runtime_error("SQLite holds a different number of contacts");
    for (std::size_t i = 0; i < ordered.size(); ++i)
        if (!sameText(ordered[i].Nick, index[i].Nick))
            throw std::runtime_error("SQLite's order by nick differs from the index order at " + std::to_string(i));
    VectorRows<TContactEntry> results;
    lists->db.Search(SearchQuery, results);
    if (results.count() != g.searchHits)
        throw std::runtime_error("our search disagrees with the generated data");
}

// The format's limit for a workload: its bytes at this machine's speeds.
std::optional<double> limitFor(const Workload &w, const GeneratedDatabase &g, const TableReporter &r) {
    const auto read = r.find(runName("read", "speed", g.size));
    const auto write = r.find(runName("write", "speed", g.size));
    if (!read || !write)
        return std::nullopt;
    const double bytes = 32.0 * static_cast<double>(g.size);
    return w.readBytes(g) / (bytes / *read) + w.writeBytes(g) / (bytes / *write);
}

// The same with the calls that the workload cannot do without added.
std::optional<double> floorFor(const Workload &w, const GeneratedDatabase &g, const TableReporter &r) {
    std::optional<double> total = limitFor(w, g, r);
    for (const Call call : w.calls) {
        const auto cost = r.find(runName(callNames[static_cast<int>(call)], "speed", g.size));
        if (!total || !cost)
            return std::nullopt;
        *total += *cost;
    }
    return total;
}

void printRow(const char *label, std::size_t size, const std::string &ours, const std::string &sqlite,
              const std::string &ratio, const std::string &limit, const std::string &limitRatio) {
    std::printf("%-30s %9zu %11s %11s %11s %11s %10s\n", label, size, ours.c_str(), sqlite.c_str(), ratio.c_str(),
                limit.c_str(), limitRatio.c_str());
}

void printTable(const std::vector<GeneratedDatabase> &dbs, const TableReporter &r,
                const std::map<std::size_t, std::optional<FreshOpen>> &fresh) {
    std::printf("\n%-30s %9s %11s %11s %11s %11s %10s\n", "workload", "size", "ours", "SQLite", "ours/SQLite", "limit",
                "ours/limit");
    for (const Workload &w : workloads()) {
        for (const GeneratedDatabase &g : dbs) {
            const auto ours = r.find(runName(w.oursFrom ? w.oursFrom : w.key, "ours", g.size));
            const auto sqlite = w.sqlite ? r.find(runName(w.key, "sqlite", g.size)) : std::nullopt;
            const auto limit = limitFor(w, g, r);
            printRow(w.label, g.size, showTime(ours), showTime(sqlite), showRatio(ours, sqlite), showTime(limit),
                     showRatio(ours, limit));
        }
    }
    for (const GeneratedDatabase &g : dbs) {
        const auto it = fresh.find(g.size);
        const std::optional<double> ours =
            it == fresh.end() || !it->second ? std::nullopt : std::optional<double>(it->second->peakBytes);
        // The least memory: the two lists themselves, 100 bytes a contact.
        const double limit = 100.0 * static_cast<double>(g.size);
        printRow("peak RSS, both lists loaded", g.size, showMegabytes(ours), "-", "-", showMegabytes(limit),
                 showRatio(ours, limit));
    }

    std::printf("\nThe changes against the limit with the system calls they cannot do without added\n"
                "(one read, write, append or truncate per file touched, each timed on one record):\n");
    std::printf("%-30s %9s %11s %11s %10s\n", "workload", "size", "ours", "limit+calls", "ours/that");
    for (const Workload &w : workloads()) {
        if (w.calls.empty())
            continue;
        for (const GeneratedDatabase &g : dbs) {
            const auto ours = r.find(runName(w.key, "ours", g.size));
            const auto floor = floorFor(w, g, r);
            std::printf("%-30s %9zu %11s %11s %10s\n", w.label, g.size, showTime(ours).c_str(), showTime(floor).c_str(),
                        showRatio(ours, floor).c_str());
        }
    }

    std::printf("\nmachine: %ld cores (nproc)\n", ::sysconf(_SC_NPROCESSORS_ONLN));
    for (const GeneratedDatabase &g : dbs) {
        const double bytes = 32.0 * static_cast<double>(g.size);
        auto speed = [&](const char *what) {
            const auto t = r.find(runName(what, "speed", g.size));
            return t ? bytes / *t / 1e9 : 0.0;
        };
        auto call = [&](int i) { return r.find(runName(callNames[i], "speed", g.size)).value_or(0.0) * 1e6; };
        std::printf("size %zu: over %.1f MB sequential read %.2f GB/s, memmove %.2f GB/s, file write %.2f GB/s; "
                    "one-record read %.2f us, write %.2f us, append %.2f us, truncate %.2f us; search hits %zu\n",
                    g.size, bytes / 1e6, speed("read"), speed("move"), speed("write"), call(0), call(1), call(2),
                    call(3), g.searchHits);
    }
    for (const auto &[size, run] : fresh)
        if (run)
            std::printf("open of %zu contacts in a fresh process, as at the program's start: %s\n", size,
                        showTime(run->seconds).c_str());
    std::printf("limit = bytes the format must read / sequential read speed + bytes it must write or move / "
                "file write speed, files in the page cache\n");
    std::printf("SQLite %s: journal_mode=MEMORY, synchronous=OFF, locking_mode=EXCLUSIVE, statements prepared "
                "once, one transaction per change\n",
                sqliteVersion());
    std::printf("peak RSS of this benchmark process: %.1f MB\n", static_cast<double>(peakRssKilobytes()) / 1e3);
    for (const auto &[name, message] : r.errors)
        std::printf("FAILED %s: %s\n", name.c_str(), message.c_str());
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--rss-child") == 0)
        return rssChild(argv[2]);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;

    const std::string folder = makeTempFolder("brenvik-bench");
    int status = 0;
    try {
        std::vector<GeneratedDatabase> dbs;
        for (const std::size_t n : benchSizes("10000,100000,1000000")) {
            std::fprintf(stderr, "generating %zu contacts in %s\n", n, folder.c_str());
            dbs.push_back(writeDatabase(folder, generateContacts(n, static_cast<unsigned>(n))));
            checkPeers(dbs.back());
        }

        for (const GeneratedDatabase &g : dbs) {
            const auto add = [&](const std::string &name,
                                 const std::function<void(benchmark::State &, const GeneratedDatabase &)> &fn) {
                benchmark::RegisterBenchmark(name.c_str(), [fn, &g](benchmark::State &state) { fn(state, g); })
                    ->UseManualTime()
                    ->Unit(benchmark::kMicrosecond);
            };
            add(runName("read", "speed", g.size), speedRead);
            add(runName("move", "speed", g.size), speedMove);
            add(runName("write", "speed", g.size), speedWrite);
            for (const Call call : {Call::Read, Call::Write, Call::Append, Call::Truncate})
                add(runName(callNames[static_cast<int>(call)], "speed", g.size),
                    [call](benchmark::State &state, const GeneratedDatabase &db) { callCost(state, db, call); });
            for (const Workload &w : workloads()) {
                if (w.ours)
                    add(runName(w.key, "ours", g.size), w.ours);
                if (w.sqlite)
                    add(runName(w.key, "sqlite", g.size), w.sqlite);
            }
        }

        TableReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
        reporter.SetOutputStream(&std::cerr);
        reporter.SetErrorStream(&std::cerr);
        benchmark::RunSpecifiedBenchmarks(&reporter);

        std::map<std::size_t, std::optional<FreshOpen>> fresh;
        for (const GeneratedDatabase &g : dbs)
            fresh[g.size] = measureFreshOpen(g.dataFile);
        printTable(dbs, reporter, fresh);
        if (!reporter.errors.empty())
            status = 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "brenvik_bench: %s\n", e.what());
        status = 1;
    }
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
