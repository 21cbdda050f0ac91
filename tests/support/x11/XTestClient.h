#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "platform/windows/WindowServer.h"

namespace testsupport {

// Keysyms of the modifier keys the tests press.
constexpr std::uint32_t keysymControlL = 0xffe3;
constexpr std::uint32_t keysymAltL = 0xffe9;
constexpr std::uint32_t keysymSuperL = 0xffeb;
constexpr std::uint32_t keysymCapsLock = 0xffe5;

// Another X client on $DISPLAY, of the test's own: it holds key grabs as another application
// would and types through XTest as the user would. Every call has reached the server when it
// returns.
class XTestClient {
public:
    XTestClient();
    ~XTestClient();
    XTestClient(const XTestClient&) = delete;
    XTestClient& operator=(const XTestClient&) = delete;

    // The first key that makes `keysym`, or 0 when none does.
    xcb_keycode_t keycode(std::uint32_t keysym);
    // Grabs the key of `keysym` with `mask` on the root window; false when someone holds it.
    bool grab(std::uint32_t keysym, std::uint16_t mask);
    void ungrab(std::uint32_t keysym, std::uint16_t mask);
    // Presses the keys in order and releases them in reverse.
    void type(const std::vector<std::uint32_t>& keysyms);
    // Asks the window manager to close the client window `window`, as its title bar's close
    // button does (_NET_CLOSE_WINDOW).
    void closeWindow(std::uint32_t window);
    // Where the client window's inside lies on the screen, asked of the server directly.
    std::optional<platform::ScreenRect> clientArea(std::uint32_t window);
    // From now on, notes each time one of the client windows `windows` gets the keyboard focus (the
    // window manager activating it), as the server tells it when it happens: unlike the active
    // window's property, read back later, a focus given and taken back at once still shows.
    void watchFocus(const std::vector<std::uint32_t>& windows);
    // The windows watched that got the focus since the last call, in order.
    std::vector<std::uint32_t> focusGains();

private:
    // Waits for a reply, so that every request sent before has been handled.
    void sync();

    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    xcb_key_symbols_t* symbols_;
};

} // namespace testsupport
