#pragma once
// Starting a helper program of the desktop (xdg-open, the cache updaters)
// from an argument vector, never through a shell, and waiting for it.

#include <optional>
#include <string>
#include <vector>

namespace brenvik {

// Runs argv[0], looked up on PATH, with `argv` as its arguments and waits for
// it to end. The result is its exit status, 128 plus the signal number when a
// signal ended it, or nothing when it could not be started at all (not on
// PATH, not executable).
std::optional<int> runAndWait(const std::vector<std::string> &argv);

} // namespace brenvik
