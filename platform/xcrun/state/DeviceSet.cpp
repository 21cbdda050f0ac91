/*
 * Manages simulators as folders on disk, each described by a device.plist, with apps kept in
 * container folders below the simulator's data path. Every lookup rereads the disk, so a change
 * means fetching a Simulator by value, editing it and passing it to writeState. Containers have
 * random UUID names and are matched to apps and groups through the owner in their metadata.
 * Installing, listing and uninstalling all rely on that match. Problems reach the caller as a
 * thrown Failure.
 */
#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/state/SimulatorStores.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "platform/system/Home.h"

namespace fs = std::filesystem;
using platform::PlistValue;

namespace xcrun {

namespace {

// Each container folder names its owner (bundle or group identifier) in this file, as the
// simulator's container manager does.
const char* const metadataFile = ".com.apple.mobile_container_manager.metadata.plist";

// Used to compare UDIDs without regard to case. The lambda takes unsigned char because
// std::toupper is undefined for negative values.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The kinds in use are "Bundle" for the apps themselves, "Data" for their private files and
// "Shared" for app groups.
fs::path containersDirectory(const Simulator& simulator, const char* kind) {
    return simulator.dataPath() / "Containers" / kind;
}

// The folders below `parent` whose metadata names an owner: owner -> folder.
std::map<std::string, fs::path> containersByOwner(const fs::path& parent) {
    std::map<std::string, fs::path> owners;
    std::error_code error;
    // Given an error code, the iterator starts at its end when the folder cannot be opened, so a
    // parent that does not exist yet yields an empty map.
    for (const auto& entry : fs::directory_iterator(parent, error)) {
        const auto metadata = platform::readPlistFile(entry.path() / metadataFile);
        if (!metadata)
            continue;
        // If two folders name the same owner, emplace keeps the one met first, and directory order
        // is unspecified.
        if (const auto* owner = metadata->find("MCMMetadataIdentifier"); owner != nullptr && owner->string())
            owners.emplace(*owner->string(), entry.path());
    }
    return owners;
}

// The metadata is what makes the folder findable later: containersByOwner skips a folder without
// it. Folder creation throws filesystem_error on failure, which install catches.
fs::path makeContainer(const fs::path& parent, const std::string& owner) {
    const auto folder = parent / platform::makeUUID();
    fs::create_directories(folder);
    PlistValue::Dictionary metadata{{"MCMMetadataIdentifier", owner},
                                    {"MCMMetadataUUID", folder.filename().string()}};
    platform::writePlistFileAtomically(folder / metadataFile, metadata);
    return folder;
}

// Gives the first directory ending in ".app"; a plain file with that ending does not count.
// Callers expect one app per container.
std::optional<fs::path> appInside(const fs::path& container) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(container, error))
        if (entry.path().extension() == ".app" && entry.is_directory())
            return entry.path();
    return std::nullopt;
}

// Gives nothing for a folder without a readable device.plist or without a UDID, so stray folders
// never show up as simulators. Other missing keys are tolerated.
std::optional<Simulator> readSimulator(const fs::path& folder) {
    const auto plist = platform::readPlistFile(folder / "device.plist");
    if (!plist || !plist->dictionary())
        return std::nullopt;
    Simulator simulator;
    simulator.folder = folder;
    // A key that is missing or not a string reads as empty text.
    auto text = [&](const char* key) {
        const auto* value = plist->find(key);
        return value != nullptr && value->string() ? *value->string() : std::string();
    };
    simulator.udid = text("UDID");
    simulator.name = text("name");
    simulator.deviceType = text("deviceType");
    simulator.runtime = text("runtime");
    // When the value is missing or not an integer, the state keeps the default of Simulator.
    if (const auto* state = plist->find("state"); state != nullptr && state->is<std::int64_t>())
        simulator.state = static_cast<int>(*state->get<std::int64_t>());
    if (const auto* used = plist->find("lastUsedAt"); used != nullptr && used->is<PlistValue::Date>())
        simulator.lastUsedAt = *used->get<PlistValue::Date>();
    if (simulator.udid.empty())
        return std::nullopt;
    return simulator;
}

} // namespace

fs::path coreSimulatorDirectory() {
    return platform::homeDirectory() / "Library" / "Developer" / "CoreSimulator";
}

fs::path devicesDirectory() {
    return coreSimulatorDirectory() / "Devices";
}

fs::path simulatorLogDirectory(const std::string& udid) {
    return platform::homeDirectory() / "Library" / "Logs" / "CoreSimulator" / udid;
}

std::string fileURL(const fs::path& path, bool directory) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    // The byte must be unsigned, or those above 127 could give a negative index into hex. A space
    // is 0x20: the high half picks "2" and the low half "0".
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            url += static_cast<char>(c);
        else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    if (directory && url.back() != '/')
        url += '/';
    return url;
}

// The number comes from device.plist and may be any integer, hence the "Unknown" fallback.
std::string stateName(int state) {
    switch (state) {
    case creating:
        return "Creating";
    case shutdown:
        return "Shutdown";
    case booting:
        return "Booting";
    case booted:
        return "Booted";
    case shuttingDown:
        return "Shutting Down";
    }
    return "Unknown";
}

// Reads the groups from the entitlements file inside the bundle. A missing file or key means the
// app has no groups, and entries that are not strings are skipped.
std::vector<std::string> applicationGroups(const fs::path& bundle) {
    std::vector<std::string> groups;
    const auto entitlements = platform::readPlistFile(bundle / "archived-expanded-entitlements.xcent");
    if (!entitlements)
        return groups;
    const auto* list = entitlements->find("com.apple.security.application-groups");
    if (list == nullptr || !list->array())
        return groups;
    for (const auto& group : *list->array())
        if (group.string())
            groups.push_back(*group.string());
    return groups;
}

DeviceSet::DeviceSet(fs::path root)
    : root_(std::move(root)) {}

std::vector<Simulator> DeviceSet::simulators() const {
    std::vector<Simulator> all;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root_, error))
        if (auto simulator = readSimulator(entry.path()))
            all.push_back(std::move(*simulator));
    // Directory order is unspecified, so sorting keeps the list stable. Two devices both named
    // "iPhone 16" are ordered by UDID.
    std::sort(all.begin(), all.end(), [](const Simulator& a, const Simulator& b) {
        return a.name != b.name ? a.name < b.name : a.udid < b.udid;
    });
    return all;
}

std::optional<Simulator> DeviceSet::simulator(const std::string& udidOrBooted) const {
    for (auto& simulator : simulators()) {
        // "booted" selects the first booted device in the sorted order, so with several booted the
        // choice is repeatable.
        if (udidOrBooted == "booted" ? simulator.isBooted() : upper(simulator.udid) == upper(udidOrBooted))
            return simulator;
    }
    return std::nullopt;
}

// Throws instead of returning nothing, so callers can use the result unchecked. The code is 149
// when no device is booted and 148 when the UDID matches none. Since "booted" is accepted here,
// the methods that call this accept it too.
Simulator DeviceSet::require(const std::string& udidOrBooted) const {
    if (auto found = simulator(udidOrBooted))
        return *found;
    if (udidOrBooted == "booted")
        throw Failure("No devices are booted.", 149);
    throw Failure("Invalid device: " + udidOrBooted, 148);
}

// Rebuilds the whole plist from the fields of the Simulator, so a key not listed here does not
// survive a write. The date is left out when unset, and readSimulator then leaves it unset as
// well.
void DeviceSet::writeState(const Simulator& simulator) const {
    PlistValue::Dictionary plist{
        {"UDID", simulator.udid},       {"name", simulator.name},   {"deviceType", simulator.deviceType},
        {"runtime", simulator.runtime}, {"state", simulator.state}, {"isDeleted", false}};
    if (simulator.lastUsedAt)
        plist.emplace("lastUsedAt", *simulator.lastUsedAt);
    if (!platform::writePlistFileAtomically(simulator.folder / "device.plist", plist))
        throw Failure("Unable to write the state of device " + simulator.udid);
}

Simulator DeviceSet::create(const std::string& name, const DeviceType& type, const Runtime& runtime) {
    // Checked before anything is made on disk, so a mismatch such as a watchOS type with an iOS
    // runtime leaves no folder behind.
    if (type.platform != runtime.platform)
        throw Failure("Incompatible device: " + type.name + " cannot run " + runtime.name, 149);
    Simulator simulator;
    simulator.udid = platform::makeUUID();
    simulator.name = name;
    simulator.deviceType = type.identifier;
    simulator.runtime = runtime.identifier;
    // The qualifier is needed: inside this class, plain shutdown names the member function.
    simulator.state = SimulatorState::shutdown;
    simulator.folder = root_ / simulator.udid;
    std::error_code error;
    fs::create_directories(simulator.dataPath() / "Containers", error);
    fs::create_directories(simulator.dataPath() / "Library" / "Preferences", error);
    fs::create_directories(simulatorLogDirectory(simulator.udid), error);
    if (error)
        throw Failure("Unable to create the folder of device " + simulator.udid);
    // From this write on the device is listed by simulators(), which ignores folders without a
    // device.plist.
    writeState(simulator);
    ensureSimulatorStores(simulator);
    return simulator;
}

void DeviceSet::boot(const std::string& udid) {
    auto simulator = require(udid);
    // Booting is allowed only from the shutdown state, so a second boot of the same device throws
    // here.
    if (simulator.state != SimulatorState::shutdown)
        throw Failure("Unable to boot device in current state: " + stateName(simulator.state), 149);
    const auto run = simulator.bootMarker().parent_path();
    std::error_code error;
    // The marker's folder must exist first, because std::ofstream does not create directories.
    fs::create_directories(run, error);
    // Any pid will do: only the file's existence and modification time are read.
    std::ofstream(simulator.bootMarker(), std::ios::trunc) << getpid() << '\n';
    ensureSimulatorStores(simulator);
    // The state is saved only after the stores are prepared; if that step throws, device.plist
    // still says the device is shut down.
    simulator.state = booted;
    simulator.lastUsedAt = std::chrono::system_clock::now();
    writeState(simulator);
    // The running simulator watches this file for simulated memory warnings.
    std::ofstream(run / "memory_warning_simulation", std::ios::app);
}

void DeviceSet::shutdown(const std::string& udid) {
    auto simulator = require(udid);
    if (!simulator.isBooted())
        throw Failure("Unable to shutdown device in current state: " + stateName(simulator.state), 149);
    std::error_code error;
    // A marker that is already gone is not an error, so shutting down still goes through.
    fs::remove(simulator.bootMarker(), error);
    simulator.state = SimulatorState::shutdown;
    simulator.lastUsedAt = std::chrono::system_clock::now();
    writeState(simulator);
}

// Starts from the record on disk, so the state and the other fields are written back as they were
// read.
void DeviceSet::setLastUsed(const std::string& udid, PlistValue::Date when) {
    auto simulator = require(udid);
    simulator.lastUsedAt = when;
    writeState(simulator);
}

void DeviceSet::remove(const std::string& udid) {
    // An unknown UDID throws here, before any folder is deleted.
    auto simulator = require(udid);
    std::error_code error;
    fs::remove_all(simulator.folder, error);
    fs::remove_all(simulatorLogDirectory(simulator.udid), error);
    if (error)
        throw Failure("Unable to delete device " + simulator.udid);
}

// Joins three sets of containers: each bundle container gives one app, to which the data container
// with the same identifier and the containers of its groups are added. The two lookup maps are
// built once, before the loop.
std::vector<InstalledApp> DeviceSet::installedApps(const Simulator& simulator) const {
    const auto data = containersByOwner(containersDirectory(simulator, "Data") / "Application");
    const auto groups = containersByOwner(containersDirectory(simulator, "Shared") / "AppGroup");
    std::vector<InstalledApp> apps;
    for (const auto& [identifier, container] :
         containersByOwner(containersDirectory(simulator, "Bundle") / "Application")) {
        const auto bundle = appInside(container);
        // A container whose ".app" folder is missing is not an installed app.
        if (!bundle)
            continue;
        InstalledApp app;
        // The identifier is the owner recorded in the container's metadata, so an app with an
        // unreadable Info.plist is still listed, just with empty info.
        app.bundleIdentifier = identifier;
        app.bundle = *bundle;
        if (auto info = platform::readPlistFile(*bundle / "Info.plist"); info && info->dictionary())
            app.info = *info->dictionary();
        if (auto found = data.find(identifier); found != data.end())
            app.dataContainer = found->second;
        // The entitlements say which groups the app claims; a group is listed only if its
        // container exists.
        for (const auto& group : applicationGroups(*bundle))
            if (auto found = groups.find(group); found != groups.end())
                app.groupContainers.emplace(group, found->second);
        apps.push_back(std::move(app));
    }
    return apps;
}

// Places the bundle, then makes sure the data container and group containers exist, and finally
// reads the result back from disk. The identifier is checked first, so a bundle without one
// changes nothing.
InstalledApp DeviceSet::install(const Simulator& simulator, const fs::path& bundle) {
    const auto info = platform::readPlistFile(bundle / "Info.plist");
    const auto* identifier = info ? info->find("CFBundleIdentifier") : nullptr;
    if (identifier == nullptr || !identifier->string() || identifier->string()->empty())
        throw Failure("Failed to get bundle ID from " + bundle.string() + "/Info.plist", 1);
    const std::string bundleIdentifier = *identifier->string();

    const auto bundles = containersDirectory(simulator, "Bundle") / "Application";
    const auto dataParent = containersDirectory(simulator, "Data") / "Application";
    const auto groupParent = containersDirectory(simulator, "Shared") / "AppGroup";
    try {
        fs::create_directories(bundles);
        fs::create_directories(dataParent);
        fs::create_directories(groupParent);

        // A reinstall replaces the bundle in its old container and keeps the app's data.
        const auto existing = containersByOwner(bundles);
        fs::path container;
        if (auto found = existing.find(bundleIdentifier); found != existing.end()) {
            container = found->second;
            // The old bundle may have a different file name. Left in place, "Old.app" would sit
            // beside "New.app" and appInside could return either.
            if (auto old = appInside(container))
                fs::remove_all(*old);
        } else {
            container = makeContainer(bundles, bundleIdentifier);
        }
        const auto target = container / bundle.filename();
        // Symbolic links are copied as links instead of being followed. No overwrite option is
        // given, so a file already at the target would make the copy throw.
        fs::copy(bundle, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

        const auto data = containersByOwner(dataParent);
        // Only a first install makes a data container and its standard subfolders; later installs
        // find the existing one and leave its content alone.
        if (data.find(bundleIdentifier) == data.end()) {
            const auto folder = makeContainer(dataParent, bundleIdentifier);
            for (const char* sub : {"Documents", "Library/Caches", "Library/Preferences", "tmp"})
                fs::create_directories(folder / sub);
        }
        const auto groups = containersByOwner(groupParent);
        // Group containers are shared between apps, so one that another app's install already made
        // is reused.
        for (const auto& group : applicationGroups(target))
            if (groups.find(group) == groups.end())
                makeContainer(groupParent, group);
    } catch (const fs::filesystem_error& error) {
        throw Failure("Unable to install " + bundle.string() + ": " + error.what(), 1);
    }
    // Listing again fills in the containers just made as well as those kept from an earlier
    // install.
    for (auto& app : installedApps(simulator))
        if (app.bundleIdentifier == bundleIdentifier)
            return app;
    throw Failure("Unable to install " + bundle.string(), 1);
}

void DeviceSet::uninstall(const Simulator& simulator, const std::string& bundleIdentifier) {
    const auto apps = installedApps(simulator);
    const auto app = std::find_if(apps.begin(), apps.end(), [&](const InstalledApp& a) {
        return a.bundleIdentifier == bundleIdentifier;
    });
    // Uninstalling an app that is not there counts as done, not as a failure.
    if (app == apps.end())
        return;
    std::error_code error;
    // The parent is the UUID-named container, so its metadata goes too and no ownerless folder
    // remains.
    fs::remove_all(app->bundle.parent_path(), error);
    if (app->dataContainer)
        fs::remove_all(*app->dataContainer, error);
    for (const auto& [group, folder] : app->groupContainers) {
        // A group folder goes only with its last user. If A and B both claim one group, removing A
        // keeps the folder and removing B afterwards deletes it. The list was read before the
        // deletions, so the app being removed has to be excluded by its identifier.
        const bool stillUsed = std::any_of(apps.begin(), apps.end(), [&](const InstalledApp& other) {
            return other.bundleIdentifier != bundleIdentifier && other.groupContainers.count(group) != 0;
        });
        if (!stillUsed)
            fs::remove_all(folder, error);
    }
    if (error)
        throw Failure("Unable to uninstall " + bundleIdentifier + ": " + error.message(), 1);
}

} // namespace xcrun
