#pragma once
// The lists that mirror the two files: row i of the main list is record i of
// the data file, row j of the index list is entry j of the index file. The
// database procedures change them only through this interface; the program's
// list models implement it, and VectorRows serves the tests and the CLI.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/base/IoError.h"
#include "core/db/BlockScan.h"
#include "core/db/RecordFile.h"
#include "core/db/Records.h"

namespace brenvik {

template <class Row>
class RowList {
public:
    virtual ~RowList() = default;

    // All rows, contiguous, for reading. Valid until the next change.
    virtual std::span<const Row> rows() const = 0;
    virtual void append(std::span<const Row> rows) = 0;
    virtual void insert(std::size_t position, const Row &row) = 0;
    virtual void remove(std::size_t position) = 0;
    virtual void set(std::size_t position, const Row &row) = 0;
    // Rows position .. position + rows.size() - 1 take these values. The
    // procedures mirror every block they write into the index file with it;
    // a model should override it to report the block as one change.
    virtual void setRange(std::size_t position, std::span<const Row> rows) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            set(position + i, rows[i]);
    }
    virtual void clear() = 0;
    // Room for `rows` rows in all, asked for before a large append, so that a
    // list that grows by blocks does not copy its rows again at every step.
    // Only a hint: a list may ignore it.
    virtual void reserve(std::size_t rows) { (void)rows; }
    // Said once a procedure has moved an entry to its place, the rows
    // already set: the entry of row `from` now stands in row `to`, and those
    // between have gone one place over towards `from`. An added entry moves
    // from the row appended for it, a deleted one to the last row, which is
    // then removed. A list that keeps something tied to an entry (a
    // selection) moves it along; the rows themselves are not touched.
    virtual void moved(std::size_t from, std::size_t to) {
        (void)from;
        (void)to;
    }
    // Asked by opening before it reads the file into the empty list: a list
    // that can show the first `rows` records of `file` where they stand,
    // without reading them, does so and returns true. From then on it is
    // told each change the procedures make, after they made it in the file.
    virtual bool showInPlace(const RecordFile &file, std::size_t rows) {
        (void)file;
        (void)rows;
        return false;
    }

    // Rows `first` .. `end` - 1 will not be read again soon: a list that
    // shows its file in place lets go of the whole pages that hold only
    // those rows (they stay in the system's cache of the file and read as
    // before). The check at opening says so as it sums, from several
    // threads at once, each for rows of its own.
    virtual void releaseRows(std::size_t first, std::size_t end) const noexcept {
        (void)first;
        (void)end;
    }

    // True once the file shown in place was cut shorter under the list by
    // another program: the rows past its new end read as empty.
    virtual bool lostRows() const { return false; }
    // Asked by opening, after `reserve`, for `rows` rows of unset content at
    // the end of the list, which it then reads the file over: a list that
    // keeps its rows in one block of memory gives them, and the file is read
    // straight into that block, with no copy between. A list that returns
    // an empty span (as this one does) gets what was read through `append`.
    virtual std::span<Row> appendUnset(std::size_t rows) {
        (void)rows;
        return {};
    }
    // The last `rows` rows go: those of appendUnset that a failed read left
    // unset.
    virtual void removeLast(std::size_t rows) {
        for (; rows > 0; --rows)
            remove(count() - 1);
    }

    // The most rows the list holds: the format's limit (recordLimit), or a
    // lower one of the list's own, such as the views' row count.
    virtual std::uint64_t rowLimit() const { return recordLimit(); }

    void append(const Row &row) { append(std::span<const Row>(&row, 1)); }
    std::size_t count() const { return rows().size(); }
    const Row &at(std::size_t position) const { return rows()[position]; }
};

// Asked before `added` rows are added to `list`: throws RowLimitError when
// they would take it past its rowLimit (io::FormatFull for the format's,
// io::ListsFull for a lower one of the list's).
template <class Row>
void requireRoomFor(const RowList<Row> &list, std::uint64_t added) {
    const std::uint64_t limit = list.rowLimit();
    if (list.count() > limit || added > limit - list.count())
        throw RowLimitError(limit < recordLimit() ? io::ListsFull : io::FormatFull, limit);
}

// Asks the system to back the whole 2 MB stretches of a large block with
// 2 MB pages. A list of a million rows, filled once at opening, then takes
// some fifty page faults instead of 25,000, which otherwise cost about a
// quarter of the open. Only a hint: where the system has no such pages,
// nothing changes.
void adviseLargePages(const void *data, std::size_t bytes) noexcept;

// Room for `rows` rows in `items`, in large pages where the block is large.
template <class Row, class Allocator>
void reserveRows(std::vector<Row, Allocator> &items, std::size_t rows) {
    items.reserve(rows);
    adviseLargePages(items.data(), items.capacity() * sizeof(Row));
}

using ContactRows = RowList<TContactEntry>;
using IndexRows = RowList<TIndexEntry>;

template <class Row>
class VectorRows : public RowList<Row> {
public:
    using RowList<Row>::append;

    std::span<const Row> rows() const override { return items; }
    // Through appendUnset, so that the rows are copied as one block of
    // bytes: inserting a range through an allocator of its own makes the
    // vector construct the rows one at a time.
    void append(std::span<const Row> rows) override {
        std::ranges::copy(rows, VectorRows::appendUnset(rows.size()).begin());
    }
    void insert(std::size_t position, const Row &row) override {
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(position), row);
    }
    void remove(std::size_t position) override { items.erase(items.begin() + static_cast<std::ptrdiff_t>(position)); }
    void set(std::size_t position, const Row &row) override { items.at(position) = row; }
    void setRange(std::size_t position, std::span<const Row> rows) override {
        if (position > items.size() || rows.size() > items.size() - position)
            throw std::out_of_range("rows out of range");
        std::copy(rows.begin(), rows.end(), items.begin() + static_cast<std::ptrdiff_t>(position));
    }
    void clear() override { items.clear(); }
    void reserve(std::size_t rows) override { reserveRows(items, rows); }
    std::span<Row> appendUnset(std::size_t rows) override {
        const std::size_t first = items.size();
        items.resize(first + rows);
        return std::span<Row>(items).subspan(first);
    }
    void removeLast(std::size_t rows) override { items.resize(items.size() - std::min(rows, items.size())); }

    // Grown by appendUnset without clearing (see PageAligned), and page-aligned
    // when large, so that a file is read into it at the kernel's best speed.
    std::vector<Row, PageAligned<Row>> items;
};

} // namespace brenvik
