#include "core/Process.h"

#include <cerrno>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace brenvik {

std::optional<int> runAndWait(const std::vector<std::string> &argv) {
    if (argv.empty())
        return std::nullopt;
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    // glibc's posix_spawnp reports a failed exec as its result, so a missing
    // program is told apart from one that ran and failed.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return std::nullopt;

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return std::nullopt;
}

} // namespace brenvik
