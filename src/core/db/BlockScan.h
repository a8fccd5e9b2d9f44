#pragma once
// Reading a record file a block of records at a time: the one loop behind
// every procedure that walks a whole file or a long run of it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/db/RecordFile.h"

namespace brenvik {

// Records per read of a scan, and per write when a whole file is written.
inline constexpr std::size_t ScanBlock = 32768;

// The blocks every loop over blocks uses: the scans and the whole-file writes
// (ScanBlock), and the first and the largest read of a move of index entries
// (small, since most moves are short, then doubled so that a long run still
// takes few calls).
struct BlockSizes {
    std::size_t scan = ScanBlock;
    std::size_t firstMove = 16;
    std::size_t maxMove = 16384;
    // Records per read when a file is read into its list and each block is
    // gone through as soon as it is read: small enough (256 KB of records,
    // 128 KB of entries) to be still in the core's own cache then.
    std::size_t cached = 4096;
    // Rows of each piece of a file that the check's threads take in turn,
    // read `cached` rows at a time: many more pieces than threads, so that a
    // thread that starts late leaves its share to the others.
    std::size_t piece = 16384;
};
inline BlockSizes &blockSizes() noexcept {
    static BlockSizes sizes;
    return sizes;
}
// Test seam: every block `records` long, so that the few records of a test's
// file take many blocks and each loop runs more than once, its joins between
// blocks included; 0 brings back the sizes above. The programs never call it.
inline void useBlocksOf(std::size_t records) noexcept {
    blockSizes() = records == 0 ? BlockSizes{} : BlockSizes{records, records, records, records, records};
}

// Buffers that blocks of records are read into and written from (and the
// vector lists that files are read into) start on a memory page from a page
// up. The kernel copies between the page cache and a buffer with a string
// move, and on some processors that runs ten times slower when the buffer
// stands a few bytes past the file position modulo the page size, as a
// large malloc block (16 bytes into its page) does for every aligned read.
// Below a page the copy is short either way, and a small list keeps the
// memory.
template <class T>
struct PageAligned {
    using value_type = T;
    static constexpr std::align_val_t Alignment{4096};
    static constexpr std::size_t Page = 4096;
    PageAligned() = default;
    template <class U>
    PageAligned(const PageAligned<U> &) noexcept {}
    T *allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        return static_cast<T *>(bytes >= Page ? ::operator new(bytes, Alignment) : ::operator new(bytes));
    }
    void deallocate(T *p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= Page)
            ::operator delete(p, bytes, Alignment);
        else
            ::operator delete(p, bytes);
    }
    // A block is always filled by a read before it is used, so growing one
    // (a resize) leaves the records unset instead of clearing memory that is
    // about to be overwritten; every other way of making a record sets it.
    template <class U>
    void construct(U *) noexcept {}
    template <class U, class... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const PageAligned &, const PageAligned &) { return true; }
};
template <class T>
using Block = std::vector<T, PageAligned<T>>;

// Reads records `from` .. `end` - 1 of `file` in blocks of at most
// blockSizes().scan
// and calls visit(first, block) for each, `first` being the number of the
// block's first record. Each block is read from its own position, so `visit`
// may use the file in between (write the block elsewhere, say). A `visit`
// that returns bool ends the scan by returning false. A failing read throws
// after the blocks before it were visited.
template <class Record, class Visit>
void scanRecords(RecordFile &file, std::uint64_t from, std::uint64_t end, Visit &&visit) {
    const std::size_t most = blockSizes().scan;
    const auto blockSize = [&](std::uint64_t at) {
        return static_cast<std::size_t>(std::min<std::uint64_t>(end - at, most));
    };
    if (from >= end)
        return;
    Block<Record> block(blockSize(from));
    for (std::uint64_t at = from; at < end;) {
        const std::size_t count = blockSize(at);
        file.seek(at);
        file.readBlock(block.data(), count);
        const std::span<Record> records(block.data(), count);
        if constexpr (std::is_same_v<std::invoke_result_t<Visit &, std::uint64_t, std::span<Record>>, bool>) {
            if (!visit(at, records))
                return;
        } else {
            visit(at, records);
        }
        at += count;
    }
}

// Reads records `from` .. `from` + into.size() - 1 of `file` straight into
// `into`, blockSizes().cached records per read, and calls visit(block) for
// each block just read, while it is still in the cache. A failing read
// throws after the blocks before it were read and visited; the rest of
// `into` is then of no defined content.
template <class Record, class Visit>
void readInto(RecordFile &file, std::uint64_t from, std::span<Record> into, Visit &&visit) {
    const std::size_t most = blockSizes().cached;
    for (std::size_t done = 0; done < into.size();) {
        const std::size_t count = std::min(into.size() - done, most);
        file.seek(from + done);
        file.readBlock(into.data() + done, count);
        visit(into.subspan(done, count));
        done += count;
    }
}

} // namespace brenvik
