#include "core/db/DatabaseCheck.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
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

// The faults of the fields' form (length bytes above 25), looked for on the
// check's own pass over the rows, on its threads: gone through apart, a file
// shown in place would be read from memory twice. Each piece keeps what it
// found, so that the findings come out in the order of the rows.
class FormFaults final : public RowVisitor {
public:
    void begin(std::size_t pieces) override {
        records_.assign(pieces, {});
        entries_.assign(pieces, {});
    }
    void records(std::size_t piece, std::uint64_t first, std::span<const TContactEntry> block) override {
        using Kind = CheckFinding::Kind;
        for (std::size_t k = 0; k < block.size(); ++k) {
            if (block[k].Nick.Length > ShortString25::Capacity)
                records_[piece].push_back({Kind::NickLength, first + k, block[k].Nick.Length, 0, {}, {}});
            if (block[k].Extra.Length > ShortString25::Capacity)
                records_[piece].push_back({Kind::ExtraLength, first + k, block[k].Extra.Length, 0, {}, {}});
        }
    }
    void entries(std::size_t piece, std::uint64_t first, std::span<const TIndexEntry> block) override {
        for (std::size_t k = 0; k < block.size(); ++k)
            if (block[k].Nick.Length > ShortString25::Capacity)
                entries_[piece].push_back({CheckFinding::Kind::KeyLength, first + k, block[k].Nick.Length, 0, {}, {}});
    }
    void moveRecordFaults(std::vector<CheckFinding> &findings) { moveAll(records_, findings); }
    void moveEntryFaults(std::vector<CheckFinding> &findings) { moveAll(entries_, findings); }

private:
    static void moveAll(std::vector<std::vector<CheckFinding>> &pieces, std::vector<CheckFinding> &findings) {
        for (std::vector<CheckFinding> &piece : pieces)
            findings.insert(findings.end(), std::make_move_iterator(piece.begin()),
                            std::make_move_iterator(piece.end()));
        pieces.clear();
    }
    std::vector<std::vector<CheckFinding>> records_, entries_;
};

std::function<void()> &readingHook() {
    static std::function<void()> hook;
    return hook;
}

} // namespace

void onCheckReading(std::function<void()> hook) {
    readingHook() = std::move(hook);
}

DatabaseReport checkDatabase(const std::string &dataFileName) {
    using Kind = CheckFinding::Kind;
    DatabaseReport report;
    auto &findings = report.findings;

    const std::string indexName = indexFileName(dataFileName);
    requireSeparateIndex(dataFileName, indexName);
    RecordFile data;
    data.openForReading(dataFileName, sizeof(TContactEntry), RecordFile::Lock::Shared);
    MappedRows<TContactEntry> recordList;
    const std::span<const TContactEntry> records = showAll(data, recordList);
    report.records = records.size();

    const std::uint64_t partialRecord = trailingBytes(dataFileName, sizeof(TContactEntry));
    if (partialRecord)
        findings.push_back({Kind::PartialRecord, records.size(), partialRecord, 0, {}, {}});
    FormFaults form;

    // Other programs take no lock: a file cut shorter while it was read reads
    // as zeros past the cut (lostRows), and one cut or grown gives findings
    // about rows that are no longer what was read. Either way the findings
    // are not the files', and the check is run again rather than trusted.
    const auto requireUnchanged = [&](RecordFile *index, const MappedRows<TIndexEntry> *entryList) {
        if (recordList.lostRows() || data.size() != report.records ||
            (index && (entryList->lostRows() || index->size() != report.entries)))
            throw IoError(io::ChangedDuringCheck);
    };

    if (!isExistingFile(indexName)) {
        form.begin(1);
        form.records(0, 0, records);
        form.moveRecordFaults(findings);
        // Every other rule would fail for each record; this one says it all.
        std::error_code error;
        const bool folder = std::filesystem::is_directory(indexName, error);
        findings.push_back({folder ? Kind::IndexIsFolder : Kind::IndexMissing, 0, 0, 0, indexName, {}});
        requireUnchanged(nullptr, nullptr);
        return report;
    }
    RecordFile index;
    index.openForReading(indexName, sizeof(TIndexEntry));
    MappedRows<TIndexEntry> entryList;
    const std::span<const TIndexEntry> entries = showAll(index, entryList);
    report.entries = entries.size();
    if (readingHook())
        readingHook()();

    // A sound index, the common case, is told in sequential passes split
    // over the cores, which find the faults of form on the way; only a
    // faulty one is gone through entry by entry for the findings.
    const bool sound = checkIndex(records, entries, &form).ok();
    form.moveRecordFaults(findings);
    if (const auto rest = trailingBytes(indexName, sizeof(TIndexEntry)))
        findings.push_back({Kind::PartialEntry, entries.size(), rest, 0, {}, {}});
    form.moveEntryFaults(findings);
    if (sound) {
        requireUnchanged(&index, &entryList);
        return report;
    }
    // The findings name the keys and the entry that named a record first,
    // which the rules themselves do not need.
    std::vector<std::uint64_t> namedFirstBy;
    findIndexFaults(records, entries, [&](CheckFinding f) {
        if (f.kind == Kind::KeyMismatch) {
            f.text = entries[f.at].Nick.text();
            f.otherText = records[f.value].Nick.text();
        } else if (f.kind == Kind::OutOfOrder) {
            f.text = entries[f.at].Nick.text();
            f.otherText = entries[f.at - 1].Nick.text();
        } else if (f.kind == Kind::RecNoRepeated) {
            if (namedFirstBy.empty())
                namedFirstBy = firstEntryNaming(records.size(), entries);
            f.other = namedFirstBy[f.value];
        }
        findings.push_back(std::move(f));
    });
    requireUnchanged(&index, &entryList);
    return report;
}

} // namespace brenvik
