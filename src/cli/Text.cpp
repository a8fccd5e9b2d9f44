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

std::size_t firstInvalidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
        if (!singleCharacter(text.substr(i, length)))
            return i;
        i += length;
    }
    return std::string_view::npos;
}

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
    std::string out;
    out.reserve(cp1251.size());
    std::size_t plain = 0; // start of the bytes not yet converted
    const auto flush = [&](std::size_t end) {
        out += cp1251ToUtf8(cp1251.substr(plain, end - plain));
        plain = end + 1;
    };
    for (std::size_t i = 0; i < cp1251.size(); ++i) {
        const auto c = static_cast<unsigned char>(cp1251[i]);
        // 0x98 is the one byte of the code page that stands for a control
        // character (U+0098).
        const bool control = c < 0x20 || c == 0x7F || c == 0x98;
        if (!control && c != '\\')
            continue;
        flush(i);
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
        default: {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        }
        }
    }
    flush(cp1251.size());
    return out;
}

} // namespace brenvik::cli
