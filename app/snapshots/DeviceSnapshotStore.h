#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/PhysicalDevices.h"

// One saved copy of a device app's data container.
struct DeviceSnapshot {
    std::string id; // upper-case hyphenated UUID, the snapshot folder's name
    std::string name;
    std::string bundleID;
    std::string deviceName;
    std::chrono::system_clock::time_point date; // whole seconds
    std::int64_t size = 0;

    bool operator==(const DeviceSnapshot&) const = default;
};

// Saved app data of apps on connected devices under ~/Library/Application Support/Skiffmoor/
// Device Snapshots/<folder name of the bundle id>/<id>/ ("info.json", "data"), moved to and from
// the device with "xcrun devicectl device copy". Every operation blocks on child processes.
namespace DeviceSnapshotStore {

enum class RestoreOutcome { restored, rolledBack, notStarted, failed };

// The top-level container folders a restore writes back, in order.
inline const std::vector<std::string> containerItems = {"Documents", "Library", "tmp"};

std::filesystem::path root();
// The bundle identifier with every character but letters, digits, "-", "." and "_" made "_";
// "_" when that leaves nothing or only dots.
std::string folderName(const std::string& bundleID);
std::filesystem::path folder(const DeviceSnapshot& snapshot);

std::string encode(const DeviceSnapshot& snapshot);
std::optional<DeviceSnapshot> decode(const std::string& json);

// Copies the device's data container into `destination`; true when devicectl succeeded and the
// destination exists.
bool copyContainer(const DeviceApp& app, const std::string& deviceID,
                   const std::filesystem::path& destination);

// Throws std::filesystem::filesystem_error (the folder) or std::runtime_error with
// "Couldn’t copy the app’s data from <device>." (the copy).
DeviceSnapshot save(const std::string& name, const DeviceApp& app, const PhysicalDevice& device);
// The readable snapshots of the app, newest first; one whose folder or "data" is a link, another
// user's or no folder is not listed.
std::vector<DeviceSnapshot> snapshots(const std::string& bundleID);
// notStarted without touching the device when the root, the snapshot's folder or its "data" is not
// a folder of the user's own (a link on the way to it or in its place, another user's);
// `refusal`, when given, then gets the sentence naming the folder.
RestoreOutcome restore(const DeviceSnapshot& snapshot, const DeviceApp& app, const PhysicalDevice& device,
                       std::string* refusal = nullptr);
// Removes the snapshot's folder, and its app folder once empty. A folder that is gone counts as
// deleted; one that cannot be removed (a link, outside the root, renamed by hand so nothing is
// at its id's place while it is still listed) throws.
void deleteSnapshot(const DeviceSnapshot& snapshot);

// The process identifier of the first running process whose executable lies in the bundle.
std::optional<long long> runningProcessID(const std::string& bundleURL, const std::string& processListJSON);

} // namespace DeviceSnapshotStore
