#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>

#include "app/commands/SimulatorApps.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/Observable.h"
#include "platform/windows/WindowServer.h"

class PhysicalDevices;

// Follows the main window of the host app (Vuveru Roz, else Simulator): which host is followed,
// whether a host app is frontmost, the frame and number of its main window, and which device that
// window shows (its title matched against the booted simulators and connected devices). Every
// field changes only through compare-first setters, so observers wake on real changes only.
//
// Frames are bottom-left screen frames (origin at the bottom left of the first screen, y
// upwards); the window server's top-left frames are converted where they are read.
//
// Main thread only. The window server, the device lists and the clock must outlive the tracker.
class DeviceHubTracker : public QObject {
public:
    enum class Host { deviceHub, simulator };
    static const char* bundleIdentifier(Host host);
    // A host's main window must be wider and taller than this many points.
    static double minimumWindowSize(Host host);

    // The one instance, on the session's window server and the shared device lists.
    static DeviceHubTracker& shared();

    DeviceHubTracker(platform::WindowServer& server, SimulatorApps& simulators, PhysicalDevices& devices,
                     tasks::Clock& clock = tasks::Clock::shared());
    ~DeviceHubTracker() override;

    tasks::Observable<std::optional<Host>> host;
    tasks::Observable<bool> isFrontmost{false};
    tasks::Observable<std::optional<platform::ScreenRect>> windowFrame;
    // Known exactly when windowFrame is.
    tasks::Observable<std::optional<std::uint32_t>> windowNumber;
    // Set only to a matched device; never cleared.
    tasks::Observable<std::optional<std::string>> focusedUDID;
    tasks::Observable<bool> canReadTitles;

    // Starts tracking: follows activations and polls 30 times a second while a host app is
    // frontmost, once a second otherwise. Calls after the first do nothing.
    void start();

    // The device the tools act on by default: the focused device while it is booted or
    // connected, else the latest-booted iOS simulator (any simulator when none runs iOS).
    std::optional<std::string> currentUDID() const;
    std::optional<SimulatorDevice> currentSimulator() const;

    // Asks for the right to read window titles (with the platform's prompt, where it has one).
    void requestAccessibility();

    // "Vuveru Roz" when that app is installed, else "Simulator"; decided once per run.
    static const std::string& hostDisplayName();
    // Launches or activates the host app. Blocks while "xcode-select -p" runs, when it has to.
    static void openHost();

    // The booted simulators followed by the connected devices.
    std::vector<SimulatorDevice> knownDevices() const;
    // The poll interval in use; nothing before start().
    std::optional<tasks::Duration> pollInterval() const { return timerInterval_; }

    // The host's main window among `windows` (top-left bounds, front to back): for Simulator, the
    // host's `focused` window when it is large enough, else the frontmost large-enough window; the
    // largest for Vuveru Roz.
    static std::optional<std::pair<platform::ScreenRect, std::uint32_t>>
    chooseWindow(const std::vector<std::pair<platform::ScreenRect, std::uint32_t>>& windows, bool isSimulator,
                 std::optional<std::uint32_t> focused = std::nullopt);
    // The device whose name the title contains (case-insensitively); the longest name wins, the
    // earlier device on a tie.
    static std::optional<SimulatorDevice> matchDevice(const std::string& title,
                                                      const std::vector<SimulatorDevice>& devices);
    // The latest-booted iOS simulator (all simulators when none is iOS); the later name on equal
    // boot times.
    static std::optional<std::string> fallbackUDID(const std::vector<SimulatorDevice>& simulators);

private:
    void activationChanged();
    void update();
    std::optional<platform::RunningApplication> runningApplication(Host host);
    std::optional<std::int32_t> processID(const platform::RunningApplication& application);
    std::optional<std::int32_t> windowOwnerPID(const platform::RunningApplication& application);
    std::pair<std::optional<platform::ScreenRect>, std::optional<std::uint32_t>> findWindow(std::int32_t pid,
                                                                                            bool isSimulator);

    platform::WindowServer& server_;
    SimulatorApps& simulators_;
    PhysicalDevices& devices_;
    tasks::Clock& clock_;
    bool started_ = false;
    std::optional<std::int32_t> cachedPID_;
    std::optional<tasks::Instant> lastTitleRead_;
    // What the last pass saw: while the window server's state and the host stay the same, a pass
    // between title reads would find what the last one found.
    std::optional<std::uint64_t> lastGeneration_;
    std::optional<Host> lastHost_;
    std::optional<tasks::Duration> timerInterval_;
    std::uint64_t timerID_ = 0;
};
