#pragma once
// Starting a helper program of the desktop (xdg-open, the cache updaters)
// from an argument vector, never through a shell.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenvik {

// How a started program ended: its exit status (128 plus the signal number
// when a signal ended it) and how long after its start it ended.
struct ProgramEnd {
    int status = 0;
    std::chrono::steady_clock::duration after{};
};

// A helper program started without waiting for it. A thread of its own waits
// for the program's end, so the caller's thread never blocks and the program
// is reaped whenever it ends. Copies share the one program; dropping the last
// copy neither waits for the program nor stops it.
class StartedProgram {
public:
    // Starts argv[0], looked up on PATH, with `argv` as its arguments.
    explicit StartedProgram(const std::vector<std::string> &argv);

    // False when the program could not be started at all (not on PATH, not
    // executable).
    bool started() const;
    // How long ago the program was started.
    std::chrono::steady_clock::duration age() const;
    // How it ended; nothing while it runs or when it never started.
    std::optional<ProgramEnd> end() const;
    // Waits for the end (nothing when it never started). For tests and
    // tools, never for a window's thread.
    std::optional<ProgramEnd> wait() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Runs argv[0], looked up on PATH, with `argv` as its arguments and waits for
// it to end. The result is its exit status, 128 plus the signal number when a
// signal ended it, or nothing when it could not be started at all.
std::optional<int> runAndWait(const std::vector<std::string> &argv);

} // namespace brenvik
