/*
 * Keeps a contact database by plain steps, one record at a time: a data file, an index file
 * ordered by Nick, and a copy of each in mainList and indexList. An index entry's RecNo is the
 * contact's place in the data file and in mainList. OpenDatabase or CreateDatabase comes first,
 * since the other operations work on the files these leave open. A change is then made in a file
 * and in its list alike, so that a place in one is the same place in the other.
 */
#include "ReferenceDatabase.h"

#include "core/base/IoError.h"
#include "core/db/ContactDatabase.h"
#include "core/db/KeyOrder.h"

namespace brenvik::test {

namespace {
bool before(const TIndexEntry &a, const std::string_view key) {
    return compareKeys(a.Nick.text(), key) < 0;
}
bool after(const TIndexEntry &a, const std::string_view key) {
    return compareKeys(a.Nick.text(), key) > 0;
}
} // namespace

// Quicksort of a[lo..hi], both ends included, which must hold at least one entry. The scans stop
// at keys equal to the pivot, so equal keys are swapped too and their order is not kept: of two
// entries with the same Nick, the first pass exchanges them and ends with i = 1, j = 0. The pivot
// is a copy because the swaps may move the middle entry.
void referenceSort(std::vector<TIndexEntry> &a, std::ptrdiff_t lo, std::ptrdiff_t hi) {
    const TIndexEntry pivot = a[static_cast<std::size_t>((lo + hi) / 2)];
    std::ptrdiff_t i = lo, j = hi;
    do {
        while (keyLess(a[static_cast<std::size_t>(i)].Nick, pivot.Nick))
            ++i;
        while (keyLess(pivot.Nick, a[static_cast<std::size_t>(j)].Nick))
            --j;
        if (i <= j) {
            std::swap(a[static_cast<std::size_t>(i)], a[static_cast<std::size_t>(j)]);
            ++i;
            --j;
        }
    } while (i <= j);
    if (lo < j)
        referenceSort(a, lo, j);
    if (i < hi)
        referenceSort(a, i, hi);
}

void ReferenceDatabase::OpenDatabase(const std::string &name) {
    contactFile.openExisting(name, sizeof(TContactEntry));
    while (!contactFile.atEnd()) {
        TContactEntry record;
        contactFile.read(&record);
        mainList.push_back(record);
    }
    const std::string indexName = indexFileName(name);
    if (isExistingFile(indexName))
        LoadIndex(indexName);
    else
        BuildIndex(indexName);
}

void ReferenceDatabase::CreateDatabase(const std::string &name) {
    contactFile.create(name, sizeof(TContactEntry));
    BuildIndex(indexFileName(name));
}

void ReferenceDatabase::LoadIndex(const std::string &indexName) {
    indexFile.openExisting(indexName, sizeof(TIndexEntry));
    // The entries are taken in the order the file has them; nothing is sorted here.
    while (!indexFile.atEnd()) {
        TIndexEntry entry;
        indexFile.read(&entry);
        indexList.push_back(entry);
    }
}

void ReferenceDatabase::BuildIndex(const std::string &indexName) {
    const std::uint64_t n = contactFile.size();
    indexFile.create(indexName, sizeof(TIndexEntry));
    // An empty database gets an empty index; the sort below would read a pivot that is not there.
    if (n == 0)
        return;
    std::vector<TIndexEntry> a(n);
    contactFile.seek(0);
    for (std::uint64_t i = 0; i < n; ++i) {
        TContactEntry record;
        contactFile.read(&record);
        a[i] = makeIndexEntry(static_cast<std::uint32_t>(i), record.Nick);
    }
    referenceSort(a, 0, static_cast<std::ptrdiff_t>(n) - 1);
    for (const TIndexEntry &entry : a) {
        indexFile.write(&entry);
        indexList.push_back(entry);
    }
}

void ReferenceDatabase::AddContact(const TContactEntry &record) {
    const std::uint64_t n = contactFile.size();
    contactFile.seek(n);
    contactFile.write(&record);
    mainList.push_back(record);
    const TIndexEntry entry = makeIndexEntry(static_cast<std::uint32_t>(mainList.size() - 1), record.Nick);
    const std::string_view key = entry.Nick.text();

    std::uint64_t p;
    indexFile.seek(0);
    if (indexFile.atEnd()) {
        indexFile.write(&entry);
        p = 0;
    } else {
        // Works down from the end, moving each entry with a greater key one place up, and stops at
        // the first that is not greater, so a new contact goes after those with an equal key.
        // Adding b to a, c, d moves d to 3 and c to 2, stops at a and writes b at 1.
        std::uint64_t g = indexFile.size();
        for (;;) {
            TIndexEntry read;
            indexFile.seek(g - 1);
            indexFile.read(&read);
            const bool moves = after(read, key);
            if (moves) {
                indexFile.seek(g);
                indexFile.write(&read);
                --g;
            }
            if (g == 0 || !moves)
                break;
        }
        indexFile.seek(g);
        indexFile.write(&entry);
        p = g;
    }
    indexList.insert(indexList.begin() + static_cast<std::ptrdiff_t>(p), entry);
}

void ReferenceDatabase::EditContact(std::size_t r, const TContactEntry &record) {
    // A copy, since mainList[r] is overwritten before the old name is compared.
    const std::string oldNick(mainList[r].Nick.text());
    contactFile.seek(r);
    contactFile.write(&record);
    mainList[r] = record;
    const std::string_view newNick = record.Nick.text();
    if (newNick == oldNick)
        return;

    std::uint64_t p = 0;
    indexFile.seek(0);
    for (;;) {
        TIndexEntry read;
        indexFile.read(&read); // past the end this fails with 100
        if (read.RecNo == r)
            break;
        ++p;
    }
    const TIndexEntry entry = makeIndexEntry(static_cast<std::uint32_t>(r), record.Nick);
    const std::uint64_t last = indexFile.size() - 1;
    // The gap starts at the entry's old place p and travels towards the new one, each neighbour it
    // passes filling it. An equal key stops it from either side: in a, b, c, d, renaming a to c
    // ends at 1, before the old c, while renaming d to b ends at 2, after the old b.
    std::uint64_t g = p;
    if (compareKeys(newNick, oldNick) > 0) {
        while (g != last) {
            TIndexEntry read;
            indexFile.seek(g + 1);
            indexFile.read(&read);
            const bool moves = before(read, newNick);
            if (moves) {
                indexFile.seek(g);
                indexFile.write(&read);
                ++g;
            }
            if (g + 1 > last || !moves)
                break;
        }
    } else {
        while (g != 0) {
            TIndexEntry read;
            indexFile.seek(g - 1);
            indexFile.read(&read);
            const bool moves = after(read, newNick);
            if (moves) {
                indexFile.seek(g);
                indexFile.write(&read);
                --g;
            }
            if (g == 0 || !moves)
                break;
        }
    }
    indexFile.seek(g);
    indexFile.write(&entry);
    // The gap's final place g counts the entries without the old one, so the erase has to come
    // before the insert.
    indexList.erase(indexList.begin() + static_cast<std::ptrdiff_t>(p));
    indexList.insert(indexList.begin() + static_cast<std::ptrdiff_t>(g), entry);
}

// Fills the hole at d with the last record, so the numbers stay without gaps, and the index entry
// that named the last record l must now name d. The database must not be empty. With RecNo 2, 1,
// 3, 0 in the index, deleting 1 drops the second entry and turns 3 into 1, leaving 2, 1, 0.
void ReferenceDatabase::DeleteContact(std::size_t d) {
    const std::uint64_t l = contactFile.size() - 1;
    TContactEntry last;
    contactFile.seek(l);
    contactFile.read(&last);
    contactFile.seek(l);
    contactFile.truncate();
    if (d != l) {
        contactFile.seek(d);
        contactFile.write(&last);
    }

    std::int64_t e = -1, k = -1;
    indexFile.seek(0);
    while (!indexFile.atEnd()) {
        const std::uint64_t i = indexFile.position();
        TIndexEntry entry;
        indexFile.read(&entry);
        if (d != l && entry.RecNo == l) {
            entry.RecNo = static_cast<std::uint32_t>(d);
            indexFile.seek(i);
            indexFile.write(&entry);
            k = static_cast<std::int64_t>(i);
            // This entry now carries the number d itself; without the jump the test below would
            // take it for the deleted one.
            continue;
        }
        if (entry.RecNo == d) {
            e = static_cast<std::int64_t>(i);
            const std::uint64_t count = indexFile.size();
            for (std::uint64_t j = i + 1; j < count; ++j) {
                TIndexEntry next;
                indexFile.seek(j);
                indexFile.read(&next);
                if (d != l && next.RecNo == l) {
                    next.RecNo = static_cast<std::uint32_t>(d);
                    // The entry is about to move down one place, so its new place is noted.
                    k = static_cast<std::int64_t>(j) - 1;
                }
                indexFile.seek(j - 1);
                indexFile.write(&next);
            }
            indexFile.seek(count - 1);
            indexFile.truncate();
            break;
        }
    }

    if (d != l)
        mainList[d] = mainList.back();
    mainList.pop_back();
    if (e >= 0)
        indexList.erase(indexList.begin() + e);
    // k is a place in the index after the removal, so this has to follow the erase.
    if (d != l && k >= 0)
        indexList[static_cast<std::size_t>(k)].RecNo = static_cast<std::uint32_t>(d);
}

std::vector<TContactEntry> ReferenceDatabase::Search(const std::string &query) {
    std::vector<TContactEntry> results;
    indexFile.seek(0);
    while (!indexFile.atEnd()) {
        TIndexEntry entry;
        indexFile.read(&entry);
        // An empty query finds nothing, though find would match it everywhere. Hits come out in
        // index order, not in the order of the data file.
        if (query.empty() || entry.Nick.text().find(query) == std::string_view::npos)
            continue;
        TContactEntry record;
        contactFile.seek(entry.RecNo);
        contactFile.read(&record);
        results.push_back(record);
    }
    return results;
}

} // namespace brenvik::test
