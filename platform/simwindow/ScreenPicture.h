#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QTime>

#include "platform/simwindow/InstalledApps.h"

class QPainter;

namespace simwindow {

// What a stand-in simulator's screen shows, read from its device folder: the device type's
// family and screen, the appearance, the status-bar overrides and the app launched last.
struct ScreenState {
    std::string family = "iPhone"; // "iPhone", "iPad", "Apple Watch", "Apple TV", "Apple Vision"
    bool homeButton = false;       // an iPhone with a home button (no island)
    int pixelWidth = 1179;
    int pixelHeight = 2556;
    double scale = 3;
    bool dark = false;
    std::vector<std::pair<std::string, std::string>> statusBar; // override name -> value
    std::vector<InstalledApp> apps;
    std::string frontApp; // bundle identifier, "" for the home screen

    double pointWidth() const { return pixelWidth / scale; }
    double pointHeight() const { return pixelHeight / scale; }
    // The value of a status-bar override, or "".
    std::string override(const std::string& name) const;

    // Reads <device folder>/device.plist, the session and the appearance; defaults where
    // something is missing.
    static ScreenState read(const std::filesystem::path& deviceFolder);
    bool operator==(const ScreenState&) const = default;
};

// Draws the screen in points into (0, 0, pointWidth, pointHeight) of `painter`, with `now` as the
// clock unless the status bar's time is overridden.
void paintScreen(QPainter& painter, const ScreenState& state, QTime now);

// The screen at its pixel size, as a screenshot shows it.
QImage renderScreen(const ScreenState& state, QTime now);

} // namespace simwindow
