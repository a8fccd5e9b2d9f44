/*
 * Fills the fixed-size records, turns numbers into text and holds the record limit in use. Texts
 * enter a record through ShortString25::assign, which cuts and zero-fills, so the same text gives
 * the same bytes.
 */
#include "core/db/Records.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

namespace brenvik {

void ShortString25::assign(std::string_view text) noexcept {
    // A text of 30 bytes is cut to 25; clearing the field first leaves nothing of a longer earlier
    // text behind.
    const std::size_t n = std::min(text.size(), Capacity);
    Length = static_cast<std::uint8_t>(n);
    std::memset(Chars, 0, Capacity);
    std::memcpy(Chars, text.data(), n);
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
    // Read through text(), so a damaged length of 200 is stored in the key as 25.
    entry.Nick.assign(nick.text());
    return entry;
}

namespace {
std::uint64_t recordLimitInUse = FormatRecordLimit;
} // namespace

std::uint64_t recordLimit() noexcept {
    return recordLimitInUse;
}

void useRecordLimitOf(std::uint64_t records) noexcept {
    recordLimitInUse = records == 0 ? FormatRecordLimit : records;
}

std::string showNumber(std::uint32_t value) {
    std::string out;
    appendShownNumber(out, value);
    return out;
}

void appendShownNumber(std::string &out, std::uint32_t value) {
    // Ten digits hold the largest value, 4294967295.
    char digits[10];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

} // namespace brenvik
