#pragma once
// Text at the tool's edges: UTF-8 on the terminal and in CSV, code page 1251
// in the records. Nothing is cut or replaced on the way in.

#include <optional>
#include <string>
#include <string_view>

namespace brenvik::cli {

// The code page 1251 bytes of a UTF-8 text for a record field, or nothing
// with `reason` saying why: a character the code page cannot hold, bytes that
// are not UTF-8, or more characters than a field holds.
std::optional<std::string> fieldText(std::string_view utf8, std::string &reason);

// A record text for a tab-separated line: UTF-8, with backslash, tab, line
// feed and carriage return written as \\, \t, \n and \r so that every row
// stays one line of a fixed number of fields, and every other control
// character as \xHH (its byte in the record), so that none reaches the
// terminal.
std::string shownText(std::string_view cp1251);
// The same, appended to `out`.
void appendShownText(std::string &out, std::string_view cp1251);

} // namespace brenvik::cli
