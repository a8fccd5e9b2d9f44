#include "core/base/Process.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace brenvik {

namespace {

// The child's pid, or nothing when it could not be started.
std::optional<pid_t> spawn(const std::vector<std::string> &argv) {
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
    return pid;
}

// The status of the child's end, or nothing when it cannot be waited for.
std::optional<int> waitFor(pid_t pid) {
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

} // namespace

struct StartedProgram::State {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool started = false;
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    std::optional<ProgramEnd> end;
    bool done = false;
};

StartedProgram::StartedProgram(const std::vector<std::string> &argv) : state_(std::make_shared<State>()) {
    const std::optional<pid_t> pid = spawn(argv);
    if (!pid)
        return;
    state_->started = true;
    // The watcher holds the state, so it outlives every copy of the program
    // object; the program may go on after this one has ended.
    std::thread([state = state_, pid = *pid] {
        const std::optional<int> status = waitFor(pid);
        const auto after = std::chrono::steady_clock::now() - state->start;
        const std::lock_guard lock(state->mutex);
        if (status)
            state->end = ProgramEnd{*status, after};
        state->done = true;
        state->ended.notify_all();
    }).detach();
}

bool StartedProgram::started() const {
    return state_->started;
}

std::chrono::steady_clock::duration StartedProgram::age() const {
    return std::chrono::steady_clock::now() - state_->start;
}

std::optional<ProgramEnd> StartedProgram::end() const {
    const std::lock_guard lock(state_->mutex);
    return state_->end;
}

std::optional<ProgramEnd> StartedProgram::wait() const {
    if (!state_->started)
        return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [this] { return state_->done; });
    return state_->end;
}

std::optional<int> runAndWait(const std::vector<std::string> &argv) {
    const std::optional<pid_t> pid = spawn(argv);
    if (!pid)
        return std::nullopt;
    return waitFor(*pid);
}

} // namespace brenvik
