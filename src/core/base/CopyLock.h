#pragma once
// What tells the first running copy of the program from the others: a lock
// of its own on a file or folder, kept for the copy's whole run; the user's
// private folder where a copy's hand-over socket lives; and the user at the
// other end of such a socket.

#include <optional>
#include <string>

#include "core/base/Descriptor.h"

namespace brenvik {

class CopyLock {
public:
    enum class State {
        Ours,       // this copy holds it until it goes
        Another,    // another process holds it
        Unavailable // the path could not be opened or locked at all
    };

    // Takes an exclusive lock on `path` without waiting (flock, which is the
    // open file's own: a second open in this process does not share it).
    // A missing file is created (owner-only) when `create` is set, and then
    // a symbolic link at `path` is not followed; a folder is locked as it is.
    explicit CopyLock(const std::string &path, bool create = false);
    State state() const noexcept { return state_; }

private:
    Descriptor fd_;
    State state_ = State::Unavailable;
};

// A folder for the user's own sockets and locks: "brenvik" in
// $XDG_RUNTIME_DIR when that is an absolute path, otherwise
// /tmp/brenvik-UID (a system without a runtime folder, such as a root shell
// on a server). Made owner-only when missing. Nothing when it cannot be
// made, or when what stands there is not a folder of this user's that
// nobody else may enter: a folder in /tmp could have been made by anybody.
std::optional<std::string> privateRuntimeFolder();

// Whether the process at the other end of the connected local socket `fd`
// runs as this user (SO_PEERCRED).
bool peerIsThisUser(int fd);

} // namespace brenvik
