#pragma once
// Runs brenvik-db as a child process in a chosen folder and collects what it
// printed, and builds the small databases the tests run it on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/Records.h"

namespace brenvik::test {

class TempDir;

struct ToolResult {
    int status = -1; // exit status; -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

struct ToolOptions {
    std::string input;                      // standard input
    std::string stdoutPath;                 // when set, standard output goes to this file
    std::optional<std::uint64_t> fileLimit; // RLIMIT_FSIZE in bytes; SIGXFSZ left at its default
    std::optional<unsigned> uid;            // run as this user (and group) instead of root
    // Before its k-th write the tool stops itself (SIGSTOP): the copy with
    // the test seams is run, so that a test can look on in mid-change.
    std::optional<std::uint64_t> stopBeforeWrite;
    // Before its k-th write the tool kills itself (SIGKILL), as a crash would
    // stop it; the copy with the test seams is run.
    std::optional<std::uint64_t> killBeforeWrite;
    // Blocks of this many records (the copy with the test seams), so that a
    // small import writes in several.
    std::optional<std::size_t> blocks;
    // NAME=value settings added to the tool's environment.
    std::vector<std::string> environment;
};

ToolResult runTool(const std::string &folder, const std::vector<std::string> &args, const ToolOptions &options = {});

// A tool started and not yet waited for.
class RunningTool {
public:
    RunningTool(const std::string &folder, const std::vector<std::string> &args, const ToolOptions &options = {});
    ~RunningTool(); // kills it if it still runs
    RunningTool(const RunningTool &) = delete;
    RunningTool &operator=(const RunningTool &) = delete;

    int pid() const noexcept { return pid_; }
    // Waits until it has stopped itself; false when it ended instead.
    bool waitUntilStopped();
    // True once it has ended (collected by this call or an earlier one).
    bool ended();
    void resume();
    // Waits for the end and collects what it printed.
    ToolResult finish();

private:
    std::unique_ptr<TempDir> streams_;
    std::string out_, err_;
    bool ownOutput_ = true;
    int pid_ = -1;
    std::optional<int> status_;
};

// Waits until `tool` waits for a lock on `file` (sleeping between its tries
// with the file open): true; false when the tool ended instead.
bool waitUntilWaitingForLock(RunningTool &tool, const std::string &file);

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
