#pragma once
// One change of a database's two files, from the change lock to its commit.
// Every write and cut of either file goes through it, and each is mirrored
// into that file's list as it is made, also when it fails part way: after
// any failure each open file and its list still agree row for row. Every
// change of the data file is on the disk before the call returns, so that a
// power cut never finds a later change there without an earlier one. The
// index is synced only once, as the change finishes, and only where a stamp
// of the files' verified state is kept (core/db/VerifiedState), which may
// then stand for it at the next opening; without one, an index that a power
// cut left stale or torn no longer matches the data file, and the opening
// builds it anew.
//
// Before it starts and before each write, a change compares both files'
// stamps (inode, length, status-change time) with those its own last look or
// write left, and writes nothing once another program has changed either:
// it takes back what it wrote to a file that is still as its last write left
// it, leaves alone one that another program now owns, and reports
// io::FileChangedOutside, as every change does until the database is opened
// again.
//
// A change that takes back what it wrote logs, before each write, what the
// write is about to overwrite or cut (the bytes past the last whole record
// among them, which no list holds). run() runs the procedure's steps and
// commits; when a step fails it takes the log back, last step first, and
// rethrows the failure, which then means that nothing changed. Where the
// take-back fails as well, both files are closed (the lists may no longer
// show them) and io::ChangeUncertain is thrown.
//
// A change that another calls (BuildIndex under CreateDatabase) is given
// the outer change rather than making one: the lock is taken once.

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/Invariant.h"
#include "core/db/RecordFile.h"
#include "core/db/Records.h"
#include "core/db/RowList.h"
#include "core/db/VerifiedState.h"

namespace brenvik {

// What a database's changes last saw of its two files, or left there
// themselves: a file whose stamp no longer matches was changed by another
// program since.
struct FilesSeen {
    std::optional<RecordFile::Stamp> data, index;
    // Found so once, every change refuses until the database is opened
    // again.
    bool changedOutside = false;
};

// Whether `file`, seen last as `seen`, still is as it was then; a file not
// seen yet, closed, or whose status cannot be taken counts as unchanged.
bool unchangedSince(const std::optional<RecordFile::Stamp> &seen, const RecordFile &file) noexcept;

// The bytes past the last whole record of each file (a partial record) that
// a change wrote over or cut: an add writes over them and a delete or New
// cuts them, and taking the change back puts them back.
struct StrayTails {
    std::string data, index;
};

// What a change needs of an open database: its two files and their lists,
// and what it counts across changes.
struct DatabaseParts {
    RecordFile &data;
    RecordFile &index;
    ContactRows &main;
    IndexRows &entries;
    // Writes and cuts of either file handed to the system by this
    // database's changes, take-backs included: two counts taken around a
    // failed procedure are equal when it changed no file at all.
    std::uint64_t &writes;
    FilesSeen &seen;
    // Those of the last change, for the undo history.
    StrayTails &overwritten;
    // The stamp of the files' verified state, whose mark each change sets
    // before its first write and clears once it has finished.
    VerifiedState &verified;
};

// Of a write of index entries: +1 / -1 when they are the entries now one
// place before (after) the position, moved one place on. The take-back then
// moves them back from the file itself instead of keeping a copy of what
// they wrote over, which for a move of the whole index would be a copy of
// the whole index. Merged: a block of new entries merged in place among the
// index's own (writeMerged), whose take-back drops the new ones.
enum class Move { None, TowardsEnd, TowardsStart, Merged };

// What one write or cut of a change did to a file, for its take-back. Not
// moved: what the places before the change's size held. Moved: each place's
// entry is now one further on, except at the place the move reached last,
// whose entry `overwritten` is. Merged: the index's own entries in the block
// stood from place `oldFrom` on, and those numbered `firstNew` and later are
// new; `rows` holds the block only where its write failed part way.
template <class Row>
struct TakeBackStep {
    std::uint64_t start = 0, count = 0;
    Move move = Move::None;
    std::vector<Row> rows;
    std::span<const Row> borrowed;
    Row overwritten{};
    std::uint64_t oldFrom = 0, firstNew = 0;
    std::span<const Row> held() const noexcept { return borrowed.empty() ? std::span<const Row>(rows) : borrowed; }
};
template <class Row>
struct TakeBackLog {
    std::uint64_t size = 0; // rows before the change
    bool grew = false;      // something was written past them
    std::vector<TakeBackStep<Row>> steps;
    std::string tail; // the partial record after them, once written over or cut
};

class Change {
public:
    enum class OnFailure {
        // What was done before the failure stays done.
        KeepDone,
        // Everything written is taken back; where that fails too, both files
        // are closed and io::ChangeUncertain is thrown.
        TakeBack,
        // Everything written is taken back as far as it goes; the first
        // failure is the one reported, and the files stay open.
        TakeBackWhatCan,
    };

    enum class Check {
        Nothing,
        // Each open file still has its name (not removed or replaced by
        // another program), the lists still show the files, and no other
        // program changed either file since this program last saw or wrote
        // it (io::FileChangedOutside): else nothing is written.
        FilesInPlace,
    };

    // Takes the data file's change lock, when it is open, so that readers
    // wait for the whole change, then checks. With a take-back, the log
    // starts here.
    Change(DatabaseParts parts, OnFailure onFailure, Check check);
    ~Change();
    Change(const Change &) = delete;
    Change &operator=(const Change &) = delete;

    // The take-back goes back to the files as they are now: what was
    // written so far stays.
    void takeBackFromHere();

    // Runs `steps` and commits; on a failure takes back as the change was
    // asked to and rethrows.
    template <class Steps>
    void run(Steps &&steps) {
        try {
            steps();
            syncForStamp();
        } catch (...) {
            takeBack();
        }
        commit();
        keepsFilesRight(leavesRight_.value_or(knownBefore_));
        recordStamp();
    }
    // What was written stays; the log is let go.
    void commit() noexcept;
    // The change is whole: both files synced, then the stamp of the files as
    // it leaves them replaces the mark (see VerifiedState). A sync that
    // fails fails the change, as any of its syncs does; a change that fails
    // never gets to the stamp, and its mark stays. run() does both; a change
    // that keeps what it did calls finish().
    // Such a change (the build of an index, New, a creation) leaves the
    // files right whatever they held before it.
    void finish() {
        syncForStamp();
        keepsFilesRight(true);
        recordStamp();
    }
    // The change writes both files whole, with rows whose rules were checked
    // (`right`): once it commits, the files are known right
    // (VerifiedState::knownRight) by that check, whatever they were before.
    // An undo of New puts back what New emptied, which a change stopped
    // half way may have left: only right files are sure to end with as
    // many entries as records (invariant 2).
    void writesWholeFiles(bool right) noexcept {
        leavesRight_ = right;
        balanced_ = right;
    }

    // The data file: records at `position` (past the end they are appended),
    // and the file cut at `position`.
    void writeRecords(std::uint64_t position, std::span<const TContactEntry> records);
    void cutRecords(std::uint64_t position);
    // A data file this change's opening made is kept in a power cut only
    // once its folder is on the disk.
    void keepNewDataFile();

    // The index file, as the data file, but never synced.
    void writeEntries(std::uint64_t position, std::span<const TIndexEntry> entries, Move move = Move::None);
    // `held` is what the places written held before, kept by the caller
    // until the change ends: the log borrows it instead of copying it.
    void writeEntries(std::uint64_t position, std::span<const TIndexEntry> entries, std::span<const TIndexEntry> held);
    // A block of a merge of new entries into the index in place, written
    // from the merge's end towards its start, each block below the one
    // before: `entries`, written at `position`, are the index's own entries
    // from place `oldFrom` on (each now at or after its place) among new
    // ones, whose record numbers are `firstNew` and later. Nothing of what
    // the merge writes over is kept: the take-back drops the new entries and
    // writes the others back from `oldFrom` on, each place only once what
    // stood there has been read.
    void writeMerged(std::uint64_t position, std::span<const TIndexEntry> entries, std::uint64_t oldFrom,
                     std::uint32_t firstNew);
    void cutEntries(std::uint64_t position);
    // `tails` written past the last whole record of each file, which ends
    // the files in them again.
    void putBackTails(const StrayTails &tails);
    // Both files cut to nothing, both seeks first, so that a closed file
    // stops it before anything is cut.
    void emptyBoth();
    // The open index made empty in place, so that its lock is never let go
    // in between; where that fails the file is left closed, as a failed
    // create leaves it.
    void emptyIndex();
    // The index `name` created, or emptied once it is locked.
    void createIndex(const std::string &name, std::uint32_t linkOwner);
    // The index's permission bits (see RecordFile::setPermissions).
    void setIndexPermissions(std::uint32_t permissions);

private:
    template <class Row>
    using Step = TakeBackStep<Row>;
    template <class Row>
    using Log = TakeBackLog<Row>;

    void requireFilesInPlace();
    // Neither file was changed by another program since this program last
    // saw or wrote it, else io::FileChangedOutside: asked at the start and
    // just before every write, so that nothing is written once a difference
    // is there, and a batch stops at the block after it.
    void requireUnchanged();
    // Sets (or lets go of) requireUnchanged as the check just before every
    // write and cut of either file.
    void guardWrites(bool on);
    [[noreturn]] void takeBack();
    void dropLog() noexcept;
    // Invariant 1 for `list`, the list of `file`.
    template <class Row>
    void checkShown(const RecordFile &file, const RowList<Row> &list) noexcept;
    void syncData();
    // The mark set, once, just before the change's first write.
    void markBeforeFirstWrite() noexcept;
    // With the mark set: the files synced for the stamp, the index too.
    void syncForStamp();
    // Whether the files are known right as the change leaves them
    // (VerifiedState::knownRight), once it has written: not from its first
    // write on, and again, as they were before it, once it committed or was
    // taken back whole.
    void keepsFilesRight(bool right) noexcept;
    // The stamp recorded where it may be, over files known right; nothing
    // of it fails the change, and where it cannot be done the mark stays.
    void recordStamp() noexcept;
    // Counts a write or cut that reached the system, failed or not, and
    // keeps the file's stamp as the write left it.
    void counted(RecordFile &file) noexcept;
    std::optional<RecordFile::Stamp> &seenOf(const RecordFile &file) noexcept;
    // Whether `file` is as this program last saw or left it (or cannot be
    // told otherwise).
    bool unchangedOutside(const RecordFile &file) noexcept;
    template <class Row>
    void logWrite(Log<Row> &log, const RowList<Row> &list, std::uint64_t from, std::size_t count, Move move,
                  std::span<const Row> held);
    void keepWhatAMoveOverwrote(std::span<const TIndexEntry> entries);
    // Before a write that reaches record `end` or a cut there: keeps the
    // file's partial record when the write or cut is about to reach it.
    void keepStrayTail(RecordFile &file, std::uint64_t end, bool cut);
    template <class Row>
    void putBackTail(RecordFile &file, const Log<Row> &log);
    void restoreData();
    void restoreIndex();
    void undoMove(const Step<TIndexEntry> &step, std::uint64_t size);
    // The blocks of one merge, its highest first: the index's own entries
    // back in their places.
    void undoMerge(std::span<const Step<TIndexEntry>> blocks);
    template <class Row>
    void putBack(RecordFile &file, RowList<Row> &list, std::uint64_t position, std::span<const Row> rows);
    void writeEntries(std::uint64_t position, std::span<const TIndexEntry> entries, Move move,
                      std::span<const TIndexEntry> held, std::uint64_t oldFrom = 0, std::uint32_t firstNew = 0);
    // Where the index is to be synced for the stamp, what a block wrote
    // starts for the disk while the next is moved, some megabytes at a time.
    void startWriteBack(std::uint64_t from, std::uint64_t to) noexcept;

    DatabaseParts parts_;
    OnFailure onFailure_;
    bool locked_ = false;
    // As many index entries as records at the start (invariant 2).
    bool balanced_;
    bool markTried_ = false, marked_ = false;
    // Whether the files were known right before the first write.
    bool knownBefore_ = false;
    std::optional<bool> leavesRight_;
    // Written since their last sync.
    bool dataUnsynced_ = false, indexUnsynced_ = false;
    // The index entries written since their write-back was last started:
    // one range, started once it is large.
    std::uint64_t unstartedFrom_ = 0, unstartedTo_ = 0;
    std::optional<Log<TContactEntry>> dataLog_;
    std::optional<Log<TIndexEntry>> indexLog_;
};

} // namespace brenvik
