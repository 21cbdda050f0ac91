#pragma once

#include <QWidget>

#include "app/panel/PanelWindow.h"

class DeviceHubPanel;

// The side panel's window: borderless, translucent, kept off the task bar, shown without taking
// the focus from the host app. A click on it leaves the host window active (the window manager is
// told the panel takes no input focus), so the host's shortcuts and the running-app poll go on;
// only a press on one of its text fields lets it take the keyboard, until another window is
// activated. While it has the keyboard the host app stays the frontmost application, so its
// shortcuts stay on and the running-app poll goes on.
// Its content is the root view that the program installs, filling the window and never resizing
// it. Frames are
// converted to the toolkit's top-left coordinates here, on the first screen's height that the
// window server reports; stacking goes through the window server.
class KeyablePanel final : public QWidget, public PanelWindow {
public:
    // `server` must outlive the panel.
    KeyablePanel(DeviceHubPanel& model, platform::WindowServer& server);
    ~KeyablePanel() override;

    std::uint32_t windowNumber() override;
    platform::ScreenRect frame() override;
    void setFrame(const platform::ScreenRect& frame, bool display) override;
    double alpha() override;
    void setAlpha(double alpha) override;
    bool isVisible() override;
    void orderWindow(platform::WindowOrder order, std::uint32_t relativeTo) override;
    void orderOut() override;

    // Whether the window manager may give the panel the input focus (only while a text field
    // needs the keyboard).
    bool acceptsFocus() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setAcceptsFocus(bool accepts);

    platform::WindowServer& server_;
};
