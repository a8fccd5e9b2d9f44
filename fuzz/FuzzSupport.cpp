/*
 * Gives the fuzz targets plain file access in a temporary folder and one way to stop; a helper
 * that cannot do its work ends the process by the same abort as a real finding.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

namespace brenvik::fuzz {

namespace {

struct Scratch {
    std::filesystem::path path;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brenvik-fuzz-XXXXXX").string();
        // mkdtemp replaces the six X in place, so the pattern must be a writable string and names
        // the real folder only afterwards.
        if (!mkdtemp(pattern.data()))
            fail("cannot make a scratch folder");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

std::string scratchFile(const std::string &name) {
    // Made on the first call; abort runs no static destructors, so a run that ends in fail leaves
    // the folder behind.
    static Scratch scratch;
    return (scratch.path / name).string();
}

void writeFile(const std::string &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        fail("cannot write " + path);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void fail(const std::string &why) {
    std::fprintf(stderr, "finding: %s\n", why.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace brenvik::fuzz
