#pragma once
// What the sweeps share: fixture databases, reading both files back, the rule
// a database must pass after a command was cut short, and the one line of
// counts that each sweep prints.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/db/ContactDatabase.h"
#include "core/db/RecordFile.h"
#include "core/db/Records.h"

namespace brenvik::sweep {

// n contacts with distinct numbers and few distinct nicks, so that equal keys
// are common: record i has the nick "abcdefghij"[(7 * i) % 10].
std::vector<TContactEntry> fixtureContacts(std::size_t n);
TContactEntry contact(std::string_view nick, std::uint32_t uin);

template <class Record>
std::string bytesOf(std::span<const Record> records) {
    return {reinterpret_cast<const char *>(records.data()), records.size() * sizeof(Record)};
}
// The whole records of a file; a trailing partial record is left out, as
// every reader of the program leaves it out.
template <class Record>
std::vector<Record> wholeRecords(const std::string &bytes);
std::vector<TContactEntry> contactsIn(const std::string &file);
// The bytes of a regular file; a device (such as /dev/full) reads as empty,
// as its size is 0.
std::string fileBytes(const std::string &file);

// The data file and its index as built on opening it.
struct DatabaseBytes {
    std::string data, index;
};
DatabaseBytes buildDatabase(std::span<const TContactEntry> contacts);
void writeDatabase(const std::string &dataFile, const DatabaseBytes &bytes);

// Empty when every open file of `db` and its list agree record for record;
// otherwise what differs.
std::string listsMismatch(ContactDatabase &db);

// The contacts of a database opened anew, with whatever went wrong: an open
// that fails, an index that is not consistent with its data file, or lists
// that do not show the files.
struct Reopened {
    std::vector<TContactEntry> contacts;
    std::string problem;
    bool rebuilt = false; // the index did not match and was built anew
    bool trusted = false; // a stamp vouched for the files: nothing was checked
};
Reopened reopen(const std::string &dataFile);

// What the user typed for a contact: nick, numbers and note.
std::string identity(const TContactEntry &record);

// How many times each contact may stand in a database after a command.
// Contacts not named keep the count they had before; contacts not there
// before may not appear.
struct ContactRule {
    std::map<std::string, std::pair<int, int>> bounds;
    // Pairs whose counts together lie within bounds (an edit leaves the old
    // or the new values, a delete never both keeps the deleted contact and
    // doubles the moved one).
    struct Sum {
        std::string a, b;
        int min, max;
    };
    std::vector<Sum> sums;
    bool allOrNothing = false; // New: everything stays or everything goes

    void allow(const TContactEntry &record, int min, int max) { bounds[identity(record)] = {min, max}; }
    // Empty when `after` keeps the rule against `before`; otherwise why not.
    std::string check(std::span<const TContactEntry> before, std::span<const TContactEntry> after) const;
};

// The rules of the commands, for a command cut short (`done` false) or run
// to its end. `moved` is the record that a delete moves, if any.
ContactRule addRule(const TContactEntry &added, bool done);
ContactRule editRule(const TContactEntry &old, const TContactEntry &edited, bool done);
ContactRule deleteRule(const TContactEntry &deleted, const TContactEntry *moved, bool done);
ContactRule newRule(std::span<const TContactEntry> contacts, bool done);
// The rules of two undos (that of an add is the delete of the added record,
// that of an edit an edit back). The undo of a delete, held against the
// contacts it starts from: the deleted contact comes back into its slot, and
// the one that had moved there goes back to the end, standing twice until
// its slot is written over. The undo of New, held against the contacts
// before New: cut short, it empties both files again, and a failure that
// stops that too leaves a first part of the contacts, none of them twice.
ContactRule undoDeleteRule(const TContactEntry &deleted, const TContactEntry *moved, bool done);
ContactRule undoNewRule(std::span<const TContactEntry> contacts, bool done);

// A fault of one of the two seams: the Nth operation on a record file fails
// with one of the program's codes, or the Nth system call of one kind fails
// with an error number or moves only half its bytes, as the system may.
struct Fault {
    int code; // the program's code; for a system call its error number
    bool persistent = false;
    std::optional<SystemCall> call = std::nullopt;
    // The call moves half its bytes; `code`, when not 0, is the error of the
    // call after it (a disk that fills up in the middle of a write).
    bool halved = false;

    void arm(std::uint64_t n) const;
    bool fired() const;
    static void disarm();
    // The code the command must stop with once the fault fired; 0 when it
    // must complete all the same (an interrupted call is made again, a short
    // one is continued).
    int expected() const;
    // "code 5 at operation", "fstat EIO from call"...: the case's name
    // before its N.
    std::string name() const;
};

// Whether a command's failure said that the change failed of `fault` and may
// have been made (a take-back that failed too): code 2007 with the fault's
// own message inside.
bool saysUncertain(int code, const std::string &message, const Fault &fault);

// What a database must hold after a command that a fault cut short or that
// ran to its end, against the contacts it held before.
struct Check {
    std::string dataFile;
    std::vector<TContactEntry> before;
    ContactRule ifFailed, ifDone;
    // An add, edit or delete takes back what it wrote when it fails: a
    // failure that says nothing else means that nothing changed. Only one that
    // says the change may have been made allows `ifFailed`.
    bool takesBack = false;

    ContactRule rule(bool failed, bool uncertain) const {
        return !failed ? ifDone : takesBack && !uncertain ? ContactRule{} : ifFailed;
    }
};

// Counts the cases of one sweep and prints its line,
// "sweep <name>: <cases> cases, <failed> failed".
class Tally {
public:
    explicit Tally(std::string name) : name_(std::move(name)) {}
    // One case; `problem` empty when it passed.
    void record(const std::string &what, const std::string &problem);
    std::uint64_t cases() const { return cases_; }
    // Prints the line (and the first failures on standard error); the
    // process's exit status.
    int finish() const;

private:
    std::string name_;
    std::uint64_t cases_ = 0, failed_ = 0;
    std::vector<std::string> firstFailures_;
};

// Runs `body`, returning the IoError's code (0 when none) and its message.
int ioCode(const std::function<void()> &body, std::string *message = nullptr);

} // namespace brenvik::sweep
