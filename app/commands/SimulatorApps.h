#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QIcon>
#include <nlohmann/json.hpp>

#include "platform/tasks/Observable.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

// One booted simulator.
struct SimulatorDevice {
    std::string udid;
    std::string name; // the udid when the device list gives none
    std::optional<std::chrono::system_clock::time_point> bootedAt;
    std::string platform; // "iOS", "watchOS", "tvOS" or "xrOS"

    bool operator==(const SimulatorDevice&) const = default;
};

// One app on one simulator.
struct SimulatorInstall {
    std::string udid;
    std::string deviceName;
    std::filesystem::path bundle;
    std::optional<std::filesystem::path> dataContainer;
    std::map<std::string, std::filesystem::path> groupContainers;
    // Group identifiers that another app on the same simulator has too.
    std::set<std::string> sharedGroups;

    bool operator==(const SimulatorInstall&) const = default;
};

// One user app over all booted simulators that have it. Its stored form (JSON) has exactly the
// keys "id", "name", "bundleFolder", "devices" and "iconPath" (left out when absent); other
// models persist it in that form, so the key names are a stored format.
struct SimulatorApp {
    std::string id; // bundle identifier
    std::string name;
    std::string bundleFolder;
    std::vector<std::string> devices; // udids, in scan order
    std::optional<std::string> iconPath;
    std::vector<SimulatorInstall> installs; // parallel to devices
    std::optional<std::string> version;

    bool operator==(const SimulatorApp&) const = default;
};

void to_json(nlohmann::json& json, const SimulatorApp& app);
// Requires the first four keys; throws nlohmann::json::exception otherwise.
void from_json(const nlohmann::json& json, SimulatorApp& app);

// The live list of booted simulators and the user apps installed on them, refreshed at once and
// then every 10 seconds, and on request. Main thread only, except the static scan helpers.
class SimulatorApps {
public:
    // The one instance; its creation starts the refresh loop.
    static SimulatorApps& shared();

    // A model without the refresh loop (tests, tools).
    SimulatorApps() = default;

    tasks::Observable<std::vector<SimulatorApp>> apps;
    tasks::Observable<std::vector<SimulatorDevice>> devices;
    // The booted simulator with this UDID, if it is in the list.
    std::optional<SimulatorDevice> device(const std::string& udid) const;

    // Scans in the background and stores what changed. A scan that finishes after a newer one
    // has been stored is dropped, so the lists never go back to an older state. A scan that
    // finishes after the model has gone ends the task with tasks::Cancelled.
    tasks::Task<> refresh();
    // Answers once the lists hold a scan: at once when one has been stored or none was ever started
    // (lists set by hand); while the first scan runs, after a scan of its own.
    tasks::Task<> firstScan();

    // A 16 by 16 point icon of the app, rounded, or the "app.dashed" symbol. Cached per app id
    // and icon path, failures included.
    QIcon icon(const SimulatorApp& app);

    using Scan = std::pair<std::vector<SimulatorApp>, std::vector<SimulatorDevice>>;
    // Runs the simulator tool and reads the simulators' folders; blocks, so background only.
    static Scan scan();
    static std::optional<std::string> iconPath(const std::filesystem::path& bundlePath);
    static std::optional<std::chrono::system_clock::time_point> bootedAt(const std::string& udid);
    // The platform of a simulator runtime identifier.
    static std::string platformOf(const std::string& runtimeIdentifier);

    // Replaces the scan that refresh() runs in the background (tests).
    void setScanner(std::function<Scan()> scanner) { scanner_ = std::move(scanner); }

private:
    void startLoop();

    std::function<Scan()> scanner_ = &SimulatorApps::scan;
    std::map<std::string, QIcon> iconCache_;
    std::uint64_t startedScans_ = 0;
    std::uint64_t storedScan_ = 0;
    // Last: goes first, ending the refresh loop and every scan still running.
    tasks::Owner owner_;
};
