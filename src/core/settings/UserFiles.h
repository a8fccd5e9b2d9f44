#pragma once
// Files of the user's desktop data: where they live, and replacing one whole
// so that a failure never leaves half a file behind.

#include <cstddef>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/base/Descriptor.h"

namespace brenvik {

// The settings files and the registration store hold a few hundred bytes;
// a file larger than this is not one of them.
inline constexpr std::size_t SmallFileLimit = std::size_t{1} << 20;

// Opens one of those small files, `flags` O_RDONLY, or O_RDWR with O_CREAT
// and `mode` to rewrite it. The open never waits (a FIFO would block it, and
// the read after it), and only a regular file of at most SmallFileLimit bytes
// is kept open. Not valid on failure, errno telling why: the open's own
// error, EISDIR for a folder, ENXIO for a FIFO, a device or a socket, EFBIG
// for a longer file.
Descriptor openSmallFile(const std::string &path, int flags, mode_t mode = 0);

// Reads an open small file from its position to its end, appending to
// `bytes`: 0, or the error number; EFBIG when it has grown past
// SmallFileLimit since it was opened.
int readSmallFile(int fd, std::string &bytes);

// The user's data folder: $XDG_DATA_HOME when it is an absolute path,
// otherwise ~/.local/share.
std::string userDataHome();
// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, otherwise ~/.config.
std::string userConfigHome();

// The system's data folders, where installed programs keep their desktop
// entries: the absolute paths of $XDG_DATA_DIRS, or /usr/local/share and
// /usr/share when it names none.
std::vector<std::string> systemDataFolders();

// Creates `folder` and every missing folder above it. False on failure.
bool makeFolders(const std::string &folder);
// The same for a folder only its owner may enter: made 0700, or, when it is
// there already and the user's, made 0700 now. False on failure.
bool makePrivateFolder(const std::string &folder);

// Replaces `path` by a file holding exactly `bytes`: written beside it under
// a temporary name, then renamed over it. The folder must exist. On failure
// `path` is as it was, nothing is left beside it, and the result is false
// with errno telling why.
bool replaceFile(const std::string &path, const std::string &bytes);

// Reads the whole of the small file `path` into `bytes`. False, errno telling
// why, when it cannot be read or is no small file (openSmallFile); a missing
// file (or a path through a regular file) is told by `missing`.
bool readWholeFile(const std::string &path, std::string &bytes, bool &missing);

} // namespace brenvik
