#include "core/db/Change.h"

#include <algorithm>
#include <utility>

#include "core/base/IoError.h"
#include "core/db/BlockScan.h"

namespace brenvik {

namespace {

constexpr std::size_t IndexSize = sizeof(TIndexEntry);

// Rows from `position` on take these; rows past the end are appended.
template <class Row>
void mirror(RowList<Row> &list, std::uint64_t position, std::span<const Row> rows) {
    const std::size_t count = list.count();
    const auto at = static_cast<std::size_t>(position);
    const std::size_t inPlace = at < count ? std::min(rows.size(), count - at) : 0;
    if (inPlace > 0)
        list.setRange(at, rows.first(inPlace));
    if (inPlace < rows.size())
        list.append(rows.subspan(inPlace));
}

// Rows from `size` on go, as the file was cut there.
template <class Row>
void cutList(RowList<Row> &list, std::uint64_t size) {
    if (size == 0) {
        list.clear();
        return;
    }
    while (list.count() > size)
        list.remove(list.count() - 1);
}

} // namespace

Change::Change(DatabaseParts parts, OnFailure onFailure, Check check)
    : parts_(parts), onFailure_(onFailure), balanced_(parts_.main.count() == parts_.entries.count()) {
    parts_.overwritten = {};
    if (parts_.data.isOpen()) {
        parts_.data.beginChange();
        locked_ = true;
    }
    if (check == Check::FilesInPlace) {
        try {
            requireFilesInPlace();
            requireUnchanged();
        } catch (...) {
            if (locked_)
                parts_.data.endChange();
            throw;
        }
    }
    guardWrites(true);
    takeBackFromHere();
}

Change::~Change() {
    parts_.data.clearBeforeWrite();
    parts_.index.clearBeforeWrite();
    if (locked_)
        parts_.data.endChange();
}

void Change::guardWrites(bool on) {
    const auto check = [this] {
        requireUnchanged();
        markBeforeFirstWrite();
    };
    parts_.data.setBeforeWrite(on ? check : std::function<void()>());
    parts_.index.setBeforeWrite(on ? check : std::function<void()>());
}

void Change::requireFilesInPlace() {
    // The lists no longer show the files: a change would go by wrong rows.
    if (parts_.main.lostRows() || parts_.entries.lostRows())
        throw IoError(io::FileCutShort);
    // A closed file is left to the command, which stops at it with 103.
    if (parts_.data.isOpen())
        parts_.data.requireStillNamed();
    if (parts_.index.isOpen())
        parts_.index.requireStillNamed();
}

std::optional<RecordFile::Stamp> &Change::seenOf(const RecordFile &file) noexcept {
    return &file == &parts_.data ? parts_.seen.data : parts_.seen.index;
}

bool unchangedSince(const std::optional<RecordFile::Stamp> &seen, const RecordFile &file) noexcept {
    if (!seen || !file.isOpen())
        return true;
    const auto now = file.look();
    return !now || *now == *seen;
}

bool Change::unchangedOutside(const RecordFile &file) noexcept {
    return unchangedSince(seenOf(file), file);
}

void Change::requireUnchanged() {
    if (!parts_.seen.changedOutside && unchangedOutside(parts_.data) && unchangedOutside(parts_.index))
        return;
    parts_.seen.changedOutside = true;
    throw IoError(io::FileChangedOutside);
}

void Change::takeBackFromHere() {
    if (onFailure_ == OnFailure::KeepDone)
        return;
    BRENVIK_INVARIANT(!parts_.seen.changedOutside);
    dataLog_ = Log<TContactEntry>{parts_.main.count(), false, {}, {}};
    indexLog_ = Log<TIndexEntry>{parts_.entries.count(), false, {}, {}};
}

void Change::commit() noexcept {
    BRENVIK_INVARIANT(!balanced_ || !parts_.data.isOpen() || !parts_.index.isOpen() ||
                      parts_.main.count() == parts_.entries.count());
    dropLog();
}

void Change::dropLog() noexcept {
    dataLog_.reset();
    indexLog_.reset();
}

template <class Row>
void Change::checkShown(const RecordFile &file, const RowList<Row> &list) noexcept {
    const auto &seen = seenOf(file);
    BRENVIK_INVARIANT(!file.isOpen() || !seen || seen->bytes / file.recordSize() == list.count());
}

void Change::counted(RecordFile &file) noexcept {
    if (file.lastChangeReachedFile()) {
        ++parts_.writes;
        seenOf(file) = file.look();
        (&file == &parts_.data ? dataUnsynced_ : indexUnsynced_) = true;
    }
}

void Change::syncData() {
    parts_.data.sync();
    dataUnsynced_ = false;
}

void Change::markBeforeFirstWrite() noexcept {
    if (markTried_)
        return;
    markTried_ = true;
    knownBefore_ = parts_.verified.knownRight();
    parts_.verified.setKnownRight(false);
    marked_ = parts_.verified.markChanging(parts_.data.descriptor(), parts_.index.descriptor());
}

void Change::keepsFilesRight(bool right) noexcept {
    if (markTried_)
        parts_.verified.setKnownRight(right);
}

void Change::syncForStamp() {
    if (!marked_ || !parts_.data.isOpen() || !parts_.index.isOpen())
        return;
    // The stamp may speak for the files only once both are on the disk: the
    // index is synced for it, which it is not otherwise.
    if (indexUnsynced_)
        parts_.index.sync();
    indexUnsynced_ = false;
    if (dataUnsynced_)
        syncData();
}

void Change::recordStamp() noexcept {
    if (!marked_)
        return;
    marked_ = false;
    if (!parts_.verified.knownRight() || parts_.seen.changedOutside || !parts_.data.isOpen() ||
        !parts_.index.isOpen() || dataUnsynced_ || indexUnsynced_)
        return;
    parts_.verified.committed(parts_.data.descriptor(), parts_.index.descriptor(), [this](const PairStatus &) {
        return unchangedOutside(parts_.data) && unchangedOutside(parts_.index);
    });
}

template <class Row>
void Change::logWrite(Log<Row> &log, const RowList<Row> &list, std::uint64_t from, std::size_t count, Move move,
                      std::span<const Row> held) {
    const std::uint64_t to = from + count;
    if (to > log.size)
        log.grew = true;
    const auto rows = list.rows();
    Step<Row> step;
    step.start = from;
    step.count = count;
    step.move = move;
    if (move == Move::None) {
        // What lies past the size before the change is cut off again.
        const std::uint64_t end = std::min<std::uint64_t>({to, log.size, rows.size()});
        if (from < end) {
            const auto places = static_cast<std::size_t>(end - from);
            if (!held.empty())
                step.borrowed = held.first(std::min(places, held.size()));
            else
                step.rows.assign(rows.begin() + static_cast<std::ptrdiff_t>(from),
                                 rows.begin() + static_cast<std::ptrdiff_t>(end));
        }
    } else if (move != Move::Merged) {
        const std::uint64_t last = move == Move::TowardsEnd ? to - 1 : from;
        if (last < rows.size())
            step.overwritten = rows[static_cast<std::size_t>(last)];
    }
    log.steps.push_back(std::move(step));
}

void Change::writeRecords(std::uint64_t position, std::span<const TContactEntry> records) {
    RecordFile &data = parts_.data;
    // A seek that fails has written nothing: it comes before the step that
    // its take-back would undo.
    data.seek(position);
    keepStrayTail(data, position + records.size(), false);
    std::size_t stepsBefore = 0;
    bool grewBefore = false;
    if (dataLog_) {
        stepsBefore = dataLog_->steps.size();
        grewBefore = dataLog_->grew;
        logWrite<TContactEntry>(*dataLog_, parts_.main, position, records.size(), Move::None,
                                std::span<const TContactEntry>());
    }
    try {
        data.writeBlock(records.data(), records.size());
    } catch (...) {
        counted(data);
        if (dataLog_ && !data.lastChangeReachedFile()) {
            dataLog_->steps.resize(stepsBefore);
            dataLog_->grew = grewBefore;
        }
        mirror(parts_.main, position, records.first(data.lastWriteRecords()));
        throw;
    }
    counted(data);
    mirror(parts_.main, position, records);
    checkShown(data, parts_.main);
    // Done is done: a record that reached the disk after a later change
    // could be lost, or found torn, by a power cut in between.
    syncData();
}

void Change::cutRecords(std::uint64_t position) {
    RecordFile &data = parts_.data;
    data.seek(position);
    keepStrayTail(data, position, true);
    std::size_t stepsBefore = 0;
    if (dataLog_) {
        stepsBefore = dataLog_->steps.size();
        const std::size_t rows = parts_.main.count();
        if (position < rows)
            logWrite<TContactEntry>(*dataLog_, parts_.main, position, static_cast<std::size_t>(rows - position),
                                    Move::None, std::span<const TContactEntry>());
    }
    try {
        data.truncate();
    } catch (...) {
        counted(data);
        if (dataLog_ && !data.lastChangeReachedFile())
            dataLog_->steps.resize(stepsBefore);
        throw;
    }
    counted(data);
    cutList(parts_.main, position);
    checkShown(data, parts_.main);
    syncData();
}

void Change::keepNewDataFile() {
    if (parts_.data.created())
        parts_.data.syncFolder();
}

void Change::writeEntries(std::uint64_t position, std::span<const TIndexEntry> entries, Move move) {
    writeEntries(position, entries, move, {});
}

void Change::writeEntries(std::uint64_t position, std::span<const TIndexEntry> entries,
                          std::span<const TIndexEntry> held) {
    writeEntries(position, entries, Move::None, held);
}

void Change::writeMerged(std::uint64_t position, std::span<const TIndexEntry> entries, std::uint64_t oldFrom,
                         std::uint32_t firstNew) {
    writeEntries(position, entries, Move::Merged, {}, oldFrom, firstNew);
}

void Change::writeEntries(std::uint64_t position, std::span<const TIndexEntry> entries, Move move,
                          std::span<const TIndexEntry> held, std::uint64_t oldFrom, std::uint32_t firstNew) {
    if (entries.empty())
        return;
    RecordFile &index = parts_.index;
    index.seek(position);
    keepStrayTail(index, position + entries.size(), false);
    std::size_t stepsBefore = 0;
    bool grewBefore = false;
    if (indexLog_) {
        stepsBefore = indexLog_->steps.size();
        grewBefore = indexLog_->grew;
        logWrite(*indexLog_, parts_.entries, position, entries.size(), move, held);
        indexLog_->steps.back().oldFrom = oldFrom;
        indexLog_->steps.back().firstNew = firstNew;
    }
    try {
        index.writeBlock(entries.data(), entries.size());
    } catch (...) {
        counted(index);
        if (indexLog_) {
            // A write stopped before it reached the file has nothing to take
            // back; one stopped part way left a move that the file cannot undo.
            if (!index.lastChangeReachedFile()) {
                indexLog_->steps.resize(stepsBefore);
                indexLog_->grew = grewBefore;
            } else if (move != Move::None) {
                keepWhatAMoveOverwrote(entries);
            }
        }
        mirror(parts_.entries, position, entries.first(index.lastWriteRecords()));
        throw;
    }
    counted(index);
    mirror(parts_.entries, position, entries);
    checkShown(index, parts_.entries);
    if (marked_)
        startWriteBack(position, position + entries.size());
}

void Change::startWriteBack(std::uint64_t from, std::uint64_t to) noexcept {
    // Moves go from one end of the index to the other, each block next to
    // the one before; a write elsewhere starts what went before it.
    constexpr std::uint64_t Most = (8u << 20) / IndexSize;
    if (to < unstartedFrom_ || from > unstartedTo_) {
        parts_.index.startWriteBack(unstartedFrom_, unstartedTo_ - unstartedFrom_);
        unstartedFrom_ = from;
        unstartedTo_ = to;
    } else {
        unstartedFrom_ = std::min(unstartedFrom_, from);
        unstartedTo_ = std::max(unstartedTo_, to);
    }
    if (unstartedTo_ - unstartedFrom_ >= Most) {
        parts_.index.startWriteBack(unstartedFrom_, unstartedTo_ - unstartedFrom_);
        unstartedFrom_ = unstartedTo_ = 0;
    }
}

void Change::cutEntries(std::uint64_t position) {
    RecordFile &index = parts_.index;
    index.seek(position);
    keepStrayTail(index, position, true);
    std::size_t stepsBefore = 0;
    if (indexLog_) {
        stepsBefore = indexLog_->steps.size();
        const std::size_t rows = parts_.entries.count();
        if (position < rows)
            logWrite<TIndexEntry>(*indexLog_, parts_.entries, position, static_cast<std::size_t>(rows - position),
                                  Move::None, std::span<const TIndexEntry>());
    }
    try {
        index.truncate();
    } catch (...) {
        counted(index);
        if (indexLog_ && !index.lastChangeReachedFile())
            indexLog_->steps.resize(stepsBefore);
        throw;
    }
    counted(index);
    cutList(parts_.entries, position);
    checkShown(index, parts_.entries);
}

void Change::emptyBoth() {
    parts_.data.seek(0);
    parts_.index.seek(0);
    keepStrayTail(parts_.data, 0, true);
    keepStrayTail(parts_.index, 0, true);
    // Each list follows its file at once, so that a failing second cut
    // leaves both lists matching their files.
    try {
        parts_.data.truncate();
    } catch (...) {
        counted(parts_.data);
        throw;
    }
    counted(parts_.data);
    parts_.main.clear();
    syncData();
    try {
        parts_.index.truncate();
    } catch (...) {
        counted(parts_.index);
        throw;
    }
    counted(parts_.index);
    parts_.entries.clear();
}

void Change::emptyIndex() {
    RecordFile &index = parts_.index;
    try {
        index.seek(0);
        index.truncate();
    } catch (...) {
        counted(index);
        index.release();
        parts_.entries.clear();
        throw;
    }
    counted(index);
    parts_.entries.clear();
}

void Change::createIndex(const std::string &name, std::uint32_t linkOwner) {
    // Counted whether or not the open got as far as emptying it.
    requireUnchanged();
    markBeforeFirstWrite();
    ++parts_.writes;
    parts_.seen.index.reset();
    parts_.index.create(name, IndexSize, RecordFile::Lock::Exclusive, linkOwner);
    parts_.seen.index = parts_.index.look();
}

void Change::setIndexPermissions(std::uint32_t permissions) {
    parts_.index.setPermissions(permissions);
    // New bits are a new status-change time.
    parts_.seen.index = parts_.index.look();
}

void Change::keepStrayTail(RecordFile &file, std::uint64_t end, bool cut) {
    const auto &seen = seenOf(file);
    if (!seen || seen->bytes % file.recordSize() == 0)
        return;
    const std::uint64_t whole = seen->bytes / file.recordSize();
    if (!cut && end <= whole)
        return;
    std::string &kept = &file == &parts_.data ? parts_.overwritten.data : parts_.overwritten.index;
    if (!kept.empty())
        return;
    kept = file.readPartialRecord();
    if (&file == &parts_.data && dataLog_)
        dataLog_->tail = kept;
    if (&file == &parts_.index && indexLog_)
        indexLog_->tail = kept;
}

void Change::putBackTails(const StrayTails &tails) {
    if (!tails.data.empty()) {
        RecordFile &data = parts_.data;
        data.seek(parts_.main.count());
        if (dataLog_)
            dataLog_->grew = true;
        try {
            data.writePartialRecord(tails.data);
        } catch (...) {
            counted(data);
            throw;
        }
        counted(data);
        syncData();
    }
    if (!tails.index.empty()) {
        RecordFile &index = parts_.index;
        index.seek(parts_.entries.count());
        if (indexLog_)
            indexLog_->grew = true;
        try {
            index.writePartialRecord(tails.index);
        } catch (...) {
            counted(index);
            throw;
        }
        counted(index);
    }
}

template <class Row>
void Change::putBackTail(RecordFile &file, const Log<Row> &log) {
    if (log.tail.empty())
        return;
    file.seek(log.size);
    try {
        file.writePartialRecord(log.tail);
    } catch (...) {
        counted(file);
        throw;
    }
    counted(file);
}

void Change::keepWhatAMoveOverwrote(std::span<const TIndexEntry> entries) {
    Step<TIndexEntry> &step = indexLog_->steps.back();
    // A merge's block that is only partly in place: what the rest of it
    // held is gone from the file, and the take-back reads the block from
    // here instead.
    if (step.move == Move::Merged) {
        step.rows.assign(entries.begin(), entries.end());
        return;
    }
    const auto count = static_cast<std::size_t>(step.count);
    // Before the move, each place held the entry that was to go next to it.
    std::vector<TIndexEntry> held(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (step.move == Move::TowardsEnd)
            held[i] = i + 1 < count ? entries[i + 1] : step.overwritten;
        else
            held[i] = i == 0 ? step.overwritten : entries[i - 1];
    }
    if (step.start + count > indexLog_->size)
        held.resize(static_cast<std::size_t>(std::max(step.start, indexLog_->size) - step.start));
    step.move = Move::None;
    step.rows = std::move(held);
}

void Change::takeBack() {
    const std::exception_ptr failure = std::current_exception();
    BRENVIK_INVARIANT((onFailure_ == OnFailure::KeepDone) == (!dataLog_ && !indexLog_));
    if (onFailure_ == OnFailure::KeepDone)
        std::rethrow_exception(failure);
    // A file that another program changed since this change last wrote it
    // is its now: it is left alone, and the change reports that instead.
    // The take-back's own writes go to files found as this change left them.
    guardWrites(false);
    const bool dataOurs = unchangedOutside(parts_.data), indexOurs = unchangedOutside(parts_.index);
    try {
        if (dataOurs)
            restoreData();
        if (indexOurs)
            restoreIndex();
    } catch (...) {
        dropLog();
        if (onFailure_ == OnFailure::TakeBackWhatCan)
            std::rethrow_exception(failure);
        // The files may now hold anything between before and after, and the
        // lists may not show them: closed, every command stops until Open.
        parts_.data.release();
        parts_.index.release();
        std::string cause = "unknown error";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            cause = e.what();
        } catch (...) {
        }
        throw UncertainChangeError(cause);
    }
    dropLog();
    if (!dataOurs || !indexOurs) {
        parts_.seen.changedOutside = true;
        throw IoError(io::FileChangedOutside);
    }
    // Byte for byte as before the change.
    keepsFilesRight(knownBefore_);
    std::rethrow_exception(failure);
}

template <class Row>
void Change::putBack(RecordFile &file, RowList<Row> &list, std::uint64_t position, std::span<const Row> rows) {
    file.seek(position);
    try {
        file.writeBlock(rows.data(), rows.size());
    } catch (...) {
        counted(file);
        throw;
    }
    counted(file);
    mirror(list, position, rows);
}

void Change::restoreData() {
    if (!dataLog_)
        return;
    const Log<TContactEntry> &log = *dataLog_;
    RecordFile &data = parts_.data;
    // Last step first, each on the disk before the next is put back, as on
    // the way forward: a record that a step moved is then never only in a
    // place that a power cut may lose.
    bool wroteBack = false;
    for (auto it = log.steps.rbegin(); it != log.steps.rend(); ++it) {
        const auto held = it->held();
        if (held.empty())
            continue;
        if (wroteBack)
            syncData();
        putBack(data, parts_.main, it->start, held);
        wroteBack = true;
    }
    if (log.grew) {
        if (wroteBack)
            syncData();
        data.seek(log.size);
        try {
            data.truncate();
        } catch (...) {
            counted(data);
            throw;
        }
        counted(data);
    }
    putBackTail(data, log);
    cutList(parts_.main, log.size);
    if (!log.steps.empty() || log.grew)
        checkShown(data, parts_.main);
}

void Change::restoreIndex() {
    if (!indexLog_)
        return;
    const Log<TIndexEntry> &log = *indexLog_;
    RecordFile &index = parts_.index;
    const std::span<const Step<TIndexEntry>> steps(log.steps);
    for (std::size_t s = steps.size(); s-- > 0;) {
        const Step<TIndexEntry> &step = steps[s];
        if (step.move == Move::Merged) {
            // The merge's blocks are taken back together, from its lowest.
            std::size_t first = s;
            while (first > 0 && steps[first - 1].move == Move::Merged)
                --first;
            undoMerge(steps.subspan(first, s + 1 - first));
            s = first;
        } else if (step.move != Move::None) {
            undoMove(step, log.size);
        } else if (!step.held().empty()) {
            putBack(index, parts_.entries, step.start, step.held());
        }
    }
    if (log.grew) {
        index.seek(log.size);
        try {
            index.truncate();
        } catch (...) {
            counted(index);
            throw;
        }
        counted(index);
    }
    putBackTail(index, log);
    cutList(parts_.entries, log.size);
    if (!log.steps.empty() || log.grew)
        checkShown(index, parts_.entries);
}

void Change::undoMove(const Step<TIndexEntry> &step, std::uint64_t size) {
    // Only places before the change's size are put back; the rest is cut off.
    const std::uint64_t first = step.start, end = std::min(step.start + step.count, size);
    if (first >= end)
        return;
    RecordFile &index = parts_.index;
    Block<TIndexEntry> block;
    // Copied out of the list first: written, the list may change under them.
    const auto rows = [&](std::uint64_t from, std::uint64_t to) {
        const auto shown = parts_.entries.rows();
        block.assign(shown.begin() + static_cast<std::ptrdiff_t>(from),
                     shown.begin() + static_cast<std::ptrdiff_t>(to));
        return std::span<const TIndexEntry>(block.data(), block.size());
    };
    const auto put = [&](std::uint64_t position, std::span<const TIndexEntry> entries) {
        putBack(index, parts_.entries, position, entries);
    };
    const std::size_t most = blockSizes().scan;
    if (step.move == Move::TowardsEnd) {
        // Each entry comes back from the place after it, the nearest first,
        // so that none is written over before it has been read.
        const std::uint64_t lastPlace = step.start + step.count - 1;
        for (std::uint64_t at = first; at < std::min(end, lastPlace);) {
            const std::uint64_t to = std::min<std::uint64_t>({at + most, end, lastPlace});
            put(at, rows(at + 1, to + 1));
            at = to;
        }
        if (lastPlace < end)
            put(lastPlace, std::span<const TIndexEntry>(&step.overwritten, 1));
    } else {
        for (std::uint64_t to = end; to > first + 1;) {
            const std::uint64_t at = std::max<std::uint64_t>(first + 1, to - std::min<std::uint64_t>(to, most));
            put(at, rows(at - 1, to - 1));
            to = at;
        }
        put(first, std::span<const TIndexEntry>(&step.overwritten, 1));
    }
}

void Change::undoMerge(std::span<const Step<TIndexEntry>> blocks) {
    // Lowest block first: each of the index's own entries goes back to the
    // place after the one before it. The places written never pass the
    // places read, since no entry of the merge stands below its own place.
    std::uint64_t to = blocks.back().oldFrom;
    std::vector<TIndexEntry> own;
    const std::size_t most = blockSizes().scan;
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
        for (std::uint64_t at = block->start; at < block->start + block->count;) {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(block->start + block->count - at, most));
            // Copied out first, as undoMove does: written, the list may change under them.
            const std::span<const TIndexEntry> written =
                block->rows.empty() ? parts_.entries.rows().subspan(static_cast<std::size_t>(at), count)
                                    : std::span<const TIndexEntry>(block->rows)
                                          .subspan(static_cast<std::size_t>(at - block->start), count);
            own.clear();
            for (const TIndexEntry &entry : written)
                if (entry.RecNo < block->firstNew)
                    own.push_back(entry);
            if (!own.empty())
                putBack(parts_.index, parts_.entries, to, std::span<const TIndexEntry>(own));
            to += own.size();
            at += count;
        }
    }
}

} // namespace brenvik
