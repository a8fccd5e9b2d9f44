// The procedures that take a change back for the undo history. They work on
// the files as the change left them and write each entry and record back
// where it stood, so that both files end byte for byte as before the change.

#include <algorithm>

#include "core/base/IoError.h"
#include "core/db/BlockScan.h"
#include "core/db/ContactDatabase.h"

namespace brenvik {

void ContactDatabase::RestoreDeleted(std::size_t recNo, const TContactEntry &record,
                                     std::optional<std::uint64_t> entryPosition, const TIndexEntry &entry,
                                     std::optional<std::uint64_t> movedPosition) {
    const ChangeScope change(*this);
    requireFilesInPlace();
    const std::uint64_t l = contactFile_.size();
    if (recNo > l || l != mainList_.count())
        throw IoError(io::ReadBeyondEnd);
    indexUndo_ = IndexUndo{indexList_.count(), false, {}};
    TContactEntry moved{};
    bool appended = false, wroteSlot = false;
    try {
        if (recNo < l) {
            // The moved record goes back to the end before its slot is written
            // over, so that a failure in between leaves it twice, not nowhere;
            // and on the disk before: a power cut could otherwise find the
            // slot written over and the file not yet grown.
            contactFile_.seek(recNo);
            contactFile_.read(&moved);
            noteChange(contactFile_, appended, [&] { appendContacts(l, std::span<const TContactEntry>(&moved, 1)); });
            contactFile_.sync();
            noteChange(contactFile_, wroteSlot, [&] { putRecord(recNo, record); });
        } else {
            noteChange(contactFile_, appended, [&] { appendContacts(l, std::span<const TContactEntry>(&record, 1)); });
        }
        // Done is done, as for every change (see AddContact).
        contactFile_.sync();

        if (entryPosition) {
            if (*entryPosition > indexFile_.size())
                throw IoError(io::ReadBeyondEnd);
            shiftIndexRange(*entryPosition, indexFile_.size(), true);
            writeIndexEntries(*entryPosition, std::span<const TIndexEntry>(&entry, 1));
        }
        if (movedPosition && recNo < l) {
            TIndexEntry movedEntry;
            indexFile_.seek(*movedPosition);
            indexFile_.read(&movedEntry);
            if (movedEntry.RecNo != recNo)
                throw IoError(io::ReadBeyondEnd);
            movedEntry.RecNo = static_cast<std::uint32_t>(l);
            writeIndexEntries(*movedPosition, std::span<const TIndexEntry>(&movedEntry, 1));
        }
    } catch (...) {
        // The moved record first comes back to its slot, and is on the disk
        // there, before its copy at the end is cut off.
        takeBack([&] {
            if (wroteSlot) {
                putRecord(recNo, moved);
                contactFile_.sync();
            }
            if (appended) {
                contactFile_.seek(l);
                contactFile_.truncate();
                while (mainList_.count() > l)
                    mainList_.remove(mainList_.count() - 1);
            }
        });
    }
    indexUndo_.reset();
}

void ContactDatabase::RestoreEdited(std::size_t recNo, const TContactEntry &record,
                                    std::optional<std::uint64_t> entryPosition,
                                    std::optional<std::uint64_t> editedPosition, const TIndexEntry &entry) {
    const ChangeScope change(*this);
    requireFilesInPlace();
    if (recNo >= mainList_.count())
        throw IoError(io::ReadBeyondEnd);
    const TContactEntry edited = mainList_.at(recNo);
    indexUndo_ = IndexUndo{indexList_.count(), false, {}};
    bool wrote = false;
    try {
        noteChange(contactFile_, wrote, [&] { putRecord(recNo, record); });
        contactFile_.sync();
        if (entryPosition && editedPosition) {
            const std::uint64_t p = *entryPosition, q = *editedPosition;
            if (std::max(p, q) >= indexFile_.size())
                throw IoError(io::ReadBeyondEnd);
            // The entries the edit moved past go back one place each, over
            // the edited entry and towards the slot it left.
            if (p < q)
                shiftIndexRange(p, q, true);
            else if (p > q)
                shiftIndexRange(q + 1, p + 1, false);
            writeIndexEntries(p, std::span<const TIndexEntry>(&entry, 1));
        }
    } catch (...) {
        takeBack([&] {
            if (wrote) {
                putRecord(recNo, edited);
            }
        });
    }
    indexUndo_.reset();
}

void ContactDatabase::RestoreContents(std::span<const TContactEntry> records, std::span<const TIndexEntry> entries) {
    const ChangeScope change(*this);
    requireFilesInPlace();
    const auto empty = [this] {
        contactFile_.seek(0);
        contactFile_.truncate();
        mainList_.clear();
        indexFile_.seek(0);
        indexFile_.truncate();
        indexList_.clear();
    };
    empty();
    try {
        mainList_.reserve(records.size());
        for (std::size_t done = 0; done < records.size();) {
            const std::size_t count = std::min(records.size() - done, blockSizes().scan);
            appendContacts(done, records.subspan(done, count));
            done += count;
            // Each block reaches the disk before the next is written after
            // it: a later block landing alone would leave a gap, which reads
            // back as empty contacts. A power cut before the last sync may
            // still leave a first part of the records.
            contactFile_.sync();
        }
        indexList_.reserve(entries.size());
        for (std::size_t done = 0; done < entries.size();) {
            const std::size_t count = std::min(entries.size() - done, blockSizes().scan);
            writeIndexEntries(done, entries.subspan(done, count));
            done += count;
        }
    } catch (...) {
        // Back to what New left; should that fail too, the first error is
        // the one to report, and the lists still show what reached the files.
        try {
            empty();
        } catch (...) {
        }
        throw;
    }
}

void ContactDatabase::shiftIndexRange(std::uint64_t first, std::uint64_t last, bool towardsEnd) {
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
            writeIndexEntries(from - 1, read(from, count), -1);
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
        writeIndexEntries(last, read(last - 1, 1), +1);
        --end;
    }
    while (end > first) {
        const std::uint64_t from = end - std::min<std::uint64_t>(end - first, blockSizes().scan);
        writeIndexEntries(from + 1, read(from, static_cast<std::size_t>(end - from)), +1);
        end = from;
    }
}

void ContactDatabase::appendContacts(std::uint64_t position, std::span<const TContactEntry> records) {
    contactFile_.seek(position);
    try {
        contactFile_.writeBlock(records.data(), records.size());
    } catch (...) {
        mainList_.append(records.first(contactFile_.lastWriteRecords()));
        throw;
    }
    mainList_.append(records);
}

} // namespace brenvik
