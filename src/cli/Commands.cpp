#include "cli/Commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/Csv.h"
#include "cli/Spool.h"
#include "cli/Text.h"
#include "core/base/Cp1251.h"
#include "core/base/FileIo.h"
#include "core/base/IoError.h"
#include "core/base/StrToInt.h"
#include "core/db/ContactDatabase.h"
#include "core/db/DatabaseCheck.h"
#include "core/db/ImportJournal.h"
#include "core/db/MappedRows.h"
#include "core/db/RecordFile.h"
#include "core/db/Records.h"
#include "core/db/RowList.h"

namespace brenvik::cli {

namespace {

// ---- output ---------------------------------------------------------------

std::string &outputBuffer() {
    static std::string buffer;
    return buffer;
}

[[noreturn]] void failOnFile(const char *what, const std::string &where, int err) {
    throw Failure(ExitDatabase, std::string("cannot ") + what + ' ' + where + ": " + std::strerror(err));
}

void writeOrFail(int fd, std::string_view data, const std::string &where) {
    if (const int err = writeAll(fd, data))
        failOnFile("write", where, err);
}

// Calls build(buffer) to append what it prints to the output buffer, so
// that a line needs no string of its own.
template <class Build>
void printBuilt(Build &&build) {
    std::string &buffer = outputBuffer();
    build(buffer);
    if (buffer.size() >= (1u << 16))
        flushOutput();
}

void print(std::string_view text) {
    printBuilt([&](std::string &buffer) { buffer += text; });
}

// A contact's line of `search`, and of `list` after its record number:
// nick, UIN, password and note, separated by tabs.
void appendContactLine(std::string &out, const TContactEntry &c) {
    appendShownText(out, c.Nick.text());
    out += '\t';
    appendShownNumber(out, c.UIN);
    out += '\t';
    appendShownNumber(out, c.Password);
    out += '\t';
    appendShownText(out, c.Extra.text());
    out += '\n';
}

void notice(const std::string &text) {
    std::cerr << "brenvik-db: " << text << '\n';
}

std::string counted(std::uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// ---- the database ---------------------------------------------------------

// The two lists that mirror an open database, and the database over them.
// They show the files in place, so a command reads no more of them than it
// uses; opening's check of the index reads each once.
struct Database {
    MappedRows<TContactEntry> main;
    MappedRows<TIndexEntry> index;
    ContactDatabase db{main, index};
};

enum class Open { Change, CreateOrChange };

// What a reader says on stderr when it had to build the index.
void readerNotices(const ContactDatabase &db, const DatabaseFiles &files) {
    if (db.indexIsFolder())
        notice("the index " + files.index + " is a folder, not a file; the index has been built from " + files.data +
               " in memory only");
    else if (db.indexMissing())
        notice("the index " + files.index + " is missing; it has been built from " + files.data +
               " in memory only (rebuild-index writes it)");
    else if (db.indexRebuilt())
        notice("the index " + files.index + " does not match " + files.data +
               "; it has been built anew in memory only (rebuild-index writes it)");
}

// A read command's answer, read under the reader's lock into a spool and
// shown from there once the lock is let go.
struct Reading {
    Database d;
    Spool spool{[](const std::string &text) { notice(text); }};
    template <class Row>
    RowsOut<Row> out() {
        return {[this](std::span<const Row> rows) { spool.writeRows(rows); }, [this] { spool.clear(); }};
    }
};

// Runs `open`, which opens the database `path` for changing. The locks say
// only that another holds it, not who: either program may.
template <class F>
void holdingDatabase(const std::string &path, F &&open) {
    try {
        open();
    } catch (const IoError &e) {
        if (e.code() != io::SharingViolation)
            throw;
        throw Failure(ExitDatabase,
                      path +
                          " is open in another program (Brenvik or brenvik-db); close it there or use a read command");
    }
}

// Opens `path` with the core's procedures: an existing database with
// OpenDatabase, or with CreateOrChange whatever start-up does. Says on stderr
// when the index had to be built.
void openDatabase(Database &d, const std::string &path, Open how = Open::Change) {
    const DatabaseFiles files = DatabaseFiles::of(path);
    const std::string &indexName = files.index;
    holdingDatabase(path, [&] {
        if (how == Open::CreateOrChange)
            d.db.StartUp(files);
        else
            d.db.OpenDatabase(files);
    });
    // The pages that opening's check read are let go, as the program lets
    // go of them: a change then holds only what it uses (an import, its
    // keys) beside them.
    d.main.releaseReadPages();
    d.index.releaseReadPages();
    if (!files.dataExisted)
        notice("created the database " + path);
    else if (!files.indexExisted)
        notice("the index " + indexName + " was missing and has been built from " + path);
    else if (d.db.indexRebuilt())
        notice("the index " + indexName + " did not match " + path + " and has been built anew");
}

// ---- an import -----------------------------------------------------------

// Why an import did not go ahead, and the way out.
std::string journalRefusal(const ImportJournalError &e) {
    using Kind = ImportJournalError::Kind;
    const std::string restart = "remove it, or import with --restart to add every contact of the file";
    switch (e.kind()) {
    case Kind::NotAJournal:
        return std::string(e.what()) + "; nothing was imported: remove it, then import again";
    case Kind::CannotWrite:
        return e.what();
    case Kind::OtherFile:
        return std::string(e.what()) + "; nothing was imported: " + restart;
    case Kind::OtherImport:
        return std::string(e.what()) + "; nothing was imported: run that import again to finish it, or " + restart;
    case Kind::Changed:
        return std::string(e.what()) + "; nothing was imported: " + restart;
    }
    return e.what();
}

// Ctrl+C and SIGTERM while it lives only ask the import to stop: it then puts
// the database back as it was before the process ends.
class InterruptGuard {
public:
    InterruptGuard() {
        struct sigaction action {};
        action.sa_handler = [](int signal) {
            caught_ = signal;
            // A wait for another program's lock ends at once too.
            requestInterrupt(signal);
        };
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &oldInt_);
        ::sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~InterruptGuard() {
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;

    // The signal that asked to stop, 0 while none did.
    static int interrupted() noexcept { return caught_; }

private:
    static inline volatile std::sig_atomic_t caught_ = 0;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// ---- conversion of the user's values --------------------------------------

struct FieldProblem {
    bool number;         // a number field: the message is the conversion's own
    std::string message; // prefixed by the field's name
    std::string bare;    // the message alone
};

// Converts the four texts in the entry dialog's order: nick, UIN, password,
// note. Every field is tried, so that a CSV line can name all its faults.
std::vector<FieldProblem> convertContact(const ContactText &text, TContactEntry &record) {
    std::vector<FieldProblem> problems;
    std::string nick, note;
    std::uint32_t uin = 0, password = 0;
    const auto textField = [&](const char *name, const std::string &utf8, std::string &out) {
        std::string reason;
        if (auto bytes = fieldText(utf8, reason))
            out = std::move(*bytes);
        else
            problems.push_back({false, std::string(name) + ": " + reason, std::string(name) + ": " + reason});
    };
    const auto numberField = [&](const char *name, const std::string &digits, std::uint32_t &out) {
        try {
            out = StrToInt(digits);
        } catch (const ConvertError &e) {
            const std::string message = withFullStop(e.what());
            problems.push_back({true, std::string(name) + ": " + message, message});
        }
    };
    textField("nick", text.nick, nick);
    numberField("uin", text.uin, uin);
    numberField("password", text.password, password);
    textField("note", text.note, note);
    record = makeContact(nick, uin, password, note);
    return problems;
}

// A contact from the command line: the first fault ends the command before
// the database is touched.
TContactEntry contactFromArguments(const ContactText &text) {
    TContactEntry record;
    const auto problems = convertContact(text, record);
    if (!problems.empty())
        throw Failure(ExitUsage, problems.front().bare);
    return record;
}

std::size_t parseRecordNumber(std::string_view text) {
    std::uint64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw Failure(ExitUsage, "'" + std::string(text) + "' is not a valid record number");
    return static_cast<std::size_t>(value);
}

// The code page 1251 bytes of the nick an --if-nick guard names.
std::optional<std::string> guardNick(const std::optional<std::string> &ifNick) {
    if (!ifNick)
        return std::nullopt;
    std::string reason;
    auto bytes = fieldText(*ifNick, reason);
    if (!bytes)
        throw Failure(ExitUsage, "--if-nick: " + reason);
    return bytes;
}

// Record numbers move when a record is deleted, so a script names the nick it
// means as well: the command goes ahead only when record `recNo` still has it.
void requireRecord(const Database &d, std::size_t recNo, const std::optional<std::string> &expectedNick = {}) {
    const std::size_t n = d.main.count();
    if (recNo >= n)
        throw Failure(ExitDatabase, "there is no record " + std::to_string(recNo) +
                                        (n == 0 ? std::string(": the database is empty")
                                                : ": the records are numbered 0 to " + std::to_string(n - 1)));
    const std::string nick(d.main.rows()[recNo].Nick.text());
    if (expectedNick && nick != *expectedNick)
        throw Failure(ExitDatabase, "record " + std::to_string(recNo) + " is '" + shownText(nick) + "', not '" +
                                        shownText(*expectedNick) + "': nothing was changed");
}

// ---- files other than the database ---------------------------------------

// Reads `file` (standard input for "-") to its end a piece of a megabyte at
// a time, each handed to `take` as it comes, so that a large file is never
// in memory whole.
void readPieces(const std::string &file, const std::function<void(std::string_view)> &take) {
    const bool standardInput = file == "-";
    const std::string where = standardInput ? "standard input" : file;
    // Standard input is not ours to close.
    Descriptor owned;
    if (!standardInput) {
        owned = openFile(file, O_RDONLY | O_CLOEXEC);
        if (!owned.valid())
            failOnFile("read", where, errno);
    }
    const int fd = standardInput ? STDIN_FILENO : owned.get();
    std::string piece(std::size_t{1} << 20, '\0');
    for (;;) {
        int err = 0;
        const std::size_t got = transferAll(
            piece.size(), err, [&](std::size_t done, std::size_t ask) { return ::read(fd, piece.data() + done, ask); });
        if (err != 0)
            failOnFile("read", where, err);
        if (got > 0)
            take(std::string_view(piece.data(), got));
        if (got < piece.size())
            return;
    }
}

constexpr std::string_view CsvHeader[] = {"nick", "uin", "password", "note"};

// The names a header may give each column, in English or as a spreadsheet
// under a Russian locale titles them.
const std::vector<std::string_view> CsvColumnNames[] = {
    {"nick", "ник"}, {"uin"}, {"password", "пароль"}, {"note", "примечание", "дополнительно"}};

constexpr std::string_view HeaderRule = "the first line must be the header nick,uin,password,note (or "
                                        "Ник;UIN;Пароль;Примечание; the note column may be left out)";

// A header name with its letters, Latin and Cyrillic, in lower case.
std::string foldedName(std::string_view utf8) {
    std::string bytes = utf8ToCp1251(utf8).value_or(std::string());
    for (char &ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF))
            ch = static_cast<char>(c + 0x20);
        else if (c == 0xA8) // Ё
            ch = static_cast<char>(0xB8);
    }
    return bytes;
}

// The number of columns the header names (3 without the note, 4 with it), or
// 0 when the record is no header.
std::size_t headerColumns(std::span<const std::string_view> fields) {
    const std::size_t n = fields.size();
    if (n != std::size(CsvHeader) && n != std::size(CsvHeader) - 1)
        return 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = foldedName(fields[i]);
        const auto &names = CsvColumnNames[i];
        if (name.empty() ||
            std::none_of(names.begin(), names.end(), [&](std::string_view n) { return foldedName(n) == name; }))
            return 0;
    }
    return n;
}

// The text of an import file as UTF-8, a piece at a time: the byte order
// mark of UTF-8 dropped, code page 1251 converted, UTF-8 checked as it comes.
// A problem ends it when the text cannot be read as the encoding chosen.
class ImportDecoder {
public:
    explicit ImportDecoder(bool cp1251) : cp1251_(cp1251) {}

    // `out` gets the decoded text of the next piece.
    std::optional<CsvProblem> feed(std::string_view piece, std::string &out) {
        out.clear();
        if (!started_) {
            // Spreadsheets often start UTF-8 files with a byte order mark,
            // which takes the first three bytes to tell.
            head_ += piece;
            if (head_.size() < 3)
                return std::nullopt;
            return start(out);
        }
        return decode(piece, out);
    }
    // The text ends: what is held back is decoded, or is the problem.
    std::optional<CsvProblem> finish(std::string &out) {
        out.clear();
        if (!started_) {
            if (auto problem = start(out))
                return problem;
        }
        if (!carried_.empty())
            return notUtf8();
        return std::nullopt;
    }

private:
    std::optional<CsvProblem> start(std::string &out) {
        started_ = true;
        const bool byteOrderMark = head_.starts_with("\xEF\xBB\xBF");
        if (cp1251_ && byteOrderMark)
            return CsvProblem{1, "the file starts with the byte order mark of UTF-8; import it without --encoding"};
        const std::string head = std::move(head_);
        return decode(std::string_view(head).substr(byteOrderMark && !cp1251_ ? 3 : 0), out);
    }

    std::optional<CsvProblem> decode(std::string_view piece, std::string &out) {
        if (cp1251_) {
            out = cp1251ToUtf8(piece);
            return std::nullopt;
        }
        // A character the piece ends in the middle of is held back for the
        // next; one that is no character stops the text where it starts.
        carried_ += piece;
        const std::string_view text = carried_;
        const std::size_t bad = firstInvalidUtf8(text);
        const std::size_t good = bad == std::string_view::npos ? text.size() : bad;
        countLines(text.substr(0, good));
        if (bad != std::string_view::npos && !cutAtEnd(text.substr(bad)))
            return notUtf8();
        out.assign(text.substr(0, good));
        carried_.erase(0, good);
        return std::nullopt;
    }

    // The start of a character of several bytes, all of it there is.
    static bool cutAtEnd(std::string_view rest) {
        const auto lead = static_cast<unsigned char>(rest[0]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        return rest.size() < length && std::all_of(rest.begin() + 1, rest.end(), [](char c) {
                   return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
               });
    }

    // Lines end in LF, CR LF or CR alone, as the reader takes them.
    void countLines(std::string_view text) {
        for (const char c : text) {
            if (crBefore_ && c != '\n')
                ++line_;
            crBefore_ = c == '\r';
            if (c == '\n')
                ++line_;
        }
    }

    // The character after a CR is the bad one, so that the CR ends a line.
    CsvProblem notUtf8() const {
        return {line_ + (crBefore_ ? 1 : 0), "not UTF-8 text; a file saved in code page 1251 (Windows Cyrillic) is "
                                             "imported with --encoding cp1251"};
    }

    bool cp1251_;
    bool started_ = false;
    std::string head_, carried_;
    std::size_t line_ = 1;
    bool crBefore_ = false;
};

// The contacts of an import, kept as records in a spool while the file is
// read and read back from there as often as the import asks.
class SpooledContacts : public ContactSource {
public:
    explicit SpooledContacts(Spool &spool) : spool_(spool) {}
    std::size_t count() const override { return static_cast<std::size_t>(spool_.size() / sizeof(TContactEntry)); }
    void read(std::size_t from, std::size_t most,
              const std::function<bool(std::span<const TContactEntry>)> &take) const override {
        spool_.readFrom(from * sizeof(TContactEntry), most * sizeof(TContactEntry), [&](std::string_view bytes) {
            return take(std::span<const TContactEntry>(reinterpret_cast<const TContactEntry *>(bytes.data()),
                                                       bytes.size() / sizeof(TContactEntry)));
        });
    }

private:
    Spool &spool_;
};

// Reads the import file a piece at a time, each line checked and converted
// as it comes and each contact appended to `spool` while the file has no
// problem; every problem goes into `problems`, in the order of the lines.
void spoolContacts(const std::string &file, const CsvForm &form, Spool &spool, std::vector<CsvProblem> &problems) {
    ImportDecoder decoder(form.cp1251);
    // The separator is told by the first line that holds one: the text is
    // kept until then.
    SeparatorGuess guess;
    std::string head, decoded;
    std::optional<CsvReader> reader;
    std::optional<CsvProblem> notText;
    // Until the first record or problem: whether the first line is a
    // header. A first line that is malformed is no header, and every
    // record is then taken as a contact.
    enum class Next { First, Header, Contact } next = Next::First;
    std::size_t columns = std::size(CsvHeader);
    std::string expected;
    const auto setColumns = [&](std::size_t n) {
        columns = n;
        expected.clear();
        for (std::size_t i = 0; i < columns; ++i)
            expected += (i ? std::string(1, guess.separator()) : std::string()) + std::string(CsvHeader[i]);
    };
    ContactText values;
    const auto onRecord = [&](std::size_t line, std::span<const std::string_view> fields) {
        if (next != Next::Contact) {
            next = Next::Contact;
            const std::size_t n = headerColumns(fields);
            if (n == 0)
                problems.push_back({line, std::string(HeaderRule)});
            setColumns(n == 0 ? std::size(CsvHeader) : n);
            return;
        }
        if (fields.size() != columns) {
            problems.push_back({line, counted(fields.size(), "field", "fields") + ", expected " +
                                          std::to_string(columns) + " (" + expected + ")"});
            return;
        }
        TContactEntry record;
        values.nick.assign(spreadsheetUnescaped(fields[0]));
        values.uin.assign(fields[1]);
        values.password.assign(fields[2]);
        values.note.assign(columns > 3 ? spreadsheetUnescaped(fields[3]) : std::string_view());
        for (const FieldProblem &p : convertContact(values, record))
            problems.push_back({line, p.message});
        // Once the file has a problem nothing is imported: the rest is only
        // checked.
        if (problems.empty())
            spool.writeRows(std::span<const TContactEntry>(&record, 1));
    };
    const auto onProblem = [&](const CsvProblem &problem) {
        if (next == Next::First) {
            next = Next::Contact;
            setColumns(std::size(CsvHeader));
        }
        problems.push_back(problem);
    };
    const auto parse = [&](std::string_view text) {
        if (reader) {
            reader->feed(text);
            return;
        }
        head += text;
        if (guess.feed(text)) {
            reader.emplace(guess.separator(), onRecord, onProblem);
            reader->feed(head);
            head.clear();
        }
    };
    readPieces(file, [&](std::string_view piece) {
        if (notText)
            return;
        notText = decoder.feed(piece, decoded);
        if (!notText)
            parse(decoded);
    });
    if (!notText)
        notText = decoder.finish(decoded);
    if (notText) {
        // The only problem told: the lines cannot be read.
        problems = {*notText};
        return;
    }
    parse(decoded);
    if (!reader) {
        reader.emplace(guess.separator(), onRecord, onProblem);
        reader->feed(head);
    }
    reader->finish();
    if (next == Next::First)
        problems.push_back({1, "no header line: " + std::string(HeaderRule)});
}

// The export file, opened for writing as a regular file that only its owner
// may read: an existing file keeps its content until it is written, but never
// its mode, since the export holds every password.
Descriptor openExportFile(const std::string &file) {
    const std::string notRegular = file + " is not a regular file; an export is written to a regular file only";
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        throw Failure(ExitDatabase, notRegular);
    // O_NONBLOCK: a FIFO put there since is refused below instead of
    // blocking here.
    Descriptor fd = openFile(file, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (!fd.valid())
        failOnFile("write", file, errno);
    const bool statted = ::fstat(fd.get(), &st) == 0;
    if (statted && !S_ISREG(st.st_mode))
        throw Failure(ExitDatabase, notRegular);
    if (!statted || ::fchmod(fd.get(), 0600) != 0 || ::ftruncate(fd.get(), 0) != 0)
        failOnFile("write", file, errno);
    return fd;
}

} // namespace

void flushOutput() {
    // Emptied before a failure is reported, and kept for the next lines.
    std::string &buffer = outputBuffer();
    const int err = writeAll(STDOUT_FILENO, buffer);
    buffer.clear();
    if (err)
        failOnFile("write", "standard output", err);
}

int listCommand(const std::string &db, bool indexOrder) {
    const DatabaseFiles files = DatabaseFiles::of(db);
    Reading r;
    if (indexOrder)
        r.d.db.ReadIndex(files, r.out<TIndexEntry>());
    else
        r.d.db.ReadRecords(files, r.out<TContactEntry>());
    readerNotices(r.d.db, files);
    std::uint32_t j = 0;
    if (indexOrder) {
        r.spool.readRows<TIndexEntry>([&](std::span<const TIndexEntry> rows) {
            for (const TIndexEntry &e : rows)
                printBuilt([&](std::string &out) {
                    appendShownNumber(out, j++);
                    out += '\t';
                    appendShownText(out, e.Nick.text());
                    out += '\t';
                    appendShownNumber(out, e.RecNo);
                    out += '\n';
                });
        });
    } else {
        r.spool.readRows<TContactEntry>([&](std::span<const TContactEntry> rows) {
            for (const TContactEntry &c : rows)
                printBuilt([&](std::string &out) {
                    appendShownNumber(out, j++);
                    out += '\t';
                    appendContactLine(out, c);
                });
        });
    }
    return 0;
}

int searchCommand(const std::string &db, std::string_view query) {
    std::string bad;
    const auto bytes = utf8ToCp1251(query, &bad);
    if (!bytes) {
        std::string reason;
        fieldText(query, reason);
        throw Failure(ExitUsage, "query: " + reason);
    }
    const DatabaseFiles files = DatabaseFiles::of(db);
    Reading r;
    r.d.db.SearchReading(files, *bytes, r.out<TContactEntry>());
    readerNotices(r.d.db, files);
    r.spool.readRows<TContactEntry>([](std::span<const TContactEntry> rows) {
        for (const TContactEntry &c : rows)
            printBuilt([&](std::string &out) { appendContactLine(out, c); });
    });
    return 0;
}

int addCommand(const std::string &db, const ContactText &contact) {
    const TContactEntry record = contactFromArguments(contact);
    Database d;
    openDatabase(d, db);
    d.db.AddContact(record);
    print("added record " + std::to_string(d.main.count() - 1) + '\n');
    return 0;
}

int editCommand(const std::string &db, std::string_view recNoText, const ContactText &contact,
                const std::optional<std::string> &ifNick) {
    const std::size_t recNo = parseRecordNumber(recNoText);
    const TContactEntry record = contactFromArguments(contact);
    const auto expectedNick = guardNick(ifNick);
    Database d;
    openDatabase(d, db);
    requireRecord(d, recNo, expectedNick);
    d.db.EditContact(recNo, record);
    print("edited record " + std::to_string(recNo) + '\n');
    return 0;
}

int deleteCommand(const std::string &db, std::string_view recNoText, const std::optional<std::string> &ifNick) {
    const std::size_t recNo = parseRecordNumber(recNoText);
    const auto expectedNick = guardNick(ifNick);
    Database d;
    openDatabase(d, db);
    requireRecord(d, recNo, expectedNick);
    const std::size_t last = d.main.count() - 1;
    d.db.DeleteContact(recNo);
    print("deleted record " + std::to_string(recNo) + '\n');
    if (recNo != last)
        print("moved record " + std::to_string(last) + " to " + std::to_string(recNo) + '\n');
    return 0;
}

int newCommand(const std::string &db) {
    Database d;
    openDatabase(d, db, Open::CreateOrChange);
    d.db.New();
    print("emptied " + db + '\n');
    return 0;
}

int checkCommand(const std::string &db) {
    using Kind = CheckFinding::Kind;
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    const auto quoted = [](const std::string &cp1251) { return "'" + shownText(cp1251) + "'"; };
    // Each finding is written down as it is found, and shown once the
    // reader's lock is let go.
    Spool spool([](const std::string &text) { notice(text); });
    const CheckCounts counts = checkDatabase(db, [&](const CheckFinding &f) {
        std::string line;
        switch (f.kind) {
        case Kind::PartialRecord:
            line = "data file: ends in a partial record of " + counted(f.value, "byte", "bytes");
            break;
        case Kind::NickLength:
            line = "record " + n(f.at) + ": nick length byte " + n(f.value) + " is above 25";
            break;
        case Kind::ExtraLength:
            line = "record " + n(f.at) + ": note length byte " + n(f.value) + " is above 25";
            break;
        case Kind::IndexMissing:
            line = "index file " + f.text + " is missing";
            break;
        case Kind::IndexIsFolder:
            line = "index file " + f.text + " is a folder, not a file";
            break;
        case Kind::PartialEntry:
            line = "index file: ends in a partial entry of " + counted(f.value, "byte", "bytes");
            break;
        case Kind::KeyLength:
            line = "entry " + n(f.at) + ": key length byte " + n(f.value) + " is above 25";
            break;
        case Kind::CountMismatch:
            line = "index file: " + counted(f.at, "entry", "entries") + " for " + counted(f.value, "record", "records");
            break;
        case Kind::RecNoOutOfRange:
            line = "entry " + n(f.at) + ": record number " + n(f.value) + " is past the last record";
            break;
        case Kind::RecNoRepeated:
            line =
                "entry " + n(f.at) + ": record number " + n(f.value) + " is named by entry " + n(f.other) + " already";
            break;
        case Kind::RecordNotIndexed:
            line = "record " + n(f.at) + ": no index entry names it";
            break;
        case Kind::KeyMismatch:
            line = "entry " + n(f.at) + ": key " + quoted(f.text) + " differs from the nick " + quoted(f.otherText) +
                   " of record " + n(f.value);
            break;
        case Kind::OutOfOrder:
            line = "entry " + n(f.at) + ": key " + quoted(f.text) + " sorts before the key " + quoted(f.otherText) +
                   " of entry " + n(f.at - 1);
            break;
        }
        spool.write(line + '\n');
    });
    spool.readBack(1, [](std::string_view text) { print(text); });
    if (counts.findings == 0) {
        print("ok: " + counted(counts.records, "record", "records") + ", " +
              counted(counts.entries, "index entry", "index entries") + '\n');
        return 0;
    }
    notice(db + ": " + counted(counts.findings, "problem", "problems") + " found");
    return ExitDatabase;
}

int rebuildIndexCommand(const std::string &db) {
    Database d;
    holdingDatabase(db, [&] { d.db.OpenDatabase(db); });
    // Whatever opening made of the index, it is built once more from the data
    // file, as opening builds a missing one; the index stays locked meanwhile.
    const std::string indexName = indexFileName(db);
    d.db.BuildIndex(indexName);
    print("rebuilt " + indexName + ": " + counted(d.index.count(), "entry", "entries") + '\n');
    return 0;
}

int exportCommand(const std::string &db, const std::string &file, const CsvForm &form) {
    const bool toFile = !file.empty() && file != "-";
    if (toFile && (sameFile(file, db) || sameFile(file, indexFileName(db))))
        throw Failure(ExitUsage, file + " is a file of the database itself");
    const DatabaseFiles files = DatabaseFiles::of(db);
    Reading r;
    r.d.db.ReadRecords(files, r.out<TContactEntry>());
    readerNotices(r.d.db, files);
    Descriptor fd = toFile ? openExportFile(file) : Descriptor();
    // Written a piece at a time, so that a large export holds little memory.
    // Every text came from code page 1251 or is ASCII, so it converts back.
    std::string csv;
    const auto emit = [&] {
        if (form.cp1251)
            csv = utf8ToCp1251(csv).value();
        if (fd.valid())
            writeOrFail(fd.get(), csv, file);
        else
            print(csv);
        csv.clear();
    };
    const char sep = form.separator;
    for (std::size_t i = 0; i < std::size(CsvHeader); ++i) {
        if (i)
            csv += sep;
        csv += CsvHeader[i];
    }
    csv += CsvLineEnd;
    std::uint64_t contacts = 0;
    r.spool.readRows<TContactEntry>([&](std::span<const TContactEntry> rows) {
        for (const TContactEntry &c : rows) {
            appendCsvField(csv, spreadsheetEscaped(cp1251ToUtf8(c.Nick.text())), sep);
            csv += sep + showNumber(c.UIN) + sep + showNumber(c.Password) + sep;
            appendCsvField(csv, spreadsheetEscaped(cp1251ToUtf8(c.Extra.text())), sep);
            csv += CsvLineEnd;
            if (csv.size() >= (1u << 16))
                emit();
        }
        contacts += rows.size();
    });
    emit();
    if (!toFile)
        return 0;
    if (!fd.close())
        failOnFile("write", file, errno);
    print("exported " + counted(contacts, "contact", "contacts") + " to " + file + '\n');
    return 0;
}

int importCommand(const std::string &db, const std::string &file, const CsvForm &form, bool restart) {
    // The contacts are all read and checked before the database is opened,
    // and kept on the disk, not in memory: standard input cannot be read
    // twice, and the import reads them more than once.
    Spool spool([](const std::string &text) { notice(text); }, "the contacts are kept");
    std::vector<CsvProblem> problems;
    spoolContacts(file, form, spool, problems);
    const SpooledContacts contacts(spool);

    if (!problems.empty()) {
        std::stable_sort(problems.begin(), problems.end(),
                         [](const CsvProblem &a, const CsvProblem &b) { return a.line < b.line; });
        std::size_t badLines = 0;
        for (std::size_t i = 0; i < problems.size(); ++i) {
            if (i == 0 || problems[i].line != problems[i - 1].line)
                ++badLines;
            notice("line " + std::to_string(problems[i].line) + ": " + problems[i].reason);
        }
        throw Failure(ExitDatabase, "nothing was imported: " + counted(badLines, "bad line", "bad lines"));
    }

    // From here on a signal to stop is answered once nothing or everything
    // has been written.
    const InterruptGuard interrupts;
    const bool existed = isExistingFile(db);
    Database d;
    openDatabase(d, db, Open::CreateOrChange);
    ImportNotices notices;
    notices.resumed = [](std::size_t landed) {
        notice("an interrupted run of this import had added " + counted(landed, "contact", "contacts") +
               "; adding the rest");
    };
    notices.putBack = [] { notice("nothing was imported: the database is as it was"); };
    notices.createdRemoved = [&db] { notice("nothing was imported: the database " + db + " is removed again"); };
    notices.notPutBack = [] {
        notice("the database could not be put back; running the same import again adds what is missing");
    };
    notices.dataChangedOutside = [&db](const std::string &journal) {
        notice("another program changed " + db + " during the import: nothing more was written, and the journal " +
               journal + " is kept; check the database, and once it is as wanted, remove the journal or import " +
               "with --restart");
    };
    notices.indexChangedOutside = [](const std::string &index) {
        notice("nothing was imported: the contacts are as they were, but another program changed the index " + index +
               " during the import; the next opening checks it against them and builds it anew where it does not "
               "match");
    };
    try {
        const auto interrupted = [] { return InterruptGuard::interrupted() != 0; };
        importContacts(d.db, db, contacts, {.restart = restart, .created = !existed}, interrupted, notices);
    } catch (const AddCancelled &) {
        const int signal = InterruptGuard::interrupted();
        throw Failure(128 + signal, std::string("interrupted by ") + (signal == SIGINT ? "Ctrl+C" : "SIGTERM"));
    } catch (const ImportJournalError &e) {
        throw Failure(ExitDatabase, journalRefusal(e));
    }
    print("imported " + counted(contacts.count(), "contact", "contacts") + '\n');
    return 0;
}

} // namespace brenvik::cli
