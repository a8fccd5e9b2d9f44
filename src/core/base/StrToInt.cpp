#include "core/base/StrToInt.h"

#include "core/base/IoError.h"

#include <string>

namespace brenvik {

namespace {

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::uint32_t StrToInt(std::string_view text) {
    const auto fail = [&]() { return ConvertError(std::string(text)); };

    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;

    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }

    std::string_view rest = text.substr(pos);
    std::size_t prefix = 0;
    if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X'))
        prefix = 1;
    else if (rest.starts_with("0x") || rest.starts_with("0X"))
        prefix = 2;

    if (prefix) {
        const std::string_view digits = rest.substr(prefix);
        // Eight digits fill 32 bits; a ninth, even a leading zero, is refused.
        if (digits.empty() || digits.size() > 8)
            throw fail();
        std::uint32_t value = 0;
        for (char c : digits) {
            const int d = hexValue(c);
            if (d < 0)
                throw fail();
            value = (value << 4) | static_cast<std::uint32_t>(d);
        }
        // The negation wraps in 32 bits: "-$1" is the pattern of -1.
        return negative ? 0u - value : value;
    }

    if (rest.empty())
        throw fail();
    // Values up to 4294967295 are taken so that a number the lists show above
    // 2147483647 can be saved back as the pattern it came from.
    const std::uint64_t limit = negative ? 2147483648ull : 4294967295ull;
    std::uint64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            throw fail();
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > limit)
            throw fail();
    }
    const auto pattern = static_cast<std::uint32_t>(value);
    return negative ? 0u - pattern : pattern;
}

} // namespace brenvik
