#include "core/base/Cp1251.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace brenvik {

namespace {

// Bytes 0x80..0xBF. 0x98 has no character in the code page; it maps to
// U+0098 both ways so that any byte a record holds survives a round trip
// through the display and back.
constexpr std::array<char16_t, 64> kHighTable = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
};

constexpr char32_t decodeByte(unsigned char b) noexcept {
    if (b < 0x80)
        return b;
    if (b >= 0xC0)
        return 0x0410 + (b - 0xC0); // А..я in alphabet order, Ё/ё aside
    return kHighTable[b - 0x80];
}

// The byte of a code point, or -1 when the code page has none.
int encodeCodePoint(char32_t cp) noexcept {
    if (cp < 0x80)
        return static_cast<int>(cp);
    if (cp >= 0x0410 && cp <= 0x044F)
        return static_cast<int>(0xC0 + (cp - 0x0410));
    for (std::size_t i = 0; i < kHighTable.size(); ++i)
        if (kHighTable[i] == cp)
            return static_cast<int>(0x80 + i);
    return -1;
}

// The UTF-8 of each byte, worked out once, so that a text is converted by
// copying.
struct Utf8OfByte {
    std::uint8_t size = 0;
    std::array<char, 3> bytes{}; // the first `size` of them
};
constexpr std::array<Utf8OfByte, 256> Utf8OfBytes = [] {
    std::array<Utf8OfByte, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b) {
        const char32_t cp = decodeByte(static_cast<unsigned char>(b));
        Utf8OfByte &u = table[b];
        if (cp < 0x80) {
            u = {1, {static_cast<char>(cp), 0, 0}};
        } else if (cp < 0x800) {
            u = {2, {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0}};
        } else {
            // Every character of the code page lies in the basic plane.
            u = {3,
                 {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                  static_cast<char>(0x80 | (cp & 0x3F))}};
        }
    }
    return table;
}();

} // namespace

void appendCp1251AsUtf8(std::string &out, std::string_view cp1251) {
    const std::size_t start = out.size();
    // Room for the longest; each character's three bytes are copied, and the
    // next one starts after those of them that it uses.
    out.resize(start + cp1251.size() * 3);
    char *to = out.data() + start;
    for (const char c : cp1251) {
        const Utf8OfByte &u = Utf8OfBytes[static_cast<unsigned char>(c)];
        std::memcpy(to, u.bytes.data(), u.bytes.size());
        to += u.size;
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
}

std::string cp1251ToUtf8(std::string_view cp1251) {
    std::string out;
    out.reserve(cp1251.size() * 3);
    appendCp1251AsUtf8(out, cp1251);
    return out;
}

std::optional<std::string> utf8ToCp1251(std::string_view utf8, std::string *badChar) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const std::size_t start = pos;
        const std::optional<char32_t> cp = nextUtf8(utf8, pos);
        const int byte = cp ? encodeCodePoint(*cp) : -1;
        if (byte < 0) {
            if (badChar)
                *badChar = std::string(utf8.substr(start, pos - start));
            return std::nullopt;
        }
        out += static_cast<char>(byte);
    }
    return out;
}

bool cp1251CanEncode(char32_t codePoint) {
    return encodeCodePoint(codePoint) >= 0;
}

std::optional<char32_t> nextUtf8(std::string_view s, std::size_t &pos) noexcept {
    const auto lead = static_cast<unsigned char>(s[pos++]);
    if (lead < 0x80)
        return lead;
    int extra;
    char32_t min;
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        min = 0x80;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        min = 0x800;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        min = 0x10000;
        cp = lead & 0x07;
    } else {
        return std::nullopt; // continuation byte, C0/C1 overlong lead, or F5..FF
    }
    for (int i = 0; i < extra; ++i) {
        if (pos >= s.size())
            return std::nullopt;
        const auto c = static_cast<unsigned char>(s[pos]);
        if ((c & 0xC0) != 0x80)
            return std::nullopt; // the next character starts here; leave it unread
        cp = (cp << 6) | (c & 0x3F);
        ++pos;
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return cp;
}

std::size_t firstInvalidUtf8(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // ASCII, most of most texts, is passed over eight bytes at a time.
        for (std::uint64_t word = 0; pos + 8 <= text.size(); pos += 8) {
            std::memcpy(&word, text.data() + pos, 8);
            if ((word & 0x8080808080808080ull) != 0)
                break;
        }
        if (pos >= text.size())
            break;
        const std::size_t start = pos;
        if (!nextUtf8(text, pos))
            return start;
    }
    return std::string_view::npos;
}

} // namespace brenvik
