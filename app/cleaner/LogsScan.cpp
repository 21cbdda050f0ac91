// The logs kind: per-simulator log folders, Xcode's logs, crash reports of the developer tools
// and the device logs copied from iPhones and iPads.

#include <nlohmann/json.hpp>

#include "app/cleaner/CleanupScanners.h"
#include "app/cleaner/ScanHelpers.h"
#include "app/commands/SystemHelpers.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using Tag = CleanupItem::Tag;

// Returns nothing when the tool fails or its answer has an unexpected shape, and an empty map when
// the answer is sound but lists no device. scanLogs needs the difference: without a list it can't
// tell whether a folder's simulator still exists.
std::optional<std::map<std::string, std::string>> simulatorNamesByUDID() {
    const auto output = runTool({"simctl", "list", "devices", "-j"}, "/usr/bin/xcrun");
    if (!output)
        return std::nullopt;
    // With exceptions turned off, a parse error gives a discarded value, which the next test turns
    // into "no list".
    const auto list = json::parse(*output, nullptr, false);
    if (list.is_discarded() || !list.is_object())
        return std::nullopt;
    const auto devices = list.find("devices");
    if (devices == list.end() || !devices->is_object())
        return std::nullopt;
    // The whole shape is checked before any name is taken. A map built from half an answer would
    // lack simulators that exist, and their logs would be tagged as orphaned.
    for (const auto& [runtime, array] : devices->items()) {
        if (!array.is_array())
            return std::nullopt;
        for (const auto& device : array)
            if (!device.is_object())
                return std::nullopt;
    }
    std::map<std::string, std::string> names;
    for (const auto& [runtime, array] : devices->items())
        for (const auto& device : array) {
            const auto udid = device.find("udid");
            if (udid == device.end() || !udid->is_string())
                continue;
            const auto name = device.find("name");
            // A device without a usable name is stored under its UDID as name, so its folder still
            // counts as belonging to a known simulator.
            names[udid->get<std::string>()] = name != device.end() && name->is_string()
                                                  ? name->get<std::string>()
                                                  : udid->get<std::string>();
        }
    return names;
}

// A tool name must be followed by '-' or '_', so "Xcode-1.ips" matches while "Xcodes-1.ips" does
// not. A prefix ending in '.' is a bundle identifier family and matches whatever follows it.
bool isDeveloperToolReport(const std::string& fileName) {
    static const char* const prefixes[] = {"Xcode",       "Simulator", "xcodebuild",     "SourceKitService",
                                           "IBAgent",     "ibtoold",   "swift-frontend", "lldb-rpc-server",
                                           "Instruments", "DeviceHub", "com.apple.dt."};
    for (const std::string prefix : prefixes) {
        if (prefix.back() == '.') {
            if (fileName.starts_with(prefix))
                return true;
            continue;
        }
        if (fileName.size() > prefix.size() && fileName.starts_with(prefix) &&
            (fileName[prefix.size()] == '-' || fileName[prefix.size()] == '_'))
            return true;
    }
    return false;
}

std::vector<CleanupItem> CleanupCategory::scanLogs() {
    // 2,592,000 seconds are 30 days of 86,400 seconds.
    const auto cutoff = std::chrono::system_clock::now() - std::chrono::seconds(2'592'000);
    const auto simulators = simulatorNamesByUDID();
    const auto home = homeDirectory();

    // Size and date cover the whole tree below the path. One file written within the last 30 days
    // therefore keeps its folder from being tagged old, and an item without a date is not tagged
    // either.
    auto makeItem = [&](const fs::path& url, std::string title, std::string subtitle) {
        CleanupItem item{.id = "log:" + url.string(),
                         .title = std::move(title),
                         .subtitle = std::move(subtitle),
                         .size = allocatedSize(url),
                         .date = newestModificationDate(url),
                         .removal = CleanupRemoval::file(url)};
        if (item.date && *item.date < cutoff)
            item.tags.insert({Tag::old, Tag::recommended});
        return item;
    };

    std::vector<CleanupItem> items;
    for (const auto& entry : visibleEntries(home / "Library/Logs/CoreSimulator")) {
        const auto name = entry.filename().string();
        std::string title = "Simulator logs";
        if (simulators) {
            // The folder name is looked up as a UDID; other names keep the general title.
            if (const auto found = simulators->find(name); found != simulators->end())
                title = found->second + " logs";
        }
        auto item = makeItem(entry, title, name);
        // A list with no simulators at all is no evidence that a folder is abandoned (the tool
        // may answer with an empty device set), so only a list that knows some simulators and
        // lacks this one makes a folder orphaned.
        if (simulators && !simulators->empty() && platform::isUUID(name) && simulators->count(name) == 0) {
            // The UUID test keeps plain files and other folders beside the device folders from
            // being taken for a deleted simulator's logs.
            item.title = "Logs of a deleted simulator";
            item.tags.insert({Tag::orphaned, Tag::recommended});
        }
        items.push_back(std::move(item));
    }
    for (const auto& entry : visibleEntries(home / "Library/Logs/Xcode"))
        items.push_back(makeItem(entry, entry.filename().string(), "Xcode log"));
    // Reports of other programs lie in the same folder, so only those named after a developer tool
    // are listed.
    for (const auto& entry : visibleEntries(home / "Library/Logs/DiagnosticReports"))
        if (isDeveloperToolReport(entry.filename().string()))
            items.push_back(makeItem(entry, entry.filename().string(), "Crash report"));
    const auto deviceLogs = home / "Library/Developer/Xcode/iOS Device Logs";
    // The folder is offered as one item. A missing or empty one measures 0 and is left out.
    if (allocatedSize(deviceLogs) > 0)
        items.push_back(makeItem(deviceLogs, "Device logs", "Crash and console logs copied from devices"));
    return items;
}
