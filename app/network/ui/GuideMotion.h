#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <QString>

// What the setup guide's animations share: their time base and whether the desktop asks for
// reduced motion.
namespace guidemotion {

// Seconds on the application's shared clock (tasks::Clock), which tests may replace.
double now();

// Whether animations should keep still: a test's choice when one is set, else the desktop's
// setting as last read (animations on until a read says otherwise).
bool reduceMotion();
void setReduceMotionOverride(std::optional<bool> reduce);

// Reads the desktop's setting again, in the background: GNOME's
// org.gnome.desktop.interface enable-animations through the `gsettings` tool on the PATH. Frames
// drawn after the answer arrives follow it; without the tool nothing changes.
void refreshFromDesktop();
// The setting in `gsettings get` output ("true"/"false"), or nothing for anything else.
std::optional<bool> reduceMotionFromGSettings(const std::string& output);

// The menu-bar clock: the abbreviated weekday, day and month in the locale's order and style, two
// spaces, and the locale's short time (hours and minutes), on one line.
QString menuBarClock(std::chrono::system_clock::time_point when);

} // namespace guidemotion
