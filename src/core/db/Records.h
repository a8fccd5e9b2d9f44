#pragma once
// The two on-disk records of a contact database and the text and number
// rules inside them. The structs are the file layout itself: they are read
// and written as raw bytes, so the offsets below are part of the format.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenvik {

static_assert(std::endian::native == std::endian::little, "records are stored little-endian and read as raw bytes");

// A length byte and 25 bytes of code page 1251 text, no terminator.
struct ShortString25 {
    static constexpr std::size_t Capacity = 25;

    std::uint8_t Length = 0;
    char Chars[Capacity] = {};

    // The stored text; a damaged length byte above 25 counts as 25, so no
    // reader looks past the field.
    std::string_view text() const noexcept { return {Chars, Length < Capacity ? Length : Capacity}; }
    // Stores the first 25 bytes of the text; unused bytes become zero.
    void assign(std::string_view text) noexcept;
};
static_assert(sizeof(ShortString25) == 26);

inline bool sameText(const ShortString25 &a, const ShortString25 &b) noexcept {
    return a.text() == b.text();
}

// One record of the data file.
struct TContactEntry {
    ShortString25 Nick;
    std::uint8_t Gap1[2] = {};
    std::uint32_t UIN = 0;
    std::uint32_t Password = 0;
    ShortString25 Extra;
    std::uint8_t Gap2[2] = {};
    std::uint32_t Reserved = 0;
};
static_assert(sizeof(TContactEntry) == 68);
static_assert(offsetof(TContactEntry, Nick) == 0);
static_assert(offsetof(TContactEntry, UIN) == 28);
static_assert(offsetof(TContactEntry, Password) == 32);
static_assert(offsetof(TContactEntry, Extra) == 36);
static_assert(offsetof(TContactEntry, Reserved) == 64);

// One entry of the index file: a record number and a copy of that record's
// nick as the key.
struct TIndexEntry {
    std::uint32_t RecNo = 0;
    ShortString25 Nick;
    std::uint8_t Gap[2] = {};
};
static_assert(sizeof(TIndexEntry) == 32);
static_assert(offsetof(TIndexEntry, RecNo) == 0);
static_assert(offsetof(TIndexEntry, Nick) == 4);

// Builds a record with every byte of no defined content set to zero.
TContactEntry makeContact(std::string_view nick, std::uint32_t uin, std::uint32_t password,
                          std::string_view extra) noexcept;
// The key of a record: its nick made into an index entry.
TIndexEntry makeIndexEntry(std::uint32_t recNo, const ShortString25 &nick) noexcept;

// Record numbers are 32-bit, so an index can name at most 2^32 records
// (0 .. 2^32 - 1): the most a database may hold. recordLimit() is that
// limit, or a lower one the test seam useRecordLimitOf set (0 brings back the
// format's), since a real file at the limit takes 292 GB.
inline constexpr std::uint64_t FormatRecordLimit = std::uint64_t{1} << 32;
std::uint64_t recordLimit() noexcept;
void useRecordLimitOf(std::uint64_t records) noexcept;

// Numbers are shown as unsigned decimal: no sign, no grouping, no leading zeros.
std::string showNumber(std::uint32_t value);
// The same, appended to `out`.
void appendShownNumber(std::string &out, std::uint32_t value);

} // namespace brenvik
