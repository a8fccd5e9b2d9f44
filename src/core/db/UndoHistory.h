#pragma once
// The changes of this run, one by one, so that they can be taken back and
// done again. The program makes its changes through the history, which runs
// the database's own procedure and keeps what taking it back needs: for an
// add, where its entry went; for an edit or a delete, the record and index
// entry as they were and where they stood; for New, both files' contents.
// Redo runs the change again on files that an undo has put back byte for
// byte, so it gives the same bytes as the first time.
//
// A change that fails clears the redo list. A failure that leaves the files
// as they were keeps the undo list: one that wrote nothing, or one of the
// procedures that take back what they wrote (add, edit, delete and the undo
// of each) that still has both files open. Any other failure (New, or a
// take-back that failed too) leaves files the steps do not know, and the
// history is cleared. The one exception is the undo of New, which puts back
// whole files whatever they hold: its step stays, and with it those before
// it. An undo also checks first that the files have the sizes its change
// left and hold the records and entries it is to put back where that change
// left them, and refuses with UndoMismatchError, clearing the history, when
// they do not.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/IoError.h"
#include "core/db/ContactDatabase.h"
#include "core/db/Records.h"

namespace brenvik {

enum class ChangeKind { Add, Edit, Delete, New };

// What an undo or a redo took back or did again: the kind of change and the
// nick it was about (the added, the edited as it was, the deleted contact's;
// none for New), in code page 1251.
struct ChangeSummary {
    ChangeKind kind = ChangeKind::Add;
    std::string nick;
};

class UndoMismatchError : public BrenvikError {
public:
    UndoMismatchError();
};

class UndoHistory {
public:
    explicit UndoHistory(ContactDatabase &database) : db_(database) {}

    // The database's procedures, each kept as a step when it succeeds.
    std::size_t AddContact(const TContactEntry &record);
    void EditContact(std::size_t recNo, const TContactEntry &record);
    void DeleteContact(std::size_t recNo);
    void New();
    // Open forgets the history, unless it failed before it changed anything
    // (a name that is not a file): the steps are about the other database.
    void Open(const std::string &name);

    bool canUndo() const noexcept { return !undo_.empty(); }
    bool canRedo() const noexcept { return !redo_.empty(); }
    // Take back the last change, or do again the last one taken back.
    // Nothing when there is nothing to take back or do again.
    std::optional<ChangeSummary> Undo();
    std::optional<ChangeSummary> Redo();
    void clear() noexcept;

    // Bytes of contacts and entries the steps keep (the contents of New).
    std::size_t bytesKept() const noexcept;

private:
    // What each kind of change keeps: the change itself (its record number
    // and record) and what taking it back needs.
    struct Added {
        TContactEntry record{};
        std::uint64_t entryPosition = 0; // where its entry went
    };
    struct Edited {
        std::size_t recNo = 0;
        TContactEntry record{};
        // The record and its index entry before the edit; where the entry
        // stood and where it went, when the nick changed.
        TContactEntry before{};
        TIndexEntry entry{};
        std::optional<std::uint64_t> entryPosition, editedPosition;
    };
    struct Deleted {
        std::size_t recNo = 0;
        // The record and its index entry before the delete, where the entry
        // stood, and where the moved record's entry stood.
        TContactEntry before{};
        TIndexEntry entry{};
        std::optional<std::uint64_t> entryPosition, movedPosition;
    };
    struct Emptied {
        // Both files' contents before New.
        std::vector<TContactEntry> records;
        std::vector<TIndexEntry> index;
    };
    struct Step {
        using Made = std::variant<Added, Edited, Deleted, Emptied>; // in the order of ChangeKind
        explicit Step(Made made) : change(std::move(made)) {}

        Made change;
        // Both files' sizes once the change was done.
        std::uint64_t contacts = 0;
        std::uint64_t entries = 0;
        // The partial records past the last whole record that the change
        // wrote over (an add) or cut (a delete, New).
        StrayTails tails;

        ChangeKind kind() const noexcept { return static_cast<ChangeKind>(change.index()); }
    };

    // Runs the change `step` asks for and keeps it when it succeeds.
    void change(Step step);
    // Runs the change and fills in what taking it back needs.
    void run(Step &step);
    void runUndo(const Step &step);
    // Whether the files hold what `step` left where its undo will look.
    bool matches(const Step &step);
    // After a failure: whether the files are still as before the failed
    // command, from the count of writes handed to the system since
    // `changesBefore` and whether the procedure takes back its writes.
    bool unchangedAfterFailure(std::uint64_t changesBefore, bool takesBack);
    // Whether both files and both lists have these sizes.
    bool sizesAre(std::uint64_t contacts, std::uint64_t entries);
    ChangeSummary summary(const Step &step) const;

    ContactDatabase &db_;
    std::vector<Step> undo_;
    std::vector<Step> redo_;
};

} // namespace brenvik
