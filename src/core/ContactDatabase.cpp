#include "core/ContactDatabase.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/BlockScan.h"
#include "core/DatabaseCheck.h"
#include "core/IoError.h"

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

// Appends every record of the open `file` to `rows`. The rows shown so far
// stay when a read fails, but a file whose rows are not all shown must not
// stay open: an add would append a row whose number is not its record's, and
// a later edit of that row would overwrite another one. Closed, every command
// stops at it until Open.
template <class Record>
void showAllRecords(RecordFile &file, RowList<Record> &rows) {
    try {
        const std::uint64_t n = file.size();
        rows.reserve(roomFor(rows.count(), n));
        scanRecords<Record>(file, 0, n, [&](std::uint64_t, std::span<Record> block) { rows.append(block); });
    } catch (...) {
        file.release();
        throw;
    }
}

// The first read of a move covers the entries that the index list, which
// mirrors the file, says will move, and the one where the move stops: most
// moves then take one read and one write. It only sizes the reads; the
// entries read from the file decide what moves.
std::size_t firstMoveBlock(std::size_t expected) {
    return std::clamp(expected + 1, blockSizes().firstMove, blockSizes().maxMove);
}

// The key order of a stored key against the key an entry is being moved
// for, compared for every entry a move passes. Nearly every pair already
// differs in its first byte (an empty key counting as below every byte), so
// that is tested before the whole keys are.
struct MoveKey {
    explicit MoveKey(std::string_view key) : key(key), first(key.empty() ? -1 : static_cast<unsigned char>(key[0])) {}
    bool before(const ShortString25 &nick) const noexcept { return order(nick) < 0; }
    bool after(const ShortString25 &nick) const noexcept { return order(nick) > 0; }

private:
    int order(const ShortString25 &nick) const noexcept {
        const int c = nick.Length == 0 ? -1 : static_cast<unsigned char>(nick.Chars[0]);
        if (c != first)
            return c - first;
        const auto o = compareKeys(nick.text(), key);
        return o < 0 ? -1 : o > 0 ? 1 : 0;
    }
    std::string_view key;
    int first;
};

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

// The stand-in for an entry while the index is sorted: its key as numbers
// that compare in the key order, and a number carried along. The key's bytes
// are padded with zeros to 25 and read as big-endian words; after them come
// its 25th byte and its length, which puts a key before the keys it is a
// proper prefix of. Comparing these integers, most often only the first, is
// several times quicker than comparing the keys' bytes, never reads the
// entries, and gives the same answers: the quicksort makes the same
// exchanges.
struct SortKey {
    std::uint64_t words[3];
    std::uint32_t last; // the 25th byte, then the length
    std::uint32_t tag;
};

SortKey sortKey(const ShortString25 &nick, std::uint32_t tag) noexcept {
    const std::string_view text = nick.text();
    unsigned char bytes[ShortString25::Capacity] = {};
    std::memcpy(bytes, text.data(), text.size());
    SortKey key{};
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 8; ++i)
            key.words[w] = key.words[w] << 8 | bytes[8 * w + i];
    key.last = static_cast<std::uint32_t>(bytes[24]) << 8 | static_cast<std::uint32_t>(text.size());
    key.tag = tag;
    return key;
}

// The index entry of a stand-in whose tag is its record's number: the same
// bytes as makeIndexEntry gives.
TIndexEntry entryOf(const SortKey &key) noexcept {
    TIndexEntry entry;
    entry.RecNo = key.tag;
    entry.Nick.Length = static_cast<std::uint8_t>(key.last & 0xFF);
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 8; ++i)
            entry.Nick.Chars[8 * w + i] = static_cast<char>(key.words[w] >> (56 - 8 * i));
    entry.Nick.Chars[24] = static_cast<char>(key.last >> 8);
    return entry;
}

bool sortsBefore(const SortKey &x, const SortKey &y) noexcept {
    if (x.words[0] != y.words[0])
        return x.words[0] < y.words[0];
    if (x.words[1] != y.words[1])
        return x.words[1] < y.words[1];
    if (x.words[2] != y.words[2])
        return x.words[2] < y.words[2];
    return x.last < y.last;
}

// The program's quicksort: the middle entry as pivot; entries equal to the
// pivot stop both scans and are exchanged, which fixes the order of equal
// keys. Recursing into the smaller part only bounds the depth by
// log2(n) + 1; the order of the two parts does not change the result.
void quickSort(std::span<SortKey> k, std::ptrdiff_t lo, std::ptrdiff_t hi) {
    while (lo < hi) {
        const SortKey pivot = k[static_cast<std::size_t>((lo + hi) / 2)];
        std::ptrdiff_t i = lo, j = hi;
        do {
            while (sortsBefore(k[static_cast<std::size_t>(i)], pivot))
                ++i;
            while (sortsBefore(pivot, k[static_cast<std::size_t>(j)]))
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

void quickSort(std::span<SortKey> keys) {
    if (keys.size() > 1)
        quickSort(keys, 0, static_cast<std::ptrdiff_t>(keys.size()) - 1);
}

// Calls visit(entry) for each entry of `block` whose key holds `query` (not
// empty) as a run of bytes, in order. The query's first byte is looked for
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
    struct stat data {
    }, index{};
    if (dataName == indexName || (::stat(dataName.c_str(), &data) == 0 && ::stat(indexName.c_str(), &index) == 0 &&
                                  data.st_dev == index.st_dev && data.st_ino == index.st_ino))
        throw IndexIsDataFileError(indexName, dataName);
}

IndexCheck checkIndex(std::span<const TContactEntry> records, std::span<const TIndexEntry> entries) {
    using Kind = CheckFinding::Kind;
    IndexCheck check;
    findIndexFaults(records, entries, [&](const CheckFinding &fault) {
        switch (fault.kind) {
        case Kind::CountMismatch:
            check.countMatches = false;
            break;
        case Kind::KeyMismatch:
            check.keysMatch = false;
            break;
        case Kind::OutOfOrder:
            check.sorted = false;
            break;
        default:
            check.recNosUnique = false;
        }
    });
    return check;
}

ContactDatabase::ContactDatabase(ContactRows &mainList, IndexRows &indexList)
    : mainList_(mainList), indexList_(indexList) {}

void ContactDatabase::StartUp(const std::string &name) {
    if (isExistingFile(name))
        OpenDatabase(name);
    else
        CreateDatabase(name);
}

void ContactDatabase::OpenDatabase(const std::string &name) {
    indexRebuilt_ = false;
    requireSeparateIndex(name, indexFileName(name));
    contactFile_.openExisting(name, ContactSize, RecordFile::Lock::Exclusive);
    showAllRecords(contactFile_, mainList_);
    OpenIndex(indexFileName(name));
}

void ContactDatabase::CreateDatabase(const std::string &name) {
    indexRebuilt_ = false;
    // Both files are locked before either is emptied: another database may
    // share the index (x.db and x.lif both have x.idb), and its holder must
    // find neither file emptied under it.
    const std::string indexName = indexFileName(name);
    requireSeparateIndex(name, indexName);
    contactFile_.openOrCreate(name, ContactSize, RecordFile::Lock::Exclusive);
    try {
        indexFile_.openOrCreate(indexName, IndexSize, RecordFile::Lock::Exclusive, indexLinkOwner());
    } catch (...) {
        contactFile_.release();
        throw;
    }
    contactFile_.seek(0);
    contactFile_.truncate();
    BuildIndex(indexName);
}

void ContactDatabase::OpenIndex(const std::string &indexName) {
    if (!isExistingFile(indexName)) {
        BuildIndex(indexName);
        return;
    }
    LoadIndex(indexName);
    // An index that does not describe the data file just shown would give
    // wrong search results and edits that fail; it is checked against the
    // main list, which holds that data file, and built anew when it is wrong.
    // The index stays open, and so locked, while it is built anew.
    if (!checkIndex(mainList_.rows(), indexList_.rows()).ok()) {
        indexRebuilt_ = true;
        BuildIndex(indexName);
    }
}

std::uint32_t ContactDatabase::indexLinkOwner() {
    // A link at the index's name is followed when the user or the data
    // file's owner made it, as Linux follows links in shared sticky folders.
    return contactFile_.isOpen() ? contactFile_.status().owner : currentUser();
}

void ContactDatabase::LoadIndex(const std::string &indexName) {
    indexFile_.openExisting(indexName, IndexSize, RecordFile::Lock::Exclusive, indexLinkOwner());
    showAllRecords(indexFile_, indexList_);
}

void ContactDatabase::BuildIndex(const std::string &indexName) {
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
    // in place, so that the lock is never let go in between. Its list goes
    // with its contents; where emptying fails, the file is left closed, as a
    // failed create leaves it.
    if (indexFile_.isOpen() && indexFile_.name() == indexName) {
        try {
            indexFile_.seek(0);
            indexFile_.truncate();
        } catch (...) {
            indexFile_.release();
            indexList_.clear();
            throw;
        }
        indexList_.clear();
    } else {
        indexFile_.create(indexName, IndexSize, RecordFile::Lock::Exclusive, indexLinkOwner());
    }
    // The index holds the same nicks as the data file and is as private as
    // it: the data file's bits, whoever made the index, so that one user's
    // rebuild does not lock the other out of a shared database, nor expose it.
    indexFile_.setPermissions(contactFile_.status().permissions);
    if (n == 0)
        return;

    // The records' keys are sorted as stand-ins carrying the record numbers,
    // which are then turned into entries a block at a time as they are
    // written: the same entries SortIndex would put in the same order.
    std::vector<SortKey> keys(static_cast<std::size_t>(n));
    scanRecords<TContactEntry>(contactFile_, 0, n, [&](std::uint64_t first, std::span<TContactEntry> block) {
        for (std::size_t i = 0; i < block.size(); ++i)
            keys[first + i] = sortKey(block[i].Nick, static_cast<std::uint32_t>(first + i));
    });
    quickSort(keys);
    indexList_.reserve(roomFor(indexList_.count(), keys.size()));
    Block<TIndexEntry> block(std::min(keys.size(), blockSizes().scan));
    for (std::size_t done = 0; done < keys.size();) {
        const std::size_t count = std::min(keys.size() - done, blockSizes().scan);
        for (std::size_t i = 0; i < count; ++i)
            block[i] = entryOf(keys[done + i]);
        writeIndexEntries(done, std::span<const TIndexEntry>(block.data(), count));
        done += count;
    }
}

void ContactDatabase::SortIndex(std::span<TIndexEntry> a) {
    // Each stand-in carries its entry's place, so that every entry comes out
    // as it went in, whatever bytes it holds past its key.
    std::vector<SortKey> keys(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        keys[i] = sortKey(a[i].Nick, static_cast<std::uint32_t>(i));
    quickSort(keys);
    const std::vector<TIndexEntry> unsorted(a.begin(), a.end());
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = unsorted[keys[i].tag];
}

void ContactDatabase::requireFilesInPlace() {
    // A closed file is left to the command, which stops at it with 103.
    if (contactFile_.isOpen())
        contactFile_.requireStillNamed();
    if (indexFile_.isOpen())
        indexFile_.requireStillNamed();
}

void ContactDatabase::New() {
    requireFilesInPlace();
    contactFile_.seek(0);
    indexFile_.seek(0);
    // Each list follows its file at once, so that a failing second truncate
    // leaves both lists matching their files.
    contactFile_.truncate();
    mainList_.clear();
    indexFile_.truncate();
    indexList_.clear();
}

void ContactDatabase::Open(const std::string &name) {
    // Checked first so that a mistyped name leaves the open database alone.
    if (!isExistingFile(name))
        throw IoError(io::FileNotFound);
    requireSeparateIndex(name, indexFileName(name));
    // A file left closed by an earlier failure must not block every later Open.
    // Each list is emptied once its file is closed, so that a failing close
    // leaves its list beside the file it still shows.
    if (contactFile_.isOpen())
        contactFile_.close();
    mainList_.clear();
    if (indexFile_.isOpen())
        indexFile_.close();
    indexList_.clear();
    OpenDatabase(name);
}

std::uint64_t ContactDatabase::shiftTowardsEnd(std::uint64_t gap, std::string_view key) {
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
                writeIndexEntries(gap, std::span<const TIndexEntry>(&block[count - 1], 1));
                --inPlace;
                growsFirst = false;
            }
            if (inPlace > 0)
                writeIndexEntries(gap - moving + 1,
                                  std::span<const TIndexEntry>(block.data() + (count - moving), inPlace));
            gap -= moving;
        }
        if (moving < count)
            break;
        size = nextMoveBlock(size);
    }
    return gap;
}

std::uint64_t ContactDatabase::shiftTowardsStart(std::uint64_t gap, std::string_view key) {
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
            writeIndexEntries(gap, std::span<const TIndexEntry>(block.data(), moving));
            gap += moving;
        }
        if (moving < count)
            break;
        size = nextMoveBlock(size);
    }
    return gap;
}

std::size_t ContactDatabase::AddContact(const TContactEntry &record) {
    requireFilesInPlace();
    const std::uint64_t n = contactFile_.size();
    contactFile_.seek(n);
    contactFile_.write(&record);
    mainList_.append(record);

    const TIndexEntry entry = makeIndexEntry(static_cast<std::uint32_t>(mainList_.count() - 1), record.Nick);
    // The entry goes after every equal key: entries that sort strictly after
    // it move one place towards the end, starting from the last.
    indexFile_.seek(0);
    const std::uint64_t p = shiftTowardsEnd(indexFile_.size(), entry.Nick.text());
    writeIndexEntries(p, std::span<const TIndexEntry>(&entry, 1));
    return static_cast<std::size_t>(p);
}

void ContactDatabase::AddContacts(std::span<const TContactEntry> records, const std::function<bool()> &cancelled) {
    const auto checkCancelled = [&] {
        if (cancelled && cancelled())
            throw AddCancelled();
    };
    checkCancelled();
    if (records.empty())
        return;
    const std::uint64_t n = contactFile_.size();
    const std::uint64_t m = indexFile_.size();
    const std::size_t rows = mainList_.count();

    // Each add of the run puts its entry after every equal key, the ones
    // added before it included: together they are the new entries, stably
    // sorted by key, merged after the equal keys of the index.
    std::vector<TIndexEntry> added(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        added[i] = makeIndexEntry(static_cast<std::uint32_t>(rows + i), records[i].Nick);
    std::stable_sort(added.begin(), added.end(),
                     [](const TIndexEntry &a, const TIndexEntry &b) { return keyLess(a.Nick, b.Nick); });
    // Entries up to the first one that sorts after the smallest new key stay
    // where they are; the rest of the index is read from the file, which has
    // the last word, and written back merged.
    const std::string smallest(added.front().Nick.text());
    const std::uint64_t from =
        std::min<std::uint64_t>(indexList_.count() - rowsAfter(indexList_.rows(), indexList_.count(), smallest), m);
    std::vector<TIndexEntry> tail;
    tail.reserve(static_cast<std::size_t>(m - std::min(from, m)));
    scanRecords<TIndexEntry>(indexFile_, from, m, [&](std::uint64_t, std::span<TIndexEntry> block) {
        tail.insert(tail.end(), block.begin(), block.end());
    });
    std::vector<TIndexEntry> merged(tail.size() + added.size());
    std::merge(tail.begin(), tail.end(), added.begin(), added.end(), merged.begin(),
               [](const TIndexEntry &a, const TIndexEntry &b) { return keyLess(a.Nick, b.Nick); });

    try {
        for (std::size_t done = 0; done < records.size();) {
            checkCancelled();
            const std::size_t count = std::min(records.size() - done, blockSizes().scan);
            contactFile_.seek(n + done);
            try {
                contactFile_.writeBlock(records.data() + done, count);
            } catch (...) {
                mainList_.append(records.subspan(done, contactFile_.lastWriteRecords()));
                throw;
            }
            mainList_.append(records.subspan(done, count));
            done += count;
        }
        for (std::size_t done = 0; done < merged.size();) {
            checkCancelled();
            const std::size_t count = std::min(merged.size() - done, blockSizes().scan);
            writeIndexEntries(from + done, std::span<const TIndexEntry>(merged.data() + done, count));
            done += count;
        }
    } catch (...) {
        // Put back the old end of the index, then cut both files and both
        // lists at their old lengths. Should that fail as well, the first
        // error is the one to report; the next opening finds an index that
        // no longer matches and rebuilds it.
        try {
            for (std::size_t done = 0; done < tail.size();) {
                const std::size_t count = std::min(tail.size() - done, blockSizes().scan);
                writeIndexEntries(from + done, std::span<const TIndexEntry>(tail.data() + done, count));
                done += count;
            }
            indexFile_.seek(m);
            indexFile_.truncate();
            while (indexList_.count() > m)
                indexList_.remove(indexList_.count() - 1);
            contactFile_.seek(n);
            contactFile_.truncate();
            while (mainList_.count() > rows)
                mainList_.remove(mainList_.count() - 1);
        } catch (...) {
        }
        throw;
    }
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
    requireFilesInPlace();
    const std::string oldNick(mainList_.at(recNo).Nick.text());
    contactFile_.seek(recNo);
    contactFile_.write(&record);
    mainList_.set(recNo, record);

    const std::string_view newNick = record.Nick.text();
    if (newNick == oldNick)
        return;

    const auto found = findIndexEntry(static_cast<std::uint32_t>(recNo), oldNick);
    // Reading on past the last entry is what finds no entry for the record.
    if (!found)
        throw IoError(io::ReadBeyondEnd);
    const std::uint64_t p = *found;
    const TIndexEntry entry = makeIndexEntry(static_cast<std::uint32_t>(recNo), record.Nick);
    // The old slot is the first gap; the entry never passes an equal key.
    const std::uint64_t q =
        compareKeys(newNick, oldNick) > 0 ? shiftTowardsStart(p, newNick) : shiftTowardsEnd(p, newNick);
    writeIndexEntries(q, std::span<const TIndexEntry>(&entry, 1));
}

void ContactDatabase::DeleteContact(std::size_t recNo) {
    requireFilesInPlace();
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
    // The moved record is written into its new slot before the old one is cut
    // off, so that a failure in between leaves it twice rather than nowhere.
    // The main list follows each change of the data file at once.
    if (d != l) {
        contactFile_.seek(d);
        contactFile_.write(&last);
        mainList_.set(static_cast<std::size_t>(d), last);
    }
    contactFile_.seek(l);
    contactFile_.truncate();
    mainList_.remove(mainList_.count() - 1);

    removeIndexEntry(static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(l), deletedKey, last.Nick.text());
}

void ContactDatabase::removeIndexEntry(std::uint32_t d, std::uint32_t l, std::string_view deletedKey,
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
                writeIndexEntries(*listed, std::span<const TIndexEntry>(&entry, 1));
            }
        }
    }
    if (!e)
        return;

    // Every entry after the deleted one moves one place towards the start;
    // the moved record's entry is renumbered on its way.
    const std::uint64_t m = indexFile_.size();
    scanRecords<TIndexEntry>(indexFile_, *e + 1, m, [&](std::uint64_t first, std::span<TIndexEntry> block) {
        for (TIndexEntry &entry : block)
            if (moves && entry.RecNo == l)
                entry.RecNo = d;
        writeIndexEntries(first - 1, block);
    });
    indexFile_.seek(m - 1);
    indexFile_.truncate();
    // Rows past the cut go with it (one, while the list mirrors the file).
    while (indexList_.count() > m - 1)
        indexList_.remove(indexList_.count() - 1);
}

void ContactDatabase::writeIndexEntries(std::uint64_t position, std::span<const TIndexEntry> entries) {
    indexFile_.seek(position);
    try {
        indexFile_.writeBlock(entries.data(), entries.size());
    } catch (...) {
        mirrorIndexRows(position, entries.first(indexFile_.lastWriteRecords()));
        throw;
    }
    mirrorIndexRows(position, entries);
}

void ContactDatabase::mirrorIndexRows(std::uint64_t position, std::span<const TIndexEntry> entries) {
    const std::size_t rows = indexList_.count();
    const auto at = static_cast<std::size_t>(position);
    const std::size_t inPlace = at < rows ? std::min(entries.size(), rows - at) : 0;
    if (inPlace > 0)
        indexList_.setRange(at, entries.first(inPlace));
    if (inPlace < entries.size())
        indexList_.append(entries.subspan(inPlace));
}

void ContactDatabase::Search(std::string_view query, ContactRows &results) {
    results.clear();
    indexFile_.seek(0);
    if (query.empty())
        return;

    std::vector<TContactEntry> found;
    // Rows found before a failure stay in the results.
    auto flush = [&] {
        results.append(std::span<const TContactEntry>(found));
        found.clear();
    };
    try {
        scanRecords<TIndexEntry>(indexFile_, 0, indexFile_.size(), [&](std::uint64_t, std::span<TIndexEntry> block) {
            forEachKeyHolding(block, query, [&](const TIndexEntry &entry) {
                TContactEntry record;
                contactFile_.seek(entry.RecNo);
                contactFile_.read(&record);
                found.push_back(record);
            });
            flush();
        });
    } catch (...) {
        flush();
        throw;
    }
}

std::optional<std::size_t> findIndexRow(std::span<const TIndexEntry> rows, std::uint32_t recNo, std::string_view key) {
    return findInList(rows, recNo, key);
}

} // namespace brenvik
