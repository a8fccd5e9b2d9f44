#include "core/db/ContactDatabase.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/IoError.h"
#include "core/db/BlockScan.h"
#include "core/db/IndexRules.h"
#include "core/db/KeyOrder.h"
#include "core/db/MappedRows.h"
#include <sys/stat.h>
#include <unistd.h>

namespace brenvik {

namespace {

constexpr std::size_t ContactSize = sizeof(TContactEntry);
constexpr std::size_t IndexSize = sizeof(TIndexEntry);

// Moves of index entries start small, since most moves are short, and grow
// so that a long run still takes few calls (the sizes in BlockSizes).
std::size_t nextMoveBlock(std::size_t block) {
    return std::min(block * 2, blockSizes().maxMove);
}

// Room that a list filled from a file asks for: all its rows at once, so
// that they are not copied again as the list grows block by block, and an
// eighth more for the adds that follow; a list filled to the last row would
// copy every row at the first add.
std::size_t roomFor(std::size_t rows, std::uint64_t more) {
    const auto total = rows + static_cast<std::size_t>(more);
    return total + total / 8;
}

// Appends every record of the open `file` to `rows`, read straight into the
// list's own storage where it gives it (appendUnset), and calls visit(block)
// for each block as it is read; a list shown in place gives no blocks. The
// rows shown so far stay when a read fails, but a file whose rows are not all
// shown must not stay open: an add would append a row whose number is not
// its record's, and a later edit of that row would overwrite another one.
// Closed, every command stops at it until Open. copyAllRecords reads the rows
// into the list even where it could show the file in place.
enum class InPlace { Allowed, Refused };
template <class Record, class Visit>
void readAllRecords(RecordFile &file, RowList<Record> &rows, InPlace inPlace, Visit &&visit) {
    try {
        const std::uint64_t n = file.size();
        if (inPlace == InPlace::Allowed && rows.showInPlace(file, static_cast<std::size_t>(n)))
            return;
        rows.reserve(roomFor(rows.count(), n));
        const std::span<Record> room = n == 0 ? std::span<Record>() : rows.appendUnset(static_cast<std::size_t>(n));
        if (room.empty()) {
            scanRecords<Record>(file, 0, n, [&](std::uint64_t, std::span<Record> block) {
                rows.append(block);
                visit(std::span<const Record>(block));
            });
            return;
        }
        std::size_t read = 0;
        try {
            readInto<Record>(file, 0, room, [&](std::span<Record> block) {
                read += block.size();
                visit(std::span<const Record>(block));
            });
        } catch (...) {
            rows.removeLast(room.size() - read);
            throw;
        }
    } catch (...) {
        file.release();
        throw;
    }
}
template <class Record, class Visit>
void showAllRecords(RecordFile &file, RowList<Record> &rows, Visit &&visit) {
    readAllRecords(file, rows, InPlace::Allowed, visit);
}
template <class Record, class Visit>
void copyAllRecords(RecordFile &file, RowList<Record> &rows, Visit &&visit) {
    readAllRecords(file, rows, InPlace::Refused, visit);
}

// The first read of a move covers the entries that the index list, which
// mirrors the file, says will move, and the one where the move stops: most
// moves then take one read and one write. It only sizes the reads; the
// entries read from the file decide what moves.
std::size_t firstMoveBlock(std::size_t expected) {
    return std::clamp(expected + 1, blockSizes().firstMove, blockSizes().maxMove);
}

// Rows before `end` whose key sorts after `key`, in a sorted list.
std::size_t rowsAfter(std::span<const TIndexEntry> rows, std::uint64_t end, std::string_view key) {
    const auto head = rows.first(static_cast<std::size_t>(std::min<std::uint64_t>(end, rows.size())));
    const auto stop = std::partition_point(
        head.begin(), head.end(), [&](const TIndexEntry &row) { return compareKeys(row.Nick.text(), key) <= 0; });
    return static_cast<std::size_t>(head.end() - stop);
}

// Rows from `begin` on whose key sorts before `key`, in a sorted list.
std::size_t rowsBefore(std::span<const TIndexEntry> rows, std::uint64_t begin, std::string_view key) {
    const auto tail = rows.subspan(static_cast<std::size_t>(std::min<std::uint64_t>(begin, rows.size())));
    const auto stop = std::partition_point(
        tail.begin(), tail.end(), [&](const TIndexEntry &row) { return compareKeys(row.Nick.text(), key) < 0; });
    return static_cast<std::size_t>(stop - tail.begin());
}

// First and one-past-last row whose key equals `key`, by bisection. On a list
// that is not sorted the range may simply miss; callers then scan it all.
std::pair<std::size_t, std::size_t> equalKeys(std::span<const TIndexEntry> rows, std::string_view key) {
    const auto first = std::partition_point(
        rows.begin(), rows.end(), [&](const TIndexEntry &row) { return compareKeys(row.Nick.text(), key) < 0; });
    const auto last = std::partition_point(
        first, rows.end(), [&](const TIndexEntry &row) { return compareKeys(row.Nick.text(), key) <= 0; });
    return {static_cast<std::size_t>(first - rows.begin()), static_cast<std::size_t>(last - rows.begin())};
}

// Where the index list shows the entry of record `recNo`, whose key should be `key`.
std::optional<std::size_t> findInList(std::span<const TIndexEntry> rows, std::uint32_t recNo, std::string_view key) {
    const auto [first, last] = equalKeys(rows, key);
    for (std::size_t i = first; i < last; ++i)
        if (rows[i].RecNo == recNo)
            return i;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].RecNo == recNo)
            return i;
    return std::nullopt;
}

// The program's quicksort: the middle entry as pivot; entries equal to the
// pivot stop both scans and are exchanged, which fixes the order of equal
// keys. Recursing into the smaller part only bounds the depth by
// log2(n) + 1; the order of the two parts does not change the result.
void quickSort(std::span<WordKey> k, std::ptrdiff_t lo, std::ptrdiff_t hi) {
    while (lo < hi) {
        const WordKey pivot = k[static_cast<std::size_t>((lo + hi) / 2)];
        std::ptrdiff_t i = lo, j = hi;
        do {
            while (k[static_cast<std::size_t>(i)] < pivot)
                ++i;
            while (pivot < k[static_cast<std::size_t>(j)])
                --j;
            if (i <= j) {
                std::swap(k[static_cast<std::size_t>(i)], k[static_cast<std::size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - lo < hi - i) {
            if (lo < j)
                quickSort(k, lo, j);
            lo = i;
        } else {
            if (i < hi)
                quickSort(k, i, hi);
            hi = j;
        }
    }
}

void quickSort(std::span<WordKey> keys) {
    if (keys.size() > 1)
        quickSort(keys, 0, static_cast<std::ptrdiff_t>(keys.size()) - 1);
}

// The keys of records 0 .. n - 1 of `file` as stand-ins carrying the record
// numbers, sorted: the order of the entries BuildIndex makes, and of
// SortIndex's. Each key is set by the scan: the block is not cleared first.
// They ask for no large pages: the keys live only as long as the sort, and a
// fault in a region that asks for them may stop to compact memory first.
// Rebuilding 10,000,000 keys, 16 runs taking turns: with them a median of
// 1.75 s and the slowest run 1.41 times that; without, 1.44 s and 1.26.
Block<WordKey> sortedKeys(RecordFile &file, std::uint64_t n) {
    Block<WordKey> keys(static_cast<std::size_t>(n));
    scanRecords<TContactEntry>(file, 0, n, [&](std::uint64_t first, std::span<TContactEntry> block) {
        for (std::size_t i = 0; i < block.size(); ++i)
            keys[first + i] = WordKey(block[i].Nick, static_cast<std::uint32_t>(first + i));
    });
    quickSort(keys);
    return keys;
}

// Lets go of the whole pages of `mapping` from byte `released` (on a page
// border) to byte `end`, and moves `released` to the last border before
// `end`: a page that the next block shares stays until that is done.
void releaseBefore(const FileMapping &mapping, std::size_t &released, std::size_t end) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (end <= released)
        return;
    mapping.releasePages(released, end - released);
    released = end / page * page;
}

// Visits records `from` .. `end` - 1 of `file` in blocks of at most
// blockSizes().scan, as scanRecords does, but where they stand, through a
// read-only mapping of the file: a reading that only looks at the rows
// (where a stamp spares it the sums) copies none of them, and each block's
// pages are let go once it is visited, so that the process holds no more
// than a block of the file at a time. A file that cannot be mapped (the
// bus-error guard's table full, or cut shorter already) is read as
// scanRecords reads it. One that another program cuts shorter while it is
// read fails as a read of it does (io::ReadBeyondEnd): its length is asked
// before each block, and again once the last is visited, since a block
// read as the file was cut reads as zeros past its end.
template <class Record, class Visit>
void scanInPlace(RecordFile &file, std::uint64_t from, std::uint64_t end, Visit &&visit) {
    if (from >= end)
        return;
    FileMapping mapping;
    if (!mapping.map(file.descriptor(), static_cast<std::size_t>(end * sizeof(Record)))) {
        scanRecords<Record>(file, from, end, [&](std::uint64_t first, std::span<Record> block) {
            visit(first, std::span<const Record>(block));
        });
        return;
    }
    const auto requireRows = [&](std::uint64_t rows) {
        if (mapping.lost() || FileMapping::fileBytes(file.descriptor()) < rows * sizeof(Record))
            throw IoError(io::ReadBeyondEnd);
    };
    const auto *rows = reinterpret_cast<const Record *>(mapping.data());
    std::size_t released = 0;
    for (std::uint64_t at = from; at < end;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, blockSizes().scan));
        requireRows(at + count);
        visit(at, std::span<const Record>(rows + at, count));
        at += count;
        releaseBefore(mapping, released, static_cast<std::size_t>(at * sizeof(Record)));
    }
    requireRows(end);
}

// The one search matcher: calls visit(entry) for each entry of `block` whose
// key holds `query` (not empty) as a run of bytes, in order. The query's first byte is looked for
// with memchr across the whole block, record numbers and padding included,
// which runs many times faster than a search in each key; each place found
// is then judged where it stands: outside the key, too near its end, or the
// start of the query.
template <class Visit>
void forEachKeyHolding(std::span<const TIndexEntry> block, std::string_view query, Visit &&visit) {
    constexpr std::size_t EntrySize = sizeof(TIndexEntry);
    constexpr std::size_t KeyStart = offsetof(TIndexEntry, Nick) + offsetof(ShortString25, Chars);
    const auto *bytes = reinterpret_cast<const char *>(block.data());
    const std::size_t total = block.size_bytes();
    for (std::size_t at = 0; at < total;) {
        const auto *hit = static_cast<const char *>(std::memchr(bytes + at, query[0], total - at));
        if (!hit)
            return;
        const auto offset = static_cast<std::size_t>(hit - bytes);
        const std::size_t e = offset / EntrySize, inEntry = offset % EntrySize;
        const std::string_view key = block[e].Nick.text();
        if (inEntry < KeyStart) {
            at = e * EntrySize + KeyStart;
        } else if (inEntry - KeyStart + query.size() > key.size()) {
            at = (e + 1) * EntrySize;
        } else if (key.substr(inEntry - KeyStart, query.size()) == query) {
            visit(block[e]);
            at = (e + 1) * EntrySize;
        } else {
            at = offset + 1;
        }
    }
}

} // namespace

std::string indexFileName(const std::string &dataFileName) {
    const auto dot = dataFileName.rfind('.');
    if (dot != std::string::npos && dataFileName.find('/', dot) == std::string::npos)
        return dataFileName.substr(0, dot) + ".idb";
    return dataFileName + ".idb";
}

void requireSeparateIndex(const std::string &dataName, const std::string &indexName) {
    if (dataName == indexName || sameFile(dataName, indexName))
        throw IndexIsDataFileError(indexName, dataName);
}

DatabaseFiles DatabaseFiles::of(const std::string &dataName) {
    DatabaseFiles files{dataName, indexFileName(dataName)};
    // One look at each name answers all that opening asks of them.
    struct stat data {
    }, index{};
    const bool dataThere = ::stat(files.data.c_str(), &data) == 0;
    const bool indexThere = ::stat(files.index.c_str(), &index) == 0;
    files.dataExisted = dataThere && !S_ISDIR(data.st_mode);
    files.indexExisted = indexThere && !S_ISDIR(index.st_mode);
    if (files.data == files.index ||
        (dataThere && indexThere && data.st_dev == index.st_dev && data.st_ino == index.st_ino))
        throw IndexIsDataFileError(files.index, files.data);
    return files;
}

ContactDatabase::ContactDatabase(ContactRows &mainList, IndexRows &indexList)
    : mainList_(mainList), indexList_(indexList) {}

void ContactDatabase::StartUp(const std::string &name) {
    StartUp(DatabaseFiles::of(name));
}

void ContactDatabase::StartUp(const DatabaseFiles &files) {
    if (files.dataExisted)
        OpenDatabase(files);
    else
        CreateDatabase(files);
}

void ContactDatabase::OpenDatabase(const std::string &name) {
    OpenDatabase(DatabaseFiles::of(name));
}

void ContactDatabase::OpenDatabase(const DatabaseFiles &files) {
    indexRebuilt_ = false;
    indexTrusted_ = false;
    indexMissing_ = false;
    readOnly_ = false;
    seen_ = {};
    contactFile_.openExisting(files.data, ContactSize, RecordFile::Lock::Exclusive);
    seen_.data = contactFile_.look();
    verified_.openedData(contactFile_.descriptor(), files.data);
    IndexCheckSums sums;
    showAllRecords(contactFile_, mainList_, [&](std::span<const TContactEntry> block) { sums.addRecords(block); });
    openIndex(files.index, sums);
}

void ContactDatabase::OpenForReading(const std::string &name) {
    OpenForReading(DatabaseFiles::of(name));
}

void ContactDatabase::OpenForReading(const DatabaseFiles &files) {
    indexRebuilt_ = false;
    indexTrusted_ = false;
    indexMissing_ = false;
    readOnly_ = true;
    const std::string &name = files.data;
    const std::string &indexName = files.index;
    // The reader's lock on the data file, taken once no change is under way,
    // is kept until the index is read too: both files are read between two
    // changes, never in the middle of one.
    // The lists get copies of the rows: a list that showed a file in place
    // would change under the reader with each change after it, a file cut
    // shorter would blank its rows, and the mapping would keep the file
    // open, and so the reader's lock held, for as long as it shows.
    contactFile_.openForReading(name, ContactSize, RecordFile::Lock::Shared);
    verified_.openedData(contactFile_.descriptor(), name);
    try {
        // The index is opened before either file is read, so that a stamp
        // that vouches for both spares the reading its sums.
        indexMissing_ = !isExistingFile(indexName);
        std::error_code error;
        indexIsFolder_ = indexMissing_ && std::filesystem::is_directory(indexName, error);
        if (!indexMissing_) {
            indexFile_.openForReading(indexName, IndexSize, RecordFile::Lock::None, indexLinkOwner());
            verified_.openedIndex(indexFile_.descriptor());
        }
        const bool trusted = !indexMissing_ && verified_.trusted();
        indexTrusted_ = trusted;
        IndexCheckSums sums;
        copyAllRecords(contactFile_, mainList_, [&](std::span<const TContactEntry> block) {
            if (!trusted)
                sums.addRecords(block);
        });
        if (!indexMissing_) {
            const std::size_t records = mainList_.count();
            copyAllRecords(indexFile_, indexList_, [&](std::span<const TIndexEntry> block) {
                if (!trusted)
                    sums.addEntries(block, records);
            });
            // Another program that wrote while a trusted reading read leaves
            // the lists unvouched for: they are checked after all.
            if (!trusted || !verified_.stillAsOpened(contactFile_.descriptor(), indexFile_.descriptor())) {
                indexTrusted_ = false;
                indexRebuilt_ = !sums.result(mainList_.rows(), indexList_.rows()).ok();
                // Still under the reader's lock, so that no change comes
                // between the check and its stamp.
                if (!indexRebuilt_)
                    verified_.checked(contactFile_.descriptor(), indexFile_.descriptor());
            }
        }
    } catch (...) {
        indexFile_.release();
        contactFile_.release();
        throw;
    }
    // Closing lets go of the lock at once, so that a reader slow to show what
    // it read holds up no change.
    indexFile_.release();
    contactFile_.release();
    if (!indexMissing_ && !indexRebuilt_)
        return;
    std::vector<TIndexEntry> entries;
    entries.reserve(mainList_.count());
    const auto records = mainList_.rows();
    for (std::size_t i = 0; i < records.size(); ++i)
        entries.push_back(makeIndexEntry(static_cast<std::uint32_t>(i), records[i].Nick));
    SortIndex(entries);
    indexList_.clear();
    indexList_.reserve(entries.size());
    indexList_.append(entries);
}

void ContactDatabase::readFiles(const DatabaseFiles &files, bool indexFirst,
                                const std::function<void(std::uint64_t, std::span<const TContactEntry>)> &records,
                                const std::function<void(std::span<const TIndexEntry>)> &entries,
                                const std::function<void(std::span<const TIndexEntry>)> &keys,
                                const std::function<void()> &last) {
    indexRebuilt_ = false;
    indexTrusted_ = false;
    indexMissing_ = false;
    readOnly_ = true;
    // As in OpenForReading: the reader's lock on the data file is kept
    // until the index is read too, and the index is opened before either is
    // read.
    contactFile_.openForReading(files.data, ContactSize, RecordFile::Lock::Shared);
    verified_.openedData(contactFile_.descriptor(), files.data);
    try {
        const std::uint64_t n = contactFile_.size();
        indexMissing_ = !isExistingFile(files.index);
        std::error_code error;
        indexIsFolder_ = indexMissing_ && std::filesystem::is_directory(files.index, error);
        if (!indexMissing_) {
            indexFile_.openForReading(files.index, IndexSize, RecordFile::Lock::None, indexLinkOwner());
            verified_.openedIndex(indexFile_.descriptor());
        }
        // Files that a stamp vouches for are read without the sums, and an
        // index that the answer does not need is not read at all.
        const bool trusted = !indexMissing_ && verified_.trusted();
        indexTrusted_ = trusted;
        IndexCheckSums sums;
        // Each file read once for the answer, summed unless trusted; or, to
        // check it after all, summed only.
        // A file read for the answer only is read where it stands, the
        // answer given the rows in place; one read for the sums is copied a
        // block at a time, which costs little beside them.
        const auto readData = [&](bool summed, bool answered) {
            const auto visit = [&](std::uint64_t first, std::span<const TContactEntry> block) {
                if (summed)
                    sums.addRecords(block);
                if (answered)
                    records(first, block);
            };
            if (summed)
                scanRecords<TContactEntry>(contactFile_, 0, n, visit);
            else
                scanInPlace<TContactEntry>(contactFile_, 0, n, visit);
        };
        const auto readIndex = [&](bool summed, bool answered) {
            const auto count = static_cast<std::size_t>(n);
            const auto visit = [&](std::uint64_t, std::span<const TIndexEntry> block) {
                if (summed)
                    sums.addEntries(block, count);
                if (answered)
                    entries(block);
            };
            if (summed)
                scanRecords<TIndexEntry>(indexFile_, 0, indexFile_.size(), visit);
            else
                scanInPlace<TIndexEntry>(indexFile_, 0, indexFile_.size(), visit);
        };
        if (!indexFirst || indexMissing_)
            readData(!trusted, true);
        if (!indexMissing_) {
            if (!trusted || entries)
                readIndex(!trusted, static_cast<bool>(entries));
            // Where the index comes first, the data file is read for the
            // check; trusted, the caller reads what it needs of it in `last`.
            if (indexFirst && !trusted)
                readData(true, true);
            if (!trusted) {
                indexRebuilt_ = !sums.holds();
                // Still under the reader's lock, as OpenForReading's.
                if (!indexRebuilt_)
                    verified_.checked(contactFile_.descriptor(), indexFile_.descriptor());
            } else if (!verified_.stillAsOpened(contactFile_.descriptor(), indexFile_.descriptor())) {
                // Another program wrote while the files were read: they are
                // checked as they are now, as a reading without a stamp
                // checks what it read, in one more pass over each.
                indexTrusted_ = false;
                readData(true, false);
                readIndex(true, false);
                indexRebuilt_ = !sums.holds();
            }
        }
        if ((indexMissing_ || indexRebuilt_) && keys && n > 0) {
            const Block<WordKey> sorted = sortedKeys(contactFile_, n);
            Block<TIndexEntry> block(std::min(sorted.size(), blockSizes().scan));
            for (std::size_t done = 0; done < sorted.size();) {
                const std::size_t count = std::min(sorted.size() - done, blockSizes().scan);
                for (std::size_t i = 0; i < count; ++i)
                    block[i] = sorted[done + i].entry();
                keys(std::span<const TIndexEntry>(block.data(), count));
                done += count;
            }
        }
        if (last)
            last();
    } catch (...) {
        indexFile_.release();
        contactFile_.release();
        throw;
    }
    indexFile_.release();
    contactFile_.release();
}

void ContactDatabase::ReadRecords(const DatabaseFiles &files, const RowsOut<TContactEntry> &out) {
    readFiles(files, false, [&](std::uint64_t, std::span<const TContactEntry> block) { out.rows(block); }, {}, {}, {});
}

void ContactDatabase::ReadIndex(const DatabaseFiles &files, const RowsOut<TIndexEntry> &out) {
    bool restarted = false;
    // The index first: the answer needs nothing of the data file, which a
    // stamp then spares the reading altogether.
    readFiles(
        files, true, [](std::uint64_t, std::span<const TContactEntry>) {}, out.rows,
        [&](std::span<const TIndexEntry> block) {
            if (indexRebuilt_ && !restarted) {
                out.restart();
                restarted = true;
            }
            out.rows(block);
        },
        [&] {
            // An index that did not match, of a data file without records.
            if (indexRebuilt_ && !restarted)
                out.restart();
        });
}

void ContactDatabase::SearchReading(const DatabaseFiles &files, std::string_view query,
                                    const RowsOut<TContactEntry> &out, std::size_t batch) {
    batch = std::max<std::size_t>(batch, 1);
    // The hits' record numbers in index order, 4 bytes each. The index is
    // read first, so that the records of the first batch of hits are taken
    // from the data file's blocks as they pass; the other batches, and all
    // of them when the index does not match, are read after, in record order.
    std::vector<std::uint32_t> hits;
    const auto findHits = [&](std::span<const TIndexEntry> block) {
        if (!query.empty())
            forEachKeyHolding(block, query, [&](const TIndexEntry &entry) { hits.push_back(entry.RecNo); });
    };
    // The first batch: which record goes into which of its rows, in record
    // order, and the rows.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted;
    std::size_t next = 0;
    Block<TContactEntry> firstBatch;
    // Not where a trusted stamp spared the reading its pass over the data.
    bool firstBatchTaken = false;
    const auto takeFirstBatch = [&](std::uint64_t first, std::span<const TContactEntry> block) {
        if (first == 0) {
            firstBatchTaken = true;
            const std::size_t count = std::min(hits.size(), batch);
            wanted.clear();
            for (std::size_t i = 0; i < count; ++i)
                wanted.emplace_back(hits[i], static_cast<std::uint32_t>(i));
            std::sort(wanted.begin(), wanted.end());
            firstBatch.resize(count);
            next = 0;
        }
        for (; next < wanted.size() && wanted[next].first < first + block.size(); ++next)
            firstBatch[wanted[next].second] = block[wanted[next].first - first];
    };
    bool fromKeys = false;
    readFiles(
        files, true, takeFirstBatch, findHits,
        [&](std::span<const TIndexEntry> block) {
            if (!fromKeys)
                hits.clear();
            fromKeys = true;
            findHits(block);
        },
        [&] {
            std::size_t done = 0;
            if (indexRebuilt_ || indexMissing_) {
                if (!fromKeys)
                    hits.clear();
            } else if (!hits.empty() && firstBatchTaken) {
                out.rows(firstBatch);
                done = firstBatch.size();
            }
            // The other batches' records are copied from where they stand
            // in a mapping of the data file, or read where it cannot be
            // mapped.
            FileMapping mapped;
            if (done < hits.size())
                mapped.map(contactFile_.descriptor(), static_cast<std::size_t>(contactFile_.size() * ContactSize));
            std::vector<TContactEntry> found;
            while (done < hits.size()) {
                const std::size_t count = std::min(hits.size() - done, batch);
                readNearTogether(std::span<const std::uint32_t>(hits).subspan(done, count), found, mapped);
                out.rows(found);
                done += count;
            }
        });
}

void ContactDatabase::readNearTogether(std::span<const std::uint32_t> recNos, std::vector<TContactEntry> &found,
                                       const FileMapping &mapped) {
    found.resize(recNos.size());
    if (mapped.data()) {
        // The rows are taken a window of the file at a time (counted into
        // the windows they fall in, not sorted), so that the process holds
        // the pages of one window only, however the hits are spread: a page
        // mapped costs far less than a copy of it, and most pages of the
        // file hold no hit.
        const std::size_t records = mapped.bytes() / ContactSize, window = blockSizes().scan;
        // As scanInPlace asks: a file cut shorter fails the batch, before
        // and after its rows are taken, and none of them is handed on.
        std::uint64_t needed = 0;
        const auto requireRecords = [&] {
            if (mapped.lost() || FileMapping::fileBytes(contactFile_.descriptor()) < needed * ContactSize)
                throw IoError(io::ReadBeyondEnd);
        };
        std::vector<std::uint32_t> next(records / window + 2, 0); // where each window's rows go
        for (const std::uint32_t recNo : recNos) {
            if (recNo >= records)
                throw IoError(io::ReadBeyondEnd);
            needed = std::max<std::uint64_t>(needed, recNo + std::uint64_t{1});
            ++next[recNo / window + 1];
        }
        requireRecords();
        for (std::size_t w = 1; w < next.size(); ++w)
            next[w] += next[w - 1];
        std::vector<std::uint32_t> rows(recNos.size()); // of `found`, window by window
        for (std::size_t i = 0; i < recNos.size(); ++i)
            rows[next[recNos[i] / window]++] = static_cast<std::uint32_t>(i);
        // `next` now holds where each window's rows end.
        const auto *stored = reinterpret_cast<const TContactEntry *>(mapped.data());
        std::size_t released = 0;
        for (std::size_t w = 0, i = 0; i < rows.size(); ++w) {
            if (i == next[w])
                continue;
            for (; i < next[w]; ++i)
                found[rows[i]] = stored[recNos[rows[i]]];
            releaseBefore(mapped, released, std::min(records, (w + 1) * window) * ContactSize);
        }
        requireRecords();
        return;
    }
    // A read of a few kilobytes costs about what a read of one record does:
    // records this close to the one before them come in the same read.
    constexpr std::uint32_t Near = 256;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted; // record, row
    wanted.reserve(recNos.size());
    for (std::size_t i = 0; i < recNos.size(); ++i)
        wanted.emplace_back(recNos[i], static_cast<std::uint32_t>(i));
    std::sort(wanted.begin(), wanted.end());
    Block<TContactEntry> run;
    for (std::size_t i = 0; i < wanted.size();) {
        const std::uint32_t first = wanted[i].first;
        std::size_t j = i + 1;
        while (j < wanted.size() && wanted[j].first - wanted[j - 1].first <= Near &&
               wanted[j].first - first < blockSizes().cached)
            ++j;
        const std::size_t count = wanted[j - 1].first - first + 1;
        run.resize(count);
        contactFile_.seek(first);
        contactFile_.readBlock(run.data(), count);
        for (; i < j; ++i)
            found[wanted[i].second] = run[wanted[i].first - first];
    }
}

void ContactDatabase::CreateDatabase(const std::string &name) {
    CreateDatabase(DatabaseFiles::of(name));
}

void ContactDatabase::CreateDatabase(const DatabaseFiles &files) {
    indexRebuilt_ = false;
    indexTrusted_ = false;
    indexMissing_ = false;
    readOnly_ = false;
    // Both files are locked before either is emptied: another database may
    // share the index (x.db and x.lif both have x.idb), and its holder must
    // find neither file emptied under it.
    seen_ = {};
    contactFile_.openOrCreate(files.data, ContactSize, RecordFile::Lock::Exclusive);
    verified_.openedData(contactFile_.descriptor(), files.data);
    try {
        indexFile_.openOrCreate(files.index, IndexSize, RecordFile::Lock::Exclusive, indexLinkOwner());
    } catch (...) {
        contactFile_.release();
        throw;
    }
    verified_.openedIndex(indexFile_.descriptor());
    seen_ = {contactFile_.look(), indexFile_.look(), false};
    Change change(parts(), Change::OnFailure::KeepDone, Change::Check::Nothing);
    change.cutRecords(0);
    // A list that can show the empty file in place does, as opening shows a
    // database: what is added then is never copied into it.
    mainList_.showInPlace(contactFile_, 0);
    // A data file just made would vanish in a power cut, with every contact
    // added to it since, until its folder is on the disk. The emptying of
    // one that was there is made to last, as New's is. The index needs
    // neither: one missing or left behind is built anew at the next opening.
    change.keepNewDataFile();
    buildIndex(change, files.index);
    change.finish();
}

void ContactDatabase::openIndex(const std::string &indexName, IndexCheckSums &sums) {
    if (!isExistingFile(indexName)) {
        BuildIndex(indexName);
        return;
    }
    indexFile_.openExisting(indexName, IndexSize, RecordFile::Lock::Exclusive, indexLinkOwner());
    seen_.index = indexFile_.look();
    verified_.openedIndex(indexFile_.descriptor());
    // Files just as a passed check or a change of ours left them, by a stamp
    // that may be trusted, need no check: the lists shown in place are then
    // not read at all.
    const bool trusted = verified_.trusted();
    indexTrusted_ = trusted;
    const std::size_t records = mainList_.count();
    showAllRecords(indexFile_, indexList_, [&](std::span<const TIndexEntry> block) {
        if (!trusted)
            sums.addEntries(block, records);
    });
    if (trusted)
        return;
    // An index that does not describe the data file just shown would give
    // wrong search results and edits that fail; it is checked against the
    // main list, which holds that data file, and built anew when it is wrong.
    // The index stays open, and so locked, while it is built anew. The
    // lists let go of each piece's pages as it is summed.
    const SummedRows summed{[&](std::size_t first, std::size_t end) { mainList_.releaseRows(first, end); },
                            [&](std::size_t first, std::size_t end) { indexList_.releaseRows(first, end); }};
    if (!sums.result(mainList_.rows(), indexList_.rows(), summed).ok()) {
        indexRebuilt_ = true;
        BuildIndex(indexName);
        return;
    }
    verified_.checked(contactFile_.descriptor(), indexFile_.descriptor());
}

std::uint32_t ContactDatabase::indexLinkOwner() {
    // A link at the index's name is followed when the user or the data
    // file's owner made it, as Linux follows links in shared sticky folders.
    return contactFile_.isOpen() ? contactFile_.status().owner : currentUser();
}

void ContactDatabase::BuildIndex(const std::string &indexName) {
    Change change(parts(), Change::OnFailure::KeepDone, Change::Check::Nothing);
    buildIndex(change, indexName);
    change.finish();
}

void ContactDatabase::buildIndex(Change &change, const std::string &indexName) {
    const std::uint64_t n = contactFile_.size();
    // Asked again here, just before the index is emptied, for the callers
    // that build an index of their own and for a data file created through a
    // link at the index's name. A data file that is its own index cannot be
    // worked on: it is closed, as after a failed read.
    try {
        requireSeparateIndex(contactFile_.name(), indexName);
    } catch (...) {
        contactFile_.release();
        throw;
    }
    // An index already open under this name is locked by us: it is emptied
    // in place, so that the lock is never let go in between.
    if (indexFile_.isOpen() && indexFile_.name() == indexName)
        change.emptyIndex();
    else
        change.createIndex(indexName, indexLinkOwner());
    // The index holds the same nicks as the data file and is as private as
    // it: the data file's bits, whoever made the index, so that one user's
    // rebuild does not lock the other out of a shared database, nor expose it.
    change.setIndexPermissions(contactFile_.status().permissions);
    // An empty index is shown in place where the list can, as CreateDatabase
    // shows the data file.
    if (n == 0) {
        indexList_.showInPlace(indexFile_, 0);
        return;
    }

    // The records' keys are sorted as stand-ins carrying the record numbers,
    // which are then turned into entries a block at a time as they are
    // written: the same entries SortIndex would put in the same order.
    const Block<WordKey> keys = sortedKeys(contactFile_, n);
    indexList_.reserve(roomFor(indexList_.count(), keys.size()));
    Block<TIndexEntry> block(std::min(keys.size(), blockSizes().scan));
    for (std::size_t done = 0; done < keys.size();) {
        const std::size_t count = std::min(keys.size() - done, blockSizes().scan);
        for (std::size_t i = 0; i < count; ++i)
            block[i] = keys[done + i].entry();
        change.writeEntries(done, std::span<const TIndexEntry>(block.data(), count));
        done += count;
    }
}

void ContactDatabase::SortIndex(std::span<TIndexEntry> a) {
    // Each stand-in carries its entry's place, so that every entry comes out
    // as it went in, whatever bytes it holds past its key.
    std::vector<WordKey> keys(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        keys[i] = WordKey(a[i].Nick, static_cast<std::uint32_t>(i));
    quickSort(keys);
    const std::vector<TIndexEntry> unsorted(a.begin(), a.end());
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = unsorted[keys[i].tag];
}

void ContactDatabase::New() {
    Change change(parts(), Change::OnFailure::KeepDone, Change::Check::FilesInPlace);
    // Done is done: without the data file's sync a power cut during a later
    // change could bring back the contacts.
    change.emptyBoth();
    change.finish();
}

void ContactDatabase::Open(const std::string &name) {
    // Checked first so that a mistyped name leaves the open database alone.
    if (!isExistingFile(name))
        throw IoError(io::FileNotFound);
    const DatabaseFiles files = DatabaseFiles::of(name);
    // A file left closed by an earlier failure must not block every later Open.
    // Each list is emptied once its file is closed, so that a failing close
    // leaves its list beside the file it still shows.
    if (contactFile_.isOpen())
        contactFile_.close();
    mainList_.clear();
    if (indexFile_.isOpen())
        indexFile_.close();
    indexList_.clear();
    OpenDatabase(files);
}

std::uint64_t ContactDatabase::shiftTowardsEnd(Change &change, std::uint64_t gap, std::string_view key) {
    Block<TIndexEntry> block;
    const MoveKey probe(key);
    std::size_t size = firstMoveBlock(rowsAfter(indexList_.rows(), gap, key));
    // A move into the place past the last entry (an add) grows the file.
    // That write alone comes first: where there is no room, it fails before
    // any entry has been written over, and the index is as it was.
    bool growsFirst = gap >= indexList_.count();
    while (gap > 0) {
        const std::uint64_t start = gap - std::min<std::uint64_t>(gap, size);
        const auto count = static_cast<std::size_t>(gap - start);
        // Emptied first, so that growing it copies nothing.
        block.clear();
        block.resize(count);
        indexFile_.seek(start);
        indexFile_.readBlock(block.data(), count);
        std::size_t moving = 0;
        while (moving < count && probe.after(block[count - 1 - moving].Nick))
            ++moving;
        if (moving > 0) {
            std::size_t inPlace = moving;
            if (growsFirst) {
                change.writeEntries(gap, std::span<const TIndexEntry>(&block[count - 1], 1), Move::TowardsEnd);
                --inPlace;
                growsFirst = false;
            }
            if (inPlace > 0)
                change.writeEntries(gap - moving + 1,
                                    std::span<const TIndexEntry>(block.data() + (count - moving), inPlace),
                                    Move::TowardsEnd);
            gap -= moving;
        }
        if (moving < count)
            break;
        size = nextMoveBlock(size);
    }
    return gap;
}

std::uint64_t ContactDatabase::shiftTowardsStart(Change &change, std::uint64_t gap, std::string_view key) {
    const std::uint64_t m = indexFile_.size();
    Block<TIndexEntry> block;
    const MoveKey probe(key);
    std::size_t size = firstMoveBlock(rowsBefore(indexList_.rows(), gap + 1, key));
    while (gap + 1 < m) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(m - (gap + 1), size));
        block.clear();
        block.resize(count);
        indexFile_.seek(gap + 1);
        indexFile_.readBlock(block.data(), count);
        std::size_t moving = 0;
        while (moving < count && probe.before(block[moving].Nick))
            ++moving;
        if (moving > 0) {
            change.writeEntries(gap, std::span<const TIndexEntry>(block.data(), moving), Move::TowardsStart);
            gap += moving;
        }
        if (moving < count)
            break;
        size = nextMoveBlock(size);
    }
    return gap;
}

std::size_t ContactDatabase::AddContact(const TContactEntry &record) {
    requireRoomFor(mainList_, 1);
    Change change(parts(), Change::OnFailure::TakeBack, Change::Check::FilesInPlace);
    const std::uint64_t n = contactFile_.size();
    std::uint64_t p = 0;
    change.run([&] {
        // On the disk before the add is reported: otherwise a power cut
        // during a later change, which touches other contacts, could lose
        // this one.
        change.writeRecords(n, std::span<const TContactEntry>(&record, 1));

        const TIndexEntry entry = makeIndexEntry(static_cast<std::uint32_t>(mainList_.count() - 1), record.Nick);
        // The entry goes after every equal key: entries that sort strictly
        // after it move one place towards the end, starting from the last.
        indexFile_.seek(0);
        p = shiftTowardsEnd(change, indexFile_.size(), entry.Nick.text());
        change.writeEntries(p, std::span<const TIndexEntry>(&entry, 1));
        indexList_.moved(indexList_.count() - 1, static_cast<std::size_t>(p));
    });
    return static_cast<std::size_t>(p);
}

bool ContactDatabase::changedOutside(const RecordFile &file) const noexcept {
    return !unchangedSince(&file == &contactFile_ ? seen_.data : seen_.index, file);
}

void ContactSpan::read(std::size_t from, std::size_t most,
                       const std::function<bool(std::span<const TContactEntry>)> &take) const {
    for (std::size_t at = from; at < contacts_.size();) {
        const std::size_t count = std::min(contacts_.size() - at, most);
        if (!take(contacts_.subspan(at, count)))
            return;
        at += count;
    }
}

void ContactDatabase::AddContacts(const ContactSource &records, const std::function<bool()> &cancelled) {
    const auto checkCancelled = [&] {
        if (cancelled && cancelled())
            throw AddCancelled();
    };
    checkCancelled();
    const std::size_t added = records.count();
    if (added == 0)
        return;
    requireRoomFor(mainList_, added);
    Change change(parts(), Change::OnFailure::TakeBack, Change::Check::FilesInPlace);
    const std::uint64_t n = contactFile_.size();
    const std::uint64_t m = indexFile_.size();
    const auto firstNew = static_cast<std::uint32_t>(mainList_.count());
    change.run([&] {
        // Each add of the run puts its entry after every equal key, the ones
        // added before it included: together they are the new entries
        // sorted by key and then by record number, merged after the equal
        // keys of the index. Only their keys are kept, each carrying its
        // record number; the records are read again as they are written.
        Block<WordKey> keys(added);
        std::size_t read = 0;
        records.read(0, blockSizes().scan, [&](std::span<const TContactEntry> block) {
            for (const TContactEntry &record : block.first(std::min(block.size(), added - read))) {
                keys[read] = WordKey(record.Nick, firstNew + static_cast<std::uint32_t>(read));
                ++read;
            }
            return read < added;
        });
        BRENVIK_INVARIANT(read == added);
        std::sort(keys.begin(), keys.end(),
                  [](const WordKey &a, const WordKey &b) { return a < b || (!(b < a) && a.tag < b.tag); });

        // Another program may write the files between two blocks (a backup
        // copied back during a long import): the change writes each block
        // only while both are as the last one left them.
        std::size_t written = 0;
        records.read(0, blockSizes().scan, [&](std::span<const TContactEntry> block) {
            checkCancelled();
            // A sync a block, the last for the reason AddContact has one: a
            // block that reached the disk before the one in front of it
            // would leave a gap that reads back as empty contacts.
            change.writeRecords(n + written, block);
            written += block.size();
            return true;
        });

        // The index grows by the new entries in their order, so that the
        // write that grows it comes before any entry is written over, and
        // the new entries that sort after every old one are in place at once.
        Block<TIndexEntry> block(std::min(added, blockSizes().scan));
        for (std::size_t done = 0; done < added;) {
            checkCancelled();
            const std::size_t count = std::min(added - done, blockSizes().scan);
            for (std::size_t i = 0; i < count; ++i)
                block[i] = keys[done + i].entry();
            change.writeEntries(m + done, std::span<const TIndexEntry>(block.data(), count));
            done += count;
        }
        mergeIndex(change, keys, m, firstNew, checkCancelled);
    });
}

void ContactDatabase::mergeIndex(Change &change, std::span<const WordKey> keys, std::uint64_t oldEntries,
                                 std::uint32_t firstNew, const std::function<void()> &checkCancelled) {
    if (oldEntries == 0)
        return;
    const std::size_t most = blockSizes().scan;
    // The index's own entries, read from the file, which has the last word,
    // from its end backwards: `old` holds those from `oldLow` to `i`.
    Block<TIndexEntry> old;
    std::uint64_t i = oldEntries, oldLow = oldEntries;
    const auto readOld = [&] {
        oldLow = i - std::min<std::uint64_t>(i, most);
        old.resize(static_cast<std::size_t>(i - oldLow));
        indexFile_.seek(oldLow);
        indexFile_.readBlock(old.data(), old.size());
    };
    readOld();
    // The new entries that sort after the last old key, or with it, are in
    // place already; the rest go below it.
    const WordKey lastOld(old.back().Nick, 0);
    std::size_t j = static_cast<std::size_t>(
        std::partition_point(keys.begin(), keys.end(), [&](const WordKey &key) { return key < lastOld; }) -
        keys.begin());
    if (j == 0)
        return;
    // The merge is written from its end: `out` fills from its end down, and
    // holds the entries of places `outEnd` - `filled` .. `outEnd` - 1. Every
    // place written is at or past `i`, so every old entry there was read.
    Block<TIndexEntry> out(std::min<std::size_t>(most, static_cast<std::size_t>(oldEntries) + j));
    std::size_t filled = 0;
    std::uint64_t outEnd = i + j;
    const auto flush = [&] {
        if (filled == 0)
            return;
        checkCancelled();
        const std::uint64_t position = outEnd - filled;
        change.writeMerged(position, std::span<const TIndexEntry>(out.data() + (out.size() - filled), filled), i,
                           firstNew);
        outEnd = position;
        filled = 0;
    };
    const auto emit = [&](const TIndexEntry &entry) {
        out[out.size() - 1 - filled] = entry;
        if (++filled == out.size())
            flush();
    };
    while (j > 0) {
        if (i > 0 && i == oldLow)
            readOld();
        // An old entry goes above a new one only when its key sorts after
        // the new key: equal keys keep the new entry after them. Each is
        // counted off before it is written out, so that a block written is
        // told the old entries still below it.
        if (i > 0 && keys[j - 1] < WordKey(old[static_cast<std::size_t>(i - 1 - oldLow)].Nick, 0)) {
            --i;
            emit(old[static_cast<std::size_t>(i - oldLow)]);
        } else {
            --j;
            emit(keys[j].entry());
        }
    }
    flush();
}

std::optional<std::uint64_t> ContactDatabase::findIndexEntry(std::uint32_t recNo, std::string_view key) {
    // The index list mirrors the file, so it tells where to look; the file has
    // the last word, and a scan of it settles any disagreement.
    if (const auto listed = findInList(indexList_.rows(), recNo, key)) {
        if (*listed < indexFile_.size()) {
            TIndexEntry entry;
            indexFile_.seek(*listed);
            indexFile_.read(&entry);
            if (entry.RecNo == recNo)
                return *listed;
        }
    }
    std::optional<std::uint64_t> found;
    scanRecords<TIndexEntry>(indexFile_, 0, indexFile_.size(), [&](std::uint64_t first, std::span<TIndexEntry> block) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            if (block[i].RecNo == recNo) {
                found = first + i;
                return false;
            }
        }
        return true;
    });
    return found;
}

void ContactDatabase::EditContact(std::size_t recNo, const TContactEntry &record) {
    if (recNo >= mainList_.count())
        throw IoError(io::ReadBeyondEnd);
    Change change(parts(), Change::OnFailure::TakeBack, Change::Check::FilesInPlace);
    const std::string oldNick(mainList_.at(recNo).Nick.text());
    // A half-made move leaves an entry twice and the record's nowhere: a
    // failure takes it all back.
    change.run([&] {
        // As for an add: a later change's power cut must not find this
        // record old, or torn between old and new.
        change.writeRecords(recNo, std::span<const TContactEntry>(&record, 1));

        const std::string_view newNick = record.Nick.text();
        if (newNick != oldNick) {
            const auto found = findIndexEntry(static_cast<std::uint32_t>(recNo), oldNick);
            // Reading on past the last entry is what finds no entry for the record.
            if (!found)
                throw IoError(io::ReadBeyondEnd);
            const std::uint64_t p = *found;
            const TIndexEntry entry = makeIndexEntry(static_cast<std::uint32_t>(recNo), record.Nick);
            // The old slot is the first gap; the entry never passes an equal key.
            const std::uint64_t q = compareKeys(newNick, oldNick) > 0 ? shiftTowardsStart(change, p, newNick)
                                                                      : shiftTowardsEnd(change, p, newNick);
            change.writeEntries(q, std::span<const TIndexEntry>(&entry, 1));
            indexList_.moved(static_cast<std::size_t>(p), static_cast<std::size_t>(q));
        }
    });
}

void ContactDatabase::DeleteContact(std::size_t recNo) {
    Change change(parts(), Change::OnFailure::TakeBack, Change::Check::FilesInPlace);
    change.run([&] { deleteRecord(change, recNo); });
}

void ContactDatabase::deleteRecord(Change &change, std::size_t recNo) {
    const std::uint64_t n = contactFile_.size();
    // A row past the data file's end would make the moved record land beyond
    // it, leaving a gap of garbage records.
    if (recNo >= n || recNo >= mainList_.count())
        throw IoError(io::ReadBeyondEnd);
    const std::uint64_t d = recNo, l = n - 1;
    const std::string deletedKey(mainList_.at(d).Nick.text());
    TContactEntry last;
    contactFile_.seek(l);
    contactFile_.read(&last);
    // The moved record is written into its new slot, and is on the disk
    // there, before the old one is cut off, so that a failure or a power cut
    // in between leaves it twice rather than nowhere. The take-back brings
    // the last record back to its place before the deleted one goes back to
    // its slot: at no moment is either of them nowhere.
    if (d != l)
        change.writeRecords(d, std::span<const TContactEntry>(&last, 1));
    change.cutRecords(l);
    removeIndexEntry(change, static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(l), deletedKey,
                     last.Nick.text());
}

void ContactDatabase::removeIndexEntry(Change &change, std::uint32_t d, std::uint32_t l, std::string_view deletedKey,
                                       std::string_view movedKey) {
    const bool moves = d != l;
    const auto e = findIndexEntry(d, deletedKey);
    // The moved record's entry keeps its place; when it stands before the
    // deleted one it is renumbered where it is.
    if (moves) {
        const auto listed = findInList(indexList_.rows(), l, movedKey);
        if (listed && (!e || *listed < *e)) {
            TIndexEntry entry;
            indexFile_.seek(*listed);
            indexFile_.read(&entry);
            if (entry.RecNo == l) {
                entry.RecNo = d;
                change.writeEntries(*listed, std::span<const TIndexEntry>(&entry, 1));
            }
        }
    }
    if (!e)
        return;

    // Every entry after the deleted one moves one place towards the start;
    // the moved record's entry is renumbered on its way, in a write of its
    // own, so that every other write is a plain move.
    const std::uint64_t m = indexFile_.size();
    scanRecords<TIndexEntry>(indexFile_, *e + 1, m, [&](std::uint64_t first, std::span<TIndexEntry> block) {
        std::size_t done = 0;
        for (std::size_t i = 0; moves && i < block.size(); ++i) {
            if (block[i].RecNo != l)
                continue;
            change.writeEntries(first - 1 + done, block.subspan(done, i - done), Move::TowardsStart);
            block[i].RecNo = d;
            change.writeEntries(first - 1 + i, block.subspan(i, 1));
            done = i + 1;
        }
        change.writeEntries(first - 1 + done, block.subspan(done), Move::TowardsStart);
    });
    indexList_.moved(static_cast<std::size_t>(*e), static_cast<std::size_t>(m - 1));
    change.cutEntries(m - 1);
}

void ContactDatabase::Search(std::string_view query, ContactRows &results) {
    results.clear();
    if (readOnly_) {
        // Opened for reading, the lists are all there is.
        if (query.empty())
            return;
        const auto records = mainList_.rows();
        forEachKeyHolding(indexList_.rows(), query,
                          [&](const TIndexEntry &entry) { results.append(records[entry.RecNo]); });
        return;
    }
    indexFile_.seek(0);
    if (query.empty())
        return;

    // The index is scanned first and the records of the keys found are read
    // after, in record order: one read per record still, but going through
    // the data file from its start to its end instead of all over it, which
    // keeps the system's page lookups and the memory they touch warm. The
    // results come in index order, and a failure leaves the rows and the
    // error that reading in index order would have left.
    std::vector<std::uint32_t> hits;
    std::exception_ptr scanFailure;
    try {
        scanRecords<TIndexEntry>(indexFile_, 0, indexFile_.size(), [&](std::uint64_t, std::span<TIndexEntry> block) {
            forEachKeyHolding(block, query, [&](const TIndexEntry &entry) { hits.push_back(entry.RecNo); });
        });
    } catch (...) {
        // The records found before the failing read of the index come first.
        scanFailure = std::current_exception();
    }
    readRecords(hits, results);
    if (scanFailure)
        std::rethrow_exception(scanFailure);
}

void ContactDatabase::readRecords(std::span<const std::uint32_t> recNos, ContactRows &results) {
    std::vector<std::uint32_t> order(recNos.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return recNos[a] != recNos[b] ? recNos[a] < recNos[b] : a < b; });
    std::vector<TContactEntry> found(recNos.size());
    std::vector<bool> read(recNos.size());
    const auto readOne = [&](std::size_t i) {
        contactFile_.seek(recNos[i]);
        contactFile_.read(&found[i]);
        read[i] = true;
    };
    for (const std::uint32_t failing : order) {
        try {
            readOne(failing);
        } catch (...) {
            // In index order the rows before this one would have been read
            // first, and the first of them to fail would have ended it.
            for (std::size_t j = 0; j < failing; ++j) {
                if (read[j])
                    continue;
                try {
                    readOne(j);
                } catch (...) {
                    results.append(std::span<const TContactEntry>(found.data(), j));
                    throw;
                }
            }
            results.append(std::span<const TContactEntry>(found.data(), failing));
            throw;
        }
    }
    results.append(std::span<const TContactEntry>(found));
}

std::optional<std::size_t> findIndexRow(std::span<const TIndexEntry> rows, std::uint32_t recNo, std::string_view key) {
    return findInList(rows, recNo, key);
}

} // namespace brenvik
