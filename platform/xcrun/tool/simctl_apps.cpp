// simctl install, uninstall and listapps. Like the real tool, they need a booted simulator.

#include <iostream>

#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/Catalogue.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/tool/Verbs.h"

namespace xcrun {

namespace {

using platform::PlistValue;

// Guard for the three verbs below. It runs after the argument count is checked and before anything
// is read or changed, and ends with status 149 for a simulator that is not booted.
Simulator bootedSimulator(const std::string& device) {
    auto simulator = DeviceSet().require(device);
    if (!simulator.isBooted())
        throw Failure("Unable to lookup in current state: " + stateName(simulator.state), 149);
    return simulator;
}

int install(const Arguments& rest) {
    if (rest.size() != 2)
        throw Failure("Usage: simctl install <device> <path to .app>", 64);
    const auto simulator = bootedSimulator(rest[0]);
    const std::filesystem::path bundle = rest[1];
    // Only the existence of a folder is tested here, so a plain file or a missing path ends with
    // status 2. What the folder holds is left to DeviceSet::install.
    if (!std::filesystem::is_directory(bundle))
        throw Failure("Failed to install the requested application: no app bundle at " + bundle.string(), 2);
    DeviceSet().install(simulator, bundle);
    return 0;
}

// The bundle identifier is passed on unchecked; whether such an app is installed is for
// DeviceSet::uninstall to deal with.
int uninstall(const Arguments& rest) {
    if (rest.size() != 2)
        throw Failure("Usage: simctl uninstall <device> <bundle identifier>", 64);
    const auto simulator = bootedSimulator(rest[0]);
    DeviceSet().uninstall(simulator, rest[1]);
    return 0;
}

// The runtime's own apps, listed with ApplicationType System.
void addSystemApps(PlistValue::Dictionary& apps, const Simulator& simulator) {
    // The runtime may be unknown. Then the simulator's own runtime identifier names the folder,
    // and the versions below fall back to "1.0" and "1", so the apps are still listed.
    const auto* runtime = findRuntime(simulator.runtime);
    const auto root = coreSimulatorDirectory() / "Profiles" / "Runtimes" /
                      ((runtime != nullptr ? runtime->name : simulator.runtime) + ".simruntime") /
                      "Contents" / "Resources" / "RuntimeRoot" / "Applications";
    // The displayed name and the folder are kept apart because they can differ: Settings lives in
    // Preferences.app.
    const struct {
        const char* identifier;
        const char* name;
        const char* folder;
    } system[] = {{"com.apple.mobilesafari", "Safari", "MobileSafari.app"},
                  {"com.apple.Preferences", "Settings", "Preferences.app"}};
    for (const auto& app : system) {
        // The path is only put together, not checked on disk, so an entry is made whether or not
        // the folder exists.
        const auto path = root / app.folder;
        apps[app.identifier] = PlistValue::Dictionary{
            {"ApplicationType", "System"},
            {"Bundle", fileURL(path, true)},
            {"CFBundleDisplayName", app.name},
            {"CFBundleIdentifier", app.identifier},
            {"CFBundleName", app.name},
            {"CFBundleShortVersionString", runtime != nullptr ? runtime->version : "1.0"},
            {"CFBundleVersion", runtime != nullptr ? runtime->buildVersion : "1"},
            {"Path", path.string()},
        };
    }
}

int listapps(const Arguments& rest) {
    if (rest.size() != 1)
        throw Failure("Usage: simctl listapps <device>", 64);
    const auto simulator = bootedSimulator(rest[0]);
    PlistValue::Dictionary apps;
    // System apps go in first. Entries are keyed by bundle identifier, so an installed app with
    // the same identifier replaces the system entry instead of appearing twice.
    addSystemApps(apps, simulator);
    for (const auto& app : DeviceSet().installedApps(simulator)) {
        // These five keys are present for each installed app; the ones added below depend on what
        // the app has.
        PlistValue::Dictionary entry{
            {"ApplicationType", "User"},
            {"Bundle", fileURL(app.bundle, true)},
            {"BundleContainer", fileURL(app.bundle.parent_path(), true)},
            {"CFBundleIdentifier", app.bundleIdentifier},
            {"Path", app.bundle.string()},
        };
        // Copied only when the app's info holds them as strings. A CFBundleVersion stored as a
        // number, for instance, is left out of the listing.
        for (const char* key : {"CFBundleDisplayName", "CFBundleExecutable", "CFBundleName",
                                "CFBundleShortVersionString", "CFBundleVersion"})
            if (auto found = app.info.find(key); found != app.info.end() && found->second.string())
                entry[key] = found->second;
        // Containers the app lacks are omitted, not written as empty values, so readers have to
        // expect both keys to be missing.
        if (app.dataContainer)
            entry["DataContainer"] = fileURL(*app.dataContainer, true);
        if (!app.groupContainers.empty()) {
            PlistValue::Dictionary groups;
            // Maps each group identifier to the URL of its folder.
            for (const auto& [group, folder] : app.groupContainers)
                groups[group] = fileURL(folder, true);
            entry["GroupContainers"] = groups;
        }
        apps[app.bundleIdentifier] = entry;
    }
    // Printed once, after the whole dictionary is built, so a failure while collecting the apps
    // leaves no partial list on standard output.
    std::cout << platform::serializeOpenStepPlist(apps);
    return 0;
}

const VerbGroup verbs{
    {{"simctl", "install"}, install, "simctl install <device> <path to .app>"},
    {{"simctl", "uninstall"}, uninstall, "simctl uninstall <device> <bundle identifier>"},
    {{"simctl", "listapps"}, listapps, "simctl listapps <device>"},
};

} // namespace

} // namespace xcrun
