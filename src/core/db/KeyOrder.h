#pragma once
// The order of index keys, and the fast forms of it that sorting, moving and
// checking the index compare in their inner loops. compareKeys is the order;
// every other form here is derived from it and gives the same answers (a
// randomised test holds them to it), only cheaper.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/db/Records.h"

namespace brenvik {

// Key order: unsigned bytes, the first difference decides, a proper prefix
// sorts first. Inline, with the first byte tried before memcmp: moving the
// index and sorting it compare every key they pass, and most pairs of keys
// already differ there.
inline std::strong_ordering compareKeys(std::string_view a, std::string_view b) noexcept {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    if (common == 0)
        return a.size() <=> b.size();
    if (a[0] != b[0])
        return static_cast<unsigned char>(a[0]) <=> static_cast<unsigned char>(b[0]);
    // memcmp compares as unsigned char, which is the key order.
    const int c = std::memcmp(a.data(), b.data(), common);
    if (c != 0)
        return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.size() <=> b.size();
}
inline bool keyLess(const ShortString25 &a, const ShortString25 &b) noexcept {
    return compareKeys(a.text(), b.text()) < 0;
}

// A stored key against the key an entry is being moved for, compared for
// every entry a move passes. Nearly every pair already differs in its first
// byte (an empty key counting as below every byte), which is kept for the
// key moved, so that is tested before the whole keys are.
class MoveKey {
public:
    explicit MoveKey(std::string_view key) : key_(key), first_(key.empty() ? -1 : static_cast<unsigned char>(key[0])) {}
    // The stored key `nick` sorts before (after) the key moved.
    bool before(const ShortString25 &nick) const noexcept { return order(nick) < 0; }
    bool after(const ShortString25 &nick) const noexcept { return order(nick) > 0; }

private:
    int order(const ShortString25 &nick) const noexcept {
        const int c = nick.Length == 0 ? -1 : static_cast<unsigned char>(nick.Chars[0]);
        if (c != first_)
            return c - first_;
        const auto o = compareKeys(nick.text(), key_);
        return o < 0 ? -1 : o > 0 ? 1 : 0;
    }
    std::string_view key_;
    int first_;
};

namespace keywords {
// Masks of the bytes of a nick field that count, by its length: byte k of
// the field (0 the length byte) counts while k <= length. Four words cover
// the 26 bytes.
struct FieldMasks {
    std::uint64_t word[ShortString25::Capacity + 1][4];
};
constexpr FieldMasks fieldMasks() {
    FieldMasks masks{};
    for (unsigned length = 0; length <= ShortString25::Capacity; ++length)
        for (unsigned k = 0; k <= length; ++k)
            masks.word[length][k / 8] |= std::uint64_t{0xFF} << (8 * (k % 8));
    return masks;
}
inline constexpr FieldMasks Masks = fieldMasks();
} // namespace keywords

// A nick field's 26 bytes as four little-endian words, with the bytes past
// its length cleared and a length byte above 25 made 25, as in text(): two
// fields give the same words exactly when their texts are the same. The
// check's hash and the word key are both taken from these words, so that
// each field is read and masked once.
struct FieldWords {
    std::uint64_t w[4];

    explicit FieldWords(const ShortString25 &nick) noexcept {
        const auto *bytes = reinterpret_cast<const unsigned char *>(&nick);
        const unsigned length = nick.Length < ShortString25::Capacity ? nick.Length : ShortString25::Capacity;
        const std::uint64_t *mask = keywords::Masks.word[length];
        // The last two bytes come from a whole word read at 18 and shifted:
        // storing two bytes into a cleared word and loading it back would
        // stall each field until the store is done (no store forwarding).
        std::memcpy(&w[0], bytes, 8);
        std::memcpy(&w[1], bytes + 8, 8);
        std::memcpy(&w[2], bytes + 16, 8);
        std::memcpy(&w[3], bytes + 18, 8);
        w[3] >>= 48;
        w[0] = ((w[0] & ~std::uint64_t{0xFF}) | length) & mask[0];
        w[1] &= mask[1];
        w[2] &= mask[2];
        w[3] &= mask[3];
    }
};

// A key as numbers that compare in the key order: its 25 characters, the
// bytes past its length as zero, as three big-endian words and the last
// character, then its length, which puts a proper prefix first (the two
// keys' words are then the same, the shorter one's padding being zeros).
// Comparing these integers, most often only the first, is several times
// quicker than comparing the keys' bytes and gives the same answers. A
// number is carried along that takes no part in the order: sorting the
// index sorts these with the record numbers, and never reads the entries.
struct WordKey {
    // Single words rather than an array, so that the key of the entry before,
    // kept through a loop of the check, stays in registers.
    std::uint64_t first, second, third;
    std::uint32_t tail; // the 25th character, then the length
    std::uint32_t tag;  // carried along

    // The characters are the field's words one byte on, past the length.
    explicit WordKey(const FieldWords &field, std::uint32_t tag = 0) noexcept
        : first(__builtin_bswap64((field.w[0] >> 8) | (field.w[1] << 56))),
          second(__builtin_bswap64((field.w[1] >> 8) | (field.w[2] << 56))),
          third(__builtin_bswap64((field.w[2] >> 8) | (field.w[3] << 56))),
          tail(static_cast<std::uint32_t>((field.w[3] & 0xFF00) | (field.w[0] & 0xFF))), tag(tag) {}
    WordKey(const ShortString25 &nick, std::uint32_t tag) noexcept : WordKey(FieldWords(nick), tag) {}
    WordKey() noexcept = default;

    bool operator<(const WordKey &other) const noexcept {
        if (first != other.first)
            return first < other.first;
        if (second != other.second)
            return second < other.second;
        if (third != other.third)
            return third < other.third;
        return tail < other.tail;
    }

    // The index entry of a key whose tag is its record's number: the same
    // bytes as makeIndexEntry gives.
    TIndexEntry entry() const noexcept {
        TIndexEntry entry;
        entry.RecNo = tag;
        entry.Nick.Length = static_cast<std::uint8_t>(tail & 0xFF);
        const std::uint64_t words[3] = {__builtin_bswap64(first), __builtin_bswap64(second), __builtin_bswap64(third)};
        std::memcpy(entry.Nick.Chars, words, sizeof words);
        entry.Nick.Chars[24] = static_cast<char>(tail >> 8);
        return entry;
    }
};
static_assert(sizeof(WordKey) == 32);

} // namespace brenvik
