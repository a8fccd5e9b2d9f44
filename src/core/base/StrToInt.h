#pragma once
// The number fields' text-to-number conversion.

#include <cstdint>
#include <string_view>

namespace brenvik {

// Leading blanks, an optional sign, then decimal digits, or up to eight hex
// digits after "$", "x" or "0x" (either case). Decimal values from
// -2147483648 to 4294967295 are accepted; the 32-bit pattern is returned.
// Anything else throws ConvertError("'<text>' is not a valid integer value").
std::uint32_t StrToInt(std::string_view text);

} // namespace brenvik
