#include "core/db/DatabaseCheck.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <utility>

#include "core/base/IoError.h"
#include "core/base/Parallel.h"
#include "core/db/BlockScan.h"
#include "core/db/ContactDatabase.h"
#include "core/db/MappedRows.h"
#include "core/db/RecordFile.h"
#include "core/db/Records.h"

namespace brenvik {

namespace {

// Shows the whole file in `list`: in place where it can, read otherwise.
template <class Record>
std::span<const Record> showAll(RecordFile &file, MappedRows<Record> &list) {
    const auto n = static_cast<std::size_t>(file.size());
    if (!list.showInPlace(file, n)) {
        list.reserve(n);
        scanRecords<Record>(file, 0, n, [&](std::uint64_t, std::span<Record> block) { list.append(block); });
    }
    return list.rows();
}

// Bytes after the last whole record. The file is open, and the data file's
// reader's lock held, while this is asked, so the answer matches what was
// read.
std::uint64_t trailingBytes(const std::string &name, std::size_t recordSize) {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(name, error);
    return error ? 0 : bytes % recordSize;
}

// For each record, the number of the first entry that names it (the
// number of entries when none does).
std::vector<std::uint64_t> firstEntryNaming(std::size_t records, std::span<const TIndexEntry> entries) {
    std::vector<std::uint64_t> first(records, entries.size());
    for (std::size_t j = entries.size(); j-- > 0;)
        if (entries[j].RecNo < records)
            first[entries[j].RecNo] = j;
    return first;
}

// Whether a record's nick or note, or a key, has a length byte above 25:
// without a branch for each row, since nearly every block has none.
bool anyLengthFault(std::span<const TContactEntry> block) {
    unsigned faults = 0;
    for (const TContactEntry &r : block)
        faults |= static_cast<unsigned>(r.Nick.Length > ShortString25::Capacity) |
                  static_cast<unsigned>(r.Extra.Length > ShortString25::Capacity);
    return faults != 0;
}
bool anyLengthFault(std::span<const TIndexEntry> block) {
    unsigned faults = 0;
    for (const TIndexEntry &e : block)
        faults |= static_cast<unsigned>(e.Nick.Length > ShortString25::Capacity);
    return faults != 0;
}

// Calls fault(kind, row, length byte) for each of those length bytes, in the
// order of the rows.
template <class Fault>
void lengthFaults(std::uint64_t first, std::span<const TContactEntry> block, const Fault &fault) {
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (block[i].Nick.Length > ShortString25::Capacity)
            fault(CheckFinding::Kind::NickLength, first + i, block[i].Nick.Length);
        if (block[i].Extra.Length > ShortString25::Capacity)
            fault(CheckFinding::Kind::ExtraLength, first + i, block[i].Extra.Length);
    }
}
template <class Fault>
void lengthFaults(std::uint64_t first, std::span<const TIndexEntry> block, const Fault &fault) {
    for (std::size_t j = 0; j < block.size(); ++j)
        if (block[j].Nick.Length > ShortString25::Capacity)
            fault(CheckFinding::Kind::KeyLength, first + j, block[j].Nick.Length);
}

// Reads rows `first` .. `end` - 1 of `file` into `buffer` in blocks of
// blockSizes().cached rows and calls visit(at, block, before) for each:
// `before` is the row before the block's first, null for row 0, so that the
// order of the keys needs nothing more across the border of two pieces. The
// row before a piece is a read of its own: a block read one row early would
// no longer stand at the file's page border in its buffer (see PageAligned).
template <class Record, class Visit>
void readPiece(const RecordFile &file, Block<Record> &buffer, std::uint64_t first, std::uint64_t end,
               const Visit &visit) {
    const std::size_t most = std::max<std::size_t>(1, blockSizes().cached);
    buffer.resize(most);
    Record before{};
    if (first > 0)
        file.readBlockAt(first - 1, &before, 1);
    for (std::uint64_t at = first; at < end;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, most));
        file.readBlockAt(at, buffer.data(), count);
        visit(at, std::span<const Record>(buffer.data(), count), at > 0 ? &before : nullptr);
        before = buffer[count - 1];
        at += count;
    }
}

// Rows 0 .. rows - 1 of `file` in pieces of blockSizes().piece rows, which
// up to checkThreads(rows) threads take in turn, each reading its pieces
// itself: the sums may be added in any order. sum(share, at, block, before)
// adds a block to its thread's share of `sums`; anyLengthFault marks a
// piece that holds a finding, and this thread reads such a piece again and
// reports its findings, in the order of the rows, as soon as every piece
// before it is summed. Nothing is kept but a mark for each piece and a
// block for each thread.
template <class Record, class Sum, class Report>
void checkInPieces(const RecordFile &file, std::uint64_t rows, IndexCheckSums &sums, const Sum &sum,
                   const Report &report) {
    const std::uint64_t pieceRows = std::max<std::size_t>(1, blockSizes().piece);
    const auto pieces = static_cast<std::size_t>((rows + pieceRows - 1) / pieceRows);
    if (pieces == 0)
        return;
    const std::size_t threads = std::min(checkThreads(static_cast<std::size_t>(rows)), pieces);
    const auto rowsOf = [&](std::size_t k) {
        const std::uint64_t first = std::uint64_t{k} * pieceRows;
        return std::pair{first, std::min(rows, first + pieceRows)};
    };
    enum : std::uint8_t { Waiting, Summed, HasFindings };
    std::vector<std::atomic<std::uint8_t>> state(pieces);
    std::vector<IndexCheckSums> shares(threads, sums.share());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::size_t reported = 0;
    Block<Record> again;
    const auto reportSummed = [&] {
        for (; reported < pieces; ++reported) {
            const std::uint8_t piece = state[reported].load(std::memory_order_acquire);
            if (piece == Waiting)
                return;
            if (piece == HasFindings) {
                const auto [first, end] = rowsOf(reported);
                readPiece(file, again, first, end,
                          [&](std::uint64_t at, std::span<const Record> block, const Record *) {
                              lengthFaults(at, block, report);
                          });
            }
        }
    };
    inParallel(threads, [&](std::size_t t) {
        try {
            Block<Record> buffer;
            for (std::size_t k; !failed.load(std::memory_order_relaxed) &&
                                (k = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
                bool findings = false;
                const auto [first, end] = rowsOf(k);
                readPiece(file, buffer, first, end,
                          [&](std::uint64_t at, std::span<const Record> block, const Record *before) {
                              sum(shares[t], at, block, before);
                              findings |= anyLengthFault(block);
                          });
                state[k].store(findings ? HasFindings : Summed, std::memory_order_release);
                // The findings are handed on by the caller's own thread.
                if (t == 0)
                    reportSummed();
            }
        } catch (...) {
            failed = true;
            throw;
        }
    });
    reportSummed();
    for (const IndexCheckSums &share : shares)
        sums.merge(share);
}

std::function<void()> &readingHook() {
    static std::function<void()> hook;
    return hook;
}

} // namespace

void onCheckReading(std::function<void()> hook) {
    readingHook() = std::move(hook);
}

DatabaseReport checkDatabase(const std::string &dataFileName) {
    DatabaseReport report;
    const CheckCounts counts =
        checkDatabase(dataFileName, [&](const CheckFinding &f) { report.findings.push_back(f); });
    report.records = counts.records;
    report.entries = counts.entries;
    return report;
}

CheckCounts checkDatabase(const std::string &dataFileName, const std::function<void(const CheckFinding &)> &found) {
    using Kind = CheckFinding::Kind;
    CheckCounts counts;
    const auto report = [&](const CheckFinding &f) {
        ++counts.findings;
        found(f);
    };

    const std::string indexName = indexFileName(dataFileName);
    requireSeparateIndex(dataFileName, indexName);
    RecordFile data;
    data.openForReading(dataFileName, sizeof(TContactEntry), RecordFile::Lock::Shared);
    const std::uint64_t n = data.size();
    counts.records = n;
    const bool hasIndex = isExistingFile(indexName);
    RecordFile index;
    if (hasIndex) {
        index.openForReading(indexName, sizeof(TIndexEntry));
        counts.entries = index.size();
    }
    const std::uint64_t m = counts.entries;
    if (readingHook())
        readingHook()();

    // Other programs take no lock: a file cut shorter while it was read
    // fails a read (or, shown in place, reads as zeros past the cut:
    // lostRows), and one cut or grown gives findings about rows that are no
    // longer what was read. Either way the findings are not the files', and
    // the check is run again rather than trusted.
    const auto changed = [&] { return data.size() != n || (hasIndex && index.size() != m); };
    const auto requireUnchanged = [&] {
        if (changed())
            throw IoError(io::ChangedDuringCheck);
    };

    IndexCheckSums sums;
    try {
        if (const auto rest = trailingBytes(dataFileName, sizeof(TContactEntry)))
            report({Kind::PartialRecord, n, rest, 0, {}, {}});
        const auto reportLength = [&](Kind kind, std::uint64_t at, unsigned length) {
            report({kind, at, length, 0, {}, {}});
        };
        checkInPieces<TContactEntry>(
            data, n, sums,
            [](IndexCheckSums &share, std::uint64_t at, std::span<const TContactEntry> block, const TContactEntry *) {
                share.addRecordsAt(static_cast<std::size_t>(at), block);
            },
            reportLength);
        if (!hasIndex) {
            // Every other rule would fail for each record; this one says it all.
            std::error_code error;
            const bool folder = std::filesystem::is_directory(indexName, error);
            report({folder ? Kind::IndexIsFolder : Kind::IndexMissing, 0, 0, 0, indexName, {}});
            requireUnchanged();
            return counts;
        }
        if (const auto rest = trailingBytes(indexName, sizeof(TIndexEntry)))
            report({Kind::PartialEntry, m, rest, 0, {}, {}});
        const auto records = static_cast<std::size_t>(n);
        checkInPieces<TIndexEntry>(
            index, m, sums,
            [&](IndexCheckSums &share, std::uint64_t at, std::span<const TIndexEntry> block,
                const TIndexEntry *before) {
                share.addEntriesAt(static_cast<std::size_t>(at), block,
                                   before != nullptr ? before->Nick : block.front().Nick, records);
            },
            reportLength);
    } catch (const IoError &) {
        if (changed())
            throw IoError(io::ChangedDuringCheck);
        throw;
    }
    // A sound index, the common case, is told by the sums.
    if (sums.holds()) {
        requireUnchanged();
        return counts;
    }

    // The findings between the two files look up each entry's record, all
    // over the data file: both files are shown in place for it.
    MappedRows<TContactEntry> recordList;
    MappedRows<TIndexEntry> entryList;
    const std::span<const TContactEntry> recordRows = showAll(data, recordList);
    const std::span<const TIndexEntry> entries = showAll(index, entryList);
    if (recordRows.size() != n || entries.size() != m)
        throw IoError(io::ChangedDuringCheck);
    // The findings name the keys and the entry that named a record first,
    // which the rules themselves do not need.
    std::vector<std::uint64_t> namedFirstBy;
    findIndexFaults(recordRows, entries, [&](CheckFinding f) {
        if (f.kind == Kind::KeyMismatch) {
            f.text = entries[f.at].Nick.text();
            f.otherText = recordRows[f.value].Nick.text();
        } else if (f.kind == Kind::OutOfOrder) {
            f.text = entries[f.at].Nick.text();
            f.otherText = entries[f.at - 1].Nick.text();
        } else if (f.kind == Kind::RecNoRepeated) {
            if (namedFirstBy.empty())
                namedFirstBy = firstEntryNaming(recordRows.size(), entries);
            f.other = namedFirstBy[f.value];
        }
        report(f);
    });
    if (recordList.lostRows() || entryList.lostRows())
        throw IoError(io::ChangedDuringCheck);
    requireUnchanged();
    return counts;
}

} // namespace brenvik
