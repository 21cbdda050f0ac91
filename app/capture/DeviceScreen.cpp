/*
 * Runs `simctl` and parses its JSON to map a simulator to its device type and a device type to its
 * bundle folder, then reads the bundle's property lists into display records. A caller with only a
 * simulator's udid goes from deviceTypeIdentifier to deviceTypeBundle to screens, which hands each
 * display entry to make. The bundle tables are the only state kept between calls, and one lock
 * guards them. Failures come back as an empty optional or an empty list, without a reason.
 */
#include "app/capture/DeviceScreen.h"

#include <map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/commands/CommandText.h"
#include "app/commands/ProcessRunner.h"
#include "platform/system/Home.h"
#include "platform/system/ToolPaths.h"

namespace {

using platform::PlistValue;

// A command without output gives null and malformed JSON gives a discarded value instead of an
// exception. Neither is an object, so is_object() is the one test callers need for both.
nlohmann::json parsedOutput(const std::vector<std::string>& arguments) {
    const auto output = runProcess(commandtext::xcrun(), arguments);
    if (!output)
        return nullptr;
    return nlohmann::json::parse(*output, nullptr, false);
}

std::mutex& deviceTypeBundlesLock() {
    static std::mutex lock;
    return lock;
}

// One table for each tool and home folder it was listed with (the tool finds its device types
// through the home folder), loaded by the first load that finds a bundle; guarded by
// deviceTypeBundlesLock().
using DeviceTypeTable = std::map<std::string, std::filesystem::path>;
// The reference is to shared state: hold the lock for as long as it, or an iterator into it, is in
// use.
std::map<std::pair<std::string, std::string>, DeviceTypeTable>& deviceTypeBundles() {
    static std::map<std::pair<std::string, std::string>, DeviceTypeTable> tables;
    return tables;
}

// One table holds both kinds of key. The model is tried not only when the identifier is absent but
// also when it is given and unknown.
std::optional<std::filesystem::path> lookUp(const std::map<std::string, std::filesystem::path>& table,
                                            const std::optional<std::string>& identifier,
                                            const std::optional<std::string>& model) {
    if (identifier)
        if (auto found = table.find(*identifier); found != table.end())
            return found->second;
    if (model)
        if (auto found = table.find(*model); found != table.end())
            return found->second;
    return std::nullopt;
}

// Callers keep the plist value in a local variable while they use the dictionary pointer.
const PlistValue::Dictionary* dictionaryFile(const std::optional<PlistValue>& value) {
    return value ? value->dictionary() : nullptr;
}

// Null stands for a missing key and for a value that is not a string alike.
const std::string* text(const PlistValue::Dictionary& dictionary, const std::string& key) {
    auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : found->second.string();
}

} // namespace

std::optional<std::string> DeviceScreen::deviceTypeIdentifier(const std::string& udid) {
    const auto json = parsedOutput({"simctl", "list", "devices", "-j"});
    // The order matters: operator[] on a const object requires the key to exist, so contains()
    // comes first.
    if (!json.is_object() || !json.contains("devices") || !json["devices"].is_object())
        return std::nullopt;
    // Devices are grouped in one array for each runtime; the search crosses them all and ignores
    // the runtime's name.
    for (const auto& [runtime, devices] : json["devices"].items()) {
        if (!devices.is_array())
            continue;
        for (const auto& device : devices) {
            if (!device.is_object() || !device.contains("udid") || device["udid"] != udid)
                continue;
            if (device.contains("deviceTypeIdentifier") && device["deviceTypeIdentifier"].is_string())
                return device["deviceTypeIdentifier"].get<std::string>();
            // The udid has matched, so a missing or non-string type ends the search.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path>
DeviceScreen::deviceTypeBundle(const std::optional<std::string>& identifier,
                               const std::optional<std::string>& model) {
    std::lock_guard guard(deviceTypeBundlesLock());
    const auto key = std::make_pair(commandtext::xcrun(), platform::homeDirectory().string());
    auto& tables = deviceTypeBundles();
    if (auto loaded = tables.find(key); loaded != tables.end()) {
        // A bundle that has gone (its Xcode or runtime was removed) means the list is out of date.
        auto found = lookUp(loaded->second, identifier, model);
        std::error_code error;
        // A miss is answered from the kept table without running the tool again; only a hit whose
        // folder is gone leads to a reload. The error_code overload reports a failed check as
        // false instead of throwing, so that reloads too.
        if (!found || std::filesystem::exists(*found, error))
            return found;
        // Erasing before the reload means that a failed reload leaves no stale table behind.
        // `found` holds its own copy of the path.
        tables.erase(loaded);
    }
    DeviceTypeTable table;
    const auto json = parsedOutput({"simctl", "list", "devicetypes", "-j"});
    if (json.is_object() && json.contains("devicetypes") && json["devicetypes"].is_array()) {
        for (const auto& entry : json["devicetypes"]) {
            if (!entry.is_object() || !entry.contains("bundlePath") || !entry["bundlePath"].is_string())
                continue;
            const std::filesystem::path bundle = entry["bundlePath"].get<std::string>();
            if (entry.contains("identifier") && entry["identifier"].is_string())
                table[entry["identifier"].get<std::string>()] = bundle;
            // Unlike the assignment above, emplace keeps an existing entry: if two device types
            // list the same model identifier, the first one listed answers for it.
            if (entry.contains("modelIdentifier") && entry["modelIdentifier"].is_string())
                table.emplace(entry["modelIdentifier"].get<std::string>(), bundle);
        }
    }
    // An empty result is not kept, so the next call runs the tool again.
    if (!table.empty())
        tables[key] = table;
    return lookUp(table, identifier, model);
}

std::vector<DeviceScreen> DeviceScreen::screens(const std::filesystem::path& bundle) {
    const auto resources = bundle / "Contents" / "Resources";
    const auto capabilitiesFile = platform::readPlistFile(resources / "capabilities.plist");
    const auto* root = dictionaryFile(capabilitiesFile);
    if (root == nullptr)
        return {};
    const auto capabilities = root->find("capabilities");
    if (capabilities == root->end() || capabilities->second.dictionary() == nullptr)
        return {};
    const auto displays = capabilities->second.dictionary()->find("displays");
    if (displays == capabilities->second.dictionary()->end() || displays->second.array() == nullptr)
        return {};
    // The profile is optional: without it, make uses only what the display entry itself says.
    const auto profileFile = platform::readPlistFile(resources / "profile.plist");
    const auto* profile = dictionaryFile(profileFile);
    std::vector<DeviceScreen> result;
    for (const auto& display : *displays->second.array()) {
        const auto* entry = display.dictionary();
        if (entry == nullptr)
            return {}; // the list must hold dictionaries only
        // An entry that make rejects is skipped, and the other displays are still returned.
        if (auto screen = make(*entry, profile, resources))
            result.push_back(std::move(*screen));
    }
    return result;
}

std::optional<std::filesystem::path> DeviceScreen::chromeURL(const std::string& identifier) {
    std::string last;
    std::size_t start = 0;
    while (start <= identifier.size()) {
        // For "a.bc" the pieces end at 1 and 4: find() gives npos for the last one, which min()
        // turns into the size. `start` then becomes 5 and the loop ends. Empty pieces are passed
        // over, so "a.bc." also gives "bc".
        const auto end = std::min(identifier.find('.', start), identifier.size());
        if (end > start)
            last = identifier.substr(start, end - start);
        start = end + 1;
    }
    if (last.empty())
        return std::nullopt;
    const auto path = std::filesystem::path(platform::deviceKitChromeDirectory()) / (last + ".devicechrome");
    std::error_code error;
    // symlink_status does not follow a link at the path itself, so a link counts as present
    // whatever its target.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
        return std::nullopt;
    return path;
}

std::optional<DeviceScreen> DeviceScreen::make(const PlistValue::Dictionary& display,
                                               const PlistValue::Dictionary* profile,
                                               const std::filesystem::path& resources) {
    const auto* type = text(display, "displayType");
    const auto* name = text(display, "deviceName");
    const auto width = display.find("width");
    const auto height = display.find("height");
    // The sizes must be stored as integers; a real number, even a whole one, rejects the display.
    if (type == nullptr || *type != "integrated" || name == nullptr || width == display.end() ||
        height == display.end() || !width->second.is<std::int64_t>() || !height->second.is<std::int64_t>())
        return std::nullopt;
    DeviceScreen screen;
    screen.name = *name;
    screen.width = static_cast<int>(*width->second.get<std::int64_t>());
    screen.height = static_cast<int>(*height->second.get<std::int64_t>());
    // A missing or non-numeric scale leaves the default of 3; an integer 2 becomes 2.0.
    if (auto scale = display.find("scale"); scale != display.end()) {
        if (const auto* real = scale->second.get<double>())
            screen.scale = *real;
        else if (const auto* integer = scale->second.get<std::int64_t>())
            screen.scale = static_cast<double>(*integer);
    }
    const std::string* chrome = text(display, "chromeIdentifier");
    // The profile fills in only when the display names no chrome. A named chrome that is not
    // installed leaves `chrome` empty, with no second try through the profile.
    if (chrome == nullptr && profile != nullptr)
        chrome = text(*profile, "chromeIdentifier");
    if (chrome != nullptr)
        screen.chrome = chromeURL(*chrome);
    const std::string* mask = text(display, "framebufferMaskIdentifier");
    // The profile uses a different key for the mask than the display entry does.
    if (mask == nullptr && profile != nullptr)
        mask = text(*profile, "framebufferMask");
    if (mask != nullptr)
        screen.mask = resources / (*mask + ".pdf");
    return screen;
}
