// devicectl list devices, device info details and device info apps.

#include <sstream>

#include "platform/xcrun/tool/DeviceTool.h"

namespace xcrun {

namespace {

// The first lambda builds the result and the second makes the table from that same JSON, so both
// forms of the answer show the same data. There is no filter on state here: whatever load()
// returns is listed.
int listDevices(const Arguments& rest) {
    return runDeviceCommand(
        rest, "devicectl.list.devices",
        [](const Options&) {
            nlohmann::json devices = nlohmann::json::array();
            for (const auto& device : ConnectedDevices().load())
                devices.push_back(deviceJSON(device));
            return nlohmann::json{{"devices", devices}};
        },
        [](const nlohmann::json& result) {
            std::ostringstream out;
            out << "Name   Identifier   State   Model\n";
            // These keys must stay in step with deviceJSON. On a const object, operator[] needs
            // the key to exist, and get<std::string>() throws when the value is not a string.
            for (const auto& device : result["devices"])
                out << device["deviceProperties"]["name"].get<std::string>() << "   "
                    << device["identifier"].get<std::string>() << "   "
                    << device["connectionProperties"]["tunnelState"].get<std::string>() << "   "
                    << device["hardwareProperties"]["marketingName"].get<std::string>() << '\n';
            return out.str();
        });
}

// Passing false lets a locked device still be described; an unknown or detached one fails in
// requireDevice.
int details(const Arguments& rest) {
    return runDeviceCommand(
        rest, "devicectl.device.info.details",
        [](const Options& options) { return deviceJSON(requireDevice(options, false)); },
        [](const nlohmann::json& result) {
            std::ostringstream out;
            out << result["deviceProperties"]["name"].get<std::string>() << '\n';
            for (const auto& capability : result["capabilities"])
                out << "  " << capability["featureIdentifier"].get<std::string>() << '\n';
            return out.str();
        });
}

int apps(const Arguments& rest) {
    return runDeviceCommand(
        rest, "devicectl.device.info.apps",
        [](const Options& options) {
            // Listing apps needs an unlocked device, as it does on real hardware.
            const auto device = requireDevice(options, true);
            // Checked after requireDevice, so an unknown, detached or locked device is reported as
            // such before the feature is looked at.
            requireCapability(device, "com.apple.coredevice.feature.listapps");
            nlohmann::json list = nlohmann::json::array();
            // Without the option each app is listed. An identifier that matches no app gives an
            // empty "apps" array and still succeeds.
            const auto only = options.value("--bundle-id");
            for (const auto& app : device.apps) {
                if (only && app.bundleIdentifier != *only)
                    continue;
                // Four answers hang on the one `hidden` field: an app with hidden = true gets
                // removable = false, builtByDeveloper = false and defaultApp = true, and one with
                // hidden = false gets the reverse.
                list.push_back({{"bundleIdentifier", app.bundleIdentifier},
                                {"name", app.name},
                                {"version", app.version},
                                {"bundleVersion", app.bundleVersion},
                                {"hidden", app.hidden},
                                {"url", app.url},
                                {"removable", !app.hidden},
                                {"builtByDeveloper", !app.hidden},
                                {"appClip", false},
                                {"defaultApp", app.hidden},
                                {"internalApp", false}});
            }
            return nlohmann::json{
                {"apps", list}, {"defaultAppsIncluded", false}, {"internalAppsIncluded", false}};
        },
        [](const nlohmann::json& result) {
            std::ostringstream out;
            for (const auto& app : result["apps"])
                out << app["name"].get<std::string>() << "   " << app["bundleIdentifier"].get<std::string>()
                    << "   " << app["version"].get<std::string>() << '\n';
            return out.str();
        });
}

// Constructing this object is what registers the verbs, so it has to stay at namespace scope even
// though nothing reads it.
const VerbGroup verbs{
    {{"devicectl", "list", "devices"}, listDevices, "devicectl list devices [--json-output <path>|-] [-q]"},
    {{"devicectl", "device", "info", "details"},
     details,
     "devicectl device info details --device <id> [--json-output <path>|-] [-q]"},
    {{"devicectl", "device", "info", "apps"},
     apps,
     "devicectl device info apps --device <id> [--require-container-access] [--json-output <path>|-] [-q]"},
};

} // namespace

} // namespace xcrun
