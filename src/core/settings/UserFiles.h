#pragma once
// Files of the user's desktop data: where they live, and replacing one whole
// so that a failure never leaves half a file behind.

#include <string>
#include <vector>

namespace brenvik {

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

// Reads the whole of `path` into `bytes`. False when it cannot be read; a
// missing file (or a path through a regular file) is told by `missing`.
bool readWholeFile(const std::string &path, std::string &bytes, bool &missing);

} // namespace brenvik
