/*
 * Drives the X server over a single connection, shared by the whole object together with one
 * screen and one key symbol table. Keysyms pass through keycode() before they are grabbed or
 * typed. xcb buffers requests, so methods that send without reading an answer end in sync(), while
 * the others wait for their own reply. Focus tracking needs watchFocus() first; focusGains() then
 * empties the connection's event queue.
 */
#include "tests/support/x11/XTestClient.h"

#include <cstdlib>
#include <memory>
#include <string_view>

#include <xcb/xtest.h>

namespace testsupport {

namespace {

// xcb hands out replies and errors from malloc, so they must go back through free. The deleter is
// a function pointer, which is why it is passed at each construction.
template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

} // namespace

XTestClient::XTestClient()
    : connection_(xcb_connect(nullptr, nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    symbols_ = xcb_key_symbols_alloc(connection_);
}

XTestClient::~XTestClient() {
    // The table was allocated on this connection, so it goes before the connection does.
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);
}

xcb_keycode_t XTestClient::keycode(std::uint32_t keysym) {
    Reply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols_, keysym), &std::free);
    return codes ? codes.get()[0] : 0;
}

bool XTestClient::grab(std::uint32_t keysym, std::uint16_t mask) {
    // The checked form keeps a refusal out of the event queue and lets xcb_request_check wait for
    // it, so no sync() is needed here.
    auto cookie = xcb_grab_key_checked(connection_, 1, screen_->root, mask, keycode(keysym),
                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    Reply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie), &std::free);
    return error == nullptr;
}

void XTestClient::ungrab(std::uint32_t keysym, std::uint16_t mask) {
    xcb_ungrab_key(connection_, keycode(keysym), screen_->root, mask);
    sync();
}

void XTestClient::type(const std::vector<std::uint32_t>& keysyms) {
    // Modifiers listed first stay down around the later keys: {Control, K} gives Control down, K
    // down, K up, Control up.
    for (auto keysym : keysyms)
        xcb_test_fake_input(connection_, XCB_KEY_PRESS, keycode(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it)
        xcb_test_fake_input(connection_, XCB_KEY_RELEASE, keycode(*it), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void XTestClient::closeWindow(std::uint32_t window) {
    constexpr std::string_view name = "_NET_CLOSE_WINDOW";
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr),
        &std::free);
    if (!atom)
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom->atom;
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = 2; // from the user's side, as a pager or a close button
    // The event goes to the root window with the substructure masks, because that is where a
    // window manager listens; the window concerned is named inside the message.
    xcb_send_event(connection_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    sync();
}

std::optional<platform::ScreenRect> XTestClient::clientArea(std::uint32_t window) {
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr), &std::free);
    // Geometry gives a position relative to the parent, which may be the window manager's frame,
    // so the inside's corner (0, 0) is translated to the root instead.
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0), nullptr),
        &std::free);
    if (!geometry || !origin)
        return std::nullopt;
    return platform::ScreenRect{double(origin->dst_x), double(origin->dst_y), double(geometry->width),
                                double(geometry->height)};
}

void XTestClient::watchFocus(const std::vector<std::uint32_t>& windows) {
    const std::uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE;
    // Event masks are kept per client, so the application's own selection on its window is
    // untouched.
    for (const std::uint32_t window : windows)
        xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
    sync();
}

std::vector<std::uint32_t> XTestClient::focusGains() {
    // The round trip brings in events the server has already produced, so the polling below does
    // not stop too early.
    sync();
    std::vector<std::uint32_t> gains;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The fields are read after the type test has passed; 0x7f drops the bit that marks an
        // event sent by a client.
        const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
        // The focus given to the window itself, not to the window under the pointer within it, and
        // not its return when a grab (an open menu's) ends.
        if ((event->response_type & 0x7f) == XCB_FOCUS_IN && focus->mode == XCB_NOTIFY_MODE_NORMAL &&
            focus->detail != XCB_NOTIFY_DETAIL_POINTER && focus->detail != XCB_NOTIFY_DETAIL_POINTER_ROOT &&
            focus->detail != XCB_NOTIFY_DETAIL_NONE && focus->detail != XCB_NOTIFY_DETAIL_INFERIOR)
            gains.push_back(focus->event);
        std::free(event);
    }
    return gains;
}

void XTestClient::sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

} // namespace testsupport
