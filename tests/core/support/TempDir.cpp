/*
 * Gives each test a folder of its own under the system's temporary directory and deletes it with
 * everything in it, moves whole files in and out as raw bytes, and makes the odd files that tests
 * put where a small file is expected.
 */
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "core/settings/UserFiles.h"

namespace brenvik::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brenvik-test-XXXXXX").string();
    // mkdtemp writes the new folder's name over the X's in place, so it needs a writable buffer,
    // and `pattern` holds the real path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failure instead of throwing, since an exception
    // leaving a destructor would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string readBytes(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string &file, const std::string &bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file);
}

const std::vector<OddFile> &oddFiles() {
    static const std::vector<OddFile> files = {
        {"a FIFO",
         [](const std::string &path, const std::string &) {
             if (::mkfifo(path.c_str(), 0600) != 0)
                 throw std::runtime_error("mkfifo failed");
         }},
        {"a link to /dev/zero",
         [](const std::string &path, const std::string &) { std::filesystem::create_symlink("/dev/zero", path); }},
        {"a file past the size limit",
         [](const std::string &path, const std::string &head) {
             writeBytes(path, head);
             // Growing the file fills it with zeros behind `head`, so its beginning still reads as
             // valid.
             std::filesystem::resize_file(path, SmallFileLimit + 1);
         }},
    };
    return files;
}

} // namespace brenvik::test
