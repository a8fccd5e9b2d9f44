#pragma once
// The commands of brenvik-db. Each one opens the database with the core's own
// procedures, does its work through them and prints its result; a failure is
// thrown as Failure with the exit status it calls for.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brenvik::cli {

inline constexpr int ExitDatabase = 1;
inline constexpr int ExitUsage = 2;

class Failure : public std::runtime_error {
public:
    Failure(int status, const std::string &message) : std::runtime_error(message), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

// The text a contact is given on the command line or in a CSV line, before
// anything is converted.
struct ContactText {
    std::string nick, uin, password, note;
};

// Each returns the exit status.
int listCommand(const std::string &db, bool indexOrder);
int searchCommand(const std::string &db, std::string_view query);
int addCommand(const std::string &db, const ContactText &contact);
// With `ifNick`, record RECNO must have that nick, or nothing is changed.
int editCommand(const std::string &db, std::string_view recNo, const ContactText &contact,
                const std::optional<std::string> &ifNick = {});
int deleteCommand(const std::string &db, std::string_view recNo, const std::optional<std::string> &ifNick = {});
int newCommand(const std::string &db);
int checkCommand(const std::string &db);
int rebuildIndexCommand(const std::string &db);
// How a CSV file is written: the separator, and code page 1251 in place of
// UTF-8 for spreadsheets under a Russian locale. Import finds the separator
// itself.
struct CsvForm {
    char separator = ',';
    bool cp1251 = false;
};

// An empty `file` or "-" is standard output / standard input.
int exportCommand(const std::string &db, const std::string &file, const CsvForm &form = {});
// With `restart`, the journal of a cut-off import is dropped and every
// contact of `file` added, also those that import had added.
int importCommand(const std::string &db, const std::string &file, const CsvForm &form = {}, bool restart = false);

// Writes what is left of standard output; a failed write is a Failure.
void flushOutput();

} // namespace brenvik::cli
