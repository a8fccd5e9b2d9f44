/*
 * Builds the fixed-size records and index entries from text and numbers, and defines the byte
 * order of keys.
 */
#include "Records.h"

#include <algorithm>
#include <cstring>

namespace brenvik {

std::string_view ShortString25::text() const noexcept {
    return {Chars, std::min<std::size_t>(Length, Capacity)};
}

// Cuts text at Capacity and zeroes the unused tail, so equal texts leave equal bytes. The source
// must not lie in this object's Chars, which are cleared before the copy.
void ShortString25::assign(std::string_view text) noexcept {
    const std::size_t n = std::min(text.size(), Capacity);
    Length = static_cast<std::uint8_t>(n);
    std::memset(Chars, 0, Capacity);
    std::memcpy(Chars, text.data(), n);
}

std::strong_ordering compareKeys(std::string_view a, std::string_view b) noexcept {
    const std::size_t common = std::min(a.size(), b.size());
    // memcmp compares as unsigned char, which is the key order.
    const int c = common ? std::memcmp(a.data(), b.data(), common) : 0;
    if (c != 0)
        return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    // When the common part is equal the shorter key comes first: "AB" sorts before "ABC".
    return a.size() <=> b.size();
}

TContactEntry makeContact(std::string_view nick, std::uint32_t uin, std::uint32_t password,
                          std::string_view extra) noexcept {
    TContactEntry record;
    record.Nick.assign(nick);
    record.UIN = uin;
    record.Password = password;
    record.Extra.assign(extra);
    return record;
}

TIndexEntry makeIndexEntry(std::uint32_t recNo, const ShortString25 &nick) noexcept {
    TIndexEntry entry;
    entry.RecNo = recNo;
    // Going through text() bounds an oversized stored Length before copying.
    entry.Nick.assign(nick.text());
    return entry;
}

std::string showNumber(std::uint32_t value) { return std::to_string(value); }

} // namespace brenvik
