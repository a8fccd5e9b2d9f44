// Every command, and the undo of an add, an edit, a delete and New, cut
// short at each of its file operations in turn: operation N fails, for
// N = 1, 2, ... until the command completes, once with a transient fault and
// once with a persistent one, for the codes 5, 100 and 101, on databases of
// 0, 1, 2 and 50 contacts; then on the 50 contacts in blocks of 4 records, so
// that every loop over blocks is cut short between blocks as well. Then one
// level lower, the Nth call of each kind the record files make (open, read,
// write, fstat, flock, ftruncate, fdatasync) fails with EIO or ENOSPC, once
// or from then on, is interrupted (EINTR), or moves half its bytes (a write
// also with ENOSPC or EIO on the rest), on an empty database; and on the 50
// contacts in blocks of 4, EIO from then on, EINTR and the halved reads and
// writes.
//
// A case passes when the command stops with the injected code and its
// message (for a system call, the code its error number maps to), or runs to
// its end after an interrupted or short call, which must be made again or
// continued; every open file still matches its list row for row; a command
// that ran to its end leaves an index that matches its data file; one more
// add then works and keeps them matching; and the database opened anew holds
// a consistent index and every contact it held before. An add, edit or
// delete that failed took back what it wrote, so its own contact is as
// before too, unless it said that the change may have been made (2007);
// then, as for the other commands, the one being added may be missing, the
// edited one may have its old or its new values, the deleted one may still
// be there, the one moved by a delete may stand twice. Each kind of system call fault must
// land in some command, and some fault in every command.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "SweepSupport.h"
#include "TempDir.h"
#include "core/base/IoError.h"
#include "core/db/BlockScan.h"
#include "core/db/IndexRules.h"
#include "core/db/UndoHistory.h"

using namespace brenvik;
using namespace brenvik::sweep;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

struct Plan {
    std::function<void(ContactDatabase &)> run;
    std::vector<Check> checks;
};

// One run's files: database A (the open one) and a database B for Open.
struct Setup {
    std::string a, b;
    std::vector<TContactEntry> contacts, other;
};

struct Command {
    std::string name;
    std::size_t minContacts;
    // Everything but the opening commands starts with A open.
    bool startsOpen;
    std::function<void(const Setup &, const DatabaseBytes &)> prepareFiles;
    std::function<Plan(ContactDatabase &, const Setup &)> plan;
};

Check unchanged(const std::string &file, const std::vector<TContactEntry> &contacts) {
    return {file, contacts, {}, {}};
}

void writeBoth(const Setup &s, const DatabaseBytes &a) {
    writeDatabase(s.a, a);
}

Command add(const std::string &name, std::function<std::string(const IndexRows &)> nick) {
    return {name, 0, true, writeBoth, [nick](ContactDatabase &db, const Setup &s) {
                const TContactEntry added = contact(nick(db.indexList()), 424242);
                const Check c{s.a, s.contacts, addRule(added, false), addRule(added, true), true};
                return Plan{[added](ContactDatabase &d) { d.AddContact(added); }, {c}};
            }};
}

// Edits the record whose index entry stands at `from` (0 first, -1 last).
Command edit(const std::string &name, std::size_t minContacts, int from,
             std::function<std::string(const IndexRows &)> nick) {
    return {name, minContacts, true, writeBoth, [=](ContactDatabase &db, const Setup &s) {
                const IndexRows &index = db.indexList();
                const std::size_t r = index.at(from >= 0 ? std::size_t(from) : index.count() - 1).RecNo;
                const TContactEntry old = s.contacts[r];
                const TContactEntry edited = contact(nick(index), 515151);
                const Check c{s.a, s.contacts, editRule(old, edited, false), editRule(old, edited, true), true};
                return Plan{[r, edited](ContactDatabase &d) { d.EditContact(r, edited); }, {c}};
            }};
}

Command erase(std::size_t d) {
    return {"delete record " + std::to_string(d), d + 1, true, writeBoth, [d](ContactDatabase &, const Setup &s) {
                const std::size_t l = s.contacts.size() - 1;
                const TContactEntry deleted = s.contacts[d], moved = s.contacts[l];
                const TContactEntry *m = d != l ? &moved : nullptr;
                const Check c{s.a, s.contacts, deleteRule(deleted, m, false), deleteRule(deleted, m, true), true};
                return Plan{[d](ContactDatabase &db) { db.DeleteContact(d); }, {c}};
            }};
}

std::string firstKey(const IndexRows &x) {
    return x.count() ? std::string(x.at(0).Nick.text()) : "b";
}
std::string lastKey(const IndexRows &x) {
    return x.count() ? std::string(x.at(x.count() - 1).Nick.text()) : "b";
}
std::string middleKey(const IndexRows &x) {
    return x.count() ? std::string(x.at(x.count() / 2).Nick.text()) : "b";
}

// A batch of adds as an import makes it: new keys before, among and after
// the old ones, equal to old ones and repeated within the batch, so that
// the merge moves entries in several blocks and writes new ones between
// them. Cut short, it takes back everything; only a take-back that fails
// too may leave a first part of the records.
Command batch() {
    return {"a batch of adds", 0, true, writeBoth, [](ContactDatabase &db, const Setup &s) {
                const IndexRows &index = db.indexList();
                const std::vector<std::string> nicks = {
                    "zz", middleKey(index), "", firstKey(index), middleKey(index), lastKey(index), "b", ""};
                std::vector<TContactEntry> added;
                ContactRule ifFailed, ifDone;
                for (std::size_t i = 0; i < nicks.size(); ++i) {
                    added.push_back(contact(nicks[i], static_cast<std::uint32_t>(434300 + i)));
                    ifFailed.allow(added.back(), 0, 1);
                    ifDone.allow(added.back(), 1, 1);
                }
                const Check c{s.a, s.contacts, ifFailed, ifDone, true};
                return Plan{[added](ContactDatabase &d) { d.AddContacts(added); }, {c}};
            }};
}

// The undo of a change made just before through the history: `change`
// makes it and returns the contacts it left, with the rules for its undo.
struct Undone {
    std::vector<TContactEntry> after;
    ContactRule ifFailed, ifDone;
};
Command undo(const std::string &name, std::size_t minContacts,
             std::function<Undone(UndoHistory &, ContactDatabase &, const Setup &)> change) {
    return {name, minContacts, true, writeBoth, [change](ContactDatabase &db, const Setup &s) {
                auto history = std::make_shared<UndoHistory>(db);
                Undone u = change(*history, db, s);
                const Check c{s.a, u.after, u.ifFailed, u.ifDone};
                return Plan{[history](ContactDatabase &) { history->Undo(); }, {c}};
            }};
}

std::vector<Command> undoCommands() {
    return {
        undo("undo of an add before every key", 0,
             [](UndoHistory &h, ContactDatabase &, const Setup &s) {
                 const TContactEntry added = contact("", 424242);
                 h.AddContact(added);
                 std::vector<TContactEntry> after = s.contacts;
                 after.push_back(added);
                 return Undone{after, deleteRule(added, nullptr, false), deleteRule(added, nullptr, true)};
             }),
        undo("undo of an edit towards the end", 1,
             [](UndoHistory &h, ContactDatabase &db, const Setup &s) {
                 const std::size_t r = db.indexList().at(0).RecNo;
                 const TContactEntry edited = contact("zz", 515151);
                 h.EditContact(r, edited);
                 std::vector<TContactEntry> after = s.contacts;
                 after[r] = edited;
                 return Undone{after, editRule(edited, s.contacts[r], false), editRule(edited, s.contacts[r], true)};
             }),
        undo("undo of a delete of record 0", 1,
             [](UndoHistory &h, ContactDatabase &, const Setup &s) {
                 h.DeleteContact(0);
                 std::vector<TContactEntry> after = s.contacts;
                 after[0] = after.back();
                 after.pop_back();
                 const TContactEntry *moved = s.contacts.size() > 1 ? &s.contacts.back() : nullptr;
                 return Undone{after, undoDeleteRule(s.contacts[0], moved, false),
                               undoDeleteRule(s.contacts[0], moved, true)};
             }),
        undo("undo of New", 0,
             [](UndoHistory &h, ContactDatabase &, const Setup &s) {
                 h.New();
                 return Undone{s.contacts, undoNewRule(s.contacts, false), undoNewRule(s.contacts, true)};
             }),
    };
}

std::vector<Command> commands(std::size_t size) {
    std::vector<Command> out = {
        add("add among equal keys", middleKey),
        add("add before every key", [](const IndexRows &) { return std::string(); }),
        add("add after every key", [](const IndexRows &) { return std::string("zz"); }),
        batch(),
        edit("edit towards the end", 1, 0, [](const IndexRows &) { return std::string("zz"); }),
        edit("edit towards the start", 1, -1, [](const IndexRows &) { return std::string("A"); }),
        edit("edit up to equal keys from before", 2, 0, lastKey),
        edit("edit down to equal keys from after", 2, -1, firstKey),
        {"edit keeping the nick", 1, true, writeBoth,
         [](ContactDatabase &, const Setup &s) {
             const TContactEntry edited = contact(s.contacts[0].Nick.text(), 616161);
             const Check c{s.a, s.contacts, editRule(s.contacts[0], edited, false),
                           editRule(s.contacts[0], edited, true), true};
             return Plan{[edited](ContactDatabase &d) { d.EditContact(0, edited); }, {c}};
         }},
        {"New", 0, true, writeBoth,
         [](ContactDatabase &, const Setup &s) {
             const Check c{s.a, s.contacts, newRule(s.contacts, false), newRule(s.contacts, true)};
             return Plan{[](ContactDatabase &d) { d.New(); }, {c}};
         }},
        {"Open a database with its index", 0, true,
         [](const Setup &s, const DatabaseBytes &a) {
             writeDatabase(s.a, a);
             writeDatabase(s.b, buildDatabase(s.other));
         },
         [](ContactDatabase &, const Setup &s) {
             return Plan{[b = s.b](ContactDatabase &d) { d.Open(b); },
                         {unchanged(s.a, s.contacts), unchanged(s.b, s.other)}};
         }},
        {"Open a database without an index", 0, true,
         [](const Setup &s, const DatabaseBytes &a) {
             writeDatabase(s.a, a);
             writeBytes(s.b, bytesOf<TContactEntry>(s.other));
         },
         [](ContactDatabase &, const Setup &s) {
             return Plan{[b = s.b](ContactDatabase &d) { d.Open(b); },
                         {unchanged(s.a, s.contacts), unchanged(s.b, s.other)}};
         }},
        {"BuildIndex on opening", 0, false, [](const Setup &s, const DatabaseBytes &a) { writeBytes(s.a, a.data); },
         [](ContactDatabase &, const Setup &s) {
             return Plan{[a = s.a](ContactDatabase &d) { d.StartUp(a); }, {unchanged(s.a, s.contacts)}};
         }},
        {"BuildIndex over an index that does not match", 0, false,
         [](const Setup &s, const DatabaseBytes &a) {
             ShortString25 key;
             key.assign("stale");
             const TIndexEntry extra = makeIndexEntry(99, key);
             writeDatabase(s.a, {a.data, a.index + bytesOf(std::span<const TIndexEntry>(&extra, 1))});
         },
         [](ContactDatabase &, const Setup &s) {
             return Plan{[a = s.a](ContactDatabase &d) { d.StartUp(a); }, {unchanged(s.a, s.contacts)}};
         }},
    };
    // First, middle and last record; with the 50 contacts, record 49 ('d')
    // has its entry after that of record 0 ('a'), before those of records 1
    // ('h') and 25 ('f'), and among equal keys with that of record 9 ('d').
    std::set<std::size_t> deleted = {0, 1, 9, 25};
    if (size > 0)
        deleted.insert(size - 1);
    for (std::size_t d : deleted)
        if (d < size)
            out.push_back(erase(d));
    for (Command &c : undoCommands())
        out.push_back(std::move(c));
    std::erase_if(out, [&](const Command &c) { return c.minContacts > size; });
    return out;
}

// One run of `command` with operation (or call) `n` failing; returns what
// went wrong, empty when nothing did, whether the fault fired, and whether
// the command failed of it.
std::string runOnce(const Command &command, const DatabaseBytes &bytes, const std::vector<TContactEntry> &contacts,
                    const Fault &fault, std::uint64_t n, bool &fired, bool &failed) {
    TempDir dir;
    Setup s{dir.file("data.db"), dir.file("other.lif"), contacts, {}};
    for (std::uint32_t i = 0; i < 3; ++i)
        s.other.push_back(contact(std::string(1, "qpr"[i]), 5000 + i));
    command.prepareFiles(s, bytes);

    const TContactEntry follow = contact("follow", 777777);
    std::optional<std::string> followedInto;
    std::string problem;
    bool uncertain = false;
    std::vector<Check> checks;
    {
        VectorRows<TContactEntry> m;
        VectorRows<TIndexEntry> x;
        ContactDatabase db(m, x);
        if (command.startsOpen)
            db.StartUp(s.a);
        Plan plan = command.plan(db, s);
        checks = plan.checks;

        fault.arm(n);
        std::string message;
        const int code = ioCode([&] { plan.run(db); }, &message);
        fired = fault.fired();
        Fault::disarm();
        failed = fired && fault.expected() != 0;

        uncertain = failed && saysUncertain(code, message, fault);
        if (!failed && code != 0)
            problem = (fired ? "failed after a fault it should have got over: " : "failed without a fault: ") + message;
        else if (failed && !uncertain && (code != fault.expected() || message != IoError::messageFor(fault.expected())))
            problem = "stopped with " + std::to_string(code) + " '" + message + "', expected " +
                      std::to_string(fault.expected()) + " '" + IoError::messageFor(fault.expected()) + "'";
        if (problem.empty())
            problem = listsMismatch(db);
        // A change that takes back what it wrote leaves both files byte for
        // byte as they were, the index in its order included.
        for (const Check &c : checks)
            if (problem.empty() && failed && !uncertain && c.takesBack && c.dataFile == s.a &&
                (test::readBytes(s.a) != bytes.data || test::readBytes(indexFileName(s.a)) != bytes.index))
                problem = "the change was not taken back byte for byte";
        // A command that ran to its end leaves an index that needs no rebuild.
        if (problem.empty() && !failed && code == 0 && db.contactFile().isOpen() && db.indexFile().isOpen() &&
            !checkIndex(m.rows(), x.rows()).ok())
            problem = "the command left an index that does not match its data file";
        // The user goes on working: with both files open, an add must work
        // and keep the lists showing the files.
        if (problem.empty() && db.contactFile().isOpen() && db.indexFile().isOpen()) {
            std::string followMessage;
            if (ioCode([&] { db.AddContact(follow); }, &followMessage) != 0)
                problem = "the next add failed: " + followMessage;
            else if (std::string m2 = listsMismatch(db); !m2.empty())
                problem = "after the next add, " + m2;
            followedInto = db.contactFile().name();
        }
    }
    for (const Check &c : checks) {
        if (!problem.empty())
            break;
        Reopened r = reopen(c.dataFile);
        if (!r.problem.empty()) {
            problem = c.dataFile + ": " + r.problem;
            break;
        }
        if (followedInto == c.dataFile) {
            const auto it = std::find_if(r.contacts.begin(), r.contacts.end(),
                                         [&](const TContactEntry &e) { return identity(e) == identity(follow); });
            if (it == r.contacts.end()) {
                problem = "the contact added after the failure is lost";
                break;
            }
            r.contacts.erase(it);
        }
        problem = c.rule(failed, uncertain).check(c.before, r.contacts);
    }
    return problem;
}

// One pass of the sweep: the database's size, the block size (0: the
// program's own) and the faults.
struct Pass {
    std::size_t size;
    std::size_t block;
    std::vector<Fault> faults;
};

// Every system call a command may make, failing with a disk or network
// error, a full disk, or an interruption the call must be made again after,
// and the reads and writes also moving half their bytes; `all` false keeps
// one persistent error and the interruption of each call.
std::vector<Fault> systemCallFaults(bool all) {
    std::vector<Fault> out;
    for (const SystemCall call : {SystemCall::Open, SystemCall::Read, SystemCall::Write, SystemCall::Stat,
                                  SystemCall::Lock, SystemCall::Truncate, SystemCall::Sync}) {
        for (const int error : {EIO, ENOSPC})
            for (const bool persistent : {false, true})
                if (all || (persistent && error == EIO))
                    out.push_back({error, persistent, call});
        out.push_back({EINTR, false, call});
    }
    out.push_back({0, false, SystemCall::Read, true});
    out.push_back({0, false, SystemCall::Write, true});
    // A write that puts half its bytes, the last record torn, and fails on
    // the rest: a disk that fills up, or fails, in the middle of a write.
    out.push_back({ENOSPC, false, SystemCall::Write, true});
    out.push_back({EIO, false, SystemCall::Write, true});
    return out;
}

} // namespace

int main() {
    Tally tally("fail-nth");
    const std::vector<Fault> faults = {{io::AccessDenied, false}, {io::AccessDenied, true}, {io::ReadBeyondEnd, false},
                                       {io::ReadBeyondEnd, true}, {io::DiskFull, false},    {io::DiskFull, true}};
    const std::vector<Fault> two = {{io::AccessDenied, false}, {io::DiskFull, true}};
    std::vector<Pass> passes;
    for (const std::size_t size : {0u, 1u, 2u, 50u})
        passes.push_back({size, 0, faults});
    // Blocks of 4 records: every scan and every move of the 50 records takes
    // several blocks, so each is cut short between two of them too.
    passes.push_back({50, 4, two});
    passes.push_back({0, 0, systemCallFaults(true)});
    passes.push_back({50, 4, systemCallFaults(false)});

    // A fault of a system call that no command makes would test nothing:
    // each must land in some command, and some fault in each command.
    std::map<std::string, bool> landed;
    for (const Pass &pass : passes) {
        useBlocksOf(pass.block);
        const std::vector<TContactEntry> contacts = fixtureContacts(pass.size);
        const DatabaseBytes bytes = buildDatabase(contacts);
        const std::string where = std::to_string(pass.size) + " contacts" +
                                  (pass.block ? " in blocks of " + std::to_string(pass.block) : std::string());
        for (const Command &command : commands(pass.size)) {
            bool anyLanded = false, anyCall = false;
            for (const Fault &fault : pass.faults) {
                anyCall = anyCall || fault.call;
                for (std::uint64_t n = 1;; ++n) {
                    const std::string what =
                        where + ", " + command.name + ", " + fault.name() + " " + std::to_string(n);
                    bool fired = false, failed = false;
                    std::string problem;
                    try {
                        problem = runOnce(command, bytes, contacts, fault, n, fired, failed);
                    } catch (const std::exception &e) {
                        Fault::disarm();
                        problem = std::string("exception: ") + e.what();
                    }
                    if (n == 1 && !fired && problem.empty() && !fault.call)
                        problem = "the first operation did not fail";
                    if (n == 1 && fired && fault.call) {
                        landed[fault.name()] = true;
                        anyLanded = true;
                    } else if (fault.call) {
                        landed.emplace(fault.name(), false);
                    }
                    tally.record(what, problem);
                    if (!fired || n >= 10000)
                        break;
                }
            }
            if (anyCall)
                tally.record(where + ", " + command.name + ": a system call fault landed",
                             anyLanded ? "" : "none of its system calls failed (is the seam armed?)");
        }
    }
    for (const auto &[name, ever] : landed)
        tally.record(name + " 1: landed in some command", ever ? "" : "no command made the call");
    useBlocksOf(0);
    return tally.finish();
}
