#pragma once
// The shell's class registry, kept as a REGEDIT4 text file of our own. It
// offers what file-type registration needs: open a key (creating the missing
// path), set its default value to a string, close it. Every change reads the
// store and writes it back whole.

#include <optional>
#include <string>

#include "core/base/IoError.h"

namespace brenvik {

// A value that could not be written; `valueName` is empty for a key's
// default value.
class RegistryError : public BrenvikError {
public:
    explicit RegistryError(const std::string &valueName);
};

// The store under the user's data folder `dataHome`.
std::string classesStorePath(const std::string &dataHome);

// One access to the registry, rooted at the classes root, with at most one
// current key.
class ClassRegistry {
public:
    explicit ClassRegistry(std::string storePath);

    // Opens the key `path` (names separated by '\'), creating every missing
    // key on the way, and makes it the current key. Reports failure instead
    // of raising it; after a failure there is no current key.
    bool OpenKey(const std::string &path);
    // Sets the current key's default value. Raises RegistryError when there
    // is no current key or the store cannot be written.
    void WriteDefaultString(const std::string &value);
    void CloseKey();

private:
    std::string storePath_;
    std::optional<std::string> currentKey_;
};

} // namespace brenvik
