#pragma once

#include <QWidget>

#include "app/panel/PanelWindow.h"

class DeviceHubPanel;

// The side panel's window: borderless, translucent, kept off the task bar, shown without taking
// the focus from the host app, yet able to take the keyboard when one of its fields is clicked.
// Its content is the root view that the program installs, filling the window and never resizing
// it. Frames are
// converted to the toolkit's top-left coordinates here, on the first screen's height that the
// window server reports; stacking goes through the window server.
class KeyablePanel final : public QWidget, public PanelWindow {
public:
    KeyablePanel(DeviceHubPanel& model, platform::WindowServer& server);

    std::uint32_t windowNumber() override;
    platform::ScreenRect frame() override;
    void setFrame(const platform::ScreenRect& frame, bool display) override;
    double alpha() override;
    void setAlpha(double alpha) override;
    bool isVisible() override;
    void orderWindow(platform::WindowOrder order, std::uint32_t relativeTo) override;
    void orderOut() override;

private:
    platform::WindowServer& server_;
};
