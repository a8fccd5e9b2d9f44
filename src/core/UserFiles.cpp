#include "core/UserFiles.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenvik {

namespace {

// $`variable` when it is an absolute path, otherwise `fallback` under the
// user's home folder.
std::string xdgFolder(const char *variable, const char *fallback) {
    const char *folder = std::getenv(variable);
    if (folder && folder[0] == '/')
        return folder;
    const char *home = std::getenv("HOME");
    std::string base = home && home[0] ? home : "";
    if (base.empty()) {
        if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir)
            base = entry->pw_dir;
    }
    return base + fallback;
}

} // namespace

std::string userDataHome() {
    return xdgFolder("XDG_DATA_HOME", "/.local/share");
}

std::string userConfigHome() {
    return xdgFolder("XDG_CONFIG_HOME", "/.config");
}

bool makeFolders(const std::string &folder) {
    if (folder.empty())
        return true;
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    const std::size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(folder.substr(0, slash)))
        return false;
    // Another process may create it at the same moment.
    return ::mkdir(folder.c_str(), 0777) == 0 ||
           (errno == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

bool replaceFile(const std::string &path, const std::string &bytes) {
    // A name of our own beside the target: the rename then stays within one
    // file system. O_EXCL keeps us off anybody else's file, and the mode
    // 0666 lets the umask decide, as for any file the user creates.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // The caller reports the failure's reason, not the clean-up's.
        const int reason = errno;
        ::unlink(temporary.c_str());
        errno = reason;
        return false;
    }
    return true;
}

bool readWholeFile(const std::string &path, std::string &bytes, bool &missing) {
    bytes.clear();
    missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT || errno == ENOTDIR;
        return false;
    }
    char buffer[8192];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ok;
}

} // namespace brenvik
