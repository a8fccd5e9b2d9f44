/*
 * Gathers bytes in a buffer, moves them to an unnamed temporary file once they outgrow one piece,
 * and hands them back in the order written. The content is the first inFile_ bytes of the file
 * followed by pending_, so pending bytes must reach the file before any newer ones. When the file
 * cannot be made, written or truncated, toMemory loads it all into pending_, and the spool stays
 * in memory from then on. Reading flushes first if there is a file, then reads from one place
 * only.
 */
#include "cli/Spool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <unistd.h>

#include "cli/Commands.h"
#include "core/base/FileIo.h"

namespace brenvik::cli {

namespace {

constexpr std::size_t Piece = std::size_t{1} << 20;

std::string temporaryFolder() {
    const char *folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

} // namespace

Spool::Spool(std::function<void(const std::string &)> notice, std::string kept)
    : notice_(std::move(notice)), kept_(std::move(kept)), folder_(temporaryFolder()) {}

// The file is made on the first call that needs it. After a failure inMemory_ stops any further
// try, which also keeps the notice to one.
bool Spool::haveFile() {
    if (!file_.valid() && !inMemory_) {
        file_ = openUnnamedFile(folder_);
        if (!file_.valid())
            toMemory(errno);
    }
    return !inMemory_;
}

void Spool::write(std::string_view bytes) {
    // With 1,000,000 bytes pending, a write of 100,000 passes 1,048,576, so the pending bytes are
    // flushed and the new ones wait in the buffer.
    if (!inMemory_ && pending_.size() + bytes.size() > Piece) {
        flush();
        // A large block goes to the file as it is, without a copy, but a
        // piece at a time: the system takes the pages for one large write
        // in large runs, which it may have to clear first (6.8 MB in one
        // write took 17 ms, in pieces of 1 MiB 1.3 ms).
        while (bytes.size() >= Piece && haveFile()) {
            if (const int err = writeAllAt(file_.get(), bytes.substr(0, Piece), inFile_)) {
                toMemory(err);
                break;
            }
            // Counted only after the whole piece is written: a piece that failed halfway is still
            // in `bytes` and is appended to pending_ below.
            inFile_ += Piece;
            bytes.remove_prefix(Piece);
        }
    }
    pending_.append(bytes);
}

void Spool::flush() {
    if (pending_.empty() || !haveFile())
        return;
    if (const int err = writeAllAt(file_.get(), pending_, inFile_)) {
        toMemory(err);
        return;
    }
    inFile_ += pending_.size();
    pending_.clear();
}

void Spool::toMemory(int err) {
    notice_("cannot write a temporary file in " + folder_ + " (" + std::strerror(err) + "); " + kept_ +
            " in memory instead");
    // The file's bytes are older than the pending ones, so they go in front.
    std::string held;
    if (file_.valid() && inFile_ > 0) {
        held.resize(inFile_);
        int readErr = 0;
        const std::size_t got = transferAll(held.size(), readErr, [&](std::size_t done, std::size_t ask) {
            return ::pread(file_.get(), held.data() + done, ask, static_cast<off_t>(done));
        });
        if (readErr != 0 || got != held.size())
            throw Failure(ExitDatabase, "cannot read the temporary file in " + folder_ + ": " +
                                            std::strerror(readErr != 0 ? readErr : EIO));
    }
    held += pending_;
    pending_ = std::move(held);
    file_ = Descriptor();
    inFile_ = 0;
    inMemory_ = true;
}

void Spool::clear() {
    pending_.clear();
    if (file_.valid() && inFile_ > 0) {
        if (::ftruncate(file_.get(), 0) != 0)
            toMemory(errno);
        // A failed truncation has just loaded the file's old bytes into pending_, so it is emptied
        // a second time.
        pending_.clear();
        inFile_ = 0;
    }
}

void Spool::readBack(std::size_t unit, const std::function<void(std::string_view)> &take) {
    // Rounds a piece down to whole units: for 24 bytes, 1048576 / 24 * 24 = 1048560. `unit` must
    // be from 1 to Piece.
    readFrom(0, Piece / unit * unit, [&](std::string_view bytes) {
        take(bytes);
        return true;
    });
}

void Spool::readFrom(std::uint64_t offset, std::size_t piece, const std::function<bool(std::string_view)> &take) {
    // An answer that never outgrew the buffer needs no file.
    if (file_.valid())
        flush();
    // Tested again because the flush may have given up the file and moved everything to memory.
    if (!file_.valid()) {
        for (std::uint64_t at = offset; at < pending_.size();) {
            const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(piece, pending_.size() - at));
            if (!take(std::string_view(pending_).substr(static_cast<std::size_t>(at), ask)))
                return;
            at += ask;
        }
        return;
    }
    // One buffer serves every piece, so `take` must not keep its view after it returns. An offset
    // past the end gives an empty buffer and no call.
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(piece, inFile_ - std::min(offset, inFile_))),
                       '\0');
    for (std::uint64_t at = offset; at < inFile_;) {
        const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(piece, inFile_ - at));
        int err = 0;
        const std::size_t got = transferAll(ask, err, [&](std::size_t done, std::size_t more) {
            return ::pread(file_.get(), buffer.data() + done, more, static_cast<off_t>(at + done));
        });
        if (err != 0 || got != ask)
            throw Failure(ExitDatabase,
                          "cannot read the temporary file in " + folder_ + ": " + std::strerror(err != 0 ? err : EIO));
        if (!take(std::string_view(buffer.data(), ask)))
            return;
        at += ask;
    }
}

} // namespace brenvik::cli
