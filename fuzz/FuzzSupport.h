#pragma once
// What the fuzz targets share: a scratch folder of their own for the files
// they work on, and a stop that every fuzzing engine and the replay driver
// report as a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenvik::fuzz {

// A file name in a folder made once per process and removed at its exit.
std::string scratchFile(const std::string &name);
void writeFile(const std::string &path, std::string_view bytes);
std::string readFile(const std::string &path);

// Stops the process with the reason on standard error: a finding.
[[noreturn]] void fail(const std::string &why);

// Reads the input from the front: numbers and byte runs, zero or empty once
// it is used up.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint32_t u16() { return byte() | (std::uint32_t(byte()) << 8); }
    std::uint32_t u32() { return u16() | (u16() << 16); }
    std::string_view bytes(std::size_t n) {
        n = std::min(n, size_ - pos_);
        const std::string_view out(reinterpret_cast<const char *>(data_) + pos_, n);
        pos_ += n;
        return out;
    }
    std::string_view rest() { return bytes(size_ - pos_); }
    bool empty() const { return pos_ >= size_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace brenvik::fuzz
