#include "cli/Csv.h"

#include <algorithm>

namespace brenvik::cli {

namespace {

class Reader {
public:
    Reader(std::string_view text, char separator) : text_(text), separator_(separator) {}

    CsvText read() {
        CsvText out;
        while (pos_ < text_.size()) {
            CsvRecord record;
            record.line = line_;
            std::string problem;
            const bool empty = readRecord(record.fields, problem);
            if (!problem.empty())
                out.problems.push_back({record.line, problem});
            else if (!empty)
                out.records.push_back(std::move(record));
        }
        return out;
    }

private:
    // CR LF, LF, or CR alone, as old Mac spreadsheets write it.
    bool atLineEnd() const { return text_[pos_] == '\n' || text_[pos_] == '\r'; }
    // The line end at `at` that is one: LF, or CR not followed by LF.
    bool endsALine(std::size_t at) const {
        return text_[at] == '\n' || (text_[at] == '\r' && (at + 1 == text_.size() || text_[at + 1] != '\n'));
    }
    void skipLineEnd() {
        if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n')
            ++pos_;
        ++pos_;
        ++line_;
    }
    // Goes on after a malformed record at the start of the next line.
    void skipRestOfLine() {
        while (pos_ < text_.size() && !atLineEnd())
            ++pos_;
        if (pos_ < text_.size())
            skipLineEnd();
    }

    // Reads one record and its line end. Returns true for an empty line, or
    // one of separators alone, which is how spreadsheets write an empty row.
    bool readRecord(std::vector<std::string> &fields, std::string &problem) {
        bool quotedAny = false;
        for (;;) {
            std::string field;
            if (pos_ < text_.size() && text_[pos_] == '"') {
                quotedAny = true;
                const std::size_t startLine = line_;
                ++pos_;
                for (;;) {
                    if (pos_ >= text_.size()) {
                        problem = "a quoted field opened on line " + std::to_string(startLine) + " is never closed";
                        return false;
                    }
                    const char c = text_[pos_++];
                    if (c == '"') {
                        if (pos_ < text_.size() && text_[pos_] == '"') {
                            field += '"';
                            ++pos_;
                            continue;
                        }
                        break;
                    }
                    if (endsALine(pos_ - 1))
                        ++line_;
                    field += c;
                }
                if (pos_ < text_.size() && text_[pos_] != separator_ && !atLineEnd()) {
                    problem = "text after the closing quote of field " + std::to_string(fields.size() + 1);
                    skipRestOfLine();
                    return false;
                }
            } else {
                while (pos_ < text_.size() && text_[pos_] != separator_ && !atLineEnd()) {
                    if (text_[pos_] == '"') {
                        problem = "a quote inside field " + std::to_string(fields.size() + 1) +
                                  ", which is not enclosed in quotes";
                        skipRestOfLine();
                        return false;
                    }
                    field += text_[pos_++];
                }
            }
            fields.push_back(std::move(field));
            if (pos_ >= text_.size())
                break;
            if (text_[pos_] == separator_) {
                ++pos_;
                continue;
            }
            skipLineEnd();
            break;
        }
        return !quotedAny && std::all_of(fields.begin(), fields.end(), [](const std::string &f) { return f.empty(); });
    }

    std::string_view text_;
    char separator_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

// A text that a spreadsheet takes for a number, a date, a time, a fraction, a
// percentage or an amount: digits among the signs those are written with.
// Wider than any one spreadsheet's rules, so that none of them converts it.
bool looksLikeANumber(std::string_view utf8) {
    const bool anyDigit = std::any_of(utf8.begin(), utf8.end(), [](char c) { return c >= '0' && c <= '9'; });
    return anyDigit && std::all_of(utf8.begin(), utf8.end(), [](char c) {
               return (c >= '0' && c <= '9') || std::string_view(" +-.,:/%()$eE").find(c) != std::string_view::npos;
           });
}

bool isTruthValue(std::string_view utf8) {
    std::string lower(utf8);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // The Russian names are matched in the two ways they are written.
    for (const std::string_view name : {"true", "false", "истина", "ложь", "ИСТИНА", "ЛОЖЬ", "Истина", "Ложь"})
        if (lower == name)
            return true;
    return false;
}

} // namespace

bool needsSpreadsheetEscape(std::string_view utf8) {
    if (utf8.empty())
        return false;
    switch (utf8.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return true;
    case '\'':
        return needsSpreadsheetEscape(utf8.substr(1));
    default:
        return looksLikeANumber(utf8) || isTruthValue(utf8);
    }
}

std::string spreadsheetEscaped(std::string_view utf8) {
    // Appended, not "'" + std::string(utf8): inserting at the front of a
    // string is what GCC 12's -Wrestrict takes, wrongly, for an overlapping
    // copy in a Release build.
    std::string out;
    out.reserve(utf8.size() + 1);
    if (needsSpreadsheetEscape(utf8))
        out += '\'';
    out += utf8;
    return out;
}

std::string spreadsheetUnescaped(std::string_view utf8) {
    if (utf8.starts_with('\'') && needsSpreadsheetEscape(utf8.substr(1)))
        utf8.remove_prefix(1);
    return std::string(utf8);
}

CsvText parseCsv(std::string_view text, char separator) {
    return Reader(text, separator).read();
}

char detectSeparator(std::string_view text) {
    std::size_t commas = 0, semicolons = 0;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r') && commas + semicolons > 0)
            break;
        else if (!quoted && c == ',')
            ++commas;
        else if (!quoted && c == ';')
            ++semicolons;
    }
    return semicolons > commas ? ';' : ',';
}

void appendCsvField(std::string &out, std::string_view field, char separator) {
    const char special[] = {separator, '"', '\r', '\n'};
    if (field.find_first_of(std::string_view(special, sizeof special)) == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace brenvik::cli
