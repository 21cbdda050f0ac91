#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

class QProcess;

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
// The setting in a line of `gsettings monitor` output ("enable-animations: false"), or nothing.
std::optional<bool> reduceMotionFromMonitorLine(const std::string& line);

// Follows the desktop's setting while running: start() reads it once and keeps one
// `gsettings monitor` child on the key, whose every report lands at once; stop(), the
// application's quit and the watch's end each end that child, and so does the application's end,
// however it ends. Without the tool it does nothing.
class DesktopMotionWatch final : public QObject {
public:
    explicit DesktopMotionWatch(QObject* parent = nullptr);
    ~DesktopMotionWatch() override;
    void start();
    void stop();
    bool isRunning() const;

private:
    void readReports();

    QProcess* monitor_ = nullptr;
    std::string pending_; // a report not yet ended by its newline
};

// ---- The guide window's motion, as values at a number of seconds after a change.

// Scale and opacity of something that comes or goes.
struct Appearance {
    double scale = 1;
    double opacity = 1;
    bool operator==(const Appearance&) const = default;
};

// The spring of a status change (response 0.4 s, damping fraction 1): 0 at the change, 1 settled.
double statusSpring(double since);
// Whether a motion on the status spring has come to rest (within a thousandth) `since` after it began.
bool statusSettled(double since);
// The check mark of a confirmed step: grows from a scale of 0.00001 about its centre while it
// fades in, on the status spring.
Appearance statusMarkIn(double since);

// A symbol replacing another in place: the old one shrinks and fades out during the first half of
// the status spring, the new one grows and fades in from a quarter on.
struct SymbolSwap {
    Appearance outgoing, incoming;
};
SymbolSwap symbolReplace(double since);

// The enabled look of a button (0 disabled, 1 enabled) while it eases out over 0.2 s from `from`
// towards `to`.
double enabledLevel(double from, double to, double since);

// The menu-bar clock: the abbreviated weekday, day and month in the time locale's order and style
// (platform::timeLocaleName()), two spaces, and its short time (hours and minutes), on one line.
QString menuBarClock(std::chrono::system_clock::time_point when);

} // namespace guidemotion
