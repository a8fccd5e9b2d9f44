#pragma once
// What the window tests read from the X server when they run on one
// (QT_QPA_PLATFORM=xcb): window properties, and whether a window manager
// frames the windows (tests/wm/run starts one).

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

class QWidget;

namespace brenvik::test {

// The program's connection to the X server; null on any other platform.
xcb_connection_t *x11Connection();
xcb_atom_t x11Atom(const char *name);
xcb_window_t x11RootWindow();
// A property of 32-bit items; empty when the window has none.
std::vector<std::uint32_t> x11Property32(xcb_window_t window, const char *name);

// Whether a window manager runs on the X server the tests run on.
bool windowManagerRunning();

// Waits until the window manager has put its frame around the shown
// `window`; at once where no window manager runs. False when it never came.
bool waitForFrame(const QWidget *window);

} // namespace brenvik::test
