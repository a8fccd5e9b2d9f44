/*
 * Times plain reads, overwrites and fdatasync calls on a database's own files, as a yardstick for
 * what its commands cost. measureFileSpeeds keeps the file's bytes in memory and alternates a
 * timed readThrough with a timed writeOver of those same bytes. measureSyncCosts goes through the
 * data file, a small file beside it and the index; each phase first syncs what is already pending,
 * then repeats an untimed write followed by a timed sync. Both report medians, so a single slow
 * run has little weight.
 */
#include "Speeds.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/db/ContactDatabase.h"
#include "core/db/Records.h"

namespace brenvik::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Takes its own copy to sort. An even count gives the upper of the two middle values: 1, 2, 3, 4
// gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

template <class F>
double secondsOf(F &&f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A descriptor closed when it goes.
struct File {
    int fd;
    // When the open fails the constructor throws, so the destructor does not run and close() never
    // sees a negative descriptor.
    File(const std::string &name, int flags, mode_t mode = 0600) : fd(::open(name.c_str(), flags | O_CLOEXEC, mode)) {
        if (fd < 0)
            throw std::runtime_error("cannot open " + name);
    }
    ~File() { ::close(fd); }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    // A failed fstat looks the same as an empty file: 0 bytes.
    std::size_t bytes() const {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    }
};

// fdatasync also flushes a changed file size, since the data could not be read back without it;
// the cost of an append therefore includes that.
void sync(int fd) {
    if (::fdatasync(fd) != 0)
        throw std::runtime_error("fdatasync failed");
}

} // namespace

PageBuffer::PageBuffer(std::size_t bytes)
    : size_(bytes), data_(static_cast<char *>(::operator new (bytes, std::align_val_t{4096}))) {
    // Touching every byte makes the kernel supply the pages now, so their page faults do not fall
    // into a timed read.
    std::fill(data_, data_ + bytes, 'x');
}

PageBuffer::~PageBuffer() {
    ::operator delete (data_, size_, std::align_val_t{4096});
}

// Each pread fills the same buffer again and leaves the descriptor's own position alone. A file of
// 2.5 MiB takes reads of 1, 1 and 0.5 MiB and one of 0 that ends the loop; an error ends it too,
// so only the total shows a short read.
std::size_t readThrough(int fd, const PageBuffer &buffer) {
    std::size_t total = 0;
    for (ssize_t got; (got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(total))) > 0;)
        total += static_cast<std::size_t>(got);
    return total;
}

void writeOver(int fd, const char *contents, std::size_t bytes) {
    for (std::size_t done = 0; done < bytes;) {
        const std::size_t chunk = std::min<std::size_t>(bytes - done, 1 << 20);
        const ssize_t put = ::pwrite(fd, contents + done, chunk, static_cast<off_t>(done));
        // A short write is continued from where it stopped, but a write of 0 bytes counts as a
        // failure, since the loop would otherwise never advance.
        if (put <= 0)
            throw std::runtime_error("a write of the speed test failed");
        done += static_cast<std::size_t>(put);
    }
}

FileSpeeds measureFileSpeeds(const std::string &name, int runs) {
    const File file(name, O_RDWR);
    const std::size_t bytes = file.bytes();
    if (bytes == 0)
        return {};
    const PageBuffer buffer(1 << 20);
    PageBuffer contents(bytes);
    // This read also brings the file into the page cache before the first timed run.
    if (::pread(file.fd, contents.data(), bytes, 0) != static_cast<ssize_t>(bytes))
        throw std::runtime_error("short read of " + name);
    std::vector<double> read, write;
    for (int r = 0; r < runs; ++r) {
        read.push_back(secondsOf([&] { readThrough(file.fd, buffer); }));
        write.push_back(secondsOf([&] { writeOver(file.fd, contents.data(), bytes); }));
    }
    // Bytes over median seconds: 32,000,000 bytes in 0.004 s are 8 GB/s. The order follows
    // FileSpeeds, read before write.
    return {static_cast<double>(bytes) / median(read), static_cast<double>(bytes) / median(write)};
}

SyncCosts measureSyncCosts(const std::string &dataFile, int runs) {
    std::vector<double> record, mark, wholeIndex;
    {
        const File data(dataFile, O_RDWR);
        // Rounded down to whole records, so that the extra record starts on a record boundary.
        const auto end = static_cast<off_t>(data.bytes() / sizeof(TContactEntry) * sizeof(TContactEntry));
        TContactEntry last{};
        if (end > 0 && ::pread(data.fd, &last, sizeof last, end - static_cast<off_t>(sizeof last)) != sizeof last)
            throw std::runtime_error("short read of " + dataFile);
        sync(data.fd);
        for (int r = 0; r < runs; ++r) {
            // Appends a copy of the last record, or a zeroed one if there is none, so the timed
            // sync has both new data and a new size to flush.
            if (::pwrite(data.fd, &last, sizeof last, end) != sizeof last)
                throw std::runtime_error("a write of the sync test failed");
            record.push_back(secondsOf([&] { sync(data.fd); }));
            // Put back, and on the disk, so that the next sync starts clean.
            if (::ftruncate(data.fd, end) != 0)
                throw std::runtime_error("a cut of the sync test failed");
            sync(data.fd);
        }
    }
    {
        const std::string name = dataFile + ".mark";
        const File stamp(name, O_RDWR | O_CREAT | O_TRUNC);
        const char bytes[128] = {};
        sync(stamp.fd);
        for (int r = 0; r < runs; ++r) {
            // The first run grows the file from nothing, and later ones overwrite the same bytes
            // in place; with several runs the median reflects the overwrites.
            if (::pwrite(stamp.fd, bytes, sizeof bytes, 0) != sizeof bytes)
                throw std::runtime_error("a write of the sync test failed");
            mark.push_back(secondsOf([&] { sync(stamp.fd); }));
        }
        ::unlink(name.c_str());
    }
    {
        const File index(indexFileName(dataFile), O_RDWR);
        const std::size_t bytes = index.bytes();
        // At least one byte, so an empty index still gets a buffer; the read of 0 bytes then
        // matches.
        PageBuffer contents(std::max<std::size_t>(bytes, 1));
        if (::pread(index.fd, contents.data(), bytes, 0) != static_cast<ssize_t>(bytes))
            throw std::runtime_error("short read of the index of " + dataFile);
        sync(index.fd);
        for (int r = 0; r < runs; ++r) {
            // Writing identical bytes still marks the pages dirty, so the sync has the whole index
            // to flush while its contents stay the same.
            writeOver(index.fd, contents.data(), bytes);
            wholeIndex.push_back(secondsOf([&] { sync(index.fd); }));
        }
    }
    return {median(record), median(mark), median(wholeIndex)};
}

} // namespace brenvik::bench
