// brenvik-db: lists, searches, changes, checks, exports and imports a Brenvik
// contact database from the command line, through the same database
// procedures as the program.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "core/base/FileIo.h"
#include "core/base/IoError.h"
#include "core/db/BlockScan.h"
#include "core/db/ContactDatabase.h"
#include "core/db/RecordFile.h"
#ifdef BRENVIK_KILL_SEAM
#include "core/db/RecordFileSeams.h"
#endif

namespace {

using namespace brenvik::cli;

// Printed on standard output when help is asked for; a usage error only points to it. It is a raw
// string, so the backslashes in \\, \t and \xHH reach the reader as they stand here.
constexpr const char *Help = R"(Usage: brenvik-db [--db PATH] COMMAND [ARGUMENTS]

Works on a Brenvik contact database: the data file PATH ("data.db" in the
current folder unless --db names another) and its index file, PATH with its
extension replaced by ".idb" (so PATH itself may not end in ".idb"). Options
go before the command; everything after the command is taken as it stands, so
a nick may start with "-".

Commands:
  list                   every contact in file order, one line each:
                         RECNO  NICK  UIN  PASSWORD  NOTE
  list --index           every index entry in index order, one line each:
                         POSITION  NICK  RECNO
  search QUERY           the contacts whose nick contains QUERY (letter case
                         counts), in index order: NICK  UIN  PASSWORD  NOTE
  add NICK UIN PASSWORD [NOTE]
                         adds a contact; prints "added record N"
  edit [--if-nick OLD] RECNO NICK UIN PASSWORD [NOTE]
                         replaces record RECNO; prints "edited record RECNO"
  delete [--if-nick OLD] RECNO
                         deletes record RECNO; prints "deleted record RECNO",
                         and "moved record L to RECNO" when the last record L
                         takes its place
                         With --if-nick, edit and delete change nothing and
                         exit 1 unless record RECNO's nick is exactly OLD
  new                    empties the database; prints "emptied PATH"
  check                  reads both files without changing them and prints
                         each fault on a line of its own: entry count, record
                         numbers, keys, order, a partial record at the end,
                         length bytes above 25, a missing index; prints
                         "ok: ..." when there is none
  rebuild-index          builds the index file anew from the data file
  export --csv [--separator ';'] [--encoding cp1251] [FILE]
                         writes every contact as CSV to FILE, or to standard
                         output without FILE or with "-"; FILE is made
                         readable by its owner only, since it holds passwords,
                         and must be a regular file
  import --csv [--encoding cp1251] [--restart] FILE
                         adds the contacts of a CSV file ("-": standard
                         input) in file order, as add does one by one, all
                         or nothing: after a failure, Ctrl+C or SIGTERM the
                         database is as it was (one that the import created
                         is removed again). Killed or cut off by a power
                         failure, it may leave a first part of the contacts
                         and a journal, PATH.import beside the data file
                         itself (a link's target); running the same import
                         again, by any name of the database, then adds only
                         the rest, as long as the database is as the cut-off
                         run left it. Otherwise it refuses and names the
                         journal: remove it, or give --restart, which drops
                         it and adds every contact of FILE. What is no
                         journal of yours there (a link, a FIFO, a device,
                         another user's file) is refused and left alone
  help, --help, -h       this text

Only new and import create a database that does not exist; every other
command then fails with "File not found.". A command that changes the
database builds its index when it is missing or does not match the data file,
and says so on standard error.

list, search, export and check only read: they open both files read-only and
write nothing, so a read-only database or a read-only or full disk serves.
An index that is missing or does not match is built in memory for the one
command, with a notice on standard error; rebuild-index writes it.

Output lines are fields separated by a tab, with no header line. Numbers are
unsigned decimal. In texts a backslash, tab, line feed and carriage return are
written as \\, \t, \n and \r, and every other control character as \xHH, its
byte in the file. Record numbers count from 0, as list shows them;
deleting a record gives the last record its number, so a script that found a
number earlier guards its edit or delete with --if-nick.

Values: UIN and PASSWORD are converted as the program converts them: leading
blanks, an optional sign, then decimal digits (-2147483648 to 4294967295), or
up to eight hex digits after "$", "x" or "0x"; otherwise "'TEXT' is not a
valid integer value.". NICK, NOTE and QUERY are UTF-8 and stored in code page
1251: a character that the code page cannot hold is refused, never replaced,
and a NICK or NOTE of more than 25 characters is refused, never cut.

CSV: RFC 4180, in UTF-8 unless --encoding cp1251 is given (code page 1251,
as spreadsheets under a Russian locale write it). The first line is the
header nick,uin,password,note, separated by commas or, with --separator ';',
by semicolons; records end in CR LF (import also takes LF or CR alone); a
field that holds the separator, a quote or a line break is enclosed in quotes,
each quote doubled. Import finds the separator from the header, which may also
be in Russian (Ник, UIN, Пароль, Примечание or Дополнительно) and may leave
out the note column; it skips a UTF-8 byte order mark, empty lines and lines
of separators alone (a spreadsheet's empty rows, ";;;"), and checks
every line before it writes anything: when one is bad it writes nothing and
names each bad line (the line its record starts on) and every fault in it.
Then it creates the database if need be and adds the contacts.

So that a spreadsheet shows every nick and note as text, export puts an
apostrophe before one that a spreadsheet would run as a formula (starting with
=, +, -, @, a tab or a carriage return) or turn into a number, date or truth
value ("007", "1/2", "TRUE"), and before one that starts with an apostrophe
followed by such a text. Import takes off an apostrophe only where export
would have put it, so export and import give back exactly the same contacts,
and a nick such as 'Bob stays as it is.

The read commands also read while Brenvik or a changing brenvik-db holds the
database, and never see a change half done: a change that is being written is
waited for, and a change waits while a reader reads the files. A command that
changes the database fails while another holds it, with "PATH is open in
another program (Brenvik or brenvik-db); close it there or use a read
command".

Exit status: 0 success; 1 a failure of the database, of a file, of the check
or of an --if-nick guard; 2 wrong usage: an unknown command or option, a
missing or extra argument, a record number, number or text that cannot be
used; 130 an import stopped by Ctrl+C (SIGINT) and 143 one stopped by
SIGTERM, the database as it was.
)";

// Thrown while the command line is being taken apart, before any command is called. It does not
// derive from std::exception, so main needs its own handler for it, which adds the hint about
// --help and exits with ExitUsage.
struct UsageError {
    std::string message;
};

// Checks the number of arguments left after the command and its options, both bounds included. The
// first one too many is named: with `most` 4 and five arguments, that is args[4]. Callers rely on
// this check before they index into the list.
void requireCount(const std::vector<std::string> &args, std::size_t least, std::size_t most,
                  const std::string &command) {
    if (args.size() < least)
        throw UsageError{command + ": missing argument"};
    if (args.size() > most)
        throw UsageError{command + ": unexpected argument '" + args[most] + "'"};
}

// Reads nick, UIN, password and an optional note from `first` on. At least first + 3 arguments
// must be there, which the callers make sure of with requireCount. For edit, `first` is 1, as
// RECNO is at 0: four arguments leave the note empty, a fifth is the note.
ContactText contactFrom(const std::vector<std::string> &args, std::size_t first) {
    ContactText contact{args[first], args[first + 1], args[first + 2], {}};
    if (args.size() > first + 3)
        contact.note = args[first + 3];
    return contact;
}

// Takes the options before the command, then picks the command by name, checks its arguments and
// returns the exit status of the function that does the work. Wrong usage is thrown as UsageError;
// what the commands throw passes through to main.
int run(const std::vector<std::string> &argv) {
    std::string db = brenvik::DefaultDatabaseName;
    std::size_t i = 0;
    // Stops at the first argument that does not start with "-", which is the command. In `--db
    // x.db add -Bob 1 2` the nick is therefore never looked at as an option.
    for (; i < argv.size() && argv[i].starts_with("-"); ++i) {
        const std::string &arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << Help;
            return 0;
        }
        if (arg == "--db") {
            // Steps onto the value, and the loop's own ++i then passes it. The value is taken even
            // when it starts with "-". The end must be tested before argv[i] is read below.
            if (++i == argv.size())
                throw UsageError{"--db needs a PATH"};
            db = argv[i];
        } else if (arg.starts_with("--db=")) {
            // "--db=" is 5 characters long; the rest is the path. When --db is given more than
            // once, the last one counts.
            db = arg.substr(5);
        } else {
            throw UsageError{"unknown option '" + arg + "'"};
        }
        // Covers both forms, `--db ""` and a bare `--db=`.
        if (db.empty())
            throw UsageError{"--db needs a PATH"};
    }
    if (i == argv.size())
        throw UsageError{"no command given"};

    const std::string &command = argv[i];
    // The + 1 leaves out the command itself, so args[0] is its first argument.
    const std::vector<std::string> args(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
    // Handled before the check of the database name, so help is printed whatever --db names.
    if (command == "help") {
        requireCount(args, 0, 0, command);
        std::cout << Help;
        return 0;
    }
    // A data file named like its own index would be both files at once; the
    // core refuses it (and any link between the two) in any case, but a name
    // alone is a mistake of usage, and this says how --db is meant.
    if (brenvik::indexFileName(db) == db)
        throw UsageError{"'" + db + "' is named like an index file; --db names the data file, and its index is " +
                         "the same name with the extension .idb"};
    if (command == "list") {
        requireCount(args, 0, 1, command);
        if (!args.empty() && args[0] != "--index")
            throw UsageError{"list: unexpected argument '" + args[0] + "'"};
        // The check above lets through only an empty list or a single "--index", so having an
        // argument at all means index order.
        return listCommand(db, !args.empty());
    }
    if (command == "search") {
        // The query is one argument, so one with blanks in it has to be quoted in the shell. It
        // may start with "-" or even be empty as far as this check goes.
        requireCount(args, 1, 1, command);
        return searchCommand(db, args[0]);
    }
    if (command == "add") {
        requireCount(args, 3, 4, command);
        return addCommand(db, contactFrom(args, 0));
    }
    if (command == "edit" || command == "delete") {
        // The guard comes before RECNO, which never starts with "-"; what
        // follows RECNO is taken as it stands.
        std::optional<std::string> ifNick;
        // A copy, from which the guard is removed, so that RECNO is at rest[0] and the counts
        // below are the same with and without a guard.
        std::vector<std::string> rest = args;
        if (!rest.empty() && rest[0] == "--if-nick") {
            if (rest.size() < 2)
                throw UsageError{command + ": --if-nick needs a NICK"};
            // From --if-nick Bob 7, ifNick becomes "Bob" and `rest` is left with "7". The nick is
            // copied out before the erase that removes it.
            ifNick = rest[1];
            rest.erase(rest.begin(), rest.begin() + 2);
        } else if (!rest.empty() && rest[0].starts_with("--if-nick=")) {
            // "--if-nick=" is 10 characters long. With nothing after it the guard is set to an
            // empty nick, which is not the same as no guard: the record's nick must then be empty.
            ifNick = rest[0].substr(10);
            rest.erase(rest.begin());
        }
        if (command == "delete") {
            requireCount(rest, 1, 1, command);
            return deleteCommand(db, rest[0], ifNick);
        }
        // RECNO, nick, UIN and password are required, which is what contactFrom needs when it
        // starts at 1; the note is the optional fifth.
        requireCount(rest, 4, 5, command);
        return editCommand(db, rest[0], contactFrom(rest, 1), ifNick);
    }
    if (command == "new" || command == "check" || command == "rebuild-index") {
        requireCount(args, 0, 0, command);
        if (command == "new")
            return newCommand(db);
        if (command == "check")
            return checkCommand(db);
        return rebuildIndexCommand(db);
    }
    if (command == "export" || command == "import") {
        const bool isExport = command == "export";
        // --csv has to come directly after the command; the other options are looked for only from
        // the next argument on.
        if (args.empty() || args[0] != "--csv")
            throw UsageError{command + ": the format must be given as --csv"};
        CsvForm form;
        bool restart = false;
        std::size_t k = 1;
        // Only arguments starting with two dashes are options here, so a lone "-" ends the loop
        // and is kept as the file name for standard input or output.
        for (; k < args.size() && args[k].starts_with("--"); ++k) {
            const std::string &option = args[k];
            // Gives the value of the option at hand if it is called `name`, written as "--name
            // VALUE" or "--name=VALUE", and nothing if it is another option, so that the chain
            // below can try the next name. In the first form it moves the loop's k onto the value;
            // `option` still refers to the name, because it was bound before the step.
            const auto value = [&](const std::string &name) -> std::optional<std::string> {
                if (option == name) {
                    if (++k == args.size())
                        throw UsageError{command + ": " + name + " needs a value"};
                    return args[k];
                }
                // For "--encoding=cp1251" the name has 10 characters, so the value starts at 11.
                // The "=" is part of the comparison, so a longer option that merely begins with
                // the same letters does not match.
                if (option.starts_with(name + "="))
                    return option.substr(name.size() + 1);
                return std::nullopt;
            };
            // Taken for import only. With export it matches none of the branches and ends as an
            // unknown option.
            if (!isExport && option == "--restart") {
                restart = true;
            } else if (const auto encoding = value("--encoding")) {
                // Names are compared exactly, letter case included. UTF-8 is already the default,
                // but naming it matters after an earlier --encoding, as the last one given counts.
                if (*encoding == "cp1251" || *encoding == "windows-1251")
                    form.cp1251 = true;
                else if (*encoding == "utf-8" || *encoding == "utf8")
                    form.cp1251 = false;
                else
                    throw UsageError{command + ": unknown encoding '" + *encoding + "' (utf-8 or cp1251)"};
            } else if (const auto separator = isExport ? value("--separator") : std::nullopt) {
                // Only export gets here, since for import the condition above yields nothing and
                // --separator is reported as unknown. An empty value is refused too.
                if (*separator != "," && *separator != ";")
                    throw UsageError{"export: the separator must be ',' or ';'"};
                // The check above leaves exactly one character, so the first is the whole value.
                form.separator = (*separator)[0];
            } else {
                throw UsageError{command + ": unknown option '" + option + "'"};
            }
        }
        // Everything from the first argument that is no option. An option after the file name is
        // therefore counted as an extra file: `export --csv out.csv --encoding cp1251` is refused
        // with "--encoding" named as unexpected.
        const std::vector<std::string> files(args.begin() + static_cast<std::ptrdiff_t>(k), args.end());
        if (isExport) {
            requireCount(files, 0, 1, command);
            // Without a file the name is passed empty, which exportCommand takes as standard
            // output.
            return exportCommand(db, files.empty() ? std::string() : files[0], form);
        }
        // Import has no default source: a file, or "-" for standard input, must be given.
        requireCount(files, 1, 1, command);
        return importCommand(db, files[0], form, restart);
    }
    // Each branch above returns or throws, so only a name that none of them knows gets here.
    throw UsageError{"unknown command '" + command + "'"};
}

// Messages go to standard error, so that a script reading the rows on standard output never finds
// one among them.
void report(const std::string &message) {
    std::cerr << "brenvik-db: " << message << '\n';
}

} // namespace

// Runs the command, turns whatever it throws into a message and an exit status, and then writes
// out what is left of standard output. The output steps come after the handlers so that they also
// run for a command that failed, and they may change a status of 0 but never replace an earlier
// failure.
int main(int argc, char **argv) {
    // A write past the file-size limit would otherwise kill the process with
    // no message and its buffered output lost; ignored, it fails as a full
    // disk does, and is reported.
    std::signal(SIGXFSZ, SIG_IGN);
#ifdef BRENVIK_KILL_SEAM
    // Seam of the kill tests, built only into their copy of the tool:
    // BRENVIK_KILL_BEFORE_WRITE=k makes the process kill itself with SIGKILL
    // just before its k-th write or truncation of a database file.
    if (const char *k = std::getenv("BRENVIK_KILL_BEFORE_WRITE"))
        brenvik::armKillBeforeWrite(std::strtoull(k, nullptr, 10));
    // BRENVIK_STOP_BEFORE_WRITE=k stops it there instead (SIGSTOP), so that a
    // test can run a reader in the middle of a change and then let it go on.
    if (const char *k = std::getenv("BRENVIK_STOP_BEFORE_WRITE"))
        brenvik::armStopBeforeWrite(std::strtoull(k, nullptr, 10));
    // BRENVIK_BLOCKS=n makes every block n records, so that the kills also
    // fall between the blocks of a small database's scans and moves.
    if (const char *n = std::getenv("BRENVIK_BLOCKS"))
        brenvik::useBlocksOf(std::strtoull(n, nullptr, 10));
#endif
    int status = 0;
    // Failure and std::bad_alloc both derive from std::exception, so their handlers have to stand
    // before the general one, or the status a Failure carries and the plain out-of-memory message
    // would be lost.
    try {
        status = run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError &e) {
        report(e.message);
        std::cerr << "Try 'brenvik-db --help' for more information.\n";
        status = ExitUsage;
    } catch (const Failure &e) {
        report(e.what());
        // The thrower chose the status: ExitUsage for a value that cannot be used, say, which then
        // comes without the hint about --help.
        status = e.status();
    } catch (const brenvik::BrenvikError &e) {
        report(brenvik::withFullStop(e.what()));
        // A wait that Ctrl+C or SIGTERM ended ends the process as the signal
        // would have.
        const auto *io = dynamic_cast<const brenvik::IoError *>(&e);
        // 128 plus the signal number is the shell's convention: 128 + 2 = 130 for SIGINT, 128 + 15
        // = 143 for SIGTERM. For an error that is no IoError the cast gives null, which is tested
        // before code() is called, and the status is ExitDatabase.
        status = io && io->code() == brenvik::io::WaitInterrupted ? 128 + brenvik::interruptRequested() : ExitDatabase;
    } catch (const std::bad_alloc &) {
        report("out of memory");
        status = ExitDatabase;
    } catch (const std::exception &e) {
        report(e.what());
        status = ExitDatabase;
    }
    // Whatever a command printed before it failed is what it had done.
    try {
        flushOutput();
    } catch (const Failure &e) {
        report(e.what());
        // A command that failed already has its status, and that one is kept; the failed write is
        // still reported.
        if (status == 0)
            status = e.status();
    }
    // The help text goes through std::cout. A buffered stream may show a failed write only once it
    // is flushed, so the flush has to come before the state is tested.
    std::cout.flush();
    if (!std::cout) {
        report("cannot write standard output");
        // Help that could not be written, to a full disk for example, thus ends with 1 although
        // run returned 0.
        if (status == 0)
            status = ExitDatabase;
    }
    return status;
}
