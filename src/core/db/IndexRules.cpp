#include "core/db/IndexRules.h"

#include "core/db/KeyOrder.h"

namespace brenvik {

namespace {

// The high and low halves of a 128-bit product folded into one word.
std::uint64_t folded(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// A 64-bit hash of a record number and the text of a nick.
[[gnu::always_inline]] inline std::uint64_t pairHash(std::uint32_t recNo, const FieldWords &field) noexcept {
    const std::uint64_t *w = field.w;
    // Both halves take the record number, so that no part of a key is
    // summed apart from the record it belongs to.
    const std::uint64_t number = std::uint64_t{recNo} * 0x9e3779b97f4a7c15ull;
    return folded(w[0] ^ number ^ 0xa0761d6478bd642full, w[1] ^ 0xe7037ed1a0b428dbull) +
           folded(w[2] ^ 0x8ebc6af09c88c6e3ull, (w[3] | number << 16) ^ 0x589965cc75374cc3ull);
}

} // namespace

// The rules read in two sequential passes, one over each file: an index
// whose record numbers are 0 to n - 1, each once, names every record, and
// its keys are those records' nicks exactly when the sum of the hashes of
// (record number, key) over the entries equals that of (number, nick) over
// the records. Looking up each entry's record instead goes all over the data
// file in key order and costs a wait for memory per entry. Two different
// sets agree on the sum only by a chance of about one in 2^64.
void IndexCheckSums::addRecords(std::span<const TContactEntry> block) noexcept {
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < block.size(); ++k)
        sum += pairHash(static_cast<std::uint32_t>(recordsSeen_ + k), FieldWords(block[k].Nick));
    recordSum_ += sum;
    recordsSeen_ += block.size();
}

void IndexCheckSums::addEntries(std::span<const TIndexEntry> block, std::size_t records) {
    if (entriesSeen_ == 0) {
        records_ = records;
        named_.assign((records + 63) / 64, 0);
    }
    const std::size_t first = entriesSeen_;
    entriesSeen_ += block.size();
    if (numbersFault_ || block.empty())
        return;
    if (records != records_ || entriesSeen_ > records_) {
        numbersFault_ = true;
        return;
    }
    std::uint64_t sum = 0;
    bool sorted = sorted_;
    // The first entry of the index compares with itself.
    WordKey previous(FieldWords(first > 0 ? previous_ : block.front().Nick));
    for (const TIndexEntry &entry : block) {
        const std::uint32_t r = entry.RecNo;
        if (r >= records_ || ((named_[r / 64] >> (r % 64)) & 1) != 0) {
            numbersFault_ = true;
            return;
        }
        named_[r / 64] |= std::uint64_t{1} << (r % 64);
        const FieldWords field(entry.Nick);
        sum += pairHash(r, field);
        const WordKey key(field);
        sorted &= !(key < previous);
        previous = key;
    }
    entrySum_ += sum;
    sorted_ = sorted;
    previous_ = block.back().Nick;
}

IndexCheck IndexCheckSums::result(std::span<const TContactEntry> records, std::span<const TIndexEntry> entries) {
    using Kind = CheckFinding::Kind;
    // Blocks that are not the lists' first rows (which the callers never
    // give): everything is gone through again.
    if (recordsSeen_ > records.size() || entriesSeen_ > entries.size() ||
        (entriesSeen_ > 0 && records_ != records.size()))
        *this = IndexCheckSums();
    addRecords(records.subspan(recordsSeen_));
    if (entries.size() == records.size()) {
        addEntries(entries.subspan(entriesSeen_), records.size());
        if (!numbersFault_) {
            IndexCheck check;
            check.sorted = sorted_;
            check.keysMatch = entrySum_ == recordSum_;
            return check;
        }
    }
    // Damaged record numbers: each rule is told apart entry by entry.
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
