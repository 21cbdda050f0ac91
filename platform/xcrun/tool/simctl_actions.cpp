// simctl push and openurl. A push is delivered only to an installed app with a JSON object as
// payload; a URL opens only when its scheme is web (Safari) or registered by an installed app.

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/tool/Verbs.h"

namespace xcrun {

namespace {

using platform::PlistValue;

// Guard shared by push and openurl: it looks the device up and refuses any state but booted with
// status 149, naming the actual state.
Simulator booted(const std::string& device) {
    auto simulator = DeviceSet().require(device);
    if (!simulator.isBooted())
        throw Failure("Unable to lookup in current state: " + stateName(simulator.state), 149);
    return simulator;
}

std::string lowercased(std::string text) {
    // The character goes through unsigned char because std::tolower is undefined for negative
    // values, which bytes above 127 have where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The URL schemes an app registers under CFBundleURLTypes / CFBundleURLSchemes, lower-cased.
std::vector<std::string> registeredSchemes(const PlistValue::Dictionary& info) {
    std::vector<std::string> schemes;
    auto types = info.find("CFBundleURLTypes");
    // A missing key or one of another type means the app registers nothing, not an error. The loop
    // below treats odd entries the same way and skips them, so one bad entry does not hide the
    // good ones.
    if (types == info.end() || !types->second.array())
        return schemes;
    for (const auto& type : *types->second.array()) {
        const auto* list = type.find("CFBundleURLSchemes");
        if (list == nullptr || !list->array())
            continue;
        for (const auto& scheme : *list->array())
            if (scheme.string())
                schemes.push_back(lowercased(*scheme.string()));
    }
    return schemes;
}

int push(const Arguments& rest) {
    if (rest.size() != 3)
        throw Failure("Usage: simctl push <device> [<bundle identifier>] (<json file> | -)", 64);
    const auto simulator = booted(rest[0]);
    const auto apps = DeviceSet().installedApps(simulator);
    // Checked before the payload is read, so a push to an app that is not installed fails without
    // consuming standard input.
    if (std::none_of(apps.begin(), apps.end(),
                     [&](const InstalledApp& app) { return app.bundleIdentifier == rest[1]; }))
        throw Failure("No app with bundle identifier " + rest[1] + " is installed", 1);
    std::string payload;
    if (rest[2] == "-") {
        // "-" reads standard input to its end, so the call waits until the writer closes it.
        payload.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        auto bytes = platform::readFile(rest[2], platform::maxManifestFileSize);
        if (!bytes)
            throw Failure("Unable to read " + rest[2], 1);
        payload = std::move(*bytes);
    }
    // The last argument turns exceptions off: malformed or empty text comes back as a discarded
    // value. That way it meets the same Failure as valid JSON of another kind, such as [1].
    const auto parsed = nlohmann::json::parse(payload, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        throw Failure("Invalid push payload: not a JSON object", 1);
    // Nothing is handed to the app here; once the checks pass, this line is the whole effect.
    std::cout << "Notification sent to '" << rest[1] << "'\n";
    return 0;
}

int openurl(const Arguments& rest) {
    if (rest.size() != 2)
        throw Failure("Usage: simctl openurl <device> <URL>", 64);
    const auto simulator = booted(rest[0]);
    const auto& url = rest[1];
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        throw Failure("Invalid URL: " + url, 1);
    const auto scheme = lowercased(url.substr(0, colon));
    // Web schemes succeed without a look at the installed apps.
    if (scheme == "http" || scheme == "https")
        return 0;
    // The first app that registers the scheme settles it. No app is started; the status is the
    // only result.
    for (const auto& app : DeviceSet().installedApps(simulator)) {
        const auto schemes = registeredSchemes(app.info);
        if (std::find(schemes.begin(), schemes.end(), scheme) != schemes.end())
            return 0;
    }
    throw Failure("The operation couldn't be completed. No application is registered to handle " + scheme +
                      " URLs",
                  194);
}

const VerbGroup verbs{
    {{"simctl", "push"}, push, "simctl push <device> <bundle identifier> <json file>"},
    {{"simctl", "openurl"}, openurl, "simctl openurl <device> <URL>"},
};

} // namespace

} // namespace xcrun
