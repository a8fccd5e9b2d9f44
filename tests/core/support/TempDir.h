#pragma once
// A fresh folder per test, removed afterwards, and small file helpers.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace brenvik::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::string readBytes(const std::string &file);
void writeBytes(const std::string &file, const std::string &bytes);

// Things found where a small file of the program's should be, each made at
// a path by `make`: a FIFO (whose open waits for a writer), a link to
// /dev/zero (which never ends) and a regular file that begins with `head`
// and is one byte longer than SmallFileLimit.
struct OddFile {
    const char *what;
    std::function<void(const std::string &path, const std::string &head)> make;
};
const std::vector<OddFile> &oddFiles();

} // namespace brenvik::test
