#pragma once
// Runs brenvik-db as a child process in a chosen folder and collects what it
// printed, and builds the small databases the tests run it on.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Records.h"

namespace brenvik::test {

struct ToolResult {
    int status = -1; // exit status; -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

struct ToolOptions {
    std::string input;                      // standard input
    std::string stdoutPath;                 // when set, standard output goes to this file
    std::optional<std::uint64_t> fileLimit; // RLIMIT_FSIZE in bytes; SIGXFSZ left at its default
};

ToolResult runTool(const std::string &folder, const std::vector<std::string> &args, const ToolOptions &options = {});

// A contact whose texts are given in code page 1251.
struct Contact {
    std::string nick;
    std::uint32_t uin = 0;
    std::uint32_t password = 0;
    std::string note;
};

// Creates the database `dataFile` with the core's procedures and adds the
// contacts in order, so that both files are exactly what the program leaves.
void makeDatabase(const std::string &dataFile, const std::vector<Contact> &contacts);

// Raw files for damaged databases.
std::string recordBytes(const std::vector<Contact> &contacts);
std::string entryBytes(const std::vector<std::pair<std::string, std::uint32_t>> &entries);

// The two files of a database, for comparing before and after.
std::pair<std::string, std::string> databaseBytes(const std::string &dataFile);

// Code page 1251 bytes of a UTF-8 literal (the test's own texts are valid).
std::string cp(const std::string &utf8);

} // namespace brenvik::test
