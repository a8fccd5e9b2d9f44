#include "CliRun.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempDir.h"
#include "core/ContactDatabase.h"
#include "core/Cp1251.h"
#include "core/RowList.h"

namespace brenvik::test {

ToolResult runTool(const std::string &folder, const std::vector<std::string> &args, const ToolOptions &options) {
    // The child's three streams go through files: nothing can block on a full pipe.
    TempDir streams;
    const std::string in = streams.file("in"),
                      out = options.stdoutPath.empty() ? streams.file("out") : options.stdoutPath,
                      err = streams.file("err");
    writeBytes(in, options.input);

    std::vector<std::string> argv{BRENVIK_DB_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (std::string &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int fin = ::open(in.c_str(), O_RDONLY);
        const int fout = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int ferr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");

    ToolResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    if (options.stdoutPath.empty())
        result.out = readBytes(out);
    result.err = readBytes(err);
    return result;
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
        bytes.append(reinterpret_cast<const char *>(&r), sizeof r);
    }
    return bytes;
}

std::string entryBytes(const std::vector<std::pair<std::string, std::uint32_t>> &entries) {
    std::string bytes;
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
    return {readBytes(dataFile), std::filesystem::exists(index) ? readBytes(index) : std::string("<none>")};
}

std::string cp(const std::string &utf8) {
    const auto bytes = utf8ToCp1251(utf8);
    if (!bytes)
        throw std::invalid_argument("not code page 1251: " + utf8);
    return *bytes;
}

} // namespace brenvik::test
