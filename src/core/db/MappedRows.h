#pragma once
// A row list that shows an open record file where it stands: the file is
// mapped into memory read-only and shared, so that opening a large database
// neither copies it nor clears fresh memory for it, and each change a
// procedure makes in the file is already what the mapping shows. The list
// only follows the count; a change that the file does not show (which the
// procedures never make) turns it into a list of its own, a copy of the
// rows, as VectorRows is. brenvik-db opens its databases into these.
//
// The file must keep every row the list shows. Where another program cuts it
// shorter while mapped, or the disk fails under the mapping, a read of a row
// past the end would end the process with SIGBUS; instead each page of such
// rows reads as zeros from then on, and the list reports lostRows(), which
// stops every change (io::FileCutShort) until the database is opened again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/db/RecordFile.h"
#include "core/db/RowList.h"

namespace brenvik {

// A read-only shared mapping of the first bytes of a file.
class FileMapping {
public:
    FileMapping() = default;
    FileMapping(const FileMapping &) = delete;
    FileMapping &operator=(const FileMapping &) = delete;
    FileMapping(FileMapping &&other) noexcept { swap(other); }
    FileMapping &operator=(FileMapping &&other) noexcept {
        FileMapping gone(std::move(other));
        swap(gone);
        return *this;
    }
    ~FileMapping() { unmap(); }

    // Maps the first `bytes` bytes of `fd`, which the file must hold; false
    // (and what was mapped stays) when the file is shorter or cannot be
    // mapped, or when every slot of the bus-error guard's table (64) is
    // taken. Mapped again, the same file grown within the mapping keeps it.
    bool map(int fd, std::size_t bytes);
    void unmap() noexcept;
    // Lets go of the pages read so far: they stay in the system's cache of
    // the file, but no longer count as this process's memory until read
    // again. What they show does not change.
    void releaseReadPages() const noexcept;
    // The same for the whole pages within `bytes` bytes from `offset`.
    void releasePages(std::size_t offset, std::size_t bytes) const noexcept;
    // The length of `fd`'s file when it is a regular file, 0 otherwise.
    static std::uint64_t fileBytes(int fd) noexcept;
    // Whether a read of the mapping found no file under it (see above).
    bool lost() const noexcept;
    const unsigned char *data() const noexcept { return data_; }
    std::size_t bytes() const noexcept { return bytes_; }

private:
    void swap(FileMapping &other) noexcept {
        std::swap(data_, other.data_);
        std::swap(bytes_, other.bytes_);
        std::swap(length_, other.length_);
        std::swap(device_, other.device_);
        std::swap(inode_, other.inode_);
        std::swap(guard_, other.guard_);
    }

    unsigned char *data_ = nullptr;
    std::size_t bytes_ = 0;
    std::size_t length_ = 0;               // of the mapping, whole pages
    std::uint64_t device_ = 0, inode_ = 0; // of the file mapped
    int guard_ = -1;                       // its place among the guarded mappings
};

template <class Row>
class MappedRows : public RowList<Row> {
public:
    using RowList<Row>::append;

    std::span<const Row> rows() const override {
        if (!file_)
            return own_;
        return {reinterpret_cast<const Row *>(mapping_.data()), count_};
    }
    // An empty file is shown too, mapped once it has rows: what a procedure
    // then writes to it (an import into a new database) is never copied.
    bool showInPlace(const RecordFile &file, std::size_t rows) override {
        if (file_ || !own_.empty() || (rows > 0 && !mapping_.map(file.descriptor(), rows * sizeof(Row))))
            return false;
        file_ = &file;
        count_ = rows;
        return true;
    }
    void append(std::span<const Row> rows) override {
        if (file_ && shows(count_, rows)) {
            count_ += rows.size();
            return;
        }
        // As one block of bytes: inserting a range through the storage's own
        // allocator would construct the rows one at a time.
        std::ranges::copy(rows, MappedRows::appendUnset(rows.size()).begin());
    }
    void insert(std::size_t position, const Row &row) override {
        makeOwn();
        own_.insert(own_.begin() + static_cast<std::ptrdiff_t>(position), row);
    }
    void remove(std::size_t position) override {
        // The last row goes as the file is cut; any other moves the rest.
        if (file_ && position + 1 == count_) {
            --count_;
            return;
        }
        makeOwn();
        own_.erase(own_.begin() + static_cast<std::ptrdiff_t>(position));
    }
    void set(std::size_t position, const Row &row) override { setRange(position, std::span<const Row>(&row, 1)); }
    void setRange(std::size_t position, std::span<const Row> rows) override {
        if (position > this->count() || rows.size() > this->count() - position)
            throw std::out_of_range("rows out of range");
        if (file_ && shows(position, rows))
            return;
        makeOwn();
        std::copy(rows.begin(), rows.end(), own_.begin() + static_cast<std::ptrdiff_t>(position));
    }
    void clear() override {
        file_ = nullptr;
        lost_ = false;
        count_ = 0;
        mapping_.unmap();
        // The memory goes back: the next database may be far smaller.
        decltype(own_)().swap(own_);
    }
    void reserve(std::size_t rows) override {
        if (!file_)
            reserveRows(own_, rows);
    }
    // A reader's copy of a file is read straight into the list's own rows.
    std::span<Row> appendUnset(std::size_t rows) override {
        makeOwn();
        const std::size_t first = own_.size();
        own_.resize(first + rows);
        return std::span<Row>(own_).subspan(first);
    }

    // Kept when the list makes the rows its own: they were read as zeros.
    bool lostRows() const override { return lost_ || (file_ && mapping_.lost()); }

    void releaseRows(std::size_t first, std::size_t end) const noexcept override {
        if (file_ && first < end)
            mapping_.releasePages(first * sizeof(Row), (end - first) * sizeof(Row));
    }

    // True while the list shows its file in place.
    bool inPlace() const noexcept { return file_ != nullptr; }
    // See FileMapping::releaseReadPages; nothing for a list of its own.
    void releaseReadPages() const noexcept {
        if (file_)
            mapping_.releaseReadPages();
    }

private:
    // Whether the file, mapped anew when it grew, holds `rows` at `position`.
    // Its length is asked each time, so that no byte past its end is read.
    bool shows(std::size_t position, std::span<const Row> rows) {
        const std::size_t end = (position + rows.size()) * sizeof(Row);
        if (FileMapping::fileBytes(file_->descriptor()) < end ||
            (end > mapping_.bytes() && !mapping_.map(file_->descriptor(), end)))
            return false;
        const bool same = std::memcmp(mapping_.data() + position * sizeof(Row), rows.data(), rows.size_bytes()) == 0;
        // The pages just compared are let go again: a procedure that writes
        // a whole file a block at a time (an import) would otherwise make
        // all of it part of the process's memory.
        mapping_.releasePages(position * sizeof(Row), rows.size_bytes());
        return same;
    }
    void makeOwn() {
        if (!file_)
            return;
        lost_ = lost_ || mapping_.lost();
        const std::span<const Row> shown = rows();
        own_.resize(shown.size());
        std::ranges::copy(shown, own_.begin());
        file_ = nullptr;
        count_ = 0;
        mapping_.unmap();
    }

    const RecordFile *file_ = nullptr; // while shown in place
    FileMapping mapping_;
    std::size_t count_ = 0;
    bool lost_ = false;
    std::vector<Row, PageAligned<Row>> own_; // grown unset by appendUnset
};

} // namespace brenvik
