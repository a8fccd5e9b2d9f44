#include "cli/Text.h"

#include <cstdio>

#include "core/Cp1251.h"
#include "core/Records.h"

namespace brenvik::cli {

namespace {

// The code point of `bytes` when they are exactly one well-formed UTF-8
// character.
std::optional<char32_t> singleCharacter(std::string_view bytes) {
    if (bytes.empty())
        return std::nullopt;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length;
    char32_t cp, min;
    if (lead < 0x80) {
        length = 1;
        cp = lead;
        min = 0;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() != length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if ((c & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return cp;
}

std::size_t utf8Length(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace

std::optional<std::string> fieldText(std::string_view utf8, std::string &reason) {
    std::string bad;
    auto bytes = utf8ToCp1251(utf8, &bad);
    if (!bytes) {
        if (const auto cp = singleCharacter(bad)) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(*cp));
            reason = "the character '" + bad + "' (" + code + ") is not in code page 1251";
        } else {
            reason = "not valid UTF-8";
        }
        return std::nullopt;
    }
    // Code page 1251 has one byte per character, so bytes count characters.
    if (bytes->size() > ShortString25::Capacity) {
        reason = std::to_string(utf8Length(utf8)) + " characters, more than the " +
                 std::to_string(ShortString25::Capacity) + " a field holds";
        return std::nullopt;
    }
    return bytes;
}

std::string shownText(std::string_view cp1251) {
    const std::string utf8 = cp1251ToUtf8(cp1251);
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace brenvik::cli
