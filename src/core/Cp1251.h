#pragma once
// Code page 1251 to and from UTF-8. Records hold code page 1251 bytes; text is
// converted only where it enters or leaves a record.

#include <optional>
#include <string>
#include <string_view>

namespace brenvik {

std::string cp1251ToUtf8(std::string_view cp1251);

// The code page 1251 bytes of a UTF-8 text, or nothing when the text holds a
// character that code page 1251 has no byte for (or is not valid UTF-8).
// `badChar`, when given, receives the first such character as UTF-8.
std::optional<std::string> utf8ToCp1251(std::string_view utf8, std::string *badChar = nullptr);

// Whether one Unicode code point has a byte in code page 1251.
bool cp1251CanEncode(char32_t codePoint);

} // namespace brenvik
