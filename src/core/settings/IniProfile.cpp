#include "core/settings/IniProfile.h"
#include "core/base/FileIo.h"
#include "core/settings/UserFiles.h"

#include "core/base/StrToInt.h"

#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brenvik {

IniWriteError::IniWriteError(const std::string &path) : BrenvikError("Unable to write to " + path) {}

namespace {

constexpr std::string_view NewLine = "\r\n";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// One line of the file: its text without the line ending, and where the
// line (ending included) starts and stops.
struct Line {
    std::size_t begin;
    std::size_t textEnd;
    std::size_t end;
};

std::vector<Line> splitLines(const std::string &bytes) {
    std::vector<Line> lines;
    std::size_t begin = 0;
    while (begin < bytes.size()) {
        const std::size_t lf = bytes.find('\n', begin);
        const std::size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
        std::size_t textEnd = lf == std::string::npos ? bytes.size() : lf;
        if (textEnd > begin && bytes[textEnd - 1] == '\r')
            --textEnd;
        lines.push_back({begin, textEnd, end});
        begin = end;
    }
    return lines;
}

std::string_view textOf(const std::string &bytes, const Line &line) {
    return std::string_view(bytes).substr(line.begin, line.textEnd - line.begin);
}

// The name of a section header line, or nothing for any other line.
std::optional<std::string_view> sectionName(std::string_view text) {
    text = trim(text);
    if (text.empty() || text.front() != '[')
        return std::nullopt;
    text.remove_prefix(1);
    const std::size_t close = text.find(']');
    if (close != std::string_view::npos)
        text = text.substr(0, close);
    return trim(text);
}

// Where a key line splits into name and value; comments and lines without
// "=" are no keys.
std::optional<std::size_t> equalsSign(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty() || trimmed.front() == ';')
        return std::nullopt;
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return eq;
}

// Where a section and a key stand in the file. Indices are into the lines.
struct Location {
    std::optional<std::size_t> header; // the section's header line
    std::optional<std::size_t> key;    // the key's line inside it
    std::size_t lastContent = 0;       // last non-blank line of the section
};

Location locate(const std::string &bytes, const std::vector<Line> &lines, std::string_view section,
                std::string_view key) {
    Location where;
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view text = textOf(bytes, lines[i]);
        if (const auto name = sectionName(text)) {
            if (inside)
                break; // the section ends at the next header
            if (sameName(*name, section)) {
                inside = true;
                where.header = i;
                where.lastContent = i;
            }
            continue;
        }
        if (!inside)
            continue;
        if (!trim(text).empty())
            where.lastContent = i;
        if (const auto eq = equalsSign(text); eq && sameName(trim(text.substr(0, *eq)), key)) {
            where.key = i;
            return where;
        }
    }
    return where;
}

std::string_view unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// The file's bytes after writing `value` as `key` in `section`.
std::string withValue(const std::string &bytes, const std::string &section, const std::string &key,
                      const std::string &value) {
    const std::vector<Line> lines = splitLines(bytes);
    const Location where = locate(bytes, lines, section, key);
    const std::string entry = key + "=" + value;

    if (where.key) {
        const Line &line = lines[*where.key];
        const std::string_view text = textOf(bytes, line);
        const std::string_view name = trim(text.substr(0, *equalsSign(text)));
        std::string result = bytes.substr(0, line.begin);
        result.append(name);
        result.append("=");
        result.append(value);
        result.append(bytes, line.textEnd, std::string::npos); // its line ending and the rest
        return result;
    }

    if (where.header) {
        const Line &after = lines[where.lastContent];
        std::string result = bytes.substr(0, after.end);
        // The last line of the file may lack its line ending, or keep only
        // the CR of it: the new key needs a line of its own.
        if (bytes[after.end - 1] == '\r')
            result.append("\n");
        else if (after.end == after.textEnd)
            result.append(NewLine);
        result.append(entry);
        result.append(NewLine);
        result.append(bytes, after.end, std::string::npos);
        return result;
    }

    std::string result = bytes;
    if (!result.empty() && result.back() == '\r')
        result.append("\n");
    else if (!result.empty() && result.back() != '\n')
        result.append(NewLine);
    result.append("[" + section + "]");
    result.append(NewLine);
    result.append(entry);
    result.append(NewLine);
    return result;
}

} // namespace

std::string IniProfile::readString(const std::string &section, const std::string &key,
                                   const std::string &fallback) const {
    const Descriptor fd = openSmallFile(path_, O_RDONLY);
    std::string bytes;
    if (!fd.valid() || readSmallFile(fd.get(), bytes) != 0)
        return fallback;
    const std::vector<Line> lines = splitLines(bytes);
    const Location where = locate(bytes, lines, section, key);
    if (!where.key)
        return fallback;
    const std::string_view text = textOf(bytes, lines[*where.key]);
    return std::string(unquote(trim(text.substr(*equalsSign(text) + 1))));
}

std::int32_t IniProfile::readInteger(const std::string &section, const std::string &key, std::int32_t fallback) const {
    const std::string text = readString(section, key, {});
    std::uint32_t pattern = 0;
    try {
        pattern = StrToInt(text);
    } catch (const ConvertError &) {
        return fallback;
    }
    // The shared conversion takes decimals up to 4294967295 for the number
    // fields; an INI integer is signed, so a decimal above 2147483647 does
    // not parse. Hexadecimal keeps its 32-bit pattern.
    const std::string_view body = trim(text);
    const bool negative = body.starts_with('-');
    const std::string_view digits = body.substr(body.starts_with('-') || body.starts_with('+') ? 1 : 0);
    const bool hex = digits.starts_with('$') || digits.starts_with('x') || digits.starts_with('X') ||
                     digits.starts_with("0x") || digits.starts_with("0X");
    if (!hex && !negative && pattern > 0x7FFFFFFFu)
        return fallback;
    return static_cast<std::int32_t>(pattern);
}

bool IniProfile::readBool(const std::string &section, const std::string &key, bool fallback) const {
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

void IniProfile::writeString(const std::string &section, const std::string &key, const std::string &value) {
    Descriptor fd = openSmallFile(path_, O_RDWR | O_CREAT, 0666);
    std::string before;
    if (!fd.valid() || readSmallFile(fd.get(), before) != 0)
        throw IniWriteError(path_);
    const std::string after = withValue(before, section, key, value);

    // Only the bytes from the first difference on are written.
    std::size_t same = 0;
    while (same < before.size() && same < after.size() && before[same] == after[same])
        ++same;
    if (same == before.size() && same == after.size())
        return;
    if (writeAllAt(fd.get(), std::string_view(after).substr(same), same) != 0)
        throw IniWriteError(path_);
    if (after.size() < before.size() && ::ftruncate(fd.get(), static_cast<off_t>(after.size())) != 0)
        throw IniWriteError(path_);
    if (!fd.close())
        throw IniWriteError(path_);
}

void IniProfile::writeInteger(const std::string &section, const std::string &key, std::int32_t value) {
    writeString(section, key, std::to_string(value));
}

void IniProfile::writeBool(const std::string &section, const std::string &key, bool value) {
    writeString(section, key, value ? "1" : "0");
}

} // namespace brenvik
