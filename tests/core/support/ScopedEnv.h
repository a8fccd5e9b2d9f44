#pragma once
// Environment variables set for one test and put back afterwards, and small
// stand-in programs for the desktop's helpers.

#include <optional>
#include <string>

namespace brenvik::test {

class ScopedEnv {
public:
    // Sets `name` to `value`, or removes it when there is no value.
    ScopedEnv(std::string name, const std::optional<std::string> &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Writes an executable shell script at `path` with `body` after its "#!"
// line.
void writeScript(const std::string &path, const std::string &body);

} // namespace brenvik::test
