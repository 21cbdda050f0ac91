#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/Catalogue.h"

namespace xcrun {

// A verb that cannot be carried out: the message goes to standard error, the code is the exit
// status of the call.
struct Failure : std::runtime_error {
    Failure(const std::string& message, int exitCode = 1)
        : std::runtime_error(message)
        , exitCode(exitCode) {}
    int exitCode;
};

// $HOME/Library/Developer/CoreSimulator, where the real tool keeps its state too.
std::filesystem::path coreSimulatorDirectory();
// $HOME/Library/Developer/CoreSimulator/Devices: one folder per simulator, named by its UDID.
std::filesystem::path devicesDirectory();
// $HOME/Library/Logs/CoreSimulator/<udid>
std::filesystem::path simulatorLogDirectory(const std::string& udid);

// The "file://" URL of a folder or file, percent-encoded, with a trailing "/" for a folder.
std::string fileURL(const std::filesystem::path& path, bool directory);

// The numeric states device.plist keeps under "state".
enum SimulatorState { creating = 0, shutdown = 1, booting = 2, booted = 3, shuttingDown = 4 };
// "Shutdown", "Booted", ...
std::string stateName(int state);

// One simulator as its device.plist describes it.
struct Simulator {
    std::string udid;
    std::string name;
    std::string deviceType; // device type identifier
    std::string runtime;    // runtime identifier
    int state = shutdown;
    std::filesystem::path folder; // Devices/<udid>
    // Stamped at boot and at shutdown; `simctl list` reports it as "lastUsedAt".
    std::optional<platform::PlistValue::Date> lastUsedAt;

    bool isBooted() const { return state == booted; }
    std::filesystem::path dataPath() const { return folder / "data"; }
    // data/var/run/syslog.pid: written at boot; its modification time is the boot time.
    std::filesystem::path bootMarker() const { return dataPath() / "var" / "run" / "syslog.pid"; }
};

// One app installed on a simulator, found from its containers.
struct InstalledApp {
    std::string bundleIdentifier;
    std::filesystem::path bundle; // data/Containers/Bundle/Application/<UUID>/X.app
    std::optional<std::filesystem::path> dataContainer;
    std::map<std::string, std::filesystem::path> groupContainers; // group identifier -> folder
    platform::PlistValue::Dictionary info;                        // the bundle's Info.plist
};

// The app groups a bundle claims: "com.apple.security.application-groups" of the property list
// "archived-expanded-entitlements.xcent" inside it.
std::vector<std::string> applicationGroups(const std::filesystem::path& bundle);

// The simulators of one device-set folder. Every call reads and writes the folder afresh, so
// several processes (the tool, tests) may share it.
class DeviceSet {
public:
    explicit DeviceSet(std::filesystem::path root = devicesDirectory());

    const std::filesystem::path& root() const { return root_; }

    // All simulators, ordered by name, then UDID.
    std::vector<Simulator> simulators() const;
    // The simulator with this UDID (either case), or for "booted" the first booted one.
    std::optional<Simulator> simulator(const std::string& udidOrBooted) const;
    // Like simulator(), but a Failure naming the device when there is none.
    Simulator require(const std::string& udidOrBooted) const;

    Simulator create(const std::string& name, const DeviceType& type, const Runtime& runtime);
    // Fails unless the simulator is shut down; writes the boot marker.
    void boot(const std::string& udid);
    // Fails unless the simulator is booted; removes the boot marker.
    void shutdown(const std::string& udid);
    void remove(const std::string& udid);
    // Sets the moment the simulator was last used (tests age a simulator with it).
    void setLastUsed(const std::string& udid, platform::PlistValue::Date when);

    std::vector<InstalledApp> installedApps(const Simulator& simulator) const;
    // Copies the bundle in (replacing an earlier copy of the same bundle identifier, keeping its
    // data), makes its data container and the containers of its app groups.
    InstalledApp install(const Simulator& simulator, const std::filesystem::path& bundle);
    // Removes the bundle and data containers, and group containers no remaining app uses.
    // Succeeds when the app is not installed.
    void uninstall(const Simulator& simulator, const std::string& bundleIdentifier);

private:
    std::filesystem::path root_;
    void writeState(const Simulator& simulator) const;
};

} // namespace xcrun
