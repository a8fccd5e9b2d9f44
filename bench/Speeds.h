#pragma once
// The machine's own speeds that the format's floor is counted in: a file
// read and written through the page cache, and the syncs that a change of
// the format cannot do without. brenvik_bench and brenvik_syncs print them;
// brenvik_commands measures them again on its own files, in the same run as
// the commands it sets against them.

#include <cstddef>
#include <string>

namespace brenvik::bench {

// A page-aligned buffer. The kernel's copies between the page cache and a
// buffer run ten times slower on some processors when the buffer stands a
// few bytes past the file position modulo the page size, as a plain large
// allocation does; the speeds measured here are the machine's best.
class PageBuffer {
public:
    explicit PageBuffer(std::size_t bytes);
    ~PageBuffer();
    PageBuffer(const PageBuffer &) = delete;
    PageBuffer &operator=(const PageBuffer &) = delete;
    char *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    std::size_t size_;
    char *data_;
};

// Reads the open file `fd` from start to end, a buffer (1 MiB) per pread;
// the bytes read.
std::size_t readThrough(int fd, const PageBuffer &buffer);
// Writes `bytes` of `contents` over the start of the open file `fd`, 1 MiB
// per pwrite.
void writeOver(int fd, const char *contents, std::size_t bytes);

// Bytes per second of reading the file `name` through, and of writing it
// over itself with its own bytes, from the page cache: the median of `runs`.
struct FileSpeeds {
    double read = 0, write = 0;
};
FileSpeeds measureFileSpeeds(const std::string &name, int runs);

// What one sync costs, each the median of `runs`, on the files of a
// database (the data file `dataFile` and its index), which are left as they
// were:
struct SyncCosts {
    // fdatasync of the data file after one record written at its end: every
    // change syncs the data file once (a delete twice: the record it moves,
    // then the file cut).
    double record = 0;
    // fdatasync of a stamp-sized file of its own in the same folder after it
    // was written over: the mark that a stamped change sets before it
    // writes.
    double mark = 0;
    // fdatasync of the index after every entry of it was written: where the
    // database keeps a stamp, the index is synced too, and a change that
    // moves every entry (an add that sorts first, a delete of the first
    // entry) leaves every page of it to be written.
    double wholeIndex = 0;
};
SyncCosts measureSyncCosts(const std::string &dataFile, int runs);

} // namespace brenvik::bench
