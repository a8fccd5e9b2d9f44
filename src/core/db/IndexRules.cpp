#include "core/db/IndexRules.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <vector>

#include <sys/random.h>

#include "core/base/Parallel.h"
#include "core/db/KeyOrder.h"

namespace brenvik {

namespace {

// The high and low halves of a 128-bit product folded into one word.
[[gnu::always_inline]] inline std::uint64_t folded(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// A 64-bit hash of a record number and the text of a nick, keyed. Files are
// input (copied, received), so the sums must not be steered by one who
// writes them: every word is XOR-ed with a key the file's maker does not
// know, and no byte of the nick shares bits with the record number (which
// sits above the nick's last two characters), so that no change of a nick
// can be undone by a change of its number. The two halves of the pair are
// each multiplied out, and the two products are multiplied together.
[[gnu::always_inline]] inline std::uint64_t pairHash(const CheckKey &key, std::uint32_t recNo,
                                                     const FieldWords &field) noexcept {
    const std::uint64_t *w = field.w;
    const std::uint64_t head = folded(w[0] ^ key.word[0], w[1] ^ key.word[1]);
    const std::uint64_t tail = folded(w[2] ^ key.word[2], (w[3] | std::uint64_t{recNo} << 16) ^ key.word[3]);
    return folded(head ^ key.word[4], tail ^ key.word[5]);
}

std::optional<CheckKey> &fixedKey() {
    static std::optional<CheckKey> key;
    return key;
}

} // namespace

CheckKey CheckKey::fresh() {
    if (fixedKey())
        return *fixedKey();
    CheckKey key;
    auto *bytes = reinterpret_cast<unsigned char *>(key.word);
    std::size_t got = 0;
    while (got < sizeof key.word) {
        const ssize_t n = ::getrandom(bytes + got, sizeof key.word - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // A kernel without the call: the library's own source, which
            // reads the system's.
            std::random_device device;
            for (std::uint64_t &word : key.word)
                word = std::uint64_t{device()} << 32 | device();
            break;
        }
    }
    return key;
}

void fixCheckKey(std::optional<CheckKey> key) {
    fixedKey() = key;
}

namespace {

unsigned &threadsAsked() {
    static unsigned threads = 0;
    return threads;
}

// Fewer rows than this for each thread are summed sooner than a thread is
// started for them.
constexpr std::size_t RowsForAThread = std::size_t{1} << 16;
// The rows of each piece that threads take in turn.
constexpr std::size_t RowsForAPiece = std::size_t{1} << 14;

} // namespace

std::size_t checkThreads(std::size_t rows) {
    if (threadsAsked() != 0)
        return std::max<std::size_t>(1, std::min<std::size_t>(threadsAsked(), rows));
    // Asked only when there is work for two threads: the count of cores
    // costs system calls, and most checks are of small files.
    if (rows < 2 * RowsForAThread)
        return 1;
    return std::min<std::size_t>(usableCores(), rows / RowsForAThread);
}

void useCheckThreads(unsigned threads) {
    threadsAsked() = threads;
}

// The rules read in sequential passes over each file: the entries' pairs of
// (record number, key) are the records' pairs of (number, nick) exactly when
// the sums of their hashes agree, and then the record numbers are 0 to n - 1,
// each once, and every key is its record's nick. Looking up each entry's
// record instead goes all over the data file in key order and costs a wait
// for memory per entry. Two different sets agree on the sum only by a chance
// of about one in 2^64, also when the files were made to fool it: the key is
// drawn afresh for each check. A sum it is, so that the pieces of either file
// may be added in any order, on as many threads; the order of the keys needs
// only each piece's first key against the key before it.
std::uint64_t IndexCheckSums::recordSum(std::uint64_t first, std::span<const TContactEntry> block) const noexcept {
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < block.size(); ++k)
        sum += pairHash(key_, static_cast<std::uint32_t>(first + k), FieldWords(block[k].Nick));
    return sum;
}

IndexCheckSums::EntryPart IndexCheckSums::entryPart(std::span<const TIndexEntry> block,
                                                    const ShortString25 &before) const noexcept {
    EntryPart part;
    std::uint64_t sum = 0;
    bool inRange = true, sorted = true;
    WordKey previous{FieldWords(before)};
    for (const TIndexEntry &entry : block) {
        const std::uint32_t r = entry.RecNo;
        inRange &= r < records_;
        const FieldWords field(entry.Nick);
        sum += pairHash(key_, r, field);
        const WordKey key(field);
        sorted &= !(key < previous);
        previous = key;
    }
    part.sum = sum;
    part.inRange = inRange;
    part.sorted = sorted;
    return part;
}

void IndexCheckSums::addRecords(std::span<const TContactEntry> block) noexcept {
    addRecordsAt(recordsSeen_, block);
}

void IndexCheckSums::addEntries(std::span<const TIndexEntry> block, std::size_t records) {
    addEntriesAt(entriesSeen_, block, previous_, records);
    if (!block.empty())
        previous_ = block.back().Nick;
}

void IndexCheckSums::addRecordsAt(std::size_t first, std::span<const TContactEntry> block) noexcept {
    recordSum_ += recordSum(first, block);
    recordsSeen_ += block.size();
}

void IndexCheckSums::addEntriesAt(std::size_t first, std::span<const TIndexEntry> block, const ShortString25 &before,
                                  std::size_t records) {
    if (entriesSeen_ == 0)
        records_ = records;
    entriesSeen_ += block.size();
    if (numbersFault_ || block.empty())
        return;
    if (records != records_ || first + block.size() > records_) {
        numbersFault_ = true;
        return;
    }
    // The first entry of the index compares with itself.
    add(entryPart(block, first > 0 ? before : block.front().Nick));
}

void IndexCheckSums::merge(const IndexCheckSums &share) noexcept {
    if (share.entriesSeen_ > 0) {
        if (entriesSeen_ == 0)
            records_ = share.records_;
        else
            numbersFault_ |= share.records_ != records_;
    }
    recordSum_ += share.recordSum_;
    entrySum_ += share.entrySum_;
    recordsSeen_ += share.recordsSeen_;
    entriesSeen_ += share.entriesSeen_;
    numbersFault_ |= share.numbersFault_;
    sorted_ &= share.sorted_;
}

void IndexCheckSums::add(const EntryPart &part) noexcept {
    entrySum_ += part.sum;
    numbersFault_ |= !part.inRange;
    sorted_ &= part.sorted;
}

void IndexCheckSums::addRest(std::span<const TContactEntry> records, std::span<const TIndexEntry> entries,
                             const SummedRows &summed) {
    const std::span<const TContactEntry> recordsLeft = records.subspan(recordsSeen_);
    const std::span<const TIndexEntry> entriesLeft = entries.subspan(std::min(entriesSeen_, entries.size()));
    if (entriesSeen_ == 0)
        records_ = records.size();
    // Entries are summed only against as many records; otherwise result()
    // goes through them entry by entry.
    const bool sumEntries = !numbersFault_ && entries.size() == records.size() && records_ == records.size();
    const std::size_t rows = std::max(recordsLeft.size(), entriesLeft.size());
    const std::size_t threads = checkThreads(rows);
    // The rows go in many more pieces than threads, each thread taking the
    // next piece not yet taken: a thread that starts late (on a busy
    // machine, a time slice or more) leaves its share to the others instead
    // of holding up the end. One thread takes them in pieces too, so that
    // `summed` hears of the rows as they are done with.
    const std::size_t pieces = std::max<std::size_t>(threads, rows / RowsForAPiece);
    std::vector<std::uint64_t> recordSums(pieces);
    std::vector<EntryPart> entryParts(pieces);
    std::atomic<std::size_t> nextPiece{0};
    const auto sumPiece = [&](std::size_t k) {
        const PieceRows r = pieceRows(recordsLeft.size(), pieces, k);
        recordSums[k] = recordSum(recordsSeen_ + r.first, recordsLeft.subspan(r.first, r.end - r.first));
        if (summed.records && r.first < r.end)
            summed.records(recordsSeen_ + r.first, recordsSeen_ + r.end);
        const PieceRows e = pieceRows(entriesLeft.size(), pieces, k);
        if (!sumEntries || e.first == e.end)
            return;
        // The piece's first key against the key before it; the index's first
        // key against itself.
        const ShortString25 &before = entriesSeen_ + e.first == 0 ? entriesLeft[e.first].Nick
                                      : e.first > 0               ? entriesLeft[e.first - 1].Nick
                                                                  : previous_;
        entryParts[k] = entryPart(entriesLeft.subspan(e.first, e.end - e.first), before);
        // The piece's last key is the next piece's key before: it is kept.
        if (summed.entries && e.end - e.first > 1)
            summed.entries(entriesSeen_ + e.first, entriesSeen_ + e.end - 1);
    };
    inParallel(threads, [&](std::size_t) {
        for (std::size_t k; (k = nextPiece.fetch_add(1, std::memory_order_relaxed)) < pieces;)
            sumPiece(k);
    });
    for (std::size_t k = 0; k < pieces; ++k)
        recordSum_ += recordSums[k];
    recordsSeen_ = records.size();
    if (sumEntries) {
        for (std::size_t k = 0; k < pieces; ++k)
            add(entryParts[k]);
        entriesSeen_ = entries.size();
        if (!entries.empty())
            previous_ = entries.back().Nick;
    }
}

IndexCheck IndexCheckSums::result(std::span<const TContactEntry> records, std::span<const TIndexEntry> entries,
                                  const SummedRows &summed) {
    using Kind = CheckFinding::Kind;
    // Blocks that are not the lists' first rows (which the callers never
    // give): everything is gone through again.
    if (recordsSeen_ > records.size() || entriesSeen_ > entries.size() ||
        (entriesSeen_ > 0 && records_ != records.size()))
        *this = IndexCheckSums(key_);
    addRest(records, entries, summed);
    if (entries.size() == records.size() && !numbersFault_ && sorted_ && entrySum_ == recordSum_)
        return IndexCheck();
    // A damaged index: each rule is told apart entry by entry.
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

bool IndexCheckSums::holds() const noexcept {
    // With no entry given, records_ is still 0: only an empty data file has
    // an empty index.
    return !numbersFault_ && recordsSeen_ == records_ && entriesSeen_ == records_ && sorted_ && entrySum_ == recordSum_;
}

IndexCheck checkIndex(std::span<const TContactEntry> records, std::span<const TIndexEntry> entries) {
    return IndexCheckSums().result(records, entries);
}

void findIndexFaults(std::span<const TContactEntry> records, std::span<const TIndexEntry> entries,
                     const std::function<void(const CheckFinding &)> &fault) {
    using Kind = CheckFinding::Kind;
    const auto report = [&](Kind kind, std::uint64_t at, std::uint64_t value) { fault({kind, at, value, 0, {}, {}}); };
    if (entries.size() != records.size())
        report(Kind::CountMismatch, entries.size(), records.size());
    bool recNoFault = false;
    std::vector<bool> named(records.size());
    // Entries name their records in key order, which is all over the data:
    // asking for the record a few entries ahead keeps several of those reads
    // from memory under way at once instead of waiting for each in turn.
    constexpr std::size_t Ahead = 12;
    for (std::size_t j = 0; j < entries.size(); ++j) {
        if (j + Ahead < entries.size() && entries[j + Ahead].RecNo < records.size())
            __builtin_prefetch(&records[entries[j + Ahead].RecNo]);
        const TIndexEntry &entry = entries[j];
        if (entry.RecNo >= records.size()) {
            recNoFault = true;
            report(Kind::RecNoOutOfRange, j, entry.RecNo);
        } else if (named[entry.RecNo]) {
            recNoFault = true;
            report(Kind::RecNoRepeated, j, entry.RecNo);
        } else {
            named[entry.RecNo] = true;
            if (!sameText(entry.Nick, records[entry.RecNo].Nick))
                report(Kind::KeyMismatch, j, entry.RecNo);
        }
        if (j > 0 && keyLess(entry.Nick, entries[j - 1].Nick))
            report(Kind::OutOfOrder, j, 0);
    }
    // As many entries as records, each naming another record: every record
    // is named.
    if (!recNoFault && entries.size() == records.size())
        return;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!named[i])
            report(Kind::RecordNotIndexed, i, 0);
}

} // namespace brenvik
