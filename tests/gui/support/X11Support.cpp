/*
 * Asks the X server about windows over the connection Qt already holds, so nothing here opens or
 * closes one. A property lookup first turns the name into an atom, then waits for the server's
 * reply. windowManagerRunning checks for a connection before using these lookups, which need one.
 */
#include "X11Support.h"

#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <cstring>

namespace brenvik::test {

xcb_connection_t *x11Connection() {
    const auto *native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

xcb_atom_t x11Atom(const char *name) {
    xcb_connection_t *c = x11Connection();
    // The 0 lets the server create an unknown atom, so None means the request failed.
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

xcb_window_t x11RootWindow() {
    return xcb_setup_roots_iterator(xcb_get_setup(x11Connection())).data->root;
}

std::vector<std::uint32_t> x11Property32(xcb_window_t window, const char *name) {
    xcb_connection_t *c = x11Connection();
    // Offset and length count 4-byte units: at most 4096 bytes are read.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, x11Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    std::vector<std::uint32_t> items;
    if (reply && reply->format == 32) {
        const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(reply));
        // The length is in bytes, so 8 bytes give 2 items.
        items.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return items;
}

bool windowManagerRunning() {
    return x11Connection() && !x11Property32(x11RootWindow(), "_NET_SUPPORTING_WM_CHECK").empty();
}

bool waitForFrame(const QWidget *window) {
    if (!windowManagerRunning())
        return true;
    // qWaitFor keeps handling events, through which Qt learns the frame's size.
    return QTest::qWaitFor([window] { return window->frameGeometry() != window->geometry(); }, 10000);
}

} // namespace brenvik::test
