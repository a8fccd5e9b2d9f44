/*
 * Runs test code in forked children and finds out how they ended. inChild sends the body's text
 * back through a pipe, under a time limit and a memory limit, and returns once the child is gone.
 * Child leaves its process running beside the test, which steers it by signals and learns its
 * state from waitpid.
 */
#include "ChildRun.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/FileIo.h"

namespace brenvik::test {

namespace {

// Lets the process map at most `extra` bytes more than it maps now (which
// under the address sanitizer is many terabytes of shadow).
void limitGrowth(rlim_t extra) {
    std::ifstream status("/proc/self/status");
    std::string word;
    rlim_t mappedKb = 0;
    while (status >> word)
        if (word == "VmSize:" && status >> mappedKb)
            break;
    rlimit limit{};
    if (mappedKb == 0 || ::getrlimit(RLIMIT_AS, &limit) != 0)
        return;
    // VmSize is in kB: 1000 kB mapped and 512 MB extra make a limit of 1024000 + 536870912 =
    // 537894912 bytes.
    const rlim_t wanted = mappedKb * 1024 + extra;
    if (limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max) {
        limit.rlim_cur = wanted;
        ::setrlimit(RLIMIT_AS, &limit);
    }
}

} // namespace

std::string inChild(const std::function<std::string()> &body, unsigned seconds) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    // Text still buffered here would be copied into the child and could be written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        ::signal(SIGALRM, SIG_DFL);
        ::alarm(seconds);
        limitGrowth(rlim_t{512} << 20);
        std::string result;
        try {
            result = body();
        } catch (const std::bad_alloc &) {
            result = "out of memory";
        } catch (const std::exception &e) {
            result = std::string("threw: ") + e.what();
        }
        ::_exit(writeAll(fds[1], result) == 0 ? 0 : 1);
    }
    ::close(fds[1]);
    std::string result;
    // Reading comes before waiting: a child whose text overfills the pipe blocks in its write
    // until someone reads, and would not end.
    readAll(fds[0], result);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? "hung" : "ended by signal " + std::to_string(WTERMSIG(status));
    return result;
}

Child::Child(const std::function<void()> &body) {
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        try {
            body();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
}

Child::~Child() {
    kill();
}

void Child::waitUntilStopped() const {
    int status = 0;
    // Without WUNTRACED waitpid would report only the child's end, not its stop.
    while (::waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    if (!WIFSTOPPED(status))
        throw std::runtime_error("the child ended instead of stopping");
}

void Child::resume() const {
    ::kill(pid_, SIGCONT);
}

void Child::kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Makes a later call, such as the destructor's after an explicit kill, do nothing; the reaped
    // number may by then belong to another process.
    pid_ = -1;
}

void stopSelf() {
    ::raise(SIGSTOP);
}

} // namespace brenvik::test
