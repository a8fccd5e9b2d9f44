/*
 * Reads a data file and its index whole into memory and gathers what breaks the rules as findings
 * instead of stopping at the first. The records are checked on their own first, and a missing
 * index ends the check there. Otherwise the entries are checked on their own, then against the
 * records in one pass that remembers which entry claimed which record. That memory exposes
 * repeated claims at once and unclaimed records at the end.
 */
#include "core/DatabaseCheck.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/BlockScan.h"
#include "core/ContactDatabase.h"
#include "core/RecordFile.h"
#include "core/Records.h"

namespace brenvik {

namespace {

template <class Record>
std::vector<Record> readAll(RecordFile &file) {
    const std::uint64_t n = file.size();
    std::vector<Record> all;
    all.reserve(static_cast<std::size_t>(n));
    scanRecords<Record>(
        file, 0, n, [&](std::uint64_t, std::span<Record> block) { all.insert(all.end(), block.begin(), block.end()); });
    return all;
}

// Bytes after the last whole record. The file is open (and the data file
// locked) while this is asked, so the answer matches what was read.
std::uint64_t trailingBytes(const std::string &name, std::size_t recordSize) {
    // The error_code overload keeps a failed size query from throwing; such a failure counts as no
    // leftover bytes.
    std::error_code error;
    const auto bytes = std::filesystem::file_size(name, error);
    return error ? 0 : bytes % recordSize;
}

} // namespace

DatabaseReport checkDatabase(const std::string &dataFileName) {
    using Kind = CheckFinding::Kind;
    DatabaseReport report;
    auto &findings = report.findings;

    RecordFile data;
    data.openExisting(dataFileName, sizeof(TContactEntry), RecordFile::Lock::Exclusive);
    const std::vector<TContactEntry> records = readAll<TContactEntry>(data);
    report.records = records.size();

    // The position given is one past the last whole record, which is where the leftover bytes
    // begin.
    if (const auto rest = trailingBytes(dataFileName, sizeof(TContactEntry)))
        findings.push_back({Kind::PartialRecord, records.size(), rest, 0, {}, {}});
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Length is a byte as stored in the file, so it can exceed Capacity; text() cuts it to
        // Capacity, which keeps the later comparisons inside Chars.
        if (records[i].Nick.Length > ShortString25::Capacity)
            findings.push_back({Kind::NickLength, i, records[i].Nick.Length, 0, {}, {}});
        if (records[i].Extra.Length > ShortString25::Capacity)
            findings.push_back({Kind::ExtraLength, i, records[i].Extra.Length, 0, {}, {}});
    }

    const std::string indexName = indexFileName(dataFileName);
    if (!isExistingFile(indexName)) {
        // Every other rule would fail for each record; this one says it all.
        findings.push_back({Kind::IndexMissing, 0, 0, 0, indexName, {}});
        return report;
    }
    RecordFile index;
    index.openExisting(indexName, sizeof(TIndexEntry));
    const std::vector<TIndexEntry> entries = readAll<TIndexEntry>(index);
    report.entries = entries.size();

    if (const auto rest = trailingBytes(indexName, sizeof(TIndexEntry)))
        findings.push_back({Kind::PartialEntry, entries.size(), rest, 0, {}, {}});
    for (std::size_t j = 0; j < entries.size(); ++j)
        if (entries[j].Nick.Length > ShortString25::Capacity)
            findings.push_back({Kind::KeyLength, j, entries[j].Nick.Length, 0, {}, {}});

    if (entries.size() != records.size())
        findings.push_back({Kind::CountMismatch, entries.size(), records.size(), 0, {}, {}});

    // The entry that first named each record.
    std::vector<std::optional<std::uint64_t>> namedBy(records.size());
    // With three records and entries naming 0, 2, 2, the entry at 2 is reported as repeating
    // record 2, first named by the entry at 1, and record 1 is later reported as not indexed.
    for (std::size_t j = 0; j < entries.size(); ++j) {
        const TIndexEntry &entry = entries[j];
        // This test has to come first, because RecNo is used below as a subscript into both
        // namedBy and records.
        if (entry.RecNo >= records.size()) {
            findings.push_back({Kind::RecNoOutOfRange, j, entry.RecNo, 0, {}, {}});
        } else if (namedBy[entry.RecNo]) {
            findings.push_back({Kind::RecNoRepeated, j, entry.RecNo, *namedBy[entry.RecNo], {}, {}});
        } else {
            namedBy[entry.RecNo] = j;
            const ShortString25 &nick = records[entry.RecNo].Nick;
            if (!sameText(entry.Nick, nick))
                findings.push_back(
                    {Kind::KeyMismatch, j, entry.RecNo, 0, std::string(entry.Nick.text()), std::string(nick.text())});
        }
        // Order is judged against the preceding entry in the file, even when this entry's RecNo
        // was rejected above.
        if (j > 0 && keyLess(entry.Nick, entries[j - 1].Nick))
            findings.push_back(
                {Kind::OutOfOrder, j, 0, 0, std::string(entry.Nick.text()), std::string(entries[j - 1].Nick.text())});
    }
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!namedBy[i])
            findings.push_back({Kind::RecordNotIndexed, i, 0, 0, {}, {}});
    return report;
}

} // namespace brenvik
