#pragma once

#include <filesystem>
#include <vector>

#include <QWidget>

#include "platform/simwindow/InstalledApps.h"

class QTimer;

namespace simwindow {

// The drawn screen of one stand-in simulator: a phone body with a status bar showing the time
// and a home screen with the installed apps' icons, re-read from the data folder every second.
class SimulatorScreen : public QWidget {
    Q_OBJECT

public:
    explicit SimulatorScreen(std::filesystem::path dataFolder, QWidget* parent = nullptr);

    const std::vector<InstalledApp>& apps() const { return apps_; }
    // Re-reads the installed apps; repaints only when they changed.
    void reloadApps();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::filesystem::path dataFolder_;
    std::vector<InstalledApp> apps_;
    QTimer* timer_ = nullptr;
};

} // namespace simwindow
