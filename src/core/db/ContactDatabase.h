#pragma once
// The database procedures: open, create and index a database, and add, edit,
// delete and search contacts, keeping the two files and the two lists in step.
// Each procedure changes the files and lists in a fixed order and stops at the
// first failing step. Every change of a file is followed at once by the same
// change of its list, so that after any failure each open file and its list
// still agree row for row. Add, edit and delete then take back what they
// wrote, so that a failure they report means nothing changed (a retry neither
// doubles a contact nor deletes the one that moved into the slot); where the
// take-back fails as well they report io::ChangeUncertain and close both
// files. The other procedures leave done what was done before the failure.
//
// The invariants, each checked where it is kept by BRENVIK_INVARIANT
// (core/base/Invariant.h) in the builds that check them; they are about the
// program's own state, never about what the files hold, which other
// programs may change:
// 1. Each list shows its file row for row: after every write or cut of a
//    change, a list holds as many rows as its file held whole records at
//    the program's last look at it or write to it (Change).
// 2. A change that ran to its end and found as many index entries as records
//    leaves as many (Change::commit).
// 3. Nothing is written to either file once another program has changed
//    one of them, until the database is opened again; only the take-back of
//    a file that is still as this program left it (Change, whose check runs
//    just before each write).
// 4. A change that takes back what it wrote has a take-back log from its
//    start to its commit or take-back, and only then (Change).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/Change.h"
#include "core/db/RecordFile.h"
#include "core/db/Records.h"
#include "core/db/RowList.h"

namespace brenvik {

inline constexpr const char *DefaultDatabaseName = "data.db";

// The data file's name with its extension replaced by ".idb". The extension
// starts at the last '.' that no '/' follows; a name without one gets ".idb"
// appended.
std::string indexFileName(const std::string &dataFileName);

// Throws IndexIsDataFileError when `indexName` names the data file
// `dataName` itself: the same name, or, following links, the same file (the
// same device and inode). Opening, creating and checking a database ask this
// before they open either file.
void requireSeparateIndex(const std::string &dataName, const std::string &indexName);

class IndexCheckSums;
class FileMapping;

// A database's two files by name, named once as it is opened or made and
// passed on from there, so that no step names them again: the index is
// indexFileName's, and the two are separate files (requireSeparateIndex).
// A link at the index's name is vetted as the index is opened, against the
// open data file's owner.
struct DatabaseFiles {
    std::string data;
    std::string index;
    // Whether each was an existing file that is not a folder when named.
    bool dataExisted = false;
    bool indexExisted = false;

    // Throws IndexIsDataFileError when the index would be the data file.
    static DatabaseFiles of(const std::string &dataName);
};

// Where the index list `rows` shows the entry of record `recNo`, whose key
// should be `key`: found by bisection on the key, by a scan when it is not there.
std::optional<std::size_t> findIndexRow(std::span<const TIndexEntry> rows, std::uint32_t recNo, std::string_view key);

struct WordKey;

// Contacts to add as one batch, read in order a block at a time, as often as
// asked: from memory (ContactSpan), or from wherever the caller keeps them
// (brenvik-db's spool), so that a batch of millions is never in memory.
class ContactSource {
public:
    virtual ~ContactSource() = default;
    virtual std::size_t count() const = 0;
    // Calls take(block) for the contacts from `from` on, in order, in blocks
    // of at most `most`, until take returns false or none are left. A read
    // that fails throws.
    virtual void read(std::size_t from, std::size_t most,
                      const std::function<bool(std::span<const TContactEntry>)> &take) const = 0;
};

class ContactSpan : public ContactSource {
public:
    explicit ContactSpan(std::span<const TContactEntry> contacts) noexcept : contacts_(contacts) {}
    std::size_t count() const override { return contacts_.size(); }
    void read(std::size_t from, std::size_t most,
              const std::function<bool(std::span<const TContactEntry>)> &take) const override;

private:
    std::span<const TContactEntry> contacts_;
};

// Thrown by AddContacts when it was asked to stop and put everything back.
class AddCancelled : public std::runtime_error {
public:
    AddCancelled() : std::runtime_error("cancelled") {}
};

// A reader's answer, given a block of rows at a time as the files are read
// (ContactDatabase::ReadRecords and the others).
template <class Row>
struct RowsOut {
    // The next rows of the answer, in order.
    std::function<void(std::span<const Row>)> rows;
    // What `rows` was given so far is not the answer (an index that did not
    // match, found so once read to its end): the answer comes again from its
    // first row.
    std::function<void()> restart;
};

class ContactDatabase {
public:
    ContactDatabase(ContactRows &mainList, IndexRows &indexList);

    RecordFile &contactFile() noexcept { return contactFile_; }
    RecordFile &indexFile() noexcept { return indexFile_; }
    ContactRows &mainList() noexcept { return mainList_; }
    IndexRows &indexList() noexcept { return indexList_; }

    // Opens `name` when it is an existing file, otherwise creates it.
    void StartUp(const std::string &name = DefaultDatabaseName);
    void StartUp(const DatabaseFiles &files);
    void OpenDatabase(const std::string &name);
    void OpenDatabase(const DatabaseFiles &files);
    // Reads `name` and its index into the lists and closes both files again:
    // nothing is written, so a read-only file or a read-only or full disk
    // serves. The files are read while no change is under way (a change
    // that has begun is waited for), also while another holds the database
    // open for changing. An index that is missing or does not match is built
    // in the index list only (indexMissing() or indexRebuilt() tells); the
    // index file is left as it was. Search then reads the lists; no change
    // may follow.
    void OpenForReading(const std::string &name);
    void OpenForReading(const DatabaseFiles &files);
    // Read as OpenForReading reads, both files between two changes and the
    // reader's lock held only for that, but keeping neither: the answer goes
    // to `out` a block at a time while the files are read, so that what a
    // reader holds does not grow with the database, and `out` is the one to
    // keep it (brenvik-db spools it to a temporary file, to be shown once
    // the lock is let go). Both files are closed again when they return, the
    // lists untouched; indexMissing(), indexIsFolder() and indexRebuilt()
    // tell what was found, as after OpenForReading. With a matching index
    // each file is read once. An index missing or not matching is built in
    // memory from the data file's keys (32 bytes a contact, sorted as
    // BuildIndex sorts them), which are read for it in one more pass.
    // ReadRecords: every record, in file order.
    void ReadRecords(const DatabaseFiles &files, const RowsOut<TContactEntry> &out);
    // ReadIndex: every entry of the index, in order.
    void ReadIndex(const DatabaseFiles &files, const RowsOut<TIndexEntry> &out);
    // SearchReading: what Search gives after OpenForReading, in batches of
    // at most `batch` records: the index is read first, and the first batch
    // is taken from the data file's blocks as they pass; the others are
    // copied after from a mapping of the data file, a window of it at a
    // time (or read, records near together in one read, where it cannot be
    // mapped). Where a stamp vouches for the files no pass over the data
    // file is needed, and every batch is copied so. Each batch maps the
    // pages of its hits anew: at 10,000,000 contacts with 100,000 hits,
    // batches of 16384 took 140 ms, one batch 79 ms.
    void SearchReading(const DatabaseFiles &files, std::string_view query, const RowsOut<TContactEntry> &out,
                       std::size_t batch = 131072);
    void CreateDatabase(const std::string &name);
    void CreateDatabase(const DatabaseFiles &files);
    void BuildIndex(const std::string &indexName);
    static void SortIndex(std::span<TIndexEntry> entries);

    // True when the last opening found an index that did not match its data
    // file and built it anew (OpenForReading: in the index list only).
    bool indexRebuilt() const noexcept { return indexRebuilt_; }
    // True when the last opening (or reading) found the files as a stamp of
    // their verified state describes them (core/db/VerifiedState), and so
    // skipped its check of the index.
    bool indexTrusted() const noexcept { return indexTrusted_; }
    // True once another program is known to have changed or cut the open
    // files under this database: every change refuses until it is opened
    // again.
    bool changedOutside() const { return seen_.changedOutside || mainList_.lostRows() || indexList_.lostRows(); }
    // True when the last OpenForReading found no index file.
    bool indexMissing() const noexcept { return indexMissing_; }
    // True when what it found at the index's name instead was a folder.
    bool indexIsFolder() const noexcept { return indexMissing_ && indexIsFolder_; }
    // Writes and cuts of either file that this database's changes handed to
    // the system (see DatabaseParts): equal around a failed procedure, it
    // changed no file at all.
    std::uint64_t writesMade() const noexcept { return writesMade_; }
    // True when another program changed `file`, one of the two, since this
    // database's changes last saw or wrote it: after a change stopped with
    // io::FileChangedOutside, a file it left as that program made it.
    bool changedOutside(const RecordFile &file) const noexcept;
    // The partial records past the last whole record of either file that the
    // last change wrote over or cut (see StrayTails).
    const StrayTails &strayTailsOfLastChange() const noexcept { return overwritten_; }

    // Empties both open files, then both lists.
    void New();
    // Switches to the database `name`. A name that is not an existing file
    // fails with "File not found" before anything changes.
    void Open(const std::string &name);

    // Appends the record and inserts its index entry after all equal keys.
    // Returns the index position of the new entry.
    std::size_t AddContact(const TContactEntry &record);
    // Adds `records` in one pass and leaves both files and both lists byte for
    // byte as AddContact called for each of them in turn would: the data
    // file gets them at its end, and the new entries, stably sorted by key,
    // are merged into the index after the equal keys already there. All or
    // nothing: when a step fails, or `cancelled` (asked between blocks of
    // writes) says so, both files and both lists are put back as they were
    // and the error, or AddCancelled, is thrown. Only a crash can leave the
    // data file longer with the index behind it, which the next opening
    // finds and rebuilds. It holds the new entries' keys (32 bytes each)
    // and a few blocks, never the records nor a copy of the index.
    void AddContacts(const ContactSource &records, const std::function<bool()> &cancelled = {});
    void AddContacts(std::span<const TContactEntry> records, const std::function<bool()> &cancelled = {}) {
        AddContacts(ContactSpan(records), cancelled);
    }
    // Overwrites record `recNo` (the main list's row `recNo` holds the old
    // nick); when the nick changed, moves its entry to its sorted place.
    void EditContact(std::size_t recNo, const TContactEntry &record);
    // Deletes record `recNo`: the last record moves into its slot.
    void DeleteContact(std::size_t recNo);
    // Appends to `results`, in index order, every contact whose nick holds
    // `query` (code page 1251 bytes, case-sensitive). An empty query finds
    // nothing. `results` is emptied first.
    void Search(std::string_view query, ContactRows &results);

    // Taking back a change of this run (the undo history, core/db/UndoHistory):
    // each puts both files and both lists back byte for byte as they were
    // before the change, given the files as that change left them and what
    // the history kept of it. They fail as the changes do: RestoreDeleted
    // and RestoreEdited take back what they wrote, as add, edit and delete
    // do (io::ChangeUncertain and both files closed where that fails too);
    // RestoreContents empties both files again, as New left them. The undo
    // of an add is DeleteContact of the last record, whose entry is the
    // added one.

    // Takes back AddContact: deletes the last record, whose entry is the
    // added one, and puts back the partial records the add wrote over.
    void RestoreAdded(const StrayTails &tails);
    // Takes back DeleteContact(recNo) of a database whose last record was l:
    // the record that moved into slot recNo goes back to the end (l = the
    // data file's size now), `record` into slot recNo; `entry` goes back in
    // at index position `entryPosition`, where the delete took it out, and
    // the moved record's entry, at `movedPosition` once `entry` is back, is
    // numbered l again.
    // The partial records the delete cut, `tails`, end the files again.
    void RestoreDeleted(std::size_t recNo, const TContactEntry &record, std::optional<std::uint64_t> entryPosition,
                        const TIndexEntry &entry, std::optional<std::uint64_t> movedPosition, const StrayTails &tails);
    // Takes back EditContact(recNo, ...): `record` is written back. When the
    // edit moved the record's entry from `entryPosition` to `editedPosition`,
    // the entries between move back one place each and `entry` goes back to
    // `entryPosition`: an edit never passes an equal key, but its way back
    // may have to, so the positions are given rather than looked for.
    void RestoreEdited(std::size_t recNo, const TContactEntry &record, std::optional<std::uint64_t> entryPosition,
                       std::optional<std::uint64_t> editedPosition, const TIndexEntry &entry);
    // Takes back New: both files and both lists hold `records` and `entries`
    // again, and the files end in `tails`, whatever they hold now. All or
    // nothing: after a failure both files and both lists are emptied again,
    // as New left them.
    void RestoreContents(std::span<const TContactEntry> records, std::span<const TIndexEntry> entries,
                         const StrayTails &tails = {});

private:
    // The files, lists and counts a Change works on.
    DatabaseParts parts() noexcept {
        return {contactFile_, indexFile_, mainList_, indexList_, writesMade_, seen_, overwritten_, verified_};
    }
    // Besides the user, whose link at the index's name is followed.
    std::uint32_t indexLinkOwner();
    // BuildIndex as a step of `change`.
    void buildIndex(Change &change, const std::string &indexName);
    // Moves the entries before `gap` whose key sorts after `key` one place
    // towards the end, nearest first; returns the gap they leave.
    std::uint64_t shiftTowardsEnd(Change &change, std::uint64_t gap, std::string_view key);
    // Moves the entries after `gap` whose key sorts before `key` one place
    // towards the start, nearest first; returns the gap they leave.
    std::uint64_t shiftTowardsStart(Change &change, std::uint64_t gap, std::string_view key);
    // The reading that ReadRecords, ReadIndex and SearchReading share:
    // `records` (with the number of the block's first record) and `entries`
    // are given each block of the data file and of the index as it is read,
    // the index's first when `indexFirst`; then `keys`, when the index is
    // missing or does not match and `keys` is given, the data file's keys
    // sorted as BuildIndex sorts them, in blocks of entries; then `last`,
    // the files still open and locked. With `indexFirst` and a trusted
    // stamp the data file is not read for `records`: `last` reads what it
    // needs of it. An empty `entries` means the answer
    // needs no index rows: the index is then read only to check it, and not
    // at all where a stamp vouches for the files (core/db/VerifiedState).
    void readFiles(const DatabaseFiles &files, bool indexFirst,
                   const std::function<void(std::uint64_t, std::span<const TContactEntry>)> &records,
                   const std::function<void(std::span<const TIndexEntry>)> &entries,
                   const std::function<void(std::span<const TIndexEntry>)> &keys, const std::function<void()> &last);
    // Opens the index `indexName` of the data file just shown, checked
    // against it (the records already summed into `sums` as they were read),
    // or builds it where it is missing or does not match.
    void openIndex(const std::string &indexName, IndexCheckSums &sums);
    // Appends the records `recNos` of the data file to `results` in that
    // order, reading them in record order; a read that fails ends it as
    // reading them in the given order would have.
    void readRecords(std::span<const std::uint32_t> recNos, ContactRows &results);
    // The records `recNos` of the data file into `found`, in that order: a
    // reader's batch of search hits. Copied from `mapped`, the data file's
    // mapping, where it is mapped; else read in record order, those near
    // together in one read.
    void readNearTogether(std::span<const std::uint32_t> recNos, std::vector<TContactEntry> &found,
                          const FileMapping &mapped);
    // Position of record `recNo`'s entry in the index file.
    std::optional<std::uint64_t> findIndexEntry(std::uint32_t recNo, std::string_view key);
    // DeleteContact as a step of `change`.
    void deleteRecord(Change &change, std::size_t recNo);
    // Removes record d's entry (key `deletedKey`), renumbering record l's
    // (key `movedKey`) to d.
    void removeIndexEntry(Change &change, std::uint32_t d, std::uint32_t l, std::string_view deletedKey,
                          std::string_view movedKey);
    // The new entries `keys` (sorted, each tagged with its record number,
    // those from `firstNew` on) merged into the index of `oldEntries`
    // entries, where they already stand at its end in their order: from the
    // merge's end towards its start, in place, leaving in place what is;
    // `checkCancelled` is asked before each block is written.
    void mergeIndex(Change &change, std::span<const WordKey> keys, std::uint64_t oldEntries, std::uint32_t firstNew,
                    const std::function<void()> &checkCancelled);
    // Moves the entries first .. last - 1 one place towards the end (the
    // write that grows the file first) or towards the start.
    void shiftIndexRange(Change &change, std::uint64_t first, std::uint64_t last, bool towardsEnd);

    ContactRows &mainList_;
    IndexRows &indexList_;
    RecordFile contactFile_;
    RecordFile indexFile_;
    bool indexRebuilt_ = false;
    bool indexTrusted_ = false;
    bool indexMissing_ = false;
    bool indexIsFolder_ = false; // counts only with indexMissing_, which every opening clears
    bool readOnly_ = false;
    std::uint64_t writesMade_ = 0;
    FilesSeen seen_;
    StrayTails overwritten_;
    VerifiedState verified_;
};

} // namespace brenvik
