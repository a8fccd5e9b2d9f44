#pragma once
// CSV as RFC 4180 writes it: records end in CR LF, fields are separated by
// commas, and a field holding a comma, a quote or a line break is enclosed in
// quotes with each quote doubled. The reader also takes LF alone as the end
// of a record and skips empty lines.

#include <cstddef>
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

CsvText parseCsv(std::string_view text);

// Appends one field, quoted when it needs to be.
void appendCsvField(std::string &out, std::string_view field);
inline constexpr std::string_view CsvLineEnd = "\r\n";

} // namespace brenvik::cli
