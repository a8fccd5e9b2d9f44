#include "core/db/DatabaseCheck.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

#include "core/base/IoError.h"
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
        scanRecords<TContactEntry>(data, 0, n, [&](std::uint64_t first, std::span<TContactEntry> block) {
            sums.addRecords(block);
            for (std::size_t i = 0; i < block.size(); ++i) {
                if (block[i].Nick.Length > ShortString25::Capacity)
                    report({Kind::NickLength, first + i, block[i].Nick.Length, 0, {}, {}});
                if (block[i].Extra.Length > ShortString25::Capacity)
                    report({Kind::ExtraLength, first + i, block[i].Extra.Length, 0, {}, {}});
            }
        });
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
        scanRecords<TIndexEntry>(index, 0, m, [&](std::uint64_t first, std::span<TIndexEntry> block) {
            sums.addEntries(block, records);
            for (std::size_t j = 0; j < block.size(); ++j)
                if (block[j].Nick.Length > ShortString25::Capacity)
                    report({Kind::KeyLength, first + j, block[j].Nick.Length, 0, {}, {}});
        });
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
