#pragma once
// INI files accessed key by key, as the Windows profile routines do: a read
// looks one key up and falls back to a default; a write changes one line (or
// adds one) and leaves every other byte of the file as it was. Nothing is
// cached between calls, so each call sees the file as it is on disk.

#include "core/base/IoError.h"

#include <cstdint>
#include <string>

namespace brenvik {

// A write the system refused: the file or its folder cannot be created or
// written. The message names the full path.
class IniWriteError : public BrenvikError {
public:
    explicit IniWriteError(const std::string &path);
};

class IniProfile {
public:
    explicit IniProfile(std::string path) : path_(std::move(path)) {}

    const std::string &path() const noexcept { return path_; }

    // The value of `key` in `section`, without the blanks around it and
    // without one pair of matching quotes; `fallback` when the file, the
    // section or the key is absent or the file cannot be read. Section and
    // key names match without regard to (ASCII) case; the first match wins.
    std::string readString(const std::string &section, const std::string &key, const std::string &fallback) const;

    // A decimal 32-bit integer, or hexadecimal after "0x" or "$"; anything
    // else (empty, "abc", "12abc", out of range) gives `fallback`.
    std::int32_t readInteger(const std::string &section, const std::string &key, std::int32_t fallback) const;

    // An integer that is not zero; the default is read as 1 or 0.
    bool readBool(const std::string &section, const std::string &key, bool fallback) const;

    // Creates the file and the section when missing. An existing key gets the
    // new value in its own line; a new key goes after the last line of its
    // section; a new section goes at the end of the file. New lines end in
    // CR LF. When the value is already there, the file is not touched.
    // Throws IniWriteError.
    void writeString(const std::string &section, const std::string &key, const std::string &value);
    void writeInteger(const std::string &section, const std::string &key, std::int32_t value);
    void writeBool(const std::string &section, const std::string &key, bool value);

private:
    std::string path_;
};

} // namespace brenvik
