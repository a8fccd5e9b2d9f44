/*
 * Sets up contact databases, makes their file operations fail at a chosen point, and judges what
 * is left on disk. A case writes a known database, arms a `Fault`, runs one operation through
 * `ioCode`, disarms, and reads the outcome with `reopen`. The rule for that operation then
 * compares the contacts before and after, and `Tally` counts the verdict. An armed fault sits in
 * seams that all file work shares, so it must be disarmed before the files are opened for
 * checking. Problems travel as strings throughout, and an empty one means that nothing was found
 * wrong.
 */
#include "SweepSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>

#include "TempDir.h"
#include "core/base/IoError.h"
#include "core/db/IndexRules.h"
#include "core/db/RecordFileSeams.h"

namespace brenvik::sweep {

using test::readBytes;
using test::TempDir;
using test::writeBytes;

// Password and note follow from the UIN, so a record mixed from two contacts is recognised. For
// 1000 the password is 31007 and the note "note 1000"; large values wrap around as unsigned
// numbers do.
TContactEntry contact(std::string_view nick, std::uint32_t uin) {
    return makeContact(nick, uin, uin * 31u + 7u, "note " + std::to_string(uin));
}

// Steps of 7 through ten letters meet each letter once before any repeats: a, h, e, b, i, f, c, j,
// g, d. The data file is therefore not in nick order. From the eleventh contact on nicks repeat,
// but the UINs still tell them apart.
std::vector<TContactEntry> fixtureContacts(std::size_t n) {
    std::vector<TContactEntry> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(contact(std::string(1, "abcdefghij"[(7 * i) % 10]), static_cast<std::uint32_t>(1000 + i)));
    return out;
}

template <class Record>
std::vector<Record> wholeRecords(const std::string &bytes) {
    // The division drops an incomplete record at the end, as an interrupted write may leave one.
    std::vector<Record> out(bytes.size() / sizeof(Record));
    // With no records both pointers may be null, which `memcpy` does not allow even for zero
    // bytes.
    if (!out.empty())
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Record));
    return out;
}
// The template's body is only in this source file, so others can link to it for just the two
// record types instantiated here.
template std::vector<TContactEntry> wholeRecords<TContactEntry>(const std::string &);
template std::vector<TIndexEntry> wholeRecords<TIndexEntry>(const std::string &);

std::vector<TContactEntry> contactsIn(const std::string &file) {
    return wholeRecords<TContactEntry>(fileBytes(file));
}

DatabaseBytes buildDatabase(std::span<const TContactEntry> contacts) {
    TempDir dir;
    const std::string data = dir.file("data.db");
    // Only the data file is written; the index is made by the start-up below, so both files agree.
    writeBytes(data, bytesOf(contacts));
    {
        // This inner block destroys the database before the two files are read back.
        VectorRows<TContactEntry> m;
        VectorRows<TIndexEntry> x;
        ContactDatabase db(m, x);
        db.StartUp(data);
    }
    return {readBytes(data), readBytes(dir.file("data.idb"))};
}

void writeDatabase(const std::string &dataFile, const DatabaseBytes &bytes) {
    writeBytes(dataFile, bytes.data);
    writeBytes(indexFileName(dataFile), bytes.index);
}

// A missing file throws, so it cannot pass for an empty one. Anything other than a regular file, a
// directory for example, counts as empty and is not read.
std::string fileBytes(const std::string &file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        throw std::runtime_error("cannot read " + file);
    if (!S_ISREG(st.st_mode))
        return {};
    return readBytes(file);
}

namespace {

template <class Record>
std::string mismatch(const char *what, RecordFile &file, std::span<const Record> rows) {
    // A file that is not open has nothing to compare with, so it counts as no problem.
    if (!file.isOpen())
        return {};
    std::string bytes;
    try {
        // Reads the file anew by its name, so the rows are held against what is on disk.
        bytes = fileBytes(file.name());
    } catch (const std::exception &e) {
        return std::string(what) + ": " + e.what();
    }
    const std::vector<Record> records = wholeRecords<Record>(bytes);
    // Equal counts are settled first; the loop below relies on them to stay inside `records`.
    if (records.size() != rows.size())
        return std::string(what) + ": " + std::to_string(records.size()) + " records in the file, " +
               std::to_string(rows.size()) + " rows in the list";
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (std::memcmp(&records[i], &rows[i], sizeof(Record)) != 0)
            return std::string(what) + ": row " + std::to_string(i) + " differs from its record";
    return {};
}

} // namespace

std::string listsMismatch(ContactDatabase &db) {
    std::string problem = mismatch<TContactEntry>("main list", db.contactFile(), db.mainList().rows());
    if (problem.empty())
        problem = mismatch<TIndexEntry>("index list", db.indexFile(), db.indexList().rows());
    return problem;
}

// Opens the files as a later run of the program would and reports what it found. If start-up
// fails, the contacts stay empty and only `problem` is of use.
Reopened reopen(const std::string &dataFile) {
    Reopened out;
    VectorRows<TContactEntry> m;
    VectorRows<TIndexEntry> x;
    ContactDatabase db(m, x);
    std::string message;
    if (const int code = ioCode([&] { db.StartUp(dataFile); }, &message)) {
        out.problem = "reopening failed: " + message + " (" + std::to_string(code) + ")";
        return out;
    }
    out.rebuilt = db.indexRebuilt();
    out.trusted = db.indexTrusted();
    // The two lists are first checked against each other, then against their files. Contacts are
    // handed over even if one of these checks fails.
    if (!checkIndex(m.rows(), x.rows()).ok())
        out.problem = "index inconsistent after reopening";
    else
        out.problem = listsMismatch(db);
    out.contacts.assign(m.items.begin(), m.items.end());
    return out;
}

// Joins all four fields, for instance "a/1000/31007/note 1000", so contacts count as the same only
// if every field agrees.
std::string identity(const TContactEntry &r) {
    return std::string(r.Nick.text()) + '/' + std::to_string(r.UIN) + '/' + std::to_string(r.Password) + '/' +
           std::string(r.Extra.text());
}

// Compares how often each contact stands before and after, without regard to order. A contact the
// rule does not mention must keep its count exactly.
std::string ContactRule::check(std::span<const TContactEntry> before, std::span<const TContactEntry> after) const {
    std::map<std::string, int> was, is;
    for (const auto &r : before)
        ++was[identity(r)];
    for (const auto &r : after)
        ++is[identity(r)];
    auto show = [](const std::string &id) { return "'" + id + "'"; };
    if (allOrNothing) {
        // Two outcomes pass: every contact with its old count, or none at all. Bounds and sums are
        // not looked at in this mode.
        if (is == was || is.empty())
            return {};
        return "neither every contact nor none is left";
    }
    // Collects every contact named before, after or in the bounds. `emplace` leaves known counts
    // alone and gives newcomers an expected count of 0, so a contact that appears from nowhere
    // fails.
    std::map<std::string, int> all = was;
    for (const auto &[id, n] : is)
        all.emplace(id, 0);
    for (const auto &[id, n] : bounds)
        all.emplace(id, 0);
    for (const auto &[id, n0] : all) {
        const int n = is.count(id) ? is.at(id) : 0;
        const auto bound = bounds.count(id) ? bounds.at(id) : std::pair{n0, n0};
        if (n < bound.first || n > bound.second)
            return "contact " + show(id) + " stands " + std::to_string(n) + " times, expected " +
                   std::to_string(bound.first) + " to " + std::to_string(bound.second);
    }
    for (const Sum &s : sums) {
        // If both halves of a sum are the same contact it is counted once; an edit that changes
        // nothing would otherwise seem to leave two.
        const int n = (is.count(s.a) ? is.at(s.a) : 0) + (s.a == s.b ? 0 : is.count(s.b) ? is.at(s.b) : 0);
        if (n < s.min || n > s.max)
            return "contacts " + show(s.a) + " and " + show(s.b) + " stand " + std::to_string(n) +
                   " times together, expected " + std::to_string(s.min) + " to " + std::to_string(s.max);
    }
    return {};
}

// Here and in the rules below, `done` tells whether the operation reported success. Bounds are
// total counts: a finished add must leave the contact exactly once, a failed one may leave it once
// or not at all.
ContactRule addRule(const TContactEntry &added, bool done) {
    ContactRule rule;
    rule.allow(added, done ? 1 : 0, 1);
    return rule;
}

ContactRule editRule(const TContactEntry &old, const TContactEntry &edited, bool done) {
    ContactRule rule;
    rule.allow(old, 0, done ? 0 : 1);
    rule.allow(edited, done ? 1 : 0, 1);
    // The bounds alone would let a failed edit leave both versions or neither. The sum demands
    // exactly one of them.
    rule.sums.push_back({identity(old), identity(edited), 1, 1});
    return rule;
}

// `moved` is the contact that may take the deleted one's place, or null if there is none. A failed
// delete can stop with it in both places, so it may stand twice, but not while the deleted one is
// still there: together they come to 1 or 2, never 3.
ContactRule deleteRule(const TContactEntry &deleted, const TContactEntry *moved, bool done) {
    ContactRule rule;
    rule.allow(deleted, 0, done ? 0 : 1);
    if (moved && !done) {
        rule.allow(*moved, 1, 2);
        rule.sums.push_back({identity(deleted), identity(*moved), 1, 2});
    }
    return rule;
}

ContactRule newRule(std::span<const TContactEntry> contacts, bool done) {
    ContactRule rule;
    if (done)
        for (const auto &r : contacts)
            rule.allow(r, 0, 0);
    else
        rule.allOrNothing = true;
    return rule;
}

// The reverse of a delete: the contact comes back, and until the undo is finished the moved one
// may stand twice. Once it is done both must stand exactly once.
ContactRule undoDeleteRule(const TContactEntry &deleted, const TContactEntry *moved, bool done) {
    ContactRule rule;
    rule.allow(deleted, done ? 1 : 0, 1);
    if (moved)
        rule.allow(*moved, 1, done ? 1 : 2);
    return rule;
}

ContactRule undoNewRule(std::span<const TContactEntry> contacts, bool done) {
    ContactRule rule;
    // A broken-off undo may have brought back any part of the contacts. For a finished one the
    // rule stays empty, so `check` demands exactly the counts of its `before` list, which must
    // then hold the restored contacts.
    if (!done)
        for (const auto &r : contacts)
            rule.allow(r, 0, 1);
    return rule;
}

// Without a system call the fault strikes at the n-th file operation; with one, at the n-th call
// of that kind. A halved transfer ignores `persistent`.
void Fault::arm(std::uint64_t n) const {
    if (!call)
        faultInjection().arm(n, code, persistent);
    else if (halved)
        systemFaults().armShort(*call, n, code);
    else
        systemFaults().arm(*call, n, code, persistent);
}

bool Fault::fired() const {
    return call ? systemFaults().fired() : faultInjection().fired();
}

// Clears both seams, whichever was armed, so nothing is left over for the next case.
void Fault::disarm() {
    faultInjection().disarm();
    systemFaults().disarm();
}

int Fault::expected() const {
    if (!call)
        return code;
    // A short transfer with no error after it, or an interrupted call, is to be carried on with,
    // so the operation should succeed.
    if (code == 0 || code == EINTR)
        return 0;
    return ioCodeForErrno(code);
}

// Ends in "call" or "operation" so that a number can follow, as in "write ENOSPC at call" or
// "write moving half its bytes, then EIO, at call".
std::string Fault::name() const {
    if (!call)
        return "code " + std::to_string(code) + (persistent ? " from" : " at") + " operation";
    static const std::map<SystemCall, std::string> calls = {
        {SystemCall::Open, "open"},     {SystemCall::Read, "read"},  {SystemCall::Write, "write"},
        {SystemCall::Stat, "fstat"},    {SystemCall::Lock, "flock"}, {SystemCall::Truncate, "ftruncate"},
        {SystemCall::Sync, "fdatasync"}};
    static const std::map<int, std::string> errors = {{EIO, "EIO"}, {ENOSPC, "ENOSPC"}, {EINTR, "EINTR"}};
    const std::string error = errors.count(code) ? errors.at(code) : std::to_string(code);
    if (halved)
        return calls.at(*call) + " moving half its bytes" + (code ? ", then " + error + "," : std::string()) +
               " at call";
    return calls.at(*call) + " " + error + (persistent ? " from" : " at") + " call";
}

// Both the code and the full text must fit, and the text has to contain the message of the very
// fault that was armed.
bool saysUncertain(int code, const std::string &message, const Fault &fault) {
    return code == io::ChangeUncertain && message == UncertainChangeError(IoError::messageFor(fault.expected())).what();
}

void Tally::record(const std::string &what, const std::string &problem) {
    ++cases_;
    if (problem.empty())
        return;
    ++failed_;
    // Only the first twenty failures are kept for printing; all of them are counted.
    if (firstFailures_.size() < 20)
        firstFailures_.push_back(what + ": " + problem);
}

int Tally::finish() const {
    for (const std::string &failure : firstFailures_)
        std::fprintf(stderr, "FAILED %s\n", failure.c_str());
    std::printf("sweep %s: %llu cases, %llu failed\n", name_.c_str(), static_cast<unsigned long long>(cases_),
                static_cast<unsigned long long>(failed_));
    std::fflush(stdout);
    // A sweep that ran no case at all fails too, since it has shown nothing.
    return failed_ == 0 && cases_ > 0 ? 0 : 1;
}

// Turns the outcome of `body` into a number: 0 for success, the error's own code, or -1 for any
// other standard exception. `IoError` has to be caught first, or the general handler would swallow
// its code. On success `message` is left as it was.
int ioCode(const std::function<void()> &body, std::string *message) {
    try {
        body();
    } catch (const IoError &e) {
        if (message)
            *message = e.what();
        return e.code();
    } catch (const std::exception &e) {
        if (message)
            *message = std::string("unexpected exception: ") + e.what();
        return -1;
    }
    return 0;
}

} // namespace brenvik::sweep
