#include "tests/support/x11/XTestClient.h"

#include <cstdlib>
#include <memory>

#include <xcb/xtest.h>

namespace testsupport {

namespace {

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

} // namespace

XTestClient::XTestClient()
    : connection_(xcb_connect(nullptr, nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    symbols_ = xcb_key_symbols_alloc(connection_);
}

XTestClient::~XTestClient() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);
}

xcb_keycode_t XTestClient::keycode(std::uint32_t keysym) {
    Reply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols_, keysym), &std::free);
    return codes ? codes.get()[0] : 0;
}

bool XTestClient::grab(std::uint32_t keysym, std::uint16_t mask) {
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
    for (auto keysym : keysyms)
        xcb_test_fake_input(connection_, XCB_KEY_PRESS, keycode(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it)
        xcb_test_fake_input(connection_, XCB_KEY_RELEASE, keycode(*it), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

std::optional<platform::ScreenRect> XTestClient::clientArea(std::uint32_t window) {
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr), &std::free);
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0), nullptr),
        &std::free);
    if (!geometry || !origin)
        return std::nullopt;
    return platform::ScreenRect{double(origin->dst_x), double(origin->dst_y), double(geometry->width),
                                double(geometry->height)};
}

void XTestClient::sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

} // namespace testsupport
