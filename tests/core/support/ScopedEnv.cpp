/*
 * ScopedEnv notes a variable's old state before changing it and its destructor restores that
 * state; writeScript builds on writeBytes and then sets the execute bits.
 */
#include "ScopedEnv.h"

#include <cstdlib>
#include <stdexcept>

#include <sys/stat.h>

#include "TempDir.h"

namespace brenvik::test {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string> &value) : name_(std::move(name)) {
    // Copied at once, since setenv may invalidate the pointer getenv returned.
    if (const char *old = std::getenv(name_.c_str()))
        saved_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (saved_)
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

void writeScript(const std::string &path, const std::string &body) {
    writeBytes(path, "#!/bin/sh\n" + body);
    if (::chmod(path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + path + " executable");
}

} // namespace brenvik::test
