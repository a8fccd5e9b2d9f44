#pragma once
// Work split into pieces that run side by side, one thread each.

#include <cstddef>
#include <functional>

namespace brenvik {

// The cores this process may run on (taskset, cgroups' cpusets), at most
// std::thread::hardware_concurrency(), and at least 1.
unsigned usableCores() noexcept;

// Runs piece(k) for k = 0 .. pieces - 1, each but the first on a thread of
// its own, the first on this one, and returns once all are done. Where the
// process may run on a core for each piece, each thread started is kept on
// a core of its own, other than this thread's. A thread
// that cannot be started leaves its piece to this thread. The first
// exception a piece throws, in the order of k, is thrown again here once
// every piece has ended.
void inParallel(std::size_t pieces, const std::function<void(std::size_t piece)> &piece);

// Rows first .. end - 1 of piece k when `rows` rows are split into `pieces`
// pieces in order, as evenly as they go.
struct PieceRows {
    std::size_t first, end;
};
inline PieceRows pieceRows(std::size_t rows, std::size_t pieces, std::size_t k) noexcept {
    return {rows * k / pieces, rows * (k + 1) / pieces};
}

} // namespace brenvik
