#pragma once
// Code page 1251 to and from UTF-8. Records hold code page 1251 bytes; text is
// converted only where it enters or leaves a record.

#include <optional>
#include <string>
#include <string_view>

namespace brenvik {

std::string cp1251ToUtf8(std::string_view cp1251);
// The same, appended to `out`.
void appendCp1251AsUtf8(std::string &out, std::string_view cp1251);

// The code page 1251 bytes of a UTF-8 text, or nothing when the text holds a
// character that code page 1251 has no byte for (or is not valid UTF-8).
// `badChar`, when given, receives the first such character as UTF-8.
std::optional<std::string> utf8ToCp1251(std::string_view utf8, std::string *badChar = nullptr);

// Whether one Unicode code point has a byte in code page 1251.
bool cp1251CanEncode(char32_t codePoint);

// The code point of the UTF-8 character at `pos` (which must be inside
// `utf8`), moving `pos` past it. Bytes that are not well-formed UTF-8 (a stray
// continuation byte, a truncated or overlong sequence, a surrogate, a value
// above U+10FFFF) give nothing, with `pos` past the bytes looked at; a
// truncated sequence leaves the character after it unread.
std::optional<char32_t> nextUtf8(std::string_view utf8, std::size_t &pos) noexcept;

// The offset of the first byte that is not part of well-formed UTF-8, or npos.
std::size_t firstInvalidUtf8(std::string_view text) noexcept;

} // namespace brenvik
