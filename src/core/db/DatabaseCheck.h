#pragma once
// A read-only look at the two files of a database: every place where they
// break the format or disagree with each other. Opening a database repairs a
// wrong index by building it anew; this check leaves both files exactly as
// they are, so that the damage can be seen before anything is changed.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/db/Records.h"

namespace brenvik {

struct CheckFinding {
    enum class Kind {
        PartialRecord,    // the data file ends in `value` bytes of a record; `at` whole records before them
        NickLength,       // record `at` has the nick length byte `value`, above 25
        ExtraLength,      // record `at` has the note length byte `value`, above 25
        IndexMissing,     // there is no index file (`text` is its name)
        PartialEntry,     // the index file ends in `value` bytes of an entry; `at` whole entries before them
        KeyLength,        // entry `at` has the key length byte `value`, above 25
        CountMismatch,    // `at` index entries for `value` records
        RecNoOutOfRange,  // entry `at` names record `value`, past the last one
        RecNoRepeated,    // entry `at` names record `value`, which entry `other` named already
        RecordNotIndexed, // record `at` has no index entry
        KeyMismatch,      // entry `at` has the key `text`, record `value` the nick `otherText`
        OutOfOrder,       // the key `text` of entry `at` sorts before the key `otherText` of entry `at` - 1
    };
    Kind kind;
    std::uint64_t at = 0;
    std::uint64_t value = 0;
    std::uint64_t other = 0;
    // Keys and nicks as stored: code page 1251 bytes.
    std::string text;
    std::string otherText;
};

struct DatabaseReport {
    std::uint64_t records = 0; // whole records in the data file
    std::uint64_t entries = 0; // whole entries in the index file
    std::vector<CheckFinding> findings;
    bool ok() const { return findings.empty(); }
};

// Every place where `entries` break one of the four rules an index keeps with
// its data file's `records`: as many entries as records (CountMismatch), each
// record named by exactly one entry (RecNoOutOfRange, RecNoRepeated,
// RecordNotIndexed), each key its record's nick (KeyMismatch), and the keys in
// ascending order (OutOfOrder). `fault` is called for each, in that order and
// entry by entry, with `kind`, `at` and `value` set; `other` and the texts are
// left empty. Opening rebuilds an index that breaks any of them; the check
// reports each.
void findIndexFaults(std::span<const TContactEntry> records, std::span<const TIndexEntry> entries,
                     const std::function<void(const CheckFinding &)> &fault);

// Reads the data file `dataFileName` and its index, only reading: neither
// file is written, and either may be read-only or on a read-only or full
// disk. Both are read as a reader of OpenForReading reads them, between two
// changes, also while another holds the database open for changing; a
// missing data file fails with "File not found".
DatabaseReport checkDatabase(const std::string &dataFileName);

} // namespace brenvik
