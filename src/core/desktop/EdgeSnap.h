#pragma once
// Snapping of the main window to the edges of the work area: the window's
// position is pulled onto an edge line when it comes within a few pixels of
// it. Pure arithmetic, so that every case runs without a screen.

namespace brenvik {

// A rectangle in screen pixels; right and bottom are exclusive.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    int right() const { return left + width; }
    int bottom() const { return top + height; }
    bool operator==(const ScreenRect &) const = default;
};

// How near an edge a window edge has to come to snap onto it, inclusive.
inline constexpr int SnapDistance = 10;

// The proposed outer rectangle of the window moved onto the edges of
// `workArea` that it has come near. The tests run left, right, top, bottom,
// each on the result of the one before, so a window about as wide as the
// work area that nears the left edge ends on the right one. The size is
// never changed.
ScreenRect snapToWorkArea(ScreenRect proposed, const ScreenRect &workArea);

} // namespace brenvik
