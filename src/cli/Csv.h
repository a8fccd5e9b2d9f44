#pragma once
// CSV as RFC 4180 writes it: records end in CR LF, fields are separated by
// commas (or, as spreadsheets under many locales write it, by semicolons), and a field holding a comma, a quote or a
// line break is enclosed in quotes with each quote doubled. The reader also takes LF alone, or CR alone, as the end of
// a record, and skips empty lines and lines of separators alone, which spreadsheets write for empty rows.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::cli {

struct CsvRecord {
    std::size_t line = 0; // the line the record starts on, counted from 1
    std::vector<std::string> fields;
};

struct CsvProblem {
    std::size_t line = 0;
    std::string reason;
};

struct CsvText {
    std::vector<CsvRecord> records;
    // Records that do not follow the format; each is left out of `records`.
    std::vector<CsvProblem> problems;
};

// A CSV text read as it comes, a piece at a time, which may end anywhere:
// each record is handed on as soon as it is whole, with its fields in the
// reader's own buffer (valid until the next record), and nothing of it is
// kept after; each malformed record is handed on as a problem instead, and
// empty ones are left out. parseCsv is the whole text through one.
class CsvReader {
public:
    using Record = std::function<void(std::size_t line, std::span<const std::string_view> fields)>;
    using Problem = std::function<void(const CsvProblem &)>;
    CsvReader(char separator, Record record, Problem problem);
    void feed(std::string_view piece);
    // The text ends here.
    void finish();

private:
    enum class State { RecordStart, FieldStart, Unquoted, Quoted, QuoteInQuoted, AfterCr, SkipLine };
    void take(char c);
    void startRecord();
    void endField();
    void endRecord();
    bool endsField(char c);
    void fail(std::string reason);

    char separator_;
    Record record_;
    Problem problem_;
    State state_ = State::RecordStart;
    std::size_t line_ = 1, recordLine_ = 1, quoteLine_ = 1;
    bool quotedAny_ = false;
    bool crInQuotes_ = false;
    std::string bytes_;             // the fields of the record so far, one after another
    std::vector<std::size_t> ends_; // where each field ends in bytes_
    std::vector<std::string_view> fields_;
};

CsvText parseCsv(std::string_view text, char separator = ',');

// The separator of a file from its first line that holds one: a semicolon when
// that line has more semicolons than commas outside quotes, else a comma.
// SeparatorGuess is the same for a text read a piece at a time.
class SeparatorGuess {
public:
    // True once the pieces so far decide it.
    bool feed(std::string_view piece);
    char separator() const { return semicolons_ > commas_ ? ';' : ','; }

private:
    bool quoted_ = false, decided_ = false;
    std::size_t commas_ = 0, semicolons_ = 0;
};
char detectSeparator(std::string_view text);

// Appends one field, quoted when it needs to be.
void appendCsvField(std::string &out, std::string_view field, char separator = ',');
inline constexpr std::string_view CsvLineEnd = "\r\n";

// A spreadsheet that opens a CSV file runs a field starting with "=", "+",
// "-", "@", a tab or a carriage return as a formula, and turns a text that
// looks like a number, a date, a time or a truth value ("007", "1/2",
// "TRUE") into one. Such a text is written with an apostrophe in front, which
// keeps it text. So that every text comes back as it was, a text that starts
// with an apostrophe followed by such a text gets one more apostrophe; import
// takes off exactly the one apostrophe export would have put there, and no
// other ("'Bob" stays "'Bob").
bool needsSpreadsheetEscape(std::string_view utf8);
std::string spreadsheetEscaped(std::string_view utf8);
std::string_view spreadsheetUnescaped(std::string_view utf8);

} // namespace brenvik::cli
