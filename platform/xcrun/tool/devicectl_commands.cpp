// devicectl verbs that act on a connected device: simulate statusBar, process openURL and
// launch, capture screenshot, install app and profile install. Each needs a connected, unlocked
// device that offers the verb's feature, as the real tool does.

#include <algorithm>
#include <iostream>
#include <unistd.h>

#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/AppBundle.h"
#include "platform/xcrun/state/DeviceSessions.h"
#include "platform/xcrun/tool/DeviceTool.h"

namespace xcrun {

namespace {

namespace fs = std::filesystem;

// Every verb in this file starts here, so device problems are reported before bad arguments.
// `feature` is the last part of the identifier: "openurl" is checked as
// "com.apple.coredevice.feature.openurl". The result is a copy, and changing it stores nothing.
ConnectedDevice usableDevice(const Options& options, const std::string& feature) {
    auto device = requireDevice(options, true);
    requireCapability(device, "com.apple.coredevice.feature." + feature);
    return device;
}

// Shared by all verbs here; details such as a pid or a path appear only in the JSON result.
std::string quietText(const nlohmann::json&) {
    return "Done.\n";
}

// device simulate statusBar preset --device <d> <screenshot|low-battery|no-service|charging>
int statusBarPreset(const Arguments& rest) {
    return runDeviceCommand(
        rest, "devicectl.device.simulate.statusBar.preset",
        [](const Options& options) {
            const auto device = usableDevice(options, "simulateStatusBar");
            static const std::vector<std::string> presets = {"screenshot", "low-battery", "no-service",
                                                             "charging"};
            // The size test must come first, since it guards positionals[0]. Failing here leaves
            // the session as it was.
            if (options.positionals.size() != 1 ||
                std::find(presets.begin(), presets.end(), options.positionals[0]) == presets.end())
                throw Failure("Expected one preset: screenshot, low-battery, no-service or charging", 64);
            const auto preset = options.positionals[0];
            // The preset replaces an earlier one and stays in the session until statusBarClear
            // resets it.
            updateDeviceSession(device.identifier,
                                [&](DeviceSession& session) { session.statusBarPreset = preset; });
            return nlohmann::json{{"preset", preset}};
        },
        quietText);
}

int statusBarClear(const Arguments& rest) {
    return runDeviceCommand(
        rest, "devicectl.device.simulate.statusBar.clear",
        [](const Options& options) {
            const auto device = usableDevice(options, "simulateStatusBar");
            // Clearing when no preset is set succeeds as well, with the same empty result.
            updateDeviceSession(device.identifier,
                                [](DeviceSession& session) { session.statusBarPreset.reset(); });
            return nlohmann::json::object();
        },
        quietText);
}

// device process openURL --device <d> <url>: the URL needs a scheme.
int openURL(const Arguments& rest) {
    return runDeviceCommand(
        rest, "devicectl.device.process.openURL",
        [](const Options& options) {
            const auto device = usableDevice(options, "openurl");
            if (options.positionals.size() != 1)
                throw Failure("Usage: devicectl device process openURL --device <device> <url>", 64);
            const auto& url = options.positionals[0];
            const auto colon = url.find(':');
            if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
                throw Failure("The URL " + url + " has no scheme.", 1);
            // URLs are kept in the order they were opened, repeats included.
            updateDeviceSession(device.identifier,
                                [&](DeviceSession& session) { session.openedURLs.push_back(url); });
            return nlohmann::json{{"url", url}};
        },
        quietText);
}

// device process launch --device <d> [--terminate-existing] [--environment-variables <json>]
//   <bundle id> [--] [<argument>...]: everything after "--" goes to the app unread.
int launch(const Arguments& rest) {
    // The split has to happen before the options are parsed, or the app's own "-v" would be taken
    // as a flag of this verb. "com.a.b -- -v" gives the options {"com.a.b"} and the app arguments
    // {"-v"}. Only the first "--" separates; later ones go to the app.
    const auto separator = std::find(rest.begin(), rest.end(), "--");
    const Arguments options(rest.begin(), separator);
    // Without a separator both ends are rest.end(), giving an empty list; adding 1 in that case
    // would step past the end.
    const Arguments appArguments(separator == rest.end() ? separator : separator + 1, rest.end());
    return runDeviceCommand(
        options, "devicectl.device.process.launch",
        [&](const Options& parsed) {
            auto device = usableDevice(parsed, "launchapplication");
            // App arguments given without "--" count as extra positionals and end up here, unless
            // they look like options.
            if (parsed.positionals.size() != 1)
                throw Failure(
                    "Usage: devicectl device process launch --device <device> <bundle id> [-- <argument>...]",
                    64);
            const auto& bundle = parsed.positionals[0];
            if (std::none_of(device.apps.begin(), device.apps.end(),
                             [&](const DeviceAppRecord& app) { return app.bundleIdentifier == bundle; }))
                throw Failure("The application " + bundle + " is not installed on " + device.name + ".", 1);
            nlohmann::json environment = nlohmann::json::object();
            if (const auto text = parsed.value("--environment-variables")) {
                // With exceptions turned off, malformed text gives a discarded value, which is not
                // an object, so it gets the same Failure as a wrong type. {"A":"1"} and {} pass,
                // {"A":1} doesn't.
                environment = nlohmann::json::parse(*text, nullptr, false);
                const bool strings =
                    environment.is_object() &&
                    std::all_of(environment.begin(), environment.end(),
                                [](const nlohmann::json& value) { return value.is_string(); });
                if (!strings)
                    throw Failure("--environment-variables takes a JSON object of strings", 64);
            }
            // Derived from this tool's own process id and kept within 2000 to 6999: 12345 % 5000
            // is 2345, giving 4345. That stays clear of the fixed 31 that the processes verb
            // lists.
            const int pid = 2000 + static_cast<int>(getpid() % 5000);
            // The processes and terminate verbs read "bundleIdentifier" and "processIdentifier"
            // back from this record with default values, so a renamed key would not raise an error
            // there; the launch would just not be found.
            nlohmann::json launched = {{"bundleIdentifier", bundle},
                                       {"arguments", appArguments},
                                       {"environment", environment},
                                       {"terminateExisting", parsed.has("--terminate-existing")},
                                       {"processIdentifier", pid}};
            updateDeviceSession(device.identifier,
                                [&](DeviceSession& session) { session.launches.push_back(launched); });
            return nlohmann::json{{"process", {{"processIdentifier", pid}, {"executable", bundle}}}};
        },
        quietText);
}

// device capture screenshot --device <d> --destination <path>: writes a PNG of the model's screen
// size there (a plain dark picture, since no iOS runs here), as its recordings are.
int screenshot(const Arguments& rest) {
    return runDeviceCommand(
        rest, "devicectl.device.capture.screenshot",
        [](const Options& options) {
            const auto device = usableDevice(options, "screenshot");
            const auto destination = options.value("--destination");
            if (!destination)
                throw Failure("Missing expected argument '--destination <path>'", 64);
            // The size follows the device's model, so pictures of different models can differ in
            // size.
            const auto [width, height] = screenSize(device);
            if (!writePlainPNG(*destination, width, height, 0x1C1C1E))
                throw Failure("Unable to write the screenshot to " + *destination, 1);
            return nlohmann::json{{"file", *destination}};
        },
        quietText);
}

// device install app --device <d> <path to .app>: adds (or replaces) the app on the device.
int installApp(const Arguments& rest) {
    return runDeviceCommand(
        rest, "devicectl.device.install.app",
        [](const Options& options) {
            const auto device = usableDevice(options, "installapp");
            if (options.positionals.size() != 1)
                throw Failure("Usage: devicectl device install app --device <device> <path to .app>", 64);
            const fs::path bundle = options.positionals[0];
            const auto info = platform::readPlistFile(bundle / "Info.plist");
            // A missing or unreadable Info.plist leaves `identifier` null, so the one test below
            // covers that, a missing key and a value that isn't a string. Past that test `info` is
            // known to be present, which the lambda below relies on.
            const auto* identifier = info ? info->find("CFBundleIdentifier") : nullptr;
            if (!fs::is_directory(bundle) || identifier == nullptr || identifier->string() == nullptr)
                throw Failure("No app bundle with a bundle identifier at " + bundle.string(), 1);
            // Gives the fallback both when the key is absent and when its value isn't a string.
            const auto text = [&](const char* key, const std::string& fallback) {
                const auto* value = info->find(key);
                return value && value->string() ? *value->string() : fallback;
            };
            DeviceAppRecord app;
            app.bundleIdentifier = *identifier->string();
            // The display name wins, then the bundle name, then the identifier, so an app without
            // either name is still listed under something.
            app.name = text("CFBundleDisplayName", text("CFBundleName", app.bundleIdentifier));
            app.version = text("CFBundleShortVersionString", "1.0");
            app.bundleVersion = text("CFBundleVersion", "1");
            // Each install makes a new UUID, so reinstalling the same app changes its URL.
            app.url = "file:///private/var/containers/Bundle/Application/" + platform::makeUUID() + "/" +
                      bundle.filename().string() + "/";
            // The device checked above is a copy, so the stored list is loaded, edited and saved
            // as a whole. `stored` points into `devices`, which must not gain or lose devices
            // until the save.
            ConnectedDevices store;
            auto devices = store.load();
            auto* stored = ConnectedDevices::find(devices, device.identifier);
            // Removing the old record first keeps one record per identifier. A replaced app moves
            // to the end of the list.
            std::erase_if(stored->apps, [&](const DeviceAppRecord& a) {
                return a.bundleIdentifier == app.bundleIdentifier;
            });
            stored->apps.push_back(app);
            store.save(devices);
            return nlohmann::json{{"installedApplications",
                                   {{{"bundleID", app.bundleIdentifier}, {"installationURL", app.url}}}}};
        },
        quietText);
}

// device profile install --device <d> <.mobileconfig or .mobileprovision file>
int installProfile(const Arguments& rest) {
    return runDeviceCommand(
        rest, "devicectl.device.profile.install",
        [](const Options& options) {
            const auto device = usableDevice(options, "installprofile");
            if (options.positionals.size() != 1)
                throw Failure("Usage: devicectl device profile install --device <device> <path>", 64);
            const fs::path file = options.positionals[0];
            auto extension = file.extension().string();
            // Lower-casing lets ".MobileConfig" pass. Only this copy of the extension changes; the
            // recorded name keeps its spelling.
            std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
            // The file's contents are not read: being a regular file with one of the two
            // extensions is enough.
            if (!fs::is_regular_file(file) ||
                (extension != ".mobileconfig" && extension != ".mobileprovision"))
                throw Failure("No profile at " + file.string(), 1);
            // Only the file name is recorded, without its folder, and installing the same file
            // twice records it twice.
            updateDeviceSession(device.identifier, [&](DeviceSession& session) {
                session.profiles.push_back(file.filename().string());
            });
            return nlohmann::json{{"profile", file.filename().string()}};
        },
        quietText);
}

// Registers the verbs when the program starts. The words must match the call exactly, including
// case, as in "statusBar" and "openURL". "preset" and "clear" share their first four words, so a
// call that stops at "statusBar" matches neither.
const VerbGroup verbs{
    {{"devicectl", "device", "simulate", "statusBar", "preset"},
     statusBarPreset,
     "devicectl device simulate statusBar preset --device <device> <preset>"},
    {{"devicectl", "device", "simulate", "statusBar", "clear"},
     statusBarClear,
     "devicectl device simulate statusBar clear --device <device>"},
    {{"devicectl", "device", "process", "openURL"},
     openURL,
     "devicectl device process openURL --device <device> <url>"},
    {{"devicectl", "device", "process", "launch"},
     launch,
     "devicectl device process launch --device <device> [--terminate-existing] [--environment-variables "
     "<json>] "
     "<bundle id> [-- <argument>...]"},
    {{"devicectl", "device", "capture", "screenshot"},
     screenshot,
     "devicectl device capture screenshot --device <device> --destination <path>"},
    {{"devicectl", "device", "install", "app"},
     installApp,
     "devicectl device install app --device <device> <path>"},
    {{"devicectl", "device", "profile", "install"},
     installProfile,
     "devicectl device profile install --device <device> <path>"},
};

} // namespace

} // namespace xcrun
