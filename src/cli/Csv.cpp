#include "cli/Csv.h"

namespace brenvik::cli {

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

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
    bool atLineEnd() const {
        return text_[pos_] == '\n' || (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n');
    }
    void skipLineEnd() {
        if (text_[pos_] == '\r')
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

    // Reads one record and its line end. Returns true for an empty line.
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
                    if (c == '\n')
                        ++line_;
                    field += c;
                }
                if (pos_ < text_.size() && text_[pos_] != ',' && !atLineEnd()) {
                    problem = "text after the closing quote of field " + std::to_string(fields.size() + 1);
                    skipRestOfLine();
                    return false;
                }
            } else {
                while (pos_ < text_.size() && text_[pos_] != ',' && !atLineEnd()) {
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
            if (text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            skipLineEnd();
            break;
        }
        return !quotedAny && fields.size() == 1 && fields[0].empty();
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

} // namespace

CsvText parseCsv(std::string_view text) {
    return Reader(text).read();
}

void appendCsvField(std::string &out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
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
