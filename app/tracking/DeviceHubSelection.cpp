/*
 * Works out which device and which app on it are currently selected, by combining an explicit
 * override, the tracker's current device and the lists of simulators and physical devices. Nothing
 * derived is stored: each query starts from selectedUDID() and resolves again, so its answer
 * follows the sources. Kept here are the two panel flags, mirrored in the defaults, the app chosen
 * per device and the running app ids reported per device.
 */
#include "app/tracking/DeviceHubSelection.h"

#include <algorithm>

#include "app/commands/SystemHelpers.h"

namespace {
constexpr const char* enabledKey = "deviceHubPanel.enabled";
constexpr const char* collapsedKey = "deviceHubPanel.collapsed";
} // namespace

DeviceHubSelection& DeviceHubSelection::shared() {
    // Allocated once and never deleted, so references to it stay valid during static destruction
    // at exit.
    static auto* instance = new DeviceHubSelection(DeviceHubTracker::shared(), SimulatorApps::shared(),
                                                   PhysicalDevices::shared());
    return *instance;
}

// A key missing from the defaults gives an enabled, uncollapsed panel.
DeviceHubSelection::DeviceHubSelection(DeviceHubTracker& tracker_, SimulatorApps& simulators,
                                       PhysicalDevices& devices)
    : tracker(tracker_)
    , simulators_(simulators)
    , devices_(devices)
    , isEnabled_(defaults().boolValue(enabledKey).value_or(true))
    , isCollapsed_(defaults().boolValue(collapsedKey).value_or(false)) {}

void DeviceHubSelection::setEnabled(bool enabled) {
    defaults().set(enabledKey, platform::PlistValue(enabled));
    isEnabled_.set(enabled);
}

void DeviceHubSelection::setCollapsed(bool collapsed) {
    defaults().set(collapsedKey, platform::PlistValue(collapsed));
    isCollapsed_.set(collapsed);
}

bool DeviceHubSelection::shouldShow() const {
    return isEnabled() && tracker.windowFrame().has_value() && tracker.windowNumber().has_value() &&
           !isRunningTests();
}

std::optional<std::string> DeviceHubSelection::selectedUDID() const {
    // The override counts only while a listed simulator or physical device has that id. Otherwise
    // the tracker's device is used, but the override is not cleared, so it applies again once its
    // device is listed.
    if (const auto& chosen = deviceOverride()) {
        for (const auto& simulator : simulators_.devices())
            if (simulator.udid == *chosen)
                return chosen;
        for (const auto& device : devices_.devices())
            if (device.id == *chosen)
                return chosen;
    }
    return tracker.currentUDID();
}

std::optional<SimulatorDevice> DeviceHubSelection::selectedSimulator() const {
    const auto udid = selectedUDID();
    return udid ? simulators_.device(*udid) : std::nullopt;
}

std::optional<PhysicalDevice> DeviceHubSelection::selectedPhysicalDevice() const {
    const auto udid = selectedUDID();
    if (!udid)
        return std::nullopt;
    for (const auto& device : devices_.devices())
        if (device.id == *udid)
            return device;
    return std::nullopt;
}

std::optional<std::string> DeviceHubSelection::selectedDeviceName() const {
    if (const auto simulator = selectedSimulator())
        return simulator->name;
    if (const auto device = selectedPhysicalDevice())
        return device->name;
    return std::nullopt;
}

std::vector<SimulatorApp> DeviceHubSelection::selectedSimulatorApps() const {
    std::vector<SimulatorApp> result;
    const auto udid = selectedUDID();
    if (!udid)
        return result;
    for (const auto& app : simulators_.apps())
        if (std::find(app.devices.begin(), app.devices.end(), *udid) != app.devices.end())
            result.push_back(app);
    return result;
}

std::optional<SimulatorApp> DeviceHubSelection::selectedApp() const {
    // appChoice_ is a plain map, so its reads are tracked by hand, paired with the notify() in
    // selectApp(). This stands before the early return so that it also happens when there are no
    // apps.
    appChoiceChanged_.track();
    const auto apps = selectedSimulatorApps();
    if (apps.empty())
        return std::nullopt;
    const auto udid = selectedUDID();
    // A choice whose app is no longer on the device falls through to the first running app, then
    // to the first listed one.
    if (const auto choice = appChoice_.find(*udid); choice != appChoice_.end())
        for (const auto& app : apps)
            if (app.id == choice->second)
                return app;
    const auto running = runningAppIDs();
    for (const auto& app : apps)
        if (running.contains(app.id))
            return app;
    return apps.front();
}

void DeviceHubSelection::selectApp(const std::optional<SimulatorApp>& app) {
    const auto udid = selectedUDID();
    if (!udid)
        return;
    // Passing no app forgets the choice for this device alone, which brings back the automatic
    // pick.
    if (app)
        appChoice_[*udid] = app->id;
    else
        appChoice_.erase(*udid);
    appChoiceChanged_.notify();
}

std::optional<SimulatorInstall> DeviceHubSelection::selectedInstall() const {
    const auto target = appTarget();
    return target ? target->install : std::nullopt;
}

std::optional<DeviceHubSelection::AppTarget> DeviceHubSelection::appTarget() const {
    const auto app = selectedApp();
    const auto udid = selectedUDID();
    if (!app || !udid)
        return std::nullopt;
    // The install stays empty when the app lists the device but has no install record for it;
    // selectedInstall() then answers nothing although a target exists.
    AppTarget target{*udid, *app, std::nullopt};
    for (const auto& install : app->installs)
        if (install.udid == *udid) {
            target.install = install;
            break;
        }
    return target;
}

std::set<std::string> DeviceHubSelection::runningAppIDs() const {
    const auto udid = selectedUDID();
    if (!udid)
        return {};
    const auto& running = runningApps_();
    const auto found = running.find(*udid);
    return found == running.end() ? std::set<std::string>() : found->second;
}

void DeviceHubSelection::setRunningAppIDs(const std::string& udid, std::set<std::string> ids) {
    auto running = runningApps_.get();
    // An unchanged set is dropped here, so repeated reports do not set runningApps_ again. A
    // device's first report is stored even when its set is empty.
    if (const auto found = running.find(udid); found != running.end() && found->second == ids)
        return;
    running[udid] = std::move(ids);
    runningApps_.set(std::move(running));
}
