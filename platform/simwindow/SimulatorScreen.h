#pragma once

#include <filesystem>

#include <QWidget>

#include "platform/simwindow/ScreenPicture.h"

class QTimer;

namespace simwindow {

// The window content of one stand-in simulator: the device's body in the shape of its family
// (phone with an island or a home button, tablet, watch, a plain display for a TV) around the
// screen that ScreenPicture draws, re-read from the device folder every second and drawn again
// when it changed or the clock's minute did.
class SimulatorScreen : public QWidget {
    Q_OBJECT

public:
    explicit SimulatorScreen(std::filesystem::path dataFolder, QWidget* parent = nullptr);

    const ScreenState& state() const { return state_; }
    const std::vector<InstalledApp>& apps() const { return state_.apps; }
    // Re-reads the screen's state; repaints only when it changed.
    void reloadApps();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::filesystem::path deviceFolder_;
    ScreenState state_;
    double zoom_ = 1;
    QMarginsF bezel_;
    QTimer* timer_ = nullptr;
    int shownMinute_ = -1; // the minute of the clock drawn last

    void layoutForState();
};

} // namespace simwindow
