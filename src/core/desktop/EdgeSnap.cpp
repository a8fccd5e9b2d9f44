/*
 * Compares the window's left and top with the positions that would put it flush against each work
 * area edge, and replaces a coordinate that lies within SnapDistance of one; the two axes don't
 * affect each other.
 */
#include "core/desktop/EdgeSnap.h"

#include <cstdint>
#include <cstdlib>

namespace brenvik {

namespace {

// Positions far off the screen must not overflow the distance.
bool near(int a, int b) {
    return std::llabs(static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b)) <= SnapDistance;
}

} // namespace

ScreenRect snapToWorkArea(ScreenRect proposed, const ScreenRect &workArea) {
    // The left that puts the window's right edge on the work area's: for an area from 0 to 1920
    // and a width of 800 it is 1120, so a left of 1110 to 1130 ends there.
    const int rightAligned = workArea.right() - proposed.width;
    const int bottomAligned = workArea.bottom() - proposed.height;
    if (near(workArea.left, proposed.left))
        proposed.left = workArea.left;
    if (near(rightAligned, proposed.left))
        proposed.left = rightAligned;
    if (near(workArea.top, proposed.top))
        proposed.top = workArea.top;
    if (near(bottomAligned, proposed.top))
        proposed.top = bottomAligned;
    return proposed;
}

} // namespace brenvik
