#include "cli/Csv.h"

#include <algorithm>
#include <utility>

namespace brenvik::cli {

namespace {

// A text that a spreadsheet takes for a number, a date, a time, a fraction, a
// percentage or an amount: digits among the signs those are written with.
// Wider than any one spreadsheet's rules, so that none of them converts it.
bool looksLikeANumber(std::string_view utf8) {
    // At least one digit is required, so "e" or "/" alone passes as text, while "1e5" and "1/2" do
    // not.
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
        // Looks behind the leading apostrophes one by one: "''007" comes down to "007" and needs
        // escaping, "'Bob" comes down to "Bob" and does not.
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

std::string_view spreadsheetUnescaped(std::string_view utf8) {
    if (utf8.starts_with('\'') && needsSpreadsheetEscape(utf8.substr(1)))
        utf8.remove_prefix(1);
    return utf8;
}

CsvReader::CsvReader(char separator, Record record, Problem problem)
    : separator_(separator), record_(std::move(record)), problem_(std::move(problem)) {}

void CsvReader::feed(std::string_view piece) {
    for (std::size_t i = 0; i < piece.size();) {
        // A run of bytes that end nothing goes into the field at once: most
        // of a file is such runs.
        std::size_t end = i;
        if (state_ == State::Unquoted) {
            while (end < piece.size() && piece[end] != separator_ && piece[end] != '\n' && piece[end] != '\r' &&
                   piece[end] != '"')
                ++end;
        } else if (state_ == State::Quoted) {
            while (end < piece.size() && piece[end] != '"' && piece[end] != '\n' && piece[end] != '\r')
                ++end;
            if (end > i)
                crInQuotes_ = false;
        }
        if (end > i) {
            bytes_.append(piece.substr(i, end - i));
            i = end;
            continue;
        }
        take(piece[i++]);
    }
}

void CsvReader::startRecord() {
    recordLine_ = line_;
    quotedAny_ = false;
    bytes_.clear();
    ends_.clear();
}

void CsvReader::endField() {
    ends_.push_back(bytes_.size());
}

// An empty line, or one of separators alone, is how spreadsheets write an
// empty row: it is no record.
// A separator or a line break after a field ends it, and a line break the
// record too; false for any other character.
bool CsvReader::endsField(char c) {
    if (c == separator_) {
        endField();
        state_ = State::FieldStart;
        return true;
    }
    if (c != '\n' && c != '\r')
        return false;
    endField();
    ++line_;
    endRecord();
    if (c == '\r')
        state_ = State::AfterCr;
    return true;
}

void CsvReader::endRecord() {
    state_ = State::RecordStart;
    if (!quotedAny_ && bytes_.empty())
        return;
    fields_.clear();
    std::size_t from = 0;
    for (const std::size_t end : ends_) {
        fields_.push_back(std::string_view(bytes_).substr(from, end - from));
        from = end;
    }
    record_(recordLine_, fields_);
}

// The rest of the line is skipped; the reader goes on at the next one.
void CsvReader::fail(std::string reason) {
    problem_({recordLine_, std::move(reason)});
    state_ = State::SkipLine;
}

// CR LF, LF, or CR alone (as old Mac spreadsheets write it) ends a record.
// The line count follows every line end, also those inside quotes.
void CsvReader::take(char c) {
    switch (state_) {
    case State::AfterCr:
        state_ = State::RecordStart;
        if (c == '\n')
            return;
        [[fallthrough]];
    case State::RecordStart:
        startRecord();
        [[fallthrough]];
    case State::FieldStart:
        if (c == '"') {
            quotedAny_ = true;
            quoteLine_ = line_;
            crInQuotes_ = false;
            state_ = State::Quoted;
            return;
        }
        state_ = State::Unquoted;
        [[fallthrough]];
    case State::Unquoted:
        if (endsField(c))
            return;
        if (c == '"') {
            fail("a quote inside field " + std::to_string(ends_.size() + 1) + ", which is not enclosed in quotes");
        } else {
            bytes_ += c;
        }
        return;
    case State::Quoted:
        if (c == '"') {
            state_ = State::QuoteInQuoted;
            return;
        }
        // CR LF counts once, at the CR.
        if (c == '\r' || (c == '\n' && !crInQuotes_))
            ++line_;
        crInQuotes_ = c == '\r';
        bytes_ += c;
        return;
    case State::QuoteInQuoted:
        if (c == '"') {
            bytes_ += c;
            crInQuotes_ = false;
            state_ = State::Quoted;
        } else if (!endsField(c)) {
            fail("text after the closing quote of field " + std::to_string(ends_.size() + 1));
        }
        return;
    case State::SkipLine:
        if (c == '\n' || c == '\r') {
            ++line_;
            state_ = c == '\r' ? State::AfterCr : State::RecordStart;
        }
        return;
    }
}

void CsvReader::finish() {
    switch (state_) {
    case State::FieldStart:
    case State::Unquoted:
    case State::QuoteInQuoted:
        endField();
        endRecord();
        break;
    case State::Quoted:
        problem_({recordLine_, "a quoted field opened on line " + std::to_string(quoteLine_) + " is never closed"});
        break;
    case State::RecordStart:
    case State::AfterCr:
    case State::SkipLine:
        break;
    }
    state_ = State::RecordStart;
}

CsvText parseCsv(std::string_view text, char separator) {
    CsvText out;
    CsvReader reader(
        separator,
        [&](std::size_t line, std::span<const std::string_view> fields) {
            out.records.push_back({line, std::vector<std::string>(fields.begin(), fields.end())});
        },
        [&](const CsvProblem &problem) { out.problems.push_back(problem); });
    reader.feed(text);
    reader.finish();
    return out;
}

bool SeparatorGuess::feed(std::string_view piece) {
    for (const char c : piece) {
        if (decided_)
            break;
        if (c == '"')
            quoted_ = !quoted_;
        else if (!quoted_ && (c == '\n' || c == '\r') && commas_ + semicolons_ > 0)
            decided_ = true;
        else if (!quoted_ && c == ',')
            ++commas_;
        else if (!quoted_ && c == ';')
            ++semicolons_;
    }
    return decided_;
}

char detectSeparator(std::string_view text) {
    SeparatorGuess guess;
    guess.feed(text);
    return guess.separator();
}

void appendCsvField(std::string &out, std::string_view field, char separator) {
    // The array has no terminating null, so the view below is given its size explicitly.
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
