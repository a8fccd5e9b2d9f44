// brenvik-db's CSV on any bytes. Parsing never fails or crashes, with either
// separator, and reads the same in pieces as whole. The records parsed, written out again field by field, read back
// as the same records. Contacts that the tool's add would take, exported in
// each of the four forms (comma or semicolon, UTF-8 or code page 1251) and
// imported into a new database, give the same data file byte for byte. And
// the bytes imported as a CSV file into a database either add their
// contacts at its end or, refused, leave both files and no journal behind.
//
// Input: one byte of flags (bit 0: the separator of the first parse; bit 1:
// import as code page 1251; bits 2 and 3: the form of the export, a comma or
// a semicolon, UTF-8 or code page 1251), one byte of contact count, then per contact a
// byte of nick length, a byte of note length, the nick, the note and two
// numbers of four bytes; the rest is the CSV text.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <span>
#include <streambuf>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "cli/Commands.h"
#include "cli/Csv.h"
#include "cli/Text.h"
#include "core/base/Cp1251.h"
#include "core/db/ContactDatabase.h"
#include "core/db/ImportJournal.h"
#include "core/db/RowList.h"

using namespace brenvik;

namespace {

// While it lives, the tool's notices and output, which would flood the
// fuzzer's log, go nowhere; the fuzzer and the sanitizers report through
// descriptor 2 itself, and what the replay driver prints still goes out.
class QuietTool {
public:
    QuietTool() {
        static Discard discard;
        cerr_ = std::cerr.rdbuf(&discard);
        if (null_ >= 0)
            ::dup2(null_, STDOUT_FILENO);
    }
    ~QuietTool() {
        try {
            cli::flushOutput();
        } catch (...) {
        }
        if (saved_ >= 0)
            ::dup2(saved_, STDOUT_FILENO);
        std::cerr.rdbuf(cerr_);
    }
    QuietTool(const QuietTool &) = delete;
    QuietTool &operator=(const QuietTool &) = delete;

private:
    class Discard : public std::streambuf {
    protected:
        int overflow(int c) override { return c; }
    };
    std::streambuf *cerr_ = nullptr;
    static inline const int saved_ = ::dup(STDOUT_FILENO);
    static inline const int null_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
};

std::string csvOf(const std::vector<cli::CsvRecord> &records, char separator) {
    std::string out;
    for (const cli::CsvRecord &r : records) {
        for (std::size_t i = 0; i < r.fields.size(); ++i) {
            if (i)
                out += separator;
            cli::appendCsvField(out, r.fields[i], separator);
        }
        out += cli::CsvLineEnd;
    }
    return out;
}

// What reading keeps: an empty row, all its fields empty, is skipped.
std::vector<std::vector<std::string>> keptFields(const std::vector<cli::CsvRecord> &records) {
    std::vector<std::vector<std::string>> out;
    for (const cli::CsvRecord &r : records)
        for (const std::string &f : r.fields)
            if (!f.empty()) {
                out.push_back(r.fields);
                break;
            }
    return out;
}

void parsesAndRoundTrips(std::string_view text, char separator) {
    const cli::CsvText parsed = cli::parseCsv(text, separator);
    std::size_t line = 0;
    for (const cli::CsvRecord &r : parsed.records) {
        if (r.line <= line || r.fields.empty())
            fuzz::fail("records out of line order, or one without fields");
        line = r.line;
    }
    for (const char written : {',', ';'}) {
        const cli::CsvText again = cli::parseCsv(csvOf(parsed.records, written), written);
        if (!again.problems.empty())
            fuzz::fail("records written out do not read back: " + again.problems[0].reason);
        if (keptFields(again.records) != keptFields(parsed.records))
            fuzz::fail("records written out read back as others");
    }
    const char detected = cli::detectSeparator(text);
    if (detected != ',' && detected != ';')
        fuzz::fail("a separator neither comma nor semicolon");

    // Read in pieces that end anywhere (here one of the text's own bytes
    // says how long each is), the text gives the same records and problems
    // as read whole, and the separator is told as soon as it is decided.
    cli::CsvText pieces;
    cli::CsvReader reader(
        separator,
        [&](std::size_t at, std::span<const std::string_view> fields) {
            pieces.records.push_back({at, std::vector<std::string>(fields.begin(), fields.end())});
        },
        [&](const cli::CsvProblem &problem) { pieces.problems.push_back(problem); });
    cli::SeparatorGuess guess;
    bool decided = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = 1 + static_cast<unsigned char>(text[at]) % 7;
        const std::string_view piece = text.substr(at, length);
        reader.feed(piece);
        if (!decided && guess.feed(piece) && guess.separator() != detected)
            fuzz::fail("the separator told in pieces is another");
        decided = decided || guess.feed({});
        at += piece.size();
    }
    reader.finish();
    if (!decided && guess.separator() != detected)
        fuzz::fail("the separator told in pieces is another");
    const auto same = [](const cli::CsvText &a, const cli::CsvText &b) {
        if (a.records.size() != b.records.size() || a.problems.size() != b.problems.size())
            return false;
        for (std::size_t i = 0; i < a.records.size(); ++i)
            if (a.records[i].line != b.records[i].line || a.records[i].fields != b.records[i].fields)
                return false;
        for (std::size_t i = 0; i < a.problems.size(); ++i)
            if (a.problems[i].line != b.problems[i].line || a.problems[i].reason != b.problems[i].reason)
                return false;
        return true;
    };
    if (!same(pieces, parsed))
        fuzz::fail("the text read in pieces gives other records or problems than read whole");
}

std::string utf8Field(fuzz::Input &in, std::size_t length) {
    return cp1251ToUtf8(in.bytes(length));
}

struct Files {
    std::string data, index;
    bool operator==(const Files &) const = default;
};

Files filesOf(const std::string &dataFile) {
    return {fuzz::readFile(dataFile), fuzz::readFile(indexFileName(dataFile))};
}

void removeDatabase(const std::string &dataFile) {
    std::remove(dataFile.c_str());
    std::remove(indexFileName(dataFile).c_str());
    std::remove(importJournalName(dataFile).c_str());
}

// Contacts as the tool's add takes them, exported in the form given and
// imported into a new database.
void exportsAndImportsBack(fuzz::Input &in, const cli::CsvForm &form) {
    std::vector<TContactEntry> contacts;
    for (std::size_t n = in.byte() % 8; n > 0 && !in.empty(); --n) {
        const std::size_t nickLength = in.byte() % 32, noteLength = in.byte() % 32;
        const std::string nick = utf8Field(in, nickLength), note = utf8Field(in, noteLength);
        const std::uint32_t uin = in.u32(), password = in.u32();
        std::string reason;
        const auto nickBytes = cli::fieldText(nick, reason), noteBytes = cli::fieldText(note, reason);
        if (nickBytes && noteBytes)
            contacts.push_back(makeContact(*nickBytes, uin, password, *noteBytes));
    }
    const std::string original = fuzz::scratchFile("original.db"), copy = fuzz::scratchFile("copy.db");
    const std::string csv = fuzz::scratchFile("export.csv");
    removeDatabase(original);
    {
        VectorRows<TContactEntry> mainList;
        VectorRows<TIndexEntry> indexList;
        ContactDatabase db(mainList, indexList);
        db.CreateDatabase(original);
        db.AddContacts(contacts);
    }
    removeDatabase(copy);
    try {
        cli::exportCommand(original, csv, form);
        cli::importCommand(copy, csv, form);
    } catch (const std::exception &e) {
        fuzz::fail(std::string("export and import failed: ") + e.what());
    }
    if (fuzz::readFile(copy) != fuzz::readFile(original))
        fuzz::fail(std::string("export and import gave other contacts (") + form.separator +
                   (form.cp1251 ? ", code page 1251)" : ", UTF-8)"));
}

// The bytes as a CSV file imported into a database of one contact.
void importsAllOrNothing(std::string_view text, bool cp1251) {
    const std::string db = fuzz::scratchFile("import.db"), file = fuzz::scratchFile("import.csv");
    removeDatabase(db);
    {
        VectorRows<TContactEntry> mainList;
        VectorRows<TIndexEntry> indexList;
        ContactDatabase d(mainList, indexList);
        d.CreateDatabase(db);
        d.AddContact(makeContact("kept", 1, 2, "x"));
    }
    fuzz::writeFile(file, text);
    const Files before = filesOf(db);
    bool imported = false;
    try {
        cli::importCommand(db, file, {',', cp1251});
        imported = true;
    } catch (const cli::Failure &) {
    }
    const Files after = filesOf(db);
    if (fuzz::readFile(db).empty() || isExistingFile(importJournalName(db)))
        fuzz::fail("an import left its journal, or no database");
    if (!imported && after != before)
        fuzz::fail("a refused import changed the database");
    if (imported && after.data.compare(0, before.data.size(), before.data) != 0)
        fuzz::fail("an import changed the contacts that stood before it");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Each run syncs its files several times: in a folder in memory, where
    // the system has one, a sync costs nothing and the runs are many more.
    static const bool inMemory =
        !std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm") && ::setenv("TMPDIR", "/dev/shm", 0) == 0;
    (void)inMemory;
    const QuietTool quiet;
    fuzz::Input in(data, size);
    const std::uint8_t flags = in.byte();
    exportsAndImportsBack(in, {flags & 4 ? ';' : ',', (flags & 8) != 0});
    const std::string_view text = in.rest();
    parsesAndRoundTrips(text, flags & 1 ? ';' : ',');
    importsAllOrNothing(text, (flags & 2) != 0);
    return 0;
}
