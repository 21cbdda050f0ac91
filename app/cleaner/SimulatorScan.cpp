// The simulators and runtimes kinds: both read the simulator tool's JSON and take sizes and dates
// from it instead of walking the simulators' folders.

#include <map>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/cleaner/CleanupScanners.h"
#include "app/cleaner/ScanHelpers.h"
#include "app/commands/SystemHelpers.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using Tag = CleanupItem::Tag;

namespace {

// 90 days of 86,400 seconds make 7,776,000. A simulator last used longer ago than this gets the
// old tag.
constexpr auto ninetyDays = std::chrono::seconds(7'776'000);
const char* const xcrun = "/usr/bin/xcrun";

// Because the executable is xcrun, runTool passes the whole argument list on, so it has to begin
// with the subcommand. The parser runs with exceptions off and marks bad text as discarded. A tool
// that fails and output that isn't JSON therefore both come back as nothing, and neither scan has
// to catch.
std::optional<json> toolJSON(const std::vector<std::string>& arguments) {
    const auto output = runTool(arguments, xcrun);
    if (!output)
        return std::nullopt;
    auto parsed = json::parse(*output, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

std::optional<std::string> text(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Answers 0 for a missing or non-numeric field, so an unknown size adds nothing to the totals. A
// fractional number is cut toward zero: 1536.7 gives 1536.
std::int64_t number(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return 0;
    if (found->is_number_integer())
        return found->get<std::int64_t>();
    return static_cast<std::int64_t>(found->get<double>());
}

std::optional<Date> date(const json& object, const char* key) {
    const auto value = text(object, key);
    return value ? parseISO8601(*value) : std::nullopt;
}

// "devices" as a map of arrays of objects, or nothing when the list has another shape.
const json* deviceMap(const json& list) {
    // The answer points into `list`, so the caller must keep that value alive while using it. One
    // runtime that isn't an array, or one device that isn't an object, rejects the whole list.
    // scanSimulators then returns nothing at all, orphaned folders included, instead of judging
    // folders by a half-read list.
    if (!list.is_object())
        return nullptr;
    const auto devices = list.find("devices");
    if (devices == list.end() || !devices->is_object())
        return nullptr;
    for (const auto& [runtime, array] : devices->items()) {
        if (!array.is_array())
            return nullptr;
        for (const auto& device : array)
            if (!device.is_object())
                return nullptr;
    }
    return &*devices;
}

// Keeps empty pieces: "17.2" gives "17" and "2", "1..2" gives three pieces, and an empty text
// gives one empty piece. The result therefore has a first element even for empty input, and
// callers must skip blanks themselves.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return pieces;
        start = at + 1;
    }
}

std::string replacingAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains `from` isn't
    // replaced again. `from` must not be empty, since an empty text is found at each position.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

// Takes what follows the last dot and reads it as a name and version parts joined by hyphens. An
// identifier ending in ".iOS-17-2" splits into "iOS", "17" and "2" and becomes "iOS 17.2";
// ".xrOS-1-0" becomes "visionOS 1.0". A last component without a hyphen is returned unchanged.
// runtimeEntry relies on the space to separate the platform from the version.
std::string runtimeDisplayName(const std::string& identifier) {
    const auto dot = identifier.rfind('.');
    const auto last = dot == std::string::npos ? identifier : identifier.substr(dot + 1);
    const auto pieces = split(last, '-');
    if (pieces.size() < 2)
        return last;
    std::string version;
    for (std::size_t i = 1; i < pieces.size(); ++i)
        version += (i > 1 ? "." : "") + pieces[i];
    return replacingAll(pieces[0], "xrOS", "visionOS") + " " + version;
}

// Makes one item for each device the tool lists, then adds the folders on disk that belong to none
// of them. `known` links the two halves: it collects the listed udids, and a device folder is
// named by its udid. `devices` points into `list`, which has to stay in scope for the whole loop.
std::vector<CleanupItem> CleanupCategory::scanSimulators() {
    const auto list = toolJSON({"simctl", "list", "devices", "-j"});
    const json* devices = list ? deviceMap(*list) : nullptr;
    if (devices == nullptr)
        return {};
    const auto now = std::chrono::system_clock::now();
    std::vector<CleanupItem> items;
    std::set<std::string> known;
    for (const auto& [runtime, array] : devices->items()) {
        const auto runtimeName = runtimeDisplayName(runtime);
        for (const auto& device : array) {
            const auto udid = text(device, "udid");
            if (!udid)
                continue;
            known.insert(*udid);
            // Just an explicit false marks the runtime as not installed. A device without the
            // field, or with a value of another type, counts as available and so isn't recommended
            // for removal.
            const auto available = device.find("isAvailable");
            const bool isAvailable =
                !(available != device.end() && available->is_boolean() && !available->get<bool>());
            CleanupItem item{.id = "sim:" + *udid,
                             .title = text(device, "name").value_or(*udid),
                             .subtitle = isAvailable ? runtimeName : runtimeName + " · runtime not installed",
                             .size = number(device, "dataPathSize"),
                             .date = date(device, "lastUsedAt"),
                             .removal = CleanupRemoval::simulator(*udid)};
            if (!isAvailable)
                item.tags.insert({Tag::unavailable, Tag::recommended});
            // A device without a readable last-used date isn't called old.
            if (item.date && *item.date < now - ninetyDays)
                item.tags.insert(Tag::old);
            // A protected reason keeps the model from selecting the item, so a running simulator
            // can't enter a cleaning run.
            if (text(device, "state") == "Booted")
                item.protectedReason = "Running — shut it down first";
            items.push_back(std::move(item));
        }
    }
    // Folders of simulators the tool no longer knows. An empty list is no evidence that a folder
    // is abandoned (a tool that answers with an empty device set must not make every simulator
    // folder look deletable), so orphans are only sought when the tool knows at least one device.
    if (known.empty())
        return items;
    for (const auto& entry : visibleEntries(homeDirectory() / "Library/Developer/CoreSimulator/Devices")) {
        const auto name = entry.filename().string();
        // Both tests must pass before a folder counts as orphaned: its name is a UUID, which
        // leaves other entries of the folder alone, and the tool didn't list that name.
        if (!platform::isUUID(name) || known.count(name) != 0)
            continue;
        // The tool reports nothing about these folders, so size and date are read from the disk,
        // and removal goes by path instead of by udid.
        items.push_back({.id = "orphan:" + name,
                         .title = "Orphaned simulator folder",
                         .subtitle = name,
                         .size = allocatedSize(entry),
                         .date = modificationDate(entry),
                         .removal = CleanupRemoval::file(entry),
                         .tags = {Tag::orphaned, Tag::recommended}});
    }
    return items;
}

// The two identifiers have different jobs: "identifier" names this installed runtime for the item
// id and its removal, while "runtimeIdentifier" supplies the platform name. Without the first
// there is nothing to delete by, so no entry is made.
std::optional<RuntimeEntry> runtimeEntry(const json& runtime) {
    const auto identifier = text(runtime, "identifier");
    if (!identifier)
        return std::nullopt;
    RuntimeEntry entry;
    const auto runtimeIdentifier = text(runtime, "runtimeIdentifier");
    entry.platform = "Runtime";
    if (runtimeIdentifier) {
        const auto name = runtimeDisplayName(*runtimeIdentifier);
        // "iOS 17.2" is cut to "iOS". A name without a space is kept whole, because substr then
        // receives npos as its length.
        entry.platform = name.substr(0, name.find(' '));
    }
    const auto version = text(runtime, "version").value_or("");
    for (const auto& piece : split(version, '.')) {
        if (piece.empty())
            continue;
        try {
            std::size_t used = 0;
            // "17.0.1" becomes 17, 0, 1. A piece such as "0b3" stops after one of its three
            // characters and is left out; text without a leading number and numbers too large for
            // long long throw and are left out as well.
            const long long value = std::stoll(piece, &used, 10);
            if (used == piece.size())
                entry.versionNumbers.push_back(value);
        } catch (const std::exception&) {
        }
    }
    entry.item = {.id = "rt:" + *identifier,
                  .title = entry.platform + " " + version,
                  .subtitle = "Build " + text(runtime, "build").value_or("?"),
                  .size = number(runtime, "sizeBytes"),
                  .date = date(runtime, "lastUsedAt"),
                  .removal = CleanupRemoval::runtime(*identifier)};
    const auto deletable = runtime.find("deletable");
    if (deletable != runtime.end() && deletable->is_boolean() && !deletable->get<bool>())
        entry.item.protectedReason = "Installed with Xcode, can’t be deleted";
    return entry;
}

std::vector<CleanupItem> CleanupCategory::scanRuntimes() {
    const auto list = toolJSON({"simctl", "runtime", "list", "-j"});
    if (!list || !list->is_object())
        return {};
    // Checked over the whole list before an entry is built, so one value of another shape gives an
    // empty result and not a partial one.
    for (const auto& [key, runtime] : list->items())
        if (!runtime.is_object())
            return {};
    std::vector<RuntimeEntry> entries;
    for (const auto& [key, runtime] : list->items())
        if (auto entry = runtimeEntry(runtime))
            entries.push_back(std::move(*entry));
    // The highest version per platform has to be complete before tagging starts, hence separate
    // loops. Protected runtimes take part in the comparison too.
    std::map<std::string, std::vector<long long>> newest;
    for (const auto& entry : entries) {
        const auto found = newest.find(entry.platform);
        if (found == newest.end())
            newest.emplace(entry.platform, entry.versionNumbers);
        else if (entry.versionNumbers >
                 found->second) // lexicographic; a longer list wins a tie of its prefix
            found->second = entry.versionNumbers;
    }
    std::vector<CleanupItem> items;
    for (auto& entry : entries) {
        // With iOS 17.5 and 18.0 installed, the lists 17, 5 and 18, 0 differ from the newest one
        // just for 17.5, which is tagged old. Two builds of the same newest version both stay
        // untagged.
        if (entry.versionNumbers != newest[entry.platform])
            entry.item.tags.insert(Tag::old);
        items.push_back(std::move(entry.item));
    }
    return items;
}
