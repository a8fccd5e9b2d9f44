#include "core/base/CopyLock.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenvik {

CopyLock::CopyLock(const std::string &path, bool create) {
    int flags = O_RDONLY | O_CLOEXEC;
    // Never a file made through a link somebody planted.
    if (create)
        flags |= O_CREAT | O_NOFOLLOW;
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    fd_ = Descriptor(fd);
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        state_ = State::Ours;
    else if (errno == EWOULDBLOCK)
        state_ = State::Another;
}

namespace {

// A folder of this user's that nobody else may enter or change.
bool isPrivateFolder(const std::string &folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}

} // namespace

std::optional<std::string> privateRuntimeFolder() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder =
        runtime && *runtime == '/' ? std::string(runtime) + "/brenvik" : "/tmp/brenvik-" + std::to_string(::geteuid());
    // A folder that is there already is taken as it is, never changed: in
    // /tmp it may be somebody else's.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    if (!isPrivateFolder(folder))
        return std::nullopt;
    return folder;
}

bool peerIsThisUser(int fd) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

} // namespace brenvik
