/*
 * Runs a device command and reports its outcome as JSON or text, and holds the device checks and
 * descriptions that commands can use. A command supplies one function that computes a JSON result
 * and another that turns it into text; runDeviceCommand() parses the options, calls the first and
 * picks the output. Checks signal trouble by throwing Failure, which is written as a JSON error if
 * JSON was asked for and then passed on to the caller.
 */
#include "platform/xcrun/tool/DeviceTool.h"

#include <algorithm>
#include <fstream>
#include <iostream>

#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/Catalogue.h"

namespace xcrun {

// Long and short spellings are separate entries, and the lookups below likewise ask for each
// spelling. The set is built on the first call and then shared by reference.
const std::set<std::string>& deviceOptionsWithValue() {
    static const std::set<std::string> options = {"--device",
                                                  "-d",
                                                  "--json-output",
                                                  "-j",
                                                  "--destination",
                                                  "--timeout",
                                                  "--log-output",
                                                  "--environment-variables",
                                                  "--payload-url",
                                                  "--filter",
                                                  "--bundle-id",
                                                  "--domain-type",
                                                  "--domain-identifier",
                                                  "--source",
                                                  "--remove-existing-content",
                                                  "--pid",
                                                  "--codec"};
    return options;
}

namespace {

nlohmann::json infoJSON(const std::string& commandType, bool success) {
    return {{"arguments", invocation()},
            {"commandType", commandType},
            {"environment", {{"TERM", "xterm-256color"}}},
            {"jsonVersion", 2},
            {"outcome", success ? "success" : "failed"},
            {"version", "397.21"}};
}

void writeJSON(const std::string& destination, const nlohmann::json& json) {
    const std::string text = json.dump(2) + "\n";
    // A destination of "-" means standard output; other values are taken as a file path.
    if (destination == "-") {
        std::cout << text;
        return;
    }
    if (!platform::writeFileAtomically(destination, text))
        throw Failure("Unable to write the JSON output to " + destination);
}

} // namespace

int runDeviceCommand(const Arguments& rest, const std::string& commandType,
                     const std::function<nlohmann::json(const Options&)>& body,
                     const std::function<std::string(const nlohmann::json&)>& text) {
    // Parsing stands outside the try block because the JSON destination is known only afterwards,
    // so a Failure thrown here produces no JSON error.
    const auto options = parseOptions(rest, deviceOptionsWithValue());
    // The long spelling wins when both are given.
    const auto destination =
        options.value("--json-output") ? options.value("--json-output") : options.value("-j");
    nlohmann::json result;
    try {
        // Only a Failure is reported as JSON, since it carries the exit code and message needed;
        // other exceptions pass straight through.
        result = body(options);
    } catch (const Failure& failure) {
        if (destination) {
            nlohmann::json error = {{"code", failure.exitCode},
                                    {"domain", "com.apple.dt.CoreDeviceError"},
                                    {"userInfo", {{"NSLocalizedDescription", {{"string", failure.what()}}}}}};
            writeJSON(*destination, {{"info", infoJSON(commandType, false)}, {"error", error}});
        }
        // Rethrows the same exception, so the caller still receives its exit code after the JSON
        // is written.
        throw;
    }
    // Asking for JSON suppresses the text even when the JSON goes to a file, so the quiet options
    // matter only without a destination.
    if (destination)
        writeJSON(*destination, {{"info", infoJSON(commandType, true)}, {"result", result}});
    else if (!options.has("-q") && !options.has("--quiet"))
        std::cout << text(result);
    return 0;
}

// The checks run from the argument to the lookup, the connection and the lock, so the message
// names the first obstacle. A missing argument exits with 64, the others with 1. A locked device
// passes unless needsUnlocked is set.
ConnectedDevice requireDevice(const Options& options, bool needsUnlocked) {
    auto key = options.value("--device");
    if (!key)
        key = options.value("-d");
    if (!key)
        throw Failure("Missing expected argument '--device <device>'", 64);
    // The list stays in a local variable because find() yields a pointer; the device is copied out
    // on return.
    auto devices = ConnectedDevices().load();
    const auto* device = ConnectedDevices::find(devices, *key);
    if (device == nullptr)
        throw Failure("The specified device was not found: " + *key, 1);
    if (!device->connected)
        throw Failure("The device " + device->name + " is not connected (tunnel state disconnected).", 1);
    if (needsUnlocked && device->locked)
        throw Failure("The device " + device->name + " is locked. Unlock it and try again.", 1);
    return *device;
}

void requireCapability(const ConnectedDevice& device, const std::string& feature) {
    // The full feature identifier has to match exactly; its short name is not accepted.
    if (std::find(device.capabilities.begin(), device.capabilities.end(), feature) ==
        device.capabilities.end())
        throw Failure("The device " + device.name + " does not support the feature " + feature + ".", 1);
}

nlohmann::json deviceJSON(const ConnectedDevice& device) {
    nlohmann::json capabilities = nlohmann::json::array();
    // The name is the part after the last dot, so "a.b.launch" gives "launch". Without a dot,
    // rfind() returns npos, adding 1 wraps it to 0, and the whole identifier is used.
    for (const auto& feature : device.capabilities)
        capabilities.push_back(
            {{"featureIdentifier", feature}, {"name", feature.substr(feature.rfind('.') + 1)}});
    // Searching backwards from position 0 tests for a prefix: "iPad14,3" matches, and whatever
    // does not match is reported as an iPhone.
    const bool iPad = device.productType.rfind("iPad", 0) == 0;
    // A disconnected device keeps the transportType key with a null value. Both branches there are
    // spelled as JSON values because the conditional needs one common type.
    return {
        {"identifier", device.identifier},
        {"capabilities", capabilities},
        {"connectionProperties",
         {{"tunnelState", device.tunnelState()},
          {"pairingState", "paired"},
          {"transportType", device.connected ? nlohmann::json("wired") : nlohmann::json(nullptr)},
          {"authenticationType", "manualPairing"}}},
        {"deviceProperties",
         {{"name", device.name},
          {"osVersionNumber", device.osVersion},
          {"bootState", "booted"},
          {"developerModeStatus", "enabled"},
          {"ddiServicesAvailable", device.connected}}},
        {"hardwareProperties",
         {{"reality", "physical"},
          {"platform", device.platform},
          {"deviceType", iPad ? "iPad" : "iPhone"},
          {"marketingName", device.marketingName},
          {"productType", device.productType},
          {"udid", device.udid}}},
        {"visibilityClass", "default"},
    };
}

// The screen of the device's model in pixels; an iPhone's when the model is unknown.
std::pair<int, int> screenSize(const ConnectedDevice& device) {
    const auto& types = deviceTypes();
    const auto type = std::find_if(types.begin(), types.end(), [&](const DeviceType& candidate) {
        return candidate.modelIdentifier == device.productType;
    });
    // A catalogue entry without positive dimensions counts as unknown too. The end check comes
    // first, so the iterator is not dereferenced when no model matched.
    if (type == types.end() || type->screenWidth <= 0 || type->screenHeight <= 0)
        return {1170, 2532};
    return {type->screenWidth, type->screenHeight};
}

} // namespace xcrun
