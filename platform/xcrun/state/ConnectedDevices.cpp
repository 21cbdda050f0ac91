/*
 * Converts connected devices to and from JSON and keeps the list in a single file. Callers load
 * the whole list, change their own vector, for instance through the pointer find gives into it,
 * and pass the whole vector to save. Nothing is cached between calls, so a change that is not
 * saved is gone at the next load. A missing or unparsable file reads as an empty list, while a
 * failed write throws.
 */
#include "platform/xcrun/state/ConnectedDevices.h"

#include <algorithm>
#include <cctype>

#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/DeviceSet.h"

namespace xcrun {

namespace {

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a holds. Taking unsigned char matters, since std::tolower is undefined for negative values.
bool sameIdentifier(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

} // namespace

void to_json(nlohmann::json& json, const DeviceAppRecord& app) {
    json = {{"bundleIdentifier", app.bundleIdentifier}, {"name", app.name},     {"version", app.version},
            {"bundleVersion", app.bundleVersion},       {"hidden", app.hidden}, {"url", app.url}};
}

// An absent key takes the fallback given here, but a key holding a value of the wrong type throws
// a json exception. The keys must match those written by to_json.
void from_json(const nlohmann::json& json, DeviceAppRecord& app) {
    app.bundleIdentifier = json.value("bundleIdentifier", "");
    app.name = json.value("name", "");
    app.version = json.value("version", "");
    app.bundleVersion = json.value("bundleVersion", "");
    app.hidden = json.value("hidden", false);
    app.url = json.value("url", "");
}

void to_json(nlohmann::json& json, const ConnectedDevice& device) {
    json = {{"identifier", device.identifier},
            {"udid", device.udid},
            {"name", device.name},
            {"marketingName", device.marketingName},
            {"productType", device.productType},
            {"platform", device.platform},
            {"osVersion", device.osVersion},
            {"connected", device.connected},
            {"locked", device.locked},
            {"capabilities", device.capabilities},
            {"apps", device.apps}};
}

void from_json(const nlohmann::json& json, ConnectedDevice& device) {
    device.identifier = json.value("identifier", "");
    device.udid = json.value("udid", "");
    device.name = json.value("name", "");
    device.marketingName = json.value("marketingName", "");
    device.productType = json.value("productType", "");
    // These fallbacks repeat the member initializers of ConnectedDevice, so a record holding just
    // an identifier reads as a connected, unlocked iOS 18.2 device. Change both places together.
    device.platform = json.value("platform", "iOS");
    device.osVersion = json.value("osVersion", "18.2");
    device.connected = json.value("connected", true);
    device.locked = json.value("locked", false);
    // An absent list reads as no features at all; defaultCapabilities() is not filled in here.
    device.capabilities = json.value("capabilities", std::vector<std::string>{});
    device.apps = json.value("apps", std::vector<DeviceAppRecord>{});
}

const std::vector<std::string>& defaultCapabilities() {
    static const std::vector<std::string> features = {
        "com.apple.coredevice.feature.listapps",          "com.apple.coredevice.feature.installapp",
        "com.apple.coredevice.feature.launchapplication", "com.apple.coredevice.feature.openurl",
        "com.apple.coredevice.feature.screenshot",        "com.apple.coredevice.feature.screenrecording",
        "com.apple.coredevice.feature.simulateStatusBar", "com.apple.coredevice.feature.installprofile",
    };
    return features;
}

std::string marketingNameForProductType(const std::string& productType) {
    static const std::vector<std::pair<std::string, std::string>> names = {
        {"iPhone17,1", "iPhone 16 Pro"},       {"iPhone17,2", "iPhone 16 Pro Max"},
        {"iPhone17,3", "iPhone 16"},           {"iPhone17,4", "iPhone 16 Plus"},
        {"iPhone16,1", "iPhone 15 Pro"},       {"iPhone15,4", "iPhone 15"},
        {"iPad16,3", "iPad Pro 11-inch (M4)"}, {"iPad14,8", "iPad Air 11-inch (M2)"},
    };
    for (const auto& [type, name] : names)
        if (type == productType)
            return name;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "iPad99,1" gives "iPad", and whatever else is not in the table gives "iPhone".
    return productType.rfind("iPad", 0) == 0 ? "iPad" : "iPhone";
}

std::filesystem::path connectedDevicesFile() {
    return coreSimulatorDirectory() / "ConnectedDevices.json";
}

ConnectedDevices::ConnectedDevices(std::filesystem::path file)
    : file_(std::move(file)) {}

std::vector<ConnectedDevice> ConnectedDevices::load() const {
    const auto text = platform::readFile(file_, platform::maxStateFileSize);
    if (!text)
        return {};
    // With exceptions turned off, malformed text yields a discarded value, which fails the
    // is_object test below.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    // The contains test has to come before json["devices"], because indexing a const json object
    // with an absent key is undefined.
    if (!json.is_object() || !json.contains("devices") || !json["devices"].is_array())
        return {};
    return json["devices"].get<std::vector<ConnectedDevice>>();
}

void ConnectedDevices::save(const std::vector<ConnectedDevice>& devices) const {
    std::error_code error;
    // The error is not examined here; a folder that could not be made shows up as the failed write
    // below.
    std::filesystem::create_directories(file_.parent_path(), error);
    const nlohmann::json json = {{"devices", devices}};
    if (!platform::writeFileAtomically(file_, json.dump(2) + "\n"))
        throw Failure("Unable to write " + file_.string());
}

// Returns the first match in list order. Names must match exactly, including case. The pointer
// leads into the caller's vector, so it is valid only until that vector reallocates or goes away.
ConnectedDevice* ConnectedDevices::find(std::vector<ConnectedDevice>& devices, const std::string& key) {
    for (auto& device : devices)
        if (sameIdentifier(device.identifier, key) || sameIdentifier(device.udid, key) || device.name == key)
            return &device;
    return nullptr;
}

} // namespace xcrun
