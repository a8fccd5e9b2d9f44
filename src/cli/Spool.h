#pragma once
// Where a read command keeps its answer while it reads the database, so that
// the lock it reads under is let go before anything is printed: a reader
// whose output is not read (a `list | less` left open) would otherwise hold
// up every change for as long.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/Descriptor.h"

namespace brenvik::cli {

// A buffer of a megabyte, and once the answer outgrows it an unnamed
// temporary file under $TMPDIR (or /tmp), gone with the process. Where none
// can be made or written (a full or read-only disk), the answer is kept in
// memory from then on, and a notice says so once: a read command needs no
// disk space, as ever, only more memory then. An import keeps its contacts
// in one the same way.
class Spool {
public:
    // `notice` is given the text of the notice, which says what is kept in
    // memory as `kept`.
    explicit Spool(std::function<void(const std::string &)> notice, std::string kept = "the answer is kept");
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    void write(std::string_view bytes);
    template <class Row>
    void writeRows(std::span<const Row> rows) {
        write(std::string_view(reinterpret_cast<const char *>(rows.data()), rows.size_bytes()));
    }
    // Drops everything written so far.
    void clear();

    // Gives back what was written, from the start, in pieces of whole units
    // of `unit` bytes (a row each), about 1 MiB at a time. A read that fails
    // is a Failure.
    void readBack(std::size_t unit, const std::function<void(std::string_view)> &take);
    template <class Row>
    void readRows(const std::function<void(std::span<const Row>)> &take) {
        readBack(sizeof(Row), [&](std::string_view bytes) {
            take(std::span<const Row>(reinterpret_cast<const Row *>(bytes.data()), bytes.size() / sizeof(Row)));
        });
    }
    // The bytes written from `offset` on, in pieces of at most `piece`
    // bytes, until `take` returns false. A read that fails is a Failure.
    void readFrom(std::uint64_t offset, std::size_t piece, const std::function<bool(std::string_view)> &take);
    std::uint64_t size() const noexcept { return inFile_ + pending_.size(); }

private:
    void flush();
    // Makes the file when there is none yet; false once in memory.
    bool haveFile();
    // The file failed with `err`: what it holds moves into memory.
    void toMemory(int err);

    std::function<void(const std::string &)> notice_;
    std::string kept_;
    std::string folder_;
    Descriptor file_;
    std::uint64_t inFile_ = 0; // bytes written to the file
    std::string pending_;      // not yet written to the file, or all of it once in memory
    bool inMemory_ = false;
};

} // namespace brenvik::cli
