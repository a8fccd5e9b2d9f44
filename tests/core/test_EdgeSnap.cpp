#include "core/desktop/EdgeSnap.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>

using namespace brenvik;

namespace brenvik {
void PrintTo(const ScreenRect &r, std::ostream *os) {
    *os << "(" << r.left << ", " << r.top << ", " << r.width << " x " << r.height << ")";
}
} // namespace brenvik

namespace {

// A 1920 x 1080 screen with a 40-pixel task bar at the bottom.
const ScreenRect WorkArea{0, 0, 1920, 1040};

struct SnapCase {
    const char *what;
    ScreenRect proposed;
    ScreenRect expected;
};

TEST(EdgeSnap, PullsNearEdgesOnAndLeavesTheSize) {
    const SnapCase cases[] = {
        {"left edge 7 px in", {7, 300, 551, 374}, {0, 300, 551, 374}},
        {"left edge 10 px in", {10, 300, 551, 374}, {0, 300, 551, 374}},
        {"left edge 11 px in", {11, 300, 551, 374}, {11, 300, 551, 374}},
        {"left edge 10 px outside", {-10, 300, 551, 374}, {0, 300, 551, 374}},
        {"left edge 11 px outside", {-11, 300, 551, 374}, {-11, 300, 551, 374}},
        {"right edge 10 px short", {1920 - 551 - 10, 300, 551, 374}, {1920 - 551, 300, 551, 374}},
        {"right edge 11 px short", {1920 - 551 - 11, 300, 551, 374}, {1920 - 551 - 11, 300, 551, 374}},
        {"right edge 10 px beyond", {1920 - 551 + 10, 300, 551, 374}, {1920 - 551, 300, 551, 374}},
        {"top edge", {300, 8, 551, 374}, {300, 0, 551, 374}},
        {"top edge 11 px in", {300, 11, 551, 374}, {300, 11, 551, 374}},
        {"bottom edge onto the task bar", {300, 1040 - 374 - 9, 551, 374}, {300, 1040 - 374, 551, 374}},
        {"bottom edge 11 px short", {300, 1040 - 374 - 11, 551, 374}, {300, 1040 - 374 - 11, 551, 374}},
        {"a corner snaps on both axes", {-3, 1040 - 374 + 4, 551, 374}, {0, 1040 - 374, 551, 374}},
        {"as wide as the work area less 10: the right edge wins", {5, 300, 1910, 374}, {10, 300, 1910, 374}},
        {"as wide as the work area less 11: the left edge stays", {5, 300, 1909, 374}, {0, 300, 1909, 374}},
        {"as high as the work area less 6: the bottom edge wins", {300, 2, 551, 1034}, {300, 6, 551, 1034}},
        {"wider than the work area by 10", {3, 300, 1930, 374}, {-10, 300, 1930, 374}},
        // Dragging the left border to 4 px from the edge keeps the proposed
        // width: the whole window shifts, its right edge with it.
        {"left border dragged near the edge", {4, 300, 700, 374}, {0, 300, 700, 374}},
        {"far off the screen stays", {-5000, 234, 342, 264}, {-5000, 234, 342, 264}},
        {"extreme positions do not overflow",
         {INT_MIN + 1, INT_MAX - 2000, 342, 264},
         {INT_MIN + 1, INT_MAX - 2000, 342, 264}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(snapToWorkArea(c.proposed, WorkArea), c.expected);
    }
}

TEST(EdgeSnap, UsesTheWorkAreaItIsGiven) {
    // A work area that does not start at 0, as with a task bar on the left
    // or top: the lines are those of the work area, not of the screen.
    const ScreenRect shifted{60, 30, 1860, 1050};
    const SnapCase cases[] = {
        {"left line of the work area", {65, 300, 551, 374}, {60, 300, 551, 374}},
        {"screen edge is no line", {2, 300, 551, 374}, {2, 300, 551, 374}},
        {"top line of the work area", {300, 39, 551, 374}, {300, 30, 551, 374}},
        {"right line", {1920 - 551 - 1, 300, 551, 374}, {1920 - 551, 300, 551, 374}},
        {"bottom line", {300, 1080 - 374 + 10, 551, 374}, {300, 1080 - 374, 551, 374}},
        // A window on a second screen, right of the primary one, is not
        // snapped to that screen's edges.
        {"second screen", {1925, 300, 551, 374}, {1925, 300, 551, 374}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(snapToWorkArea(c.proposed, shifted), c.expected);
    }
}

} // namespace
