// The procedures that take a change back for the undo history. They work on
// the files as the change left them and write each entry and record back
// where it stood, so that both files end byte for byte as before the change.

#include <algorithm>

#include "core/base/IoError.h"
#include "core/db/BlockScan.h"
#include "core/db/ContactDatabase.h"
#include "core/db/IndexRules.h"

namespace brenvik {

void ContactDatabase::RestoreAdded(const StrayTails &tails) {
    Change change(parts(), Change::OnFailure::TakeBack, Change::Check::FilesInPlace);
    change.run([&] {
        // The added record is the last, and its entry the only one with its
        // number: deleting it moves nothing and closes the entry's gap.
        deleteRecord(change, mainList_.count() - 1);
        change.putBackTails(tails);
    });
}

void ContactDatabase::RestoreDeleted(std::size_t recNo, const TContactEntry &record,
                                     std::optional<std::uint64_t> entryPosition, const TIndexEntry &entry,
                                     std::optional<std::uint64_t> movedPosition, const StrayTails &tails) {
    Change change(parts(), Change::OnFailure::TakeBack, Change::Check::FilesInPlace);
    const std::uint64_t l = contactFile_.size();
    if (recNo > l || l != mainList_.count())
        throw IoError(io::ReadBeyondEnd);
    change.run([&] {
        if (recNo < l) {
            // The moved record goes back to the end, and is on the disk
            // there, before its slot is written over, so that a failure or a
            // power cut in between leaves it twice, not nowhere. The
            // take-back brings it back to its slot, on the disk, before its
            // copy at the end is cut off.
            TContactEntry moved;
            contactFile_.seek(recNo);
            contactFile_.read(&moved);
            change.writeRecords(l, std::span<const TContactEntry>(&moved, 1));
            change.writeRecords(recNo, std::span<const TContactEntry>(&record, 1));
        } else {
            change.writeRecords(l, std::span<const TContactEntry>(&record, 1));
        }

        if (entryPosition) {
            if (*entryPosition > indexFile_.size())
                throw IoError(io::ReadBeyondEnd);
            shiftIndexRange(change, *entryPosition, indexFile_.size(), true);
            change.writeEntries(*entryPosition, std::span<const TIndexEntry>(&entry, 1));
        }
        if (movedPosition && recNo < l) {
            TIndexEntry movedEntry;
            indexFile_.seek(*movedPosition);
            indexFile_.read(&movedEntry);
            if (movedEntry.RecNo != recNo)
                throw IoError(io::ReadBeyondEnd);
            movedEntry.RecNo = static_cast<std::uint32_t>(l);
            change.writeEntries(*movedPosition, std::span<const TIndexEntry>(&movedEntry, 1));
        }
        change.putBackTails(tails);
    });
}

void ContactDatabase::RestoreEdited(std::size_t recNo, const TContactEntry &record,
                                    std::optional<std::uint64_t> entryPosition,
                                    std::optional<std::uint64_t> editedPosition, const TIndexEntry &entry) {
    Change change(parts(), Change::OnFailure::TakeBack, Change::Check::FilesInPlace);
    if (recNo >= mainList_.count())
        throw IoError(io::ReadBeyondEnd);
    change.run([&] {
        change.writeRecords(recNo, std::span<const TContactEntry>(&record, 1));
        if (entryPosition && editedPosition) {
            const std::uint64_t p = *entryPosition, q = *editedPosition;
            if (std::max(p, q) >= indexFile_.size())
                throw IoError(io::ReadBeyondEnd);
            // The entries the edit moved past go back one place each, over
            // the edited entry and towards the slot it left.
            if (p < q)
                shiftIndexRange(change, p, q, true);
            else if (p > q)
                shiftIndexRange(change, q + 1, p + 1, false);
            change.writeEntries(p, std::span<const TIndexEntry>(&entry, 1));
        }
    });
}

void ContactDatabase::RestoreContents(std::span<const TContactEntry> records, std::span<const TIndexEntry> entries,
                                      const StrayTails &tails) {
    // Back to what New left where a step fails; should that fail too, the
    // first error is the one to report, and the lists still show what
    // reached the files.
    Change change(parts(), Change::OnFailure::TakeBackWhatCan, Change::Check::FilesInPlace);
    change.writesWholeFiles(checkIndex(records, entries).ok());
    change.cutRecords(0);
    change.cutEntries(0);
    change.takeBackFromHere();
    change.run([&] {
        mainList_.reserve(records.size());
        // Each block reaches the disk before the next is written after it: a
        // later block landing alone would leave a gap, which reads back as
        // empty contacts. A power cut before the last block may still leave
        // a first part of the records.
        for (std::size_t done = 0; done < records.size();) {
            const std::size_t count = std::min(records.size() - done, blockSizes().scan);
            change.writeRecords(done, records.subspan(done, count));
            done += count;
        }
        indexList_.reserve(entries.size());
        for (std::size_t done = 0; done < entries.size();) {
            const std::size_t count = std::min(entries.size() - done, blockSizes().scan);
            change.writeEntries(done, entries.subspan(done, count));
            done += count;
        }
        change.putBackTails(tails);
    });
}

void ContactDatabase::shiftIndexRange(Change &change, std::uint64_t first, std::uint64_t last, bool towardsEnd) {
    if (first >= last)
        return;
    Block<TIndexEntry> block;
    const auto read = [&](std::uint64_t from, std::size_t count) {
        // Emptied first, so that growing it copies nothing.
        block.clear();
        block.resize(count);
        indexFile_.seek(from);
        indexFile_.readBlock(block.data(), count);
        return std::span<const TIndexEntry>(block.data(), count);
    };
    if (!towardsEnd) {
        for (std::uint64_t from = first; from < last;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(last - from, blockSizes().scan));
            change.writeEntries(from - 1, read(from, count), Move::TowardsStart);
            from += count;
        }
        return;
    }
    // From the end backwards, so that no entry is written over before it
    // has been read. A move past the last entry grows the file: that write
    // alone comes first, so that where there is no room it fails before any
    // entry has been written over.
    std::uint64_t end = last;
    if (last >= indexFile_.size()) {
        change.writeEntries(last, read(last - 1, 1), Move::TowardsEnd);
        --end;
    }
    while (end > first) {
        const std::uint64_t from = end - std::min<std::uint64_t>(end - first, blockSizes().scan);
        change.writeEntries(from + 1, read(from, static_cast<std::size_t>(end - from)), Move::TowardsEnd);
        end = from;
    }
}

} // namespace brenvik
