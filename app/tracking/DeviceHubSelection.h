#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "app/tracking/DeviceHubTracker.h"
#include "platform/tasks/Observable.h"

// Which device and which app the tools act on, and the side panel's settable state: whether it is
// switched on and whether it is collapsed to its tab. Every front end (the docked panel, its views,
// the menu, the agent tools) reads the same selection; the docked panel follows its changes.
//
// Main thread only. The tracker and the device lists must outlive the selection.
class DeviceHubSelection {
public:
    // The one instance, on the shared tracker and device lists.
    static DeviceHubSelection& shared();

    DeviceHubSelection(DeviceHubTracker& tracker, SimulatorApps& simulators, PhysicalDevices& devices);
    DeviceHubSelection(const DeviceHubSelection&) = delete;
    DeviceHubSelection& operator=(const DeviceHubSelection&) = delete;

    // Persisted in the settings ("deviceHubPanel.enabled", true when absent; and
    // "deviceHubPanel.collapsed"); every assignment writes the setting.
    bool isEnabled() const { return isEnabled_(); }
    void setEnabled(bool enabled);
    bool isCollapsed() const { return isCollapsed_(); }
    void setCollapsed(bool collapsed);
    const tasks::Observable<bool>& enabledValue() const { return isEnabled_; }
    const tasks::Observable<bool>& collapsedValue() const { return isCollapsed_; }

    // Is enabled and the host window is known (and the process is no test host).
    bool shouldShow() const;

    // A device picked by hand; the docked panel clears it once the host window shows another
    // device.
    tasks::Observable<std::optional<std::string>> deviceOverride;
    // The bundle identifiers of the apps that run on the selected simulator: what the last poll
    // of that simulator found, so a device that comes into focus is judged by its own apps, never
    // by those of the device before it (empty until it was polled).
    std::set<std::string> runningAppIDs() const;
    // What a poll of `udid` found; observers are told only when that device's set changed.
    void setRunningAppIDs(const std::string& udid, std::set<std::string> ids);

    // The picked device while it is booted or connected, else the tracker's current device.
    std::optional<std::string> selectedUDID() const;
    std::optional<SimulatorDevice> selectedSimulator() const;
    std::optional<PhysicalDevice> selectedPhysicalDevice() const;
    // The selected simulator's name, else the selected connected device's.
    std::optional<std::string> selectedDeviceName() const;
    std::vector<SimulatorApp> selectedSimulatorApps() const;
    // The app chosen for the selected device, else a running one, else the first.
    std::optional<SimulatorApp> selectedApp() const;
    // Picks the app of the selected device (nothing: back to the running one, else the first).
    // Nothing happens when no device is selected.
    void selectApp(const std::optional<SimulatorApp>& app);
    std::optional<SimulatorInstall> selectedInstall() const;
    // Observers of the app choice are told on every selectApp().
    const tasks::Subject& appChoiceChanges() const { return appChoiceChanged_; }

    // The app the tools show and act on, with the simulator it is on and its install there.
    struct AppTarget {
        std::string udid;
        SimulatorApp app;
        std::optional<SimulatorInstall> install;
        bool operator==(const AppTarget&) const = default;
    };
    // One reading of the selected simulator, its app and that app's install, taken together: an
    // action reads it once, when it is asked, and acts on what it read. It is the one derived
    // value of the app shown: a view that shows it reads it (or selectedApp(), the same app) under
    // its follower, which counts every input it is derived from (the focused or picked device,
    // the catalogue, the running apps, the app choice), and draws only a view state that differs.
    std::optional<AppTarget> appTarget() const;

    DeviceHubTracker& tracker;

private:
    SimulatorApps& simulators_;
    PhysicalDevices& devices_;
    tasks::Observable<bool> isEnabled_;
    tasks::Observable<bool> isCollapsed_;
    std::map<std::string, std::string> appChoice_;
    tasks::Subject appChoiceChanged_;
    tasks::Observable<std::map<std::string, std::set<std::string>>> runningApps_;
};
