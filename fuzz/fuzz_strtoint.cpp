// The number fields' conversion on any text: no crash, the one conversion
// error for what it refuses, and for what it accepts the value that a plain
// reading with std::from_chars gives, which then converts back unchanged.

#include <charconv>
#include <cstdio>
#include <optional>

#include "FuzzSupport.h"
#include "core/base/IoError.h"
#include "core/base/StrToInt.h"

using namespace brenvik;

namespace {

// The rules read the other way round: blanks, a sign, then either a prefix
// and one to eight hex digits, or decimal digits up to 4294967295 (2147483648
// when negative); the pattern of the value.
std::optional<std::uint32_t> expected(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    std::string_view rest = text.substr(i);
    int base = 10;
    for (std::string_view prefix : {"0x", "0X", "$", "x", "X"})
        if (rest.starts_with(prefix)) {
            rest.remove_prefix(prefix.size());
            base = 16;
            break;
        }
    if (rest.empty() || (base == 16 && rest.size() > 8))
        return std::nullopt;
    // from_chars takes no sign of its own here: it must see digits only.
    if (rest.front() == '-' || rest.front() == '+')
        return std::nullopt;
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
    if (error != std::errc() || end != rest.data() + rest.size())
        return std::nullopt;
    if (base == 10 && value > (negative ? 2147483648ull : 4294967295ull))
        return std::nullopt;
    const auto pattern = static_cast<std::uint32_t>(value);
    return negative ? 0u - pattern : pattern;
}

std::optional<std::uint32_t> converted(std::string_view text) {
    try {
        return StrToInt(text);
    } catch (const ConvertError &e) {
        // The message is a C string: a text holding a NUL shows up to it.
        if (text.find('\0') == std::string_view::npos &&
            std::string(e.what()) != "'" + std::string(text) + "' is not a valid integer value")
            fuzz::fail("conversion message: " + std::string(e.what()));
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto got = converted(text);
    if (got != expected(text))
        fuzz::fail("conversion of '" + std::string(text) + "' differs from the plain reading");
    if (got) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "$%X", *got);
        if (converted(std::to_string(*got)) != got || converted(hex) != got)
            fuzz::fail("value " + std::to_string(*got) + " does not convert back");
    }
    return 0;
}
