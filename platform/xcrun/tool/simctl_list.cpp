// simctl list: devices (all, "booted" or "available"), device types and runtimes, as JSON ("-j")
// or text.

#include <iostream>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/xcrun/state/Catalogue.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/state/RuntimeImages.h"
#include "platform/xcrun/tool/Verbs.h"

namespace xcrun {

namespace {

// Bytes the files below `folder` occupy on disk (links not followed), as "dataPathSize" reports.
std::int64_t allocatedBytes(const std::filesystem::path& folder) {
    std::int64_t total = 0;
    std::error_code error;
    // The error code keeps the walk from throwing. A missing folder sets it at once and gives 0,
    // and an error on the way ends the loop with the total so far.
    for (auto it = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        struct stat info {};
        // st_blocks counts units of 512 bytes, so a 5-byte file that occupies 8 blocks adds 4096,
        // not 5. Folders and links add nothing.
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            total += static_cast<std::int64_t>(info.st_blocks) * 512;
    }
    return total;
}

// A simulator is available while its device type is known and an installed image provides its
// runtime.
bool isAvailable(const Simulator& simulator, const RuntimeImages& images) {
    return findRuntime(simulator.runtime) != nullptr && findDeviceType(simulator.deviceType) != nullptr &&
           images.provides(simulator.runtime);
}

// Builds one device's entry. The keys availabilityError, lastUsedAt and lastBootedAt appear only
// when they apply. dataPathSize walks the whole data folder on each call, which makes this the
// slow part of a JSON listing.
nlohmann::json deviceJSON(const Simulator& simulator, const RuntimeImages& images) {
    const bool available = isAvailable(simulator, images);
    nlohmann::json device = {
        {"udid", simulator.udid},
        {"name", simulator.name},
        {"state", stateName(simulator.state)},
        {"isAvailable", available},
        {"deviceTypeIdentifier", simulator.deviceType},
        {"dataPath", simulator.dataPath().string()},
        {"dataPathSize", allocatedBytes(simulator.dataPath())},
        {"logPath", simulatorLogDirectory(simulator.udid).string()},
    };
    if (!available)
        device["availabilityError"] = "runtime profile not found";
    if (simulator.lastUsedAt)
        device["lastUsedAt"] = isoDate(*simulator.lastUsedAt);
    std::error_code error;
    // The boot time is the modification time of the boot marker. Without that file `error` is set
    // and lastBootedAt is left out.
    if (const auto time = std::filesystem::last_write_time(simulator.bootMarker(), error); !error) {
        // The file clock may count from another epoch than time_t, so the time is converted to the
        // system clock before its seconds are taken.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::file_clock::to_sys(time).time_since_epoch());
        char text[32];
        const std::time_t t = seconds.count();
        std::tm utc{};
        // The conversion is to UTC, as the literal Z in the format promises. The text is 20
        // characters long for a four-digit year and fits the buffer with its terminator.
        gmtime_r(&t, &utc);
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
        device["lastBootedAt"] = text;
    }
    return device;
}

int listDevices(const Options& options, const std::string& filter) {
    const auto simulators = DeviceSet().simulators();
    const RuntimeImages images;
    // "booted" and "available" are tested first and so are never matched as names. Any other
    // filter is a case-sensitive part of the name or a complete udid: "iPhone 1" matches both
    // "iPhone 15" and "iPhone 16". An empty filter takes every simulator.
    auto included = [&](const Simulator& simulator) {
        if (filter == "booted")
            return simulator.isBooted();
        if (filter == "available")
            return isAvailable(simulator, images);
        return filter.empty() || simulator.name.find(filter) != std::string::npos || simulator.udid == filter;
    };
    if (options.has("-j") || options.has("--json")) {
        // Every installed runtime has a key, also with no devices, as the real tool lists them.
        nlohmann::json devices = nlohmann::json::object();
        for (const auto& runtime : runtimes())
            devices[runtime.identifier] = nlohmann::json::array();
        // A runtime outside the catalogue has no key yet; indexing creates one and push_back turns
        // it into an array. Such simulators therefore still show up in JSON, marked as
        // unavailable.
        for (const auto& simulator : simulators)
            if (included(simulator))
                devices[simulator.runtime].push_back(deviceJSON(simulator, images));
        std::cout << nlohmann::json{{"devices", devices}}.dump(2) << '\n';
        return 0;
    }
    std::cout << "== Devices ==\n";
    // The text form goes by catalogue runtime, so a simulator of an unknown runtime is not printed
    // here, though the JSON form has it. A heading is printed even when no device follows.
    for (const auto& runtime : runtimes()) {
        std::cout << "-- " << runtime.name << " --\n";
        for (const auto& simulator : simulators)
            if (simulator.runtime == runtime.identifier && included(simulator))
                std::cout << "    " << simulator.name << " (" << simulator.udid << ") ("
                          << stateName(simulator.state) << ")\n";
    }
    return 0;
}

int listDeviceTypes(const Options& options) {
    if (options.has("-j") || options.has("--json")) {
        // Started as an array so that an empty catalogue prints [] and not null.
        nlohmann::json types = nlohmann::json::array();
        for (const auto& type : deviceTypes())
            types.push_back({{"identifier", type.identifier},
                             {"name", type.name},
                             {"modelIdentifier", type.modelIdentifier},
                             {"productFamily", type.productFamily},
                             {"bundlePath", ensureDeviceTypeBundle(type).string()}});
        std::cout << nlohmann::json{{"devicetypes", types}}.dump(2) << '\n';
        return 0;
    }
    std::cout << "== Device Types ==\n";
    // The text form prints only name and identifier and does not call ensureDeviceTypeBundle,
    // which the JSON form needs for bundlePath.
    for (const auto& type : deviceTypes())
        std::cout << type.name << " (" << type.identifier << ")\n";
    return 0;
}

int listRuntimes(const Options& options) {
    if (options.has("-j") || options.has("--json")) {
        nlohmann::json list = nlohmann::json::array();
        // The list is the catalogue itself and isAvailable is fixed to true. RuntimeImages is not
        // consulted, so a runtime can be listed as available here while listDevices reports its
        // simulators as unavailable.
        for (const auto& runtime : runtimes())
            list.push_back({{"identifier", runtime.identifier},
                            {"name", runtime.name},
                            {"version", runtime.version},
                            {"buildversion", runtime.buildVersion},
                            {"platform", runtime.platform == "xrOS" ? "visionOS" : runtime.platform},
                            {"isAvailable", true}});
        std::cout << nlohmann::json{{"runtimes", list}}.dump(2) << '\n';
        return 0;
    }
    std::cout << "== Runtimes ==\n";
    // The platform is not part of the text form, so the renaming of xrOS to visionOS concerns JSON
    // only.
    for (const auto& runtime : runtimes())
        std::cout << runtime.name << " (" << runtime.version << " - " << runtime.buildVersion << ") - "
                  << runtime.identifier << '\n';
    return 0;
}

// The first plain word picks the kind and the second is the filter: "list devices booted -j" gives
// "devices" and "booted". With no words it lists all devices. "list booted" fails, because
// "booted" is then taken as the kind.
int list(const Arguments& rest) {
    const auto options = parseOptions(rest, {});
    const auto& words = options.positionals;
    const std::string kind = words.empty() ? "devices" : words[0];
    const std::string filter = words.size() > 1 ? words[1] : "";
    if (kind == "devices")
        return listDevices(options, filter);
    // The filter is used for devices only; a second word after the other two kinds has no effect.
    if (kind == "devicetypes")
        return listDeviceTypes(options);
    if (kind == "runtimes")
        return listRuntimes(options);
    throw Failure("Unknown list kind: " + kind, 64);
}

const VerbGroup verbs{
    {{"simctl", "list"}, list, "simctl list [devices [booted|available]|devicetypes|runtimes] [-j]"},
};

} // namespace

} // namespace xcrun
