#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace xcrun {

// One app on a connected device.
struct DeviceAppRecord {
    std::string bundleIdentifier;
    std::string name;
    std::string version;       // short version
    std::string bundleVersion; // build
    bool hidden = false;
    std::string url; // where the bundle lies on the device, a "file:///private/var/..." URL
};

// A physical device as the stand-in pretends it is attached. A detached device stays listed
// (as the real tool keeps paired devices) with tunnel state "disconnected".
struct ConnectedDevice {
    std::string identifier; // the device tool's identifier (a UUID), passed as --device
    std::string udid;       // the hardware UDID
    std::string name;
    std::string marketingName; // "iPhone 16 Pro"
    std::string productType;   // "iPhone17,1"
    std::string platform = "iOS";
    std::string osVersion = "18.2";
    bool connected = true;
    bool locked = false;
    std::vector<std::string> capabilities; // feature identifiers
    std::vector<DeviceAppRecord> apps;

    std::string tunnelState() const { return connected ? "connected" : "disconnected"; }
};

void to_json(nlohmann::json& json, const DeviceAppRecord& app);
void from_json(const nlohmann::json& json, DeviceAppRecord& app);
void to_json(nlohmann::json& json, const ConnectedDevice& device);
void from_json(const nlohmann::json& json, ConnectedDevice& device);

// The feature identifiers a freshly attached device offers unless others are given.
const std::vector<std::string>& defaultCapabilities();
// "iPhone 16 Pro" for "iPhone17,1"; the product family ("iPhone", "iPad") for an unknown type.
std::string marketingNameForProductType(const std::string& productType);

// $HOME/Library/Developer/CoreSimulator/ConnectedDevices.json: {"devices": [ ... ]}.
std::filesystem::path connectedDevicesFile();

// The state file of the connected devices. Read and written whole on every call.
class ConnectedDevices {
public:
    explicit ConnectedDevices(std::filesystem::path file = connectedDevicesFile());

    std::vector<ConnectedDevice> load() const;
    void save(const std::vector<ConnectedDevice>& devices) const;

    // The device whose identifier, hardware UDID or name is `key` (identifiers in either case).
    static ConnectedDevice* find(std::vector<ConnectedDevice>& devices, const std::string& key);

private:
    std::filesystem::path file_;
};

} // namespace xcrun
