#include "cli/Text.h"

#include <cstdio>

#include "core/base/Cp1251.h"
#include "core/db/Records.h"

namespace brenvik::cli {

std::optional<std::string> fieldText(std::string_view utf8, std::string &reason) {
    std::string bad;
    auto bytes = utf8ToCp1251(utf8, &bad);
    if (!bytes) {
        // `bad` is the one character refused, or the bytes that are not UTF-8.
        std::size_t end = 0;
        const std::optional<char32_t> cp = bad.empty() ? std::nullopt : nextUtf8(bad, end);
        if (cp && end == bad.size()) {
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
        reason = std::to_string(bytes->size()) + " characters, more than the " +
                 std::to_string(ShortString25::Capacity) + " a field holds";
        return std::nullopt;
    }
    return bytes;
}

void appendShownText(std::string &out, std::string_view cp1251) {
    std::size_t plain = 0; // start of the bytes not yet converted
    for (std::size_t i = 0; i < cp1251.size(); ++i) {
        const auto c = static_cast<unsigned char>(cp1251[i]);
        // 0x98 is the one byte of the code page that stands for a control
        // character (U+0098).
        const bool control = c < 0x20 || c == 0x7F || c == 0x98;
        if (!control && c != '\\')
            continue;
        appendCp1251AsUtf8(out, cp1251.substr(plain, i - plain));
        plain = i + 1;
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
    appendCp1251AsUtf8(out, cp1251.substr(plain));
}

std::string shownText(std::string_view cp1251) {
    std::string out;
    out.reserve(cp1251.size());
    appendShownText(out, cp1251);
    return out;
}

} // namespace brenvik::cli
