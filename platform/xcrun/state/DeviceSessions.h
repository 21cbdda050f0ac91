#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace xcrun {

// What the device commands leave on a connected device besides its apps: the simulated status
// bar, the URLs opened, the profiles installed and the processes launched. Kept per device
// identifier in $HOME/Library/Developer/CoreSimulator/ConnectedDeviceSessions.json.
struct DeviceSession {
    std::optional<std::string> statusBarPreset;
    std::vector<std::string> openedURLs;
    std::vector<std::string> profiles; // file names of installed profiles
    // {"bundleIdentifier", "arguments", "environment", "terminateExisting", "processIdentifier"}
    std::vector<nlohmann::json> launches;
};

void to_json(nlohmann::json& json, const DeviceSession& session);
void from_json(const nlohmann::json& json, DeviceSession& session);

std::filesystem::path deviceSessionsFile();

// Reads the file, lets `change` alter the session of `identifier` and writes the file back.
void updateDeviceSession(const std::string& identifier, const std::function<void(DeviceSession&)>& change);
DeviceSession deviceSession(const std::string& identifier);

} // namespace xcrun
