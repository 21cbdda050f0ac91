#pragma once

#include <cstdint>

#include "platform/windows/WindowServer.h"

// The side panel's window as the docking model drives it, in bottom-left screen frames (origin at
// the bottom left of the first screen, y upwards). KeyablePanel is the real one; tests give the
// model a window of their own. Main thread only.
class PanelWindow {
public:
    virtual ~PanelWindow() = default;

    // The window-server number of the window (what the window list reports for it).
    virtual std::uint32_t windowNumber() = 0;
    virtual platform::ScreenRect frame() = 0;
    // `display` false: the new frame need not be drawn before the window is next shown.
    virtual void setFrame(const platform::ScreenRect& frame, bool display) = 0;
    virtual double alpha() = 0;
    virtual void setAlpha(double alpha) = 0;
    virtual bool isVisible() = 0;
    // Puts the window directly above or below window `relativeTo`, showing it (without
    // activating it) when it was hidden.
    virtual void orderWindow(platform::WindowOrder order, std::uint32_t relativeTo) = 0;
    // Hides the window.
    virtual void orderOut() = 0;
};
