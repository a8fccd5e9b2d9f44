/*
 * Checks the two halves of splitting work: inParallel runs a callback once for each piece index
 * and hands a failure back, and pieceRows divides a row count into consecutive ranges.
 */
#include "core/base/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace brenvik;

TEST(Parallel, EveryPieceRunsOnceAndAFailureComesBackAfterAll) {
    for (const std::size_t pieces : {0u, 1u, 2u, 7u}) {
        SCOPED_TRACE(pieces);
        std::vector<std::atomic<int>> runs(pieces);
        inParallel(pieces, [&](std::size_t k) { ++runs[k]; });
        for (const auto &r : runs)
            EXPECT_EQ(r.load(), 1);
    }
    // Thrown on another thread, it ends neither the process nor the other
    // pieces; the first in order of the pieces is the one that comes back.
    std::vector<std::atomic<int>> runs(5);
    try {
        inParallel(5, [&](std::size_t k) {
            // The count goes up before the throw, so pieces 3 and 4 also show as run.
            ++runs[k];
            if (k == 3 || k == 4)
                throw std::runtime_error("piece " + std::to_string(k));
        });
        ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "piece 3");
    }
    for (const auto &r : runs)
        EXPECT_EQ(r.load(), 1);
}

TEST(Parallel, PiecesCoverTheRowsInOrderWithoutGaps) {
    for (const std::size_t rows : {0u, 1u, 5u, 100u})
        for (const std::size_t pieces : {1u, 2u, 3u, 7u}) {
            // next holds the end of the piece before, so its equality with piece.first rules out
            // both a gap and an overlap. With 5 rows in 7 pieces some ranges must be empty, which
            // first <= end allows.
            std::size_t next = 0;
            for (std::size_t k = 0; k < pieces; ++k) {
                const PieceRows piece = pieceRows(rows, pieces, k);
                EXPECT_EQ(piece.first, next) << rows << " rows, piece " << k << " of " << pieces;
                EXPECT_LE(piece.first, piece.end);
                next = piece.end;
            }
            EXPECT_EQ(next, rows);
        }
}
