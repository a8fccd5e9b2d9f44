#include "core/settings/UserFiles.h"
#include "core/base/FileIo.h"

#include <cerrno>
#include <cstdint>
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

std::vector<std::string> systemDataFolders() {
    std::vector<std::string> folders;
    const char *list = std::getenv("XDG_DATA_DIRS");
    for (std::string_view rest = list ? list : ""; !rest.empty();) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (folder.starts_with('/'))
            folders.emplace_back(folder);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (folders.empty())
        folders = {"/usr/local/share", "/usr/share"};
    return folders;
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

bool makePrivateFolder(const std::string &folder) {
    const std::size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(folder.substr(0, slash)))
        return false;
    if (::mkdir(folder.c_str(), 0700) == 0)
        return true;
    struct stat info {};
    if (errno != EEXIST || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // Made earlier with the umask's permissions (by the file-type entries
    // that live there too): what it now holds is the user's contacts.
    if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        return ::chmod(folder.c_str(), info.st_mode & 0700) == 0;
    return true;
}

bool replaceFile(const std::string &path, const std::string &bytes) {
    // A name of our own beside the target: the rename then stays within one
    // file system. O_EXCL keeps us off anybody else's file, and the mode
    // 0666 lets the umask decide, as for any file the user creates.
    std::string temporary;
    Descriptor fd;
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        temporary = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (!fd.valid() && errno != EEXIST)
            return false;
    }
    if (!fd.valid())
        return false;
    int reason = writeAll(fd.get(), bytes);
    if (!fd.close() && reason == 0)
        reason = errno;
    if (reason == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        reason = errno;
    if (reason != 0) {
        // The caller reports the failure's reason, not the clean-up's.
        ::unlink(temporary.c_str());
        errno = reason;
        return false;
    }
    return true;
}

Descriptor openSmallFile(const std::string &path, int flags, mode_t mode) {
    Descriptor fd = openFile(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (!fd.valid())
        return fd;
    struct stat info {};
    int refusal = 0;
    if (::fstat(fd.get(), &info) != 0)
        refusal = errno;
    else if (S_ISDIR(info.st_mode))
        refusal = EISDIR;
    else if (!S_ISREG(info.st_mode))
        refusal = ENXIO;
    else if (static_cast<std::uint64_t>(info.st_size) > SmallFileLimit)
        refusal = EFBIG;
    if (refusal != 0) {
        fd.reset();
        errno = refusal;
    }
    return fd;
}

int readSmallFile(int fd, std::string &bytes) {
    return readAllUpTo(fd, bytes, SmallFileLimit);
}

bool readWholeFile(const std::string &path, std::string &bytes, bool &missing) {
    bytes.clear();
    missing = false;
    const Descriptor fd = openSmallFile(path, O_RDONLY);
    if (!fd.valid()) {
        missing = errno == ENOENT || errno == ENOTDIR;
        return false;
    }
    if (const int err = readSmallFile(fd.get(), bytes)) {
        errno = err;
        return false;
    }
    return true;
}

} // namespace brenvik
