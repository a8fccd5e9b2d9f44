/*
 * Starts brenvik-db as a child process, gathers its exit status and output, and builds the
 * database files that tests run it on. The RunningTool constructor forks, and `status_` receives
 * the wait status as soon as one of the waiting methods has collected the child's end; they share
 * it because an end can be collected from the system once. runTool joins start and finish for
 * tests that need nothing in between. The other helpers make sound databases through
 * ContactDatabase, or raw records and entries that a test can damage at will.
 */
#include "CliRun.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempDir.h"
#include "core/base/Cp1251.h"
#include "core/db/ContactDatabase.h"
#include "core/db/RowList.h"

namespace brenvik::test {

RunningTool::RunningTool(const std::string &folder, const std::vector<std::string> &args, const ToolOptions &options)
    : streams_(std::make_unique<TempDir>()) {
    // The child's three streams go through files: nothing can block on a full pipe.
    const std::string in = streams_->file("in");
    // Output sent to a path of the test's own, such as a pipe or /dev/full, is not read back:
    // finish then leaves `out` empty.
    ownOutput_ = options.stdoutPath.empty();
    out_ = ownOutput_ ? streams_->file("out") : options.stdoutPath;
    err_ = streams_->file("err");
    writeBytes(in, options.input);

    const bool seams = options.stopBeforeWrite || options.killBeforeWrite || options.blocks;
    std::vector<std::string> argv{seams ? BRENVIK_DB_SEAMS_PATH : BRENVIK_DB_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of `argv`, which must not change from here on, and exec
    // needs the null pointer at the end. Both lists are ready before the fork, so the child has no
    // memory to allocate.
    std::vector<char *> cargv;
    for (std::string &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    if (options.stopBeforeWrite)
        env.push_back("BRENVIK_STOP_BEFORE_WRITE=" + std::to_string(*options.stopBeforeWrite));
    if (options.killBeforeWrite)
        env.push_back("BRENVIK_KILL_BEFORE_WRITE=" + std::to_string(*options.killBeforeWrite));
    if (options.blocks)
        env.push_back("BRENVIK_BLOCKS=" + std::to_string(*options.blocks));
    for (const std::string &setting : options.environment) {
        // The name keeps its '=', which every setting must contain: "TMPDIR=/x" gives "TMPDIR=",
        // which removes an inherited TMPDIR but not a TMPDIR2. Leaving the old entry would put the
        // name in the environment twice.
        const std::string name = setting.substr(0, setting.find('=') + 1);
        std::erase_if(env, [&](const std::string &e) { return e.starts_with(name); });
        env.push_back(setting);
    }
    std::vector<char *> cenv;
    for (std::string &e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The child leaves through _exit, so that it neither runs the test program's exit handlers nor
    // flushes its copied buffers. A failed preparation shows up as status 126, 125 or 127. The
    // streams are opened before chdir, so a relative `stdoutPath` counts from the test's folder,
    // not from `folder`.
    if (pid == 0) {
        const int fin = ::open(in.c_str(), O_RDONLY);
        const int fout = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int ferr = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fin < 0 || fout < 0 || ferr < 0 || ::dup2(fin, 0) < 0 || ::dup2(fout, 1) < 0 || ::dup2(ferr, 2) < 0 ||
            ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        if (options.fileLimit) {
            // The signal keeps its default, which ends the process, so that
            // only the tool's own handling of the limit can keep it alive.
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{*options.fileLimit, *options.fileLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The tool is opened while still root: the other user may not be
        // allowed into the folders on the way to it. Root's own groups go
        // too, else group permissions would still let it write.
        const int exe = ::open(cargv[0], O_RDONLY | O_CLOEXEC);
        if (exe < 0)
            ::_exit(127);
        if (options.uid) {
            // Root's rights are needed to change the groups, so the user must be changed last. The
            // user's number serves as the group number too.
            const gid_t gid = *options.uid;
            if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(*options.uid) != 0)
                ::_exit(125);
        }
        ::fexecve(exe, cargv.data(), cenv.data());
        ::_exit(127);
    }
    pid_ = pid;
}

RunningTool::~RunningTool() {
    // Asking first avoids signalling a number that may belong to another process once the end is
    // collected. SIGKILL also ends a tool that is stopped, and finish then collects it so that no
    // zombie stays.
    if (!ended()) {
        ::kill(pid_, SIGKILL);
        finish();
    }
}

bool RunningTool::waitUntilStopped() {
    // WUNTRACED makes waitpid return for a stop as well as for an end. After a stop the child is
    // still there to be waited for, so `status_` stays empty. Once the end has been collected,
    // waitpid finds no child and this throws.
    int wstatus = 0;
    for (;;) {
        if (::waitpid(pid_, &wstatus, WUNTRACED) >= 0)
            break;
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    }
    if (WIFSTOPPED(wstatus))
        return true;
    status_ = wstatus;
    return false;
}

bool RunningTool::ended() {
    if (status_)
        return true;
    int wstatus = 0;
    // waitpid returns 0 while the tool runs or is stopped, so a stopped tool counts as not ended.
    if (::waitpid(pid_, &wstatus, WNOHANG) == pid_)
        status_ = wstatus;
    return status_.has_value();
}

void RunningTool::resume() {
    ::kill(pid_, SIGCONT);
}

ToolResult RunningTool::finish() {
    int wstatus = 0;
    if (status_) {
        wstatus = *status_;
    } else {
        // This waits for an end, not for a stop: a stopped tool must be resumed first, or the call
        // never returns.
        while (::waitpid(pid_, &wstatus, 0) < 0)
            if (errno != EINTR)
                throw std::runtime_error("waitpid failed");
        status_ = wstatus;
    }
    ToolResult result;
    // An end by a signal gives -1, so a status of 143 means that the tool itself exited with that
    // code.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    if (ownOutput_)
        result.out = readBytes(out_);
    result.err = readBytes(err_);
    return result;
}

ToolResult runTool(const std::string &folder, const std::vector<std::string> &args, const ToolOptions &options) {
    return RunningTool(folder, args, options).finish();
}

bool waitUntilWaitingForLock(RunningTool &tool, const std::string &file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        throw std::runtime_error("no file " + file);
    // The tool waits for a lock by trying it again after short sleeps: it
    // waits once it sleeps (its main thread in clock_nanosleep, as
    // /proc/PID/syscall shows the call it is blocked in) with the file open.
    const std::string proc = "/proc/" + std::to_string(tool.pid());
    // Files are compared by device and inode, so another spelling of the path or a link still
    // matches. If the tool's fd folder cannot be opened, the iterator starts at its end and the
    // answer is false.
    const auto hasFileOpen = [&] {
        std::error_code error;
        for (const auto &fd : std::filesystem::directory_iterator(proc + "/fd", error)) {
            struct stat open {};
            if (::stat(fd.path().c_str(), &open) == 0 && open.st_dev == st.st_dev && open.st_ino == st.st_ino)
                return true;
        }
        return false;
    };
    for (;;) {
        std::ifstream syscall(proc + "/syscall");
        // For a process that is not blocked, this file holds the word "running", which does not
        // parse as a number; the loop then looks again. Asking ended() in each round stops the
        // loop when the tool finishes without having waited.
        long number = -1;
        if (syscall >> number && (number == SYS_clock_nanosleep || number == SYS_nanosleep) && hasFileOpen())
            return true;
        if (tool.ended())
            return false;
        ::usleep(2000);
    }
}

void makeDatabase(const std::string &dataFile, const std::vector<Contact> &contacts) {
    VectorRows<TContactEntry> mainList;
    VectorRows<TIndexEntry> indexList;
    ContactDatabase db(mainList, indexList);
    db.CreateDatabase(dataFile);
    for (const Contact &c : contacts)
        db.AddContact(makeContact(c.nick, c.uin, c.password, c.note));
}

std::string recordBytes(const std::vector<Contact> &contacts) {
    std::string bytes;
    for (const Contact &c : contacts) {
        const TContactEntry r = makeContact(c.nick, c.uin, c.password, c.note);
        // The structure's bytes in memory are also its form in the file, so these bytes can be
        // written out as a data file.
        bytes.append(reinterpret_cast<const char *>(&r), sizeof r);
    }
    return bytes;
}

std::string entryBytes(const std::vector<std::pair<std::string, std::uint32_t>> &entries) {
    std::string bytes;
    // Nothing is sorted or checked here: the entries keep the given order and numbers, so a test
    // can write a wrong index on purpose.
    for (const auto &[nick, recNo] : entries) {
        ShortString25 key;
        key.assign(nick);
        const TIndexEntry e = makeIndexEntry(recNo, key);
        bytes.append(reinterpret_cast<const char *>(&e), sizeof e);
    }
    return bytes;
}

std::pair<std::string, std::string> databaseBytes(const std::string &dataFile) {
    const std::string index = indexFileName(dataFile);
    // The marker keeps a missing index apart from an empty one, which gives an empty string.
    return {readBytes(dataFile), std::filesystem::exists(index) ? readBytes(index) : std::string("<none>")};
}

std::string cp(const std::string &utf8) {
    const auto bytes = utf8ToCp1251(utf8);
    if (!bytes)
        throw std::invalid_argument("not code page 1251: " + utf8);
    return *bytes;
}

} // namespace brenvik::test
