#pragma once
// The rules an index keeps with its data file, and the two ways of telling
// whether they hold: entry by entry, naming each fault (findIndexFaults, for
// the check), and by sums over the two files read in turn (checkIndex and
// IndexCheckSums, for the opening, which only needs to know whether to build
// the index anew). Below the database procedures and the check, which both
// use these rules; it knows neither.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/db/Records.h"

namespace brenvik {

// One fault of a data file, of its index, or between the two.
struct CheckFinding {
    enum class Kind {
        PartialRecord,    // the data file ends in `value` bytes of a record; `at` whole records before them
        NickLength,       // record `at` has the nick length byte `value`, above 25
        ExtraLength,      // record `at` has the note length byte `value`, above 25
        IndexMissing,     // there is no index file (`text` is its name)
        IndexIsFolder,    // the index file's name is a folder's (`text`)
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

// Which of the rules hold.
struct IndexCheck {
    bool countMatches = true; // as many entries as records
    bool recNosUnique = true; // RecNo 0..n-1, each exactly once
    bool keysMatch = true;    // each key equals its record's nick
    bool sorted = true;       // ascending key order
    bool ok() const { return countMatches && recNosUnique && keysMatch && sorted; }
};
IndexCheck checkIndex(std::span<const TContactEntry> records, std::span<const TIndexEntry> entries);

// The key of the check's hash: drawn afresh for each check, so that a file
// made to fool the sums cannot have been made for it.
struct CheckKey {
    std::uint64_t word[6];
    // Six words from the system's random source (getrandom), or the key
    // fixCheckKey set.
    static CheckKey fresh();
};
// Test seam: while a key is set, every check takes it instead of a fresh
// one, so that a run can be repeated exactly; std::nullopt goes back to
// fresh keys. The program never sets one.
void fixCheckKey(std::optional<CheckKey> key);

// Test and benchmark seam: the checks split their sums over this many
// threads, however few the rows; 0, as the program runs, splits them over up
// to as many threads as the process has cores, each with enough rows to be
// worth a thread.
void useCheckThreads(unsigned threads);
// The threads that a check of `rows` rows of a file is split over: as
// useCheckThreads asked, or as many as the process has cores, each with
// enough rows to be worth a thread (1 for a small file).
std::size_t checkThreads(std::size_t rows);

// Told by IndexCheckSums::result as its pieces are summed, from the threads
// that sum them, each time with rows apart from those of any other call:
// rows `first` .. `end` - 1 of the records (or of the entries) are done with,
// and the sums read them no more. A caller that shows a file in place lets
// go of those rows' pages there, so that a check of a large file does not
// make all of it the process's memory. Either may be empty.
struct SummedRows {
    std::function<void(std::size_t first, std::size_t end)> records;
    std::function<void(std::size_t first, std::size_t end)> entries;
};

// checkIndex done as the two files are read: each block of records, then
// each block of entries, is gone through as soon as it is read, while it is
// still in the cache, instead of in two more passes over memory. `result`
// goes through the rows that no block gave (a list shown in place), split
// over the cores, and answers as checkIndex does for the whole lists.
class IndexCheckSums {
public:
    IndexCheckSums() : key_(CheckKey::fresh()) {}
    explicit IndexCheckSums(const CheckKey &key) : key_(key) {}

    // Records 0, 1, ... in turn.
    void addRecords(std::span<const TContactEntry> block) noexcept;
    // Entries 0, 1, ... in turn, of an index of a data file of `records`.
    void addEntries(std::span<const TIndexEntry> block, std::size_t records);

    // The same sums taken in pieces, in any order and on several threads:
    // each thread adds its pieces to a share of its own (an empty
    // IndexCheckSums with this one's key), and the shares are merged here
    // once every piece is in. Each row is to be given exactly once.
    IndexCheckSums share() const { return IndexCheckSums(key_); }
    // Records `first` .. `first` + block.size() - 1.
    void addRecordsAt(std::size_t first, std::span<const TContactEntry> block) noexcept;
    // Entries `first` .. of an index of a data file of `records`; `before`
    // is the key of entry `first` - 1 (unused for the first entry), which
    // the order of the keys needs at the border of two pieces.
    void addEntriesAt(std::size_t first, std::span<const TIndexEntry> block, const ShortString25 &before,
                      std::size_t records);
    void merge(const IndexCheckSums &share) noexcept;

    // `summed` hears of each piece of rows once it is summed; a damaged
    // index is then told apart by reading both lists through once more.
    IndexCheck result(std::span<const TContactEntry> records, std::span<const TIndexEntry> entries,
                      const SummedRows &summed = {});
    // Whether every rule holds, for a reader that gave every record and every
    // entry in blocks and kept none of them: result() without the lists,
    // which only tell which rule it is that fails.
    bool holds() const noexcept;

private:
    // What a run of entries adds.
    struct EntryPart {
        std::uint64_t sum = 0;
        bool inRange = true; // every record number below records_
        bool sorted = true;  // in key order, the first after `before`
    };
    std::uint64_t recordSum(std::uint64_t first, std::span<const TContactEntry> block) const noexcept;
    EntryPart entryPart(std::span<const TIndexEntry> block, const ShortString25 &before) const noexcept;
    void add(const EntryPart &part) noexcept;
    // The rows from recordsSeen_ and entriesSeen_ on, in pieces on threads.
    void addRest(std::span<const TContactEntry> records, std::span<const TIndexEntry> entries,
                 const SummedRows &summed);

    CheckKey key_;
    std::size_t recordsSeen_ = 0;
    std::size_t entriesSeen_ = 0;
    std::uint64_t recordSum_ = 0;
    std::uint64_t entrySum_ = 0;
    // The records the entries were taken against.
    std::size_t records_ = 0;
    // More entries than records, or a number out of range: result() tells
    // the rules apart entry by entry.
    bool numbersFault_ = false;
    bool sorted_ = true;
    ShortString25 previous_; // the last entry's key
};

} // namespace brenvik
