/*
 * Keeps the changes made to the database as steps that can be taken back and made again. A change
 * is wrapped in a Step and given to run, which saves the old rows from the lists, calls the
 * database procedure and notes the sizes it left. Undo first compares the database with what the
 * step left, then has runUndo restore the saved rows and moves the step to the redo list; Redo
 * passes it through run again. After a failure the history survives only if the database still
 * stands as the steps expect.
 */
#include "core/db/UndoHistory.h"

#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>

namespace brenvik {

namespace {

// Compares whole records, the gap bytes and those past a text's length included, so it is stricter
// than sameText.
template <class Row>
bool sameBytes(const Row &a, const Row &b) {
    return std::memcmp(&a, &b, sizeof(Row)) == 0;
}

} // namespace

UndoMismatchError::UndoMismatchError()
    : BrenvikError("Cannot undo: the database is not as the last change left it; the undo history is cleared") {}

std::size_t UndoHistory::AddContact(const TContactEntry &record) {
    // The 0 is a placeholder: run stores the position that the database returns, and it is read
    // back from the step just pushed.
    change(Step(Added{record, 0}));
    return static_cast<std::size_t>(std::get<Added>(undo_.back().change).entryPosition);
}
void UndoHistory::EditContact(std::size_t recNo, const TContactEntry &record) {
    // Only the request is filled in here; run adds the old record and the entry positions.
    Edited edited;
    edited.recNo = recNo;
    edited.record = record;
    change(Step(edited));
}
void UndoHistory::DeleteContact(std::size_t recNo) {
    Deleted deleted;
    deleted.recNo = recNo;
    change(Step(deleted));
}
void UndoHistory::New() {
    change(Step(Emptied{}));
}
void UndoHistory::Open(const std::string &name) {
    RecordFile &data = db_.contactFile();
    RecordFile &index = db_.indexFile();
    // Taken before the attempt, so that the handler can tell whether a failed Open left the same
    // two files open with the same number of rows. If so, the history still applies.
    const bool wereOpen = data.isOpen() && index.isOpen();
    const std::string dataName = data.name(), indexName = index.name();
    const std::size_t rows = db_.mainList().count();
    try {
        db_.Open(name);
    } catch (...) {
        // Open checks the name before it closes anything.
        if (!wereOpen || !data.isOpen() || !index.isOpen() || data.name() != dataName || index.name() != indexName ||
            db_.mainList().count() != rows)
            clear();
        throw;
    }
    // The kept steps describe rows of the database that was open before.
    clear();
}

void UndoHistory::change(Step step) {
    // Read before anything runs: an equal count after a failure means that no write was made.
    const std::uint64_t changes = db_.writesMade();
    // Redo steps build on the state before this change, so they go even when the change then
    // fails.
    redo_.clear();
    try {
        run(step);
    } catch (...) {
        if (!unchangedAfterFailure(changes, step.kind() != ChangeKind::New))
            clear();
        throw;
    }
    // Reached only on success, so a failed change leaves no step to undo.
    undo_.push_back(std::move(step));
}

std::optional<ChangeSummary> UndoHistory::Undo() {
    if (undo_.empty())
        return std::nullopt;
    Step &step = undo_.back();
    // New puts back whole files, whatever they hold: it needs no check.
    if (step.kind() != ChangeKind::New && !matches(step)) {
        clear();
        throw UndoMismatchError();
    }
    const std::uint64_t changes = db_.writesMade();
    try {
        runUndo(step);
    } catch (...) {
        // The undo of New puts back whole files whatever they hold, so its
        // step, and those before it, still hold when tried again; the
        // changes taken back after it no longer apply.
        if (!unchangedAfterFailure(changes, step.kind() != ChangeKind::New)) {
            if (step.kind() == ChangeKind::New)
                redo_.clear();
            else
                clear();
        }
        throw;
    }
    // Taken before the step is moved from, since it reads the nick out of it.
    const ChangeSummary done = summary(step);
    Step undone = std::move(step);
    undo_.pop_back();
    // The lists hold New's contents again; a redo keeps them anew.
    if (auto *emptied = std::get_if<Emptied>(&undone.change))
        *emptied = Emptied{};
    redo_.push_back(std::move(undone));
    return done;
}

std::optional<ChangeSummary> UndoHistory::Redo() {
    if (redo_.empty())
        return std::nullopt;
    // Taken off the list first: run rewrites the step's saved rows and positions, and on success
    // it goes to the undo list.
    Step step = std::move(redo_.back());
    redo_.pop_back();
    const std::uint64_t changes = db_.writesMade();
    try {
        run(step);
    } catch (...) {
        // The later redo steps assume that this one was made, so they go in any case; the undo
        // steps stay if the database is unchanged.
        redo_.clear();
        if (!unchangedAfterFailure(changes, step.kind() != ChangeKind::New))
            clear();
        throw;
    }
    const ChangeSummary done = summary(step);
    undo_.push_back(std::move(step));
    return done;
}

void UndoHistory::clear() noexcept {
    undo_.clear();
    redo_.clear();
}

std::size_t UndoHistory::bytesKept() const noexcept {
    std::size_t bytes = 0;
    for (const auto *steps : {&undo_, &redo_}) {
        for (const Step &step : *steps) {
            // Capacity and not size, since that is the memory the step holds on to.
            bytes += sizeof(Step) + step.tails.data.capacity() + step.tails.index.capacity();
            if (const auto *emptied = std::get_if<Emptied>(&step.change))
                bytes += emptied->records.capacity() * sizeof(TContactEntry) +
                         emptied->index.capacity() * sizeof(TIndexEntry);
        }
    }
    return bytes;
}
// Used for a first change and for a redo alike, so whatever a step saved earlier is replaced. The
// two spans are valid only until the database procedure changes the lists, so rows are copied out
// before it is called.
void UndoHistory::run(Step &step) {
    const std::span<const TContactEntry> main = db_.mainList().rows();
    const std::span<const TIndexEntry> index = db_.indexList().rows();
    // What the step needs is taken from the lists, which show the files.
    std::visit(
        [&](auto &change) {
            using Kind = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<Kind, Added>) {
                change.entryPosition = db_.AddContact(change.record);
            } else if constexpr (std::is_same_v<Kind, Edited>) {
                const std::size_t r = change.recNo;
                std::optional<std::size_t> p;
                // A number past the end saves nothing and goes on to the database procedure as it
                // is.
                if (r < main.size()) {
                    change.before = main[r];
                    p = findIndexRow(index, static_cast<std::uint32_t>(r), change.before.Nick.text());
                    if (p)
                        change.entry = index[*p];
                }
                db_.EditContact(r, change.record);
                // A redone step still carries the positions of its earlier run.
                change.entryPosition.reset();
                change.editedPosition.reset();
                // Positions are kept only when the nick, which is the index key, changed.
                // Otherwise both stay empty, and matches then skips the entry check.
                if (!sameText(change.before.Nick, change.record.Nick)) {
                    change.entryPosition = p;
                    // The list is asked for its rows again, because the edit ended the validity of
                    // the earlier span.
                    change.editedPosition =
                        findIndexRow(db_.indexList().rows(), static_cast<std::uint32_t>(r), change.record.Nick.text());
                }
            } else if constexpr (std::is_same_v<Kind, Deleted>) {
                const std::size_t d = change.recNo;
                change.entryPosition.reset();
                change.movedPosition.reset();
                if (d < main.size()) {
                    // The last record fills the gap of a deleted one: with 5 records, deleting
                    // record 1 puts record 4 in its place. The position of that record's entry is
                    // looked up before the deletion; when the last record itself is deleted, none
                    // moves.
                    const std::size_t l = main.size() - 1;
                    change.before = main[d];
                    change.entryPosition =
                        findIndexRow(index, static_cast<std::uint32_t>(d), change.before.Nick.text());
                    if (change.entryPosition)
                        change.entry = index[*change.entryPosition];
                    if (d != l)
                        change.movedPosition = findIndexRow(index, static_cast<std::uint32_t>(l), main[l].Nick.text());
                }
                db_.DeleteContact(d);
            } else {
                // Both lists are copied whole, since emptying leaves nothing to rebuild them from;
                // bytesKept counts these copies.
                change.records.assign(main.begin(), main.end());
                change.index.assign(index.begin(), index.end());
                try {
                    db_.New();
                } catch (...) {
                    // Nothing was emptied for this step to restore, so the copies are released at
                    // once.
                    change = Emptied{};
                    throw;
                }
            }
        },
        step.change);
    // These describe the state after the change, so they are read once the procedure has
    // succeeded; matches later compares the two counts.
    step.tails = db_.strayTailsOfLastChange();
    step.contacts = db_.mainList().count();
    step.entries = db_.indexList().count();
}
// Hands the saved rows and positions to the restoring procedure of each kind. It checks nothing
// itself, so Undo calls matches first, except for New.
void UndoHistory::runUndo(const Step &step) {
    std::visit(
        [&](const auto &change) {
            using Kind = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<Kind, Added>)
                db_.RestoreAdded(step.tails);
            else if constexpr (std::is_same_v<Kind, Edited>)
                db_.RestoreEdited(change.recNo, change.before, change.entryPosition, change.editedPosition,
                                  change.entry);
            else if constexpr (std::is_same_v<Kind, Deleted>)
                db_.RestoreDeleted(change.recNo, change.before, change.entryPosition, change.entry,
                                   change.movedPosition, step.tails);
            else
                db_.RestoreContents(change.records, change.index, step.tails);
        },
        step.change);
}
// Tells whether the database still looks as the step left it: first the sizes, then the record and
// index entry the step touched. Rows elsewhere are not compared.
bool UndoHistory::matches(const Step &step) {
    const std::span<const TContactEntry> main = db_.mainList().rows();
    const std::span<const TIndexEntry> index = db_.indexList().rows();
    if (!sizesAre(step.contacts, step.entries))
        return false;
    const auto entryIs = [&](std::optional<std::uint64_t> at, std::size_t recNo) {
        return at && *at < index.size() && index[static_cast<std::size_t>(*at)].RecNo == recNo;
    };
    // An added record must still be the last one, byte for byte, with its entry where it was put.
    if (const auto *added = std::get_if<Added>(&step.change))
        return !main.empty() && sameBytes(main.back(), added->record) && entryIs(added->entryPosition, main.size() - 1);
    if (const auto *edited = std::get_if<Edited>(&step.change))
        return edited->recNo < main.size() && sameBytes(main[edited->recNo], edited->record) &&
               (!edited->entryPosition || entryIs(edited->editedPosition, edited->recNo));
    if (const auto *deleted = std::get_if<Deleted>(&step.change)) {
        // The count is the one after the deletion, so equality is allowed: deleting record 4 of 5
        // leaves 4 records.
        if (deleted->recNo > main.size())
            return false;
        // Either the last record was deleted or no entry of the moved one was found, so there is
        // no entry to compare.
        if (!deleted->movedPosition)
            return true;
        // The moved record's entry stood after the deleted one's and moved up
        // with the rest, or before it and stayed.
        std::uint64_t k = *deleted->movedPosition;
        // With the deleted entry at 2, a moved record's entry at 6 is now expected at 5, and one
        // at 1 still at 1.
        if (deleted->entryPosition && k > *deleted->entryPosition)
            --k;
        return entryIs(k, deleted->recNo);
    }
    return true;
}
// True means that the kept steps still apply after a failure. Callers pass takesBack as false for
// New, so once New or its undo has written anything, the answer is false.
bool UndoHistory::unchangedAfterFailure(std::uint64_t changesBefore, bool takesBack) {
    // Closed files take no undo; Open, which opens them again, clears the
    // history anyway.
    if (!db_.contactFile().isOpen() || !db_.indexFile().isOpen())
        return false;
    if (db_.writesMade() == changesBefore)
        return true;
    // A procedure that takes back what it wrote reports its own failure only
    // once nothing has changed, and closes both files when it could not.
    return takesBack;
}

// Both the lists and the files must have these sizes, so a file that another program made longer
// or shorter is noticed too.
bool UndoHistory::sizesAre(std::uint64_t contacts, std::uint64_t entries) {
    RecordFile &data = db_.contactFile();
    RecordFile &index = db_.indexFile();
    return data.isOpen() && index.isOpen() && db_.mainList().count() == contacts &&
           db_.indexList().count() == entries && data.size() == contacts && index.size() == entries;
}

// An edit is named by the nick it had before, and New leaves the nick unset.
ChangeSummary UndoHistory::summary(const Step &step) const {
    ChangeSummary s;
    s.kind = step.kind();
    if (const auto *added = std::get_if<Added>(&step.change))
        s.nick = added->record.Nick.text();
    else if (const auto *edited = std::get_if<Edited>(&step.change))
        s.nick = edited->before.Nick.text();
    else if (const auto *deleted = std::get_if<Deleted>(&step.change))
        s.nick = deleted->before.Nick.text();
    return s;
}
} // namespace brenvik
