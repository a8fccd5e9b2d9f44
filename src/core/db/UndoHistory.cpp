#include "core/db/UndoHistory.h"

#include <cstring>
#include <utility>

namespace brenvik {

namespace {

template <class Row>
bool sameBytes(const Row &a, const Row &b) {
    return std::memcmp(&a, &b, sizeof(Row)) == 0;
}

} // namespace

UndoMismatchError::UndoMismatchError()
    : BrenvikError("Cannot undo: the database is not as the last change left it; the undo history is cleared") {}

std::size_t UndoHistory::AddContact(const TContactEntry &record) {
    Step step;
    step.kind = ChangeKind::Add;
    step.record = record;
    change(std::move(step));
    return static_cast<std::size_t>(undo_.back().entryPosition.value_or(0));
}

void UndoHistory::EditContact(std::size_t recNo, const TContactEntry &record) {
    Step step;
    step.kind = ChangeKind::Edit;
    step.recNo = recNo;
    step.record = record;
    change(std::move(step));
}

void UndoHistory::DeleteContact(std::size_t recNo) {
    Step step;
    step.kind = ChangeKind::Delete;
    step.recNo = recNo;
    change(std::move(step));
}

void UndoHistory::New() {
    Step step;
    step.kind = ChangeKind::New;
    change(std::move(step));
}

void UndoHistory::Open(const std::string &name) {
    RecordFile &data = db_.contactFile();
    RecordFile &index = db_.indexFile();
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
    clear();
}

void UndoHistory::change(Step step) {
    const std::uint64_t changes = db_.writesMade();
    redo_.clear();
    try {
        run(step);
    } catch (...) {
        if (!unchangedAfterFailure(changes, step.kind != ChangeKind::New))
            clear();
        throw;
    }
    undo_.push_back(std::move(step));
}

std::optional<ChangeSummary> UndoHistory::Undo() {
    if (undo_.empty())
        return std::nullopt;
    Step &step = undo_.back();
    // New puts back whole files, whatever they hold: it needs no check.
    if (step.kind != ChangeKind::New && !matches(step)) {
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
        if (!unchangedAfterFailure(changes, step.kind != ChangeKind::New)) {
            if (step.kind == ChangeKind::New)
                redo_.clear();
            else
                clear();
        }
        throw;
    }
    const ChangeSummary done = summary(step);
    Step undone = std::move(step);
    undo_.pop_back();
    // The lists hold New's contents again; a redo keeps them anew.
    std::vector<TContactEntry>().swap(undone.records);
    std::vector<TIndexEntry>().swap(undone.index);
    redo_.push_back(std::move(undone));
    return done;
}

std::optional<ChangeSummary> UndoHistory::Redo() {
    if (redo_.empty())
        return std::nullopt;
    Step step = std::move(redo_.back());
    redo_.pop_back();
    const std::uint64_t changes = db_.writesMade();
    try {
        run(step);
    } catch (...) {
        redo_.clear();
        if (!unchangedAfterFailure(changes, step.kind != ChangeKind::New))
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
    for (const auto *steps : {&undo_, &redo_})
        for (const Step &step : *steps)
            bytes += sizeof(Step) + step.records.capacity() * sizeof(TContactEntry) +
                     step.index.capacity() * sizeof(TIndexEntry);
    return bytes;
}

void UndoHistory::run(Step &step) {
    const std::span<const TContactEntry> main = db_.mainList().rows();
    const std::span<const TIndexEntry> index = db_.indexList().rows();
    // What the step needs is taken from the lists, which show the files.
    switch (step.kind) {
    case ChangeKind::Add:
        step.entryPosition = db_.AddContact(step.record);
        break;
    case ChangeKind::Edit: {
        const std::size_t r = step.recNo;
        std::optional<std::size_t> p;
        if (r < main.size()) {
            step.before = main[r];
            p = findIndexRow(index, static_cast<std::uint32_t>(r), step.before.Nick.text());
            if (p)
                step.entry = index[*p];
        }
        db_.EditContact(r, step.record);
        step.entryPosition.reset();
        step.otherPosition.reset();
        if (!sameText(step.before.Nick, step.record.Nick)) {
            step.entryPosition = p;
            step.otherPosition =
                findIndexRow(db_.indexList().rows(), static_cast<std::uint32_t>(r), step.record.Nick.text());
        }
        break;
    }
    case ChangeKind::Delete: {
        const std::size_t d = step.recNo;
        step.entryPosition.reset();
        step.otherPosition.reset();
        if (d < main.size()) {
            const std::size_t l = main.size() - 1;
            step.before = main[d];
            step.entryPosition = findIndexRow(index, static_cast<std::uint32_t>(d), step.before.Nick.text());
            if (step.entryPosition)
                step.entry = index[*step.entryPosition];
            if (d != l)
                step.otherPosition = findIndexRow(index, static_cast<std::uint32_t>(l), main[l].Nick.text());
        }
        db_.DeleteContact(d);
        break;
    }
    case ChangeKind::New:
        step.records.assign(main.begin(), main.end());
        step.index.assign(index.begin(), index.end());
        try {
            db_.New();
        } catch (...) {
            std::vector<TContactEntry>().swap(step.records);
            std::vector<TIndexEntry>().swap(step.index);
            throw;
        }
        break;
    }
    step.tails = db_.strayTailsOfLastChange();
    step.contacts = db_.mainList().count();
    step.entries = db_.indexList().count();
}

void UndoHistory::runUndo(const Step &step) {
    switch (step.kind) {
    case ChangeKind::Add:
        db_.RestoreAdded(step.tails);
        break;
    case ChangeKind::Edit:
        db_.RestoreEdited(step.recNo, step.before, step.entryPosition, step.otherPosition, step.entry);
        break;
    case ChangeKind::Delete:
        db_.RestoreDeleted(step.recNo, step.before, step.entryPosition, step.entry, step.otherPosition, step.tails);
        break;
    case ChangeKind::New:
        db_.RestoreContents(step.records, step.index, step.tails);
        break;
    }
}

bool UndoHistory::matches(const Step &step) {
    const std::span<const TContactEntry> main = db_.mainList().rows();
    const std::span<const TIndexEntry> index = db_.indexList().rows();
    if (!sizesAre(step.contacts, step.entries))
        return false;
    const auto entryIs = [&](std::optional<std::uint64_t> at, std::size_t recNo) {
        return at && *at < index.size() && index[static_cast<std::size_t>(*at)].RecNo == recNo;
    };
    switch (step.kind) {
    case ChangeKind::Add:
        return !main.empty() && sameBytes(main.back(), step.record) && entryIs(step.entryPosition, main.size() - 1);
    case ChangeKind::Edit:
        return step.recNo < main.size() && sameBytes(main[step.recNo], step.record) &&
               (!step.entryPosition || entryIs(step.otherPosition, step.recNo));
    case ChangeKind::Delete: {
        if (step.recNo > main.size())
            return false;
        if (!step.otherPosition)
            return true;
        // The moved record's entry stood after the deleted one's and moved up
        // with the rest, or before it and stayed.
        std::uint64_t k = *step.otherPosition;
        if (step.entryPosition && k > *step.entryPosition)
            --k;
        return entryIs(k, step.recNo);
    }
    case ChangeKind::New:
        break;
    }
    return true;
}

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

bool UndoHistory::sizesAre(std::uint64_t contacts, std::uint64_t entries) {
    RecordFile &data = db_.contactFile();
    RecordFile &index = db_.indexFile();
    return data.isOpen() && index.isOpen() && db_.mainList().count() == contacts &&
           db_.indexList().count() == entries && data.size() == contacts && index.size() == entries;
}

ChangeSummary UndoHistory::summary(const Step &step) const {
    ChangeSummary s;
    s.kind = step.kind;
    if (step.kind == ChangeKind::Add)
        s.nick = step.record.Nick.text();
    else if (step.kind != ChangeKind::New)
        s.nick = step.before.Nick.text();
    return s;
}

} // namespace brenvik
