// A power cut at every moment of add, edit, delete, New and the making of a
// new database, on databases of 0, 1, 2 and 50 contacts (the 50 also in
// blocks of 4 records). The recording seam
// gives every write, cut and sync that a command makes, and one more add made
// after it; from them and the files as they were, the sweep builds the files
// a power cut would leave:
// - for every prefix of the changes, those before the last sync of their file
//   (of their folder, for the making of a file) are on the disk, and of those
//   since, every subset, in the order made and reversed, while there are at
//   most 10 of them, beyond that 1,000 subsets in random orders from a fixed
//   seed;
// - a write cut at each 512-byte boundary, the rest since the last sync all
//   there or all gone.
// Each set of files is opened as the program opens it, its index rebuilt when
// it does not match, and must hold every contact the change did not touch:
// the added one there or not, the edited one old, new or torn between the
// two, the deleted one there or not and the one it moved once or twice, after
// New all or nothing; and once a command has returned, all that it did. A
// case is one distinct set of files.
//
// The stamp of the files' verified state is a third file, in its own folder:
// its writes, syncs and making land as the database's do. The file status
// the stamp records is, for the sweep, a hash of the file's bytes, so that a
// set of files the stamp describes opens trusted, checking nothing, and any
// other does not; some sets must open trusted.
// Beside that opening, each set of files is judged for the worst power cut:
// the files' length and change time on the disk, their data not. Any stamp
// without the mark of a change under way may then be taken as matching, so
// it must describe the bytes there.
//
// The sweep also runs a delete as if no sync had been made, and fails unless
// it sees that lose the moved contact and leave a stamp over files it does
// not describe: a model that sees nothing would pass everything.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SweepSupport.h"
#include "TempDir.h"
#include "core/base/IoError.h"
#include "core/db/BlockScan.h"
#include "core/db/RecordFileSeams.h"
#include "core/db/UndoHistory.h"
#include "core/db/VerifiedState.h"

using namespace brenvik;
using namespace brenvik::sweep;
using brenvik::test::readBytes;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

constexpr std::size_t Sector = 512;
constexpr std::size_t AllSubsetsUpTo = 10;
constexpr int Samples = 1000;

// The files by role, and their folders.
constexpr int DataFile = 0, IndexFile = 1, StampFile = 2;
constexpr int DatabaseFolder = -1, StampFolder = -2;

// A change as recorded, with its bytes kept and its file named by role.
struct Change {
    FileChange::Kind kind;
    int file; // a file, or for SyncFolder a folder
    std::uint64_t offset;
    std::string bytes;
};

struct FileState {
    bool exists = false;
    std::string bytes;
};
using Disk = std::array<FileState, 3>;

// What the sweep's file status makes of a file's bytes: its change and
// modification time.
std::int64_t bytesTime(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return static_cast<std::int64_t>(h >> 24) + 1;
}
// Later than every bytesTime.
constexpr std::int64_t ClockNow = std::int64_t(1) << 41;

// The status of the data file or the index open on `fd`, by its bytes.
std::optional<FileStatus> statusByBytes(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    struct stat st {};
    if (n <= 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    const std::string path(target, static_cast<std::size_t>(n));
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return std::nullopt;
    const std::uint64_t inode = path.size() > 4 && path.compare(path.size() - 4, 4, ".idb") == 0 ? 2 : 1;
    const std::int64_t time = bytesTime(bytes);
    return FileStatus{1, inode, bytes.size(), time, time, 0x01021994};
}

std::string stampFolderIn(const TempDir &dir) {
    return dir.file("cache") + "/brenvik";
}
std::string stampFileIn(const TempDir &dir) {
    return stampFolderIn(dir) + "/" + stampName(FileStatus{1, 1, 0, 0, 0, 0});
}

// The cache folder of `dir` as the stamps' while it lives.
class CacheIn {
public:
    explicit CacheIn(const TempDir &dir) {
        if (const char *was = std::getenv("XDG_CACHE_HOME"))
            saved_ = was;
        ::setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);
        ::mkdir(dir.file("cache").c_str(), 0700);
        ::mkdir(stampFolderIn(dir).c_str(), 0700);
    }
    ~CacheIn() {
        if (saved_)
            ::setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }
    CacheIn(const CacheIn &) = delete;
    CacheIn &operator=(const CacheIn &) = delete;

private:
    std::optional<std::string> saved_;
};

// The worst power cut: what a stamp without the mark says of the files'
// length and change time is on the disk, whatever their data. Empty when
// the stamp describes the files there, or does not count.
std::string stampProblem(const Disk &disk) {
    if (!disk[StampFile].exists)
        return {};
    const auto stamp = VerifiedStamp::parse(disk[StampFile].bytes);
    if (!stamp || stamp->changing)
        return {};
    const auto describes = [](const FileStatus &status, const FileState &file) {
        return file.exists && status.bytes == file.bytes.size() && status.changedNs == bytesTime(file.bytes);
    };
    if (describes(stamp->files.data, disk[DataFile]) && describes(stamp->files.index, disk[IndexFile]))
        return {};
    return "a stamp without the mark over files it does not describe";
}

void applyChange(Disk &disk, const Change &c) {
    if (c.file < 0)
        return;
    FileState &f = disk[static_cast<std::size_t>(c.file)];
    switch (c.kind) {
    case FileChange::Kind::Create:
        f = {true, {}};
        break;
    case FileChange::Kind::Write:
        // A file whose making did not reach the disk takes its changes along.
        if (!f.exists)
            break;
        if (f.bytes.size() < c.offset + c.bytes.size())
            f.bytes.resize(static_cast<std::size_t>(c.offset) + c.bytes.size(), '\0');
        f.bytes.replace(static_cast<std::size_t>(c.offset), c.bytes.size(), c.bytes);
        break;
    case FileChange::Kind::Truncate:
        if (f.exists)
            f.bytes.resize(static_cast<std::size_t>(c.offset), '\0');
        break;
    default:
        break;
    }
}

bool changesState(const Change &c) {
    return c.kind == FileChange::Kind::Create || c.kind == FileChange::Kind::Write ||
           c.kind == FileChange::Kind::Truncate;
}

// What one step of a scenario may leave when cut short.
struct StepRule {
    ContactRule rule;
    // An edit: a record mixing these two byte by byte counts as the old one.
    std::optional<std::pair<TContactEntry, TContactEntry>> torn;
};

struct Step {
    // Given the data file's name, for the one step that makes the database.
    std::function<void(ContactDatabase &, const std::string &)> run;
    std::function<StepRule(ContactDatabase &, const std::vector<TContactEntry> &before)> rule;
};

bool mixOf(const TContactEntry &r, const std::pair<TContactEntry, TContactEntry> &two) {
    const auto *p = reinterpret_cast<const unsigned char *>(&r);
    const auto *a = reinterpret_cast<const unsigned char *>(&two.first);
    const auto *b = reinterpret_cast<const unsigned char *>(&two.second);
    for (std::size_t i = 0; i < sizeof r; ++i)
        if (p[i] != a[i] && p[i] != b[i])
            return false;
    return true;
}

struct Scenario {
    std::string name;
    std::vector<TContactEntry> contacts; // the database before; none: no file
    bool fileThere = true;
    std::vector<Step> steps;
    bool withoutSyncs = false; // the model of the self-check
};

struct Recorded {
    std::vector<Change> changes;
    std::vector<std::size_t> stepEnd;               // changes made when each step returned
    std::vector<std::vector<TContactEntry>> before; // contacts before each step, and after the last
    std::vector<StepRule> rules;
    Disk initial;
};

Recorded record(const Scenario &sc, const TempDir &dir) {
    Recorded out;
    const CacheIn cache(dir);
    const std::string data = dir.file("data.db"), index = dir.file("data.idb");
    const std::string stamp = stampFileIn(dir), stampFolder = stampFolderIn(dir);
    if (sc.fileThere) {
        const DatabaseBytes bytes = buildDatabase(sc.contacts);
        writeDatabase(data, bytes);
        out.initial = {FileState{true, bytes.data}, FileState{true, bytes.index}};
    }
    VectorRows<TContactEntry> m;
    VectorRows<TIndexEntry> x;
    ContactDatabase db(m, x);
    if (sc.fileThere)
        db.StartUp(data);
    if (::access(stamp.c_str(), F_OK) == 0)
        out.initial[StampFile] = {true, readBytes(stamp)};
    setFileChangeRecorder([&](const FileChange &f) {
        int file = f.name == data ? DataFile : f.name == index ? IndexFile : f.name == stamp ? StampFile : -3;
        if (f.kind == FileChange::Kind::SyncFolder)
            file = f.name == stampFolder ? StampFolder : f.name == dir.path().string() ? DatabaseFolder : -3;
        if (file == -3)
            throw std::runtime_error("a change of an unknown file " + f.name);
        out.changes.push_back({f.kind, file, f.offset, std::string(f.bytes)});
    });
    try {
        for (const Step &step : sc.steps) {
            out.before.emplace_back(m.items.begin(), m.items.end());
            out.rules.push_back(step.rule(db, out.before.back()));
            step.run(db, data);
            out.stepEnd.push_back(out.changes.size());
        }
    } catch (...) {
        setFileChangeRecorder({});
        throw;
    }
    setFileChangeRecorder({});
    out.before.emplace_back(m.items.begin(), m.items.end());
    return out;
}

// Whether change i is on the disk once the first p changes were made.
bool durable(const std::vector<Change> &changes, std::size_t i, std::size_t p, bool withoutSyncs) {
    if (withoutSyncs)
        return false;
    const Change &c = changes[i];
    for (std::size_t j = i + 1; j < p; ++j) {
        const Change &s = changes[j];
        const int folder = c.file == StampFile ? StampFolder : DatabaseFolder;
        if (c.kind == FileChange::Kind::Create ? s.kind == FileChange::Kind::SyncFolder && s.file == folder
                                               : s.kind == FileChange::Kind::Sync && s.file == c.file)
            return true;
    }
    return false;
}

class Checker {
public:
    Checker(Tally &tally, const Scenario &sc, const Recorded &rec) : tally_(tally), sc_(sc), rec_(rec) {}

    // The files after a power cut, with the first p changes made: checked
    // against the step that was running (or, p at the end, all done).
    void check(std::size_t p, const Disk &disk, const std::string &how) {
        std::size_t step = 0;
        while (step < rec_.stepEnd.size() && p >= rec_.stepEnd[step])
            ++step;
        std::string key = std::to_string(step);
        for (const FileState &f : disk)
            key.append(f.exists ? "+" : "-").append(std::to_string(f.bytes.size())).append(":").append(f.bytes);
        if (!seen_.insert(key).second)
            return;
        std::string problem = stampProblem(disk);
        if (!problem.empty())
            ++stampFailures_;
        else
            problem = judge(step, disk);
        if (!problem.empty())
            ++failures_;
        tally_.record(sc_.name + ", " + how, problem);
    }
    std::uint64_t failures() const { return failures_; }
    std::uint64_t stampFailures() const { return stampFailures_; }
    std::uint64_t trustedOpenings() const { return trustedOpenings_; }

private:
    std::string judge(std::size_t step, const Disk &disk) {
        TempDir dir;
        const std::string data = dir.file("data.db"), index = dir.file("data.idb");
        if (disk[0].exists)
            writeBytes(data, disk[0].bytes);
        if (disk[1].exists)
            writeBytes(index, disk[1].bytes);
        const CacheIn cache(dir);
        if (disk[StampFile].exists) {
            writeBytes(stampFileIn(dir), disk[StampFile].bytes);
            ::chmod(stampFileIn(dir).c_str(), 0600);
        }
        // A data file that is not there is made empty, as the program starts.
        Reopened r = reopen(data);
        trustedOpenings_ += r.trusted ? 1 : 0;
        if (!r.problem.empty())
            return r.problem;
        if (step == rec_.stepEnd.size())
            return ContactRule{}.check(rec_.before.back(), r.contacts);
        const StepRule &rule = rec_.rules[step];
        if (rule.torn)
            for (TContactEntry &c : r.contacts)
                if (identity(c) != identity(rule.torn->second) && mixOf(c, *rule.torn))
                    c = rule.torn->first;
        return rule.rule.check(rec_.before[step], r.contacts);
    }

    Tally &tally_;
    const Scenario &sc_;
    const Recorded &rec_;
    std::set<std::string> seen_;
    std::uint64_t failures_ = 0, stampFailures_ = 0, trustedOpenings_ = 0;
};

std::string describe(std::size_t p, const std::vector<std::size_t> &order) {
    std::string s = "after ";
    s.append(std::to_string(p)).append(" changes, pending ones landed:");
    for (std::size_t i : order)
        s.append(" ").append(std::to_string(i));
    return s;
}

// Every power cut of one scenario; the number of sets of files that failed,
// and of those a stamp's.
struct Failures {
    std::uint64_t all = 0, stamp = 0;
    // Sets of files that opened trusting their stamp.
    std::uint64_t trusted = 0;
};
Failures cutPower(Tally &tally, const Scenario &sc) {
    TempDir dir;
    const Recorded rec = record(sc, dir);
    Checker checker(tally, sc, rec);
    std::mt19937 random(20261222);
    const auto &changes = rec.changes;
    for (std::size_t p = 0; p <= changes.size(); ++p) {
        Disk base = rec.initial;
        std::vector<std::size_t> pending;
        for (std::size_t i = 0; i < p; ++i) {
            if (!changesState(changes[i]))
                continue;
            if (durable(changes, i, p, sc.withoutSyncs))
                applyChange(base, changes[i]);
            else
                pending.push_back(i);
        }
        const auto land = [&](const std::vector<std::size_t> &order) {
            Disk disk = base;
            // A file is made before anything is written to it, whatever the order.
            for (std::size_t i : order)
                if (changes[i].kind == FileChange::Kind::Create)
                    applyChange(disk, changes[i]);
            for (std::size_t i : order)
                if (changes[i].kind != FileChange::Kind::Create)
                    applyChange(disk, changes[i]);
            checker.check(p, disk, describe(p, order));
        };
        const std::size_t k = pending.size();
        if (k <= AllSubsetsUpTo) {
            for (std::uint32_t mask = 0; mask < (1u << k); ++mask) {
                std::vector<std::size_t> order;
                for (std::size_t b = 0; b < k; ++b)
                    if (mask & (1u << b))
                        order.push_back(pending[b]);
                land(order);
                std::reverse(order.begin(), order.end());
                land(order);
            }
        } else {
            for (int n = 0; n < Samples; ++n) {
                std::vector<std::size_t> order;
                for (std::size_t i : pending)
                    if (random() & 1u)
                        order.push_back(i);
                std::shuffle(order.begin(), order.end(), random);
                land(order);
            }
        }
        // The last change a write that reached the disk only up to a sector
        // boundary, the others since the last sync all there or all gone.
        if (p == 0 || changes[p - 1].kind != FileChange::Kind::Write)
            continue;
        const Change &w = changes[p - 1];
        for (std::uint64_t b = (w.offset / Sector + 1) * Sector; b < w.offset + w.bytes.size(); b += Sector) {
            Change cut = w;
            cut.bytes.resize(static_cast<std::size_t>(b - w.offset));
            for (const bool others : {false, true}) {
                Disk disk = base;
                if (others)
                    for (std::size_t i : pending)
                        if (i != p - 1)
                            applyChange(disk, changes[i]);
                applyChange(disk, cut);
                checker.check(p, disk,
                              "change " + std::to_string(p - 1) + " cut at byte " + std::to_string(b) +
                                  (others ? ", the others landed" : ", the others gone"));
            }
        }
    }
    return {checker.failures(), checker.stampFailures(), checker.trustedOpenings()};
}

TContactEntry follow() {
    return contact("follow", 777777);
}

// One more add after the command: a power cut during it must find the
// command's work whole.
Step followingAdd() {
    return {[](ContactDatabase &db, const std::string &) { db.AddContact(follow()); },
            [](ContactDatabase &, const std::vector<TContactEntry> &) {
                return StepRule{addRule(follow(), false), {}};
            }};
}

std::string keyAt(const IndexRows &x, std::size_t at, const char *none) {
    return x.count() ? std::string(x.at(std::min(at, x.count() - 1)).Nick.text()) : none;
}

Step add(std::function<std::string(const IndexRows &)> nick) {
    auto added = std::make_shared<TContactEntry>();
    return {[added](ContactDatabase &db, const std::string &) { db.AddContact(*added); },
            [added, nick](ContactDatabase &db, const std::vector<TContactEntry> &) {
                *added = contact(nick(db.indexList()), 424242);
                return StepRule{addRule(*added, false), {}};
            }};
}

// Edits record `r`, or the one whose entry stands first (-1) or last (-2).
Step edit(int r, std::string nick) {
    auto target = std::make_shared<std::size_t>();
    auto edited = std::make_shared<TContactEntry>();
    return {[target, edited](ContactDatabase &db, const std::string &) { db.EditContact(*target, *edited); },
            [=](ContactDatabase &db, const std::vector<TContactEntry> &before) {
                const IndexRows &x = db.indexList();
                *target = r >= 0 ? std::size_t(r) : x.at(r == -1 ? 0 : x.count() - 1).RecNo;
                const TContactEntry old = before[*target];
                *edited = contact(nick.empty() ? std::string(old.Nick.text()) : nick, 515151);
                return StepRule{editRule(old, *edited, false), std::pair{old, *edited}};
            }};
}

// Ten contacts in one batch, as an import adds them: after a cut, any of
// them may be there, and nothing else new.
Step addBatch() {
    auto batch = std::make_shared<std::vector<TContactEntry>>();
    return {[batch](ContactDatabase &db, const std::string &) { db.AddContacts(*batch); },
            [batch](ContactDatabase &, const std::vector<TContactEntry> &) {
                batch->clear();
                ContactRule rule;
                for (std::uint32_t i = 0; i < 10; ++i) {
                    batch->push_back(contact("batch" + std::to_string(i % 4), 600000 + i));
                    rule.allow(batch->back(), 0, 1);
                }
                return StepRule{rule, {}};
            }};
}

Step erase(std::size_t d) {
    return {[d](ContactDatabase &db, const std::string &) { db.DeleteContact(d); },
            [d](ContactDatabase &, const std::vector<TContactEntry> &before) {
                const std::size_t l = before.size() - 1;
                return StepRule{deleteRule(before[d], d != l ? &before[l] : nullptr, false), {}};
            }};
}

Step newDatabase() {
    return {[](ContactDatabase &db, const std::string &) { db.New(); },
            [](ContactDatabase &, const std::vector<TContactEntry> &before) {
                return StepRule{newRule(before, false), {}};
            }};
}

// A change made through the undo history, then taken back by it. The undo
// touches what the change touched: the added contact goes (as a delete of
// the last record), the edited one is old, new or torn, the deleted one comes
// back while the one it had moved stands once or twice; the undo of New puts
// back whole files, of which a power cut may leave any part.
std::vector<Step> changeAndUndo(const std::string &kind) {
    struct Shared {
        std::optional<UndoHistory> history;
        TContactEntry old{}, changed{};
        std::vector<TContactEntry> contents;
    };
    auto sh = std::make_shared<Shared>();
    const auto history = [sh](ContactDatabase &db) -> UndoHistory & {
        if (!sh->history)
            sh->history.emplace(db);
        return *sh->history;
    };
    Step change, undo;
    undo.run = [history](ContactDatabase &db, const std::string &) { history(db).Undo(); };
    if (kind == "add") {
        change = {[=](ContactDatabase &db, const std::string &) { history(db).AddContact(sh->changed); },
                  [sh](ContactDatabase &, const std::vector<TContactEntry> &) {
                      sh->changed = contact("m", 424242);
                      return StepRule{addRule(sh->changed, false), {}};
                  }};
        undo.rule = [sh](ContactDatabase &, const std::vector<TContactEntry> &) {
            return StepRule{deleteRule(sh->changed, nullptr, false), {}};
        };
    } else if (kind == "edit") {
        change = {[=](ContactDatabase &db, const std::string &) { history(db).EditContact(0, sh->changed); },
                  [sh](ContactDatabase &, const std::vector<TContactEntry> &before) {
                      sh->old = before[0];
                      sh->changed = contact("zz", 515151);
                      return StepRule{editRule(sh->old, sh->changed, false), std::pair{sh->old, sh->changed}};
                  }};
        undo.rule = [sh](ContactDatabase &, const std::vector<TContactEntry> &) {
            return StepRule{editRule(sh->changed, sh->old, false), std::pair{sh->changed, sh->old}};
        };
    } else if (kind == "delete") {
        change = {[=](ContactDatabase &db, const std::string &) { history(db).DeleteContact(0); },
                  [sh](ContactDatabase &, const std::vector<TContactEntry> &before) {
                      sh->old = before[0];
                      sh->changed = before.back();
                      return StepRule{deleteRule(sh->old, before.size() > 1 ? &sh->changed : nullptr, false), {}};
                  }};
        undo.rule = [sh](ContactDatabase &, const std::vector<TContactEntry> &) {
            ContactRule rule;
            rule.allow(sh->old, 0, 1);
            if (identity(sh->changed) != identity(sh->old))
                rule.allow(sh->changed, 1, 2);
            return StepRule{rule, {}};
        };
    } else {
        change = {[=](ContactDatabase &db, const std::string &) { history(db).New(); },
                  [sh](ContactDatabase &, const std::vector<TContactEntry> &before) {
                      sh->contents = before;
                      return StepRule{newRule(before, false), {}};
                  }};
        undo.rule = [sh](ContactDatabase &, const std::vector<TContactEntry> &) {
            ContactRule rule;
            for (const TContactEntry &r : sh->contents)
                rule.allow(r, 0, 1);
            return StepRule{rule, {}};
        };
    }
    return {change, undo, followingAdd()};
}

std::vector<Scenario> scenarios() {
    std::vector<Scenario> out;
    for (const std::size_t size : {0u, 1u, 2u, 50u}) {
        const auto contacts = fixtureContacts(size);
        const std::string of = std::to_string(size) + " contacts, ";
        auto with = [&](const std::string &name, Step step) {
            out.push_back({of + name, contacts, true, {std::move(step), followingAdd()}, false});
        };
        with("add among equal keys", add([](const IndexRows &x) { return keyAt(x, x.count() / 2, "b"); }));
        with("add before every key", add([](const IndexRows &) { return std::string(); }));
        with("add after every key", add([](const IndexRows &) { return std::string("zz"); }));
        with("add a batch", addBatch());
        with("New", newDatabase());
        if (size >= 1) {
            with("edit towards the end", edit(-1, "zz"));
            with("edit towards the start", edit(-2, "A"));
            with("edit keeping the nick", edit(0, ""));
            with("delete the last record", erase(size - 1));
            with("delete the first record", erase(0));
        }
        if (size >= 3)
            with("delete a middle record", erase(size / 2));
        // Bytes 476 to 543: a record across a sector boundary.
        if (size >= 8)
            with("edit record 7", edit(7, "zz"));
        if (size >= 1)
            for (const char *kind : {"add", "edit", "delete", "New"})
                out.push_back({of + "undo of " + kind, contacts, true, changeAndUndo(kind), false});
    }
    Scenario made{"a new database", {}, false, {}, false};
    made.steps.push_back({[](ContactDatabase &db, const std::string &data) { db.StartUp(data); },
                          [](ContactDatabase &, const std::vector<TContactEntry> &) { return StepRule{}; }});
    made.steps.push_back(followingAdd());
    out.push_back(std::move(made));
    return out;
}

// A scenario as the sweep runs it: in blocks of `blocks` records, 0 for the
// usual size.
struct Job {
    Scenario scenario;
    std::size_t blocks = 0;
    // Whether a stamp is kept: a database that keeps none is changed
    // without the stamp's syncs.
    bool stamps = true;
};

std::vector<Job> jobs() {
    std::vector<Job> out;
    for (Scenario &sc : scenarios())
        out.push_back({std::move(sc), 0});
    // The 50 contacts again in blocks of 4 records: every scan and move then
    // takes many blocks, a cut falls between them, and more changes are
    // pending at once than the subsets can all be tried for.
    for (Scenario &sc : scenarios()) {
        if (sc.contacts.size() != 50)
            continue;
        sc.name = "blocks of 4, " + sc.name;
        out.push_back({std::move(sc), 4});
    }
    const std::size_t withStamps = out.size();
    for (std::size_t i = 0; i < withStamps; ++i) {
        Job job = out[i];
        job.scenario.name = "no stamp, " + job.scenario.name;
        job.stamps = false;
        out.push_back(std::move(job));
    }
    return out;
}

// "2 4": the second of four shards, which runs every fourth scenario from the
// second on, so that ctest can run the shards side by side. No arguments: all.
bool readShard(int argc, char **argv, std::size_t &shard, std::size_t &shards) {
    shard = 1;
    shards = 1;
    if (argc == 1)
        return true;
    if (argc != 3)
        return false;
    try {
        shard = std::stoul(argv[1]);
        shards = std::stoul(argv[2]);
    } catch (const std::exception &) {
        return false;
    }
    return shards >= 1 && shard >= 1 && shard <= shards;
}

} // namespace

int main(int argc, char **argv) {
    std::size_t shard = 0, shards = 0;
    if (!readShard(argc, argv, shard, shards)) {
        std::fprintf(stderr, "usage: sweep_power [SHARD SHARDS]\n");
        return 2;
    }
    // The sweep builds what a disk would hold itself, so its files need not
    // reach one: in memory, the thousands of real syncs cost nothing.
    if (::access("/dev/shm", W_OK) == 0)
        ::setenv("TMPDIR", "/dev/shm", 0);
    setFileStatusSource(statusByBytes);
    setCoarseClock([] { return ClockNow; });
    Tally tally(shards == 1 ? "power" : "power " + std::to_string(shard) + "/" + std::to_string(shards));
    const std::vector<Job> all = jobs();
    std::uint64_t trusted = 0;
    for (std::size_t i = shard - 1; i < all.size(); i += shards) {
        const Job &job = all[i];
        useBlocksOf(job.blocks);
        useStampsFrom(job.stamps ? 0 : UINT64_MAX);
        try {
            trusted += cutPower(tally, job.scenario).trusted;
        } catch (const std::exception &e) {
            setFileChangeRecorder({});
            tally.record(job.scenario.name, std::string("exception: ") + e.what());
        }
    }
    useBlocksOf(0);
    // The opening that trusts a stamp, and so checks nothing, must be among
    // those the power cuts are judged by.
    tally.record("power cuts that left files opening trusted",
                 trusted > 0 ? "" : "no set of files opened trusting its stamp");
    std::fprintf(stderr, "sets of files that opened trusted: %llu\n", static_cast<unsigned long long>(trusted));

    // The self-check, in the first shard: without its syncs a delete can lose
    // the moved contact, and the model must see it.
    if (shard == 1) {
        useStampsFrom(0);
        Tally quiet("power without syncs");
        Scenario unsynced{"delete without syncs", fixtureContacts(50), true, {erase(0), followingAdd()}, true};
        const Failures seen = cutPower(quiet, unsynced);
        tally.record("a delete without its syncs",
                     seen.all > seen.stamp ? "" : "no power cut was seen losing a contact");
        tally.record("a delete without its syncs, its stamp",
                     seen.stamp > 0 ? "" : "no power cut was seen leaving a stamp over files it does not describe");
    }
    return tally.finish();
}
