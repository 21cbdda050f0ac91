// The scanners that turn the entries of known folders into items: DerivedData, device support,
// documentation and the fixed folder lists.

#include <algorithm>
#include <cctype>
#include <map>

#include "app/cleaner/CleanupScanners.h"
#include "app/cleaner/ScanHelpers.h"
#include "app/commands/SystemHelpers.h"

namespace fs = std::filesystem;
using platform::PlistValue;
using Tag = CleanupItem::Tag;

namespace {

// 30 days of 86,400 seconds each make 2,592,000.
constexpr auto thirtyDays = std::chrono::seconds(2'592'000);

// Null stands for both a missing plist and a missing key, so callers test one pointer. It points
// into the plist, which must outlive it.
const PlistValue* member(const std::optional<PlistValue>& plist, const char* key) {
    return plist ? plist->find(key) : nullptr;
}

// The search resumes at the position of the cut, because the following text has moved there. The
// part must not be empty, or the loop would never end.
std::string removingAll(std::string text, const std::string& part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
    return text;
}

// Splits at spaces only and drops the empty pieces between repeated spaces. Callers rely on this
// when they read the first character of a word without a check.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::string word;
    for (const char c : text) {
        if (c == ' ') {
            if (!word.empty())
                result.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        result.push_back(std::move(word));
    return result;
}

// Any 18-digit number fits in a long long, so the conversion cannot overflow. The digit test also
// rejects signs and spaces, which stoll would accept: "17" gives 17, "-5" gives nothing.
std::optional<long long> decimal(const std::string& text) {
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    return std::stoll(text);
}

} // namespace

// --- DerivedData ---

CleanupItem derivedDataItem(const fs::path& entry) {
    const auto name = entry.filename().string();
    const auto info = platform::readPlistFile(entry / "info.plist");
    // Keys are looked up only when the top level is a dictionary. A missing or non-text workspace
    // path leaves the item with the shared subtitle.
    const auto* workspace = info && info->dictionary() ? member(info, "WorkspacePath") : nullptr;
    const auto* accessed = info && info->dictionary() ? member(info, "LastAccessedDate") : nullptr;

    CleanupItem item;
    item.subtitle = workspace != nullptr && workspace->string() ? abbreviatingWithTilde(*workspace->string())
                                                                : "Shared by all projects";
    // The recorded access date wins over the folder's modification date, which serves when the
    // plist lacks a value of the date type.
    if (accessed != nullptr && accessed->is<PlistValue::Date>())
        item.date = *accessed->get<PlistValue::Date>();
    else
        item.date = modificationDate(entry);
    // Cuts at the last dash, so "My-App-abcd" becomes "My-App". A name without a dash stays whole,
    // apart from the suffix: "ModuleCache.noindex" becomes "ModuleCache".
    const auto dash = name.rfind('-');
    item.title = removingAll(dash == std::string::npos ? name : name.substr(0, dash), ".noindex");
    item.id = "dd:" + name;
    item.size = allocatedSize(entry);
    item.removal = CleanupRemoval::file(entry);
    // An item without a date is never tagged old, so an unknown age does not put it in the quick
    // selection.
    if (item.date && *item.date < std::chrono::system_clock::now() - thirtyDays)
        item.tags.insert(Tag::old);
    return item;
}

std::vector<CleanupItem> CleanupCategory::scanDerivedData() {
    std::vector<CleanupItem> items;
    for (const auto& entry : visibleEntries(homeDirectory() / "Library/Developer/Xcode/DerivedData"))
        items.push_back(derivedDataItem(entry));
    return items;
}

// --- Device support ---

std::vector<CleanupItem> CleanupCategory::scanDeviceSupport() {
    // Works in two passes: the first collects each folder with its platform and major version, the
    // second tags the old ones, which needs the highest version of each platform.
    struct Found {
        CleanupItem item;
        std::string platform;
        long long major = 0;
    };
    // The first name finds the folder, the second is shown and used for grouping. The xrOS and
    // visionOS folders therefore count as one platform when the highest version is sought.
    static const std::pair<const char*, const char*> platforms[] = {
        {"iOS", "iOS"},           {"watchOS", "watchOS"}, {"tvOS", "tvOS"},
        {"visionOS", "visionOS"}, {"xrOS", "visionOS"},   {"macOS", "macOS"},
    };
    const auto xcode = homeDirectory() / "Library/Developer/Xcode";
    std::vector<Found> found;
    for (const auto& [word, display] : platforms) {
        for (const auto& entry : visibleEntries(xcode / (std::string(word) + " DeviceSupport"))) {
            const auto name = entry.filename().string();
            const auto parts = words(name);
            // For "iPhone15,2 17.2 (21C62)" the version is the first word that starts with a digit
            // and contains a dot, "17.2". The comma marks the first word as the model, and the
            // text from the parenthesis on is the build.
            std::string version;
            for (const auto& part : parts)
                if (std::isdigit(static_cast<unsigned char>(part[0])) &&
                    part.find('.') != std::string::npos) {
                    version = part;
                    break;
                }
            std::optional<std::string> model;
            if (!parts.empty() && parts[0].find(',') != std::string::npos)
                model = parts[0];
            const auto paren = name.find('(');
            const auto build = paren == std::string::npos ? std::string() : name.substr(paren);
            // "17.2" gives 17. A name without a dotted version gives 0, which keeps it from
            // raising the highest version.
            const auto major = decimal(version.substr(0, version.find('.'))).value_or(0);
            // The id holds the full path because folders of two platforms may have the same name.
            found.push_back({{.id = "ds:" + entry.string(),
                              .title = std::string(display) + " " + version + " " + build,
                              .subtitle = model ? "From " + *model : "Debug symbols",
                              .size = allocatedSize(entry),
                              .date = modificationDate(entry),
                              .removal = CleanupRemoval::file(entry)},
                             display,
                             major});
        }
    }
    std::map<std::string, long long> highest;
    for (const auto& entry : found)
        highest[entry.platform] = std::max(highest[entry.platform], entry.major);
    std::vector<CleanupItem> items;
    for (auto& entry : found) {
        // Keeps the highest major version and the one below it: with 18 as the highest, 17 stays
        // untagged and 16 is tagged. The count is by number, so a gap is not filled by an older
        // version.
        if (entry.major < highest[entry.platform] - 1)
            entry.item.tags.insert({Tag::old, Tag::recommended});
        items.push_back(std::move(entry.item));
    }
    return items;
}

// --- Documentation ---

namespace {

// The digits of a download's name read as one number; 0 when there are none or too many.
long long downloadNumber(const std::string& name) {
    std::string digits;
    for (const char c : name)
        if (std::isdigit(static_cast<unsigned char>(c)))
            digits += c;
    // More than 18 digits count as 0, so such a name cannot win as the newest.
    return decimal(digits).value_or(0);
}

} // namespace

// The newest name comes from the caller, which has seen all downloads; one item alone cannot tell
// whether it is current.
CleanupItem documentationItem(const fs::path& download, const std::string& newest) {
    const auto name = download.filename().string();
    const bool current = name == newest;
    CleanupItem item{.id = "doc:" + download.string(),
                     .title = "Documentation " + name,
                     .subtitle = current ? "Current documentation download" : "From an older Xcode",
                     .size = allocatedSize(download),
                     .date = modificationDate(download),
                     .removal = CleanupRemoval::file(download)};
    if (!current)
        item.tags = {Tag::old, Tag::recommended};
    return item;
}

CleanupItem docsetItem(const fs::path& docset) {
    return {.id = "docset:" + docset.string(),
            .title = docset.stem().string(),
            .subtitle = "Legacy docset",
            .size = allocatedSize(docset),
            .date = modificationDate(docset),
            .removal = CleanupRemoval::file(docset),
            .tags = {Tag::old, Tag::recommended}};
}

std::vector<CleanupItem> CleanupCategory::scanDocumentation() {
    const auto developer = homeDirectory() / "Library/Developer";
    const auto downloads = visibleEntries(developer / "Xcode/DocumentationCache");
    std::vector<CleanupItem> items;
    if (!downloads.empty()) {
        // Starting from the first entry is allowed only because the list is not empty. The strict
        // comparison keeps the earlier entry when numbers are equal, so exactly one name is the
        // newest.
        auto newest = downloads.front().filename().string();
        for (const auto& download : downloads) {
            const auto name = download.filename().string();
            if (downloadNumber(name) > downloadNumber(newest))
                newest = name;
        }
        for (const auto& download : downloads)
            items.push_back(documentationItem(download, newest));
    }
    // Docsets take no part in the search for the newest download and are tagged old in every case.
    for (const auto& docset : visibleEntries(developer / "Shared/Documentation/DocSets"))
        items.push_back(docsetItem(docset));
    return items;
}

// --- Folder lists ---

std::vector<std::string> privateSpecRepos(const fs::path& repos) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a missing or unreadable folder yields no entries instead of an
    // exception when the iterator is opened.
    for (const auto& entry : fs::directory_iterator(repos, error)) {
        const auto name = entry.path().filename().string();
        // Hidden entries and these three names do not count as private. Anything else does, plain
        // files included.
        if (name.starts_with(".") || name == "trunk" || name == "master" || name == "cocoapods")
            continue;
        names.push_back(name);
    }
    // Directory order is unspecified, so sorting keeps the subtitle the same from scan to scan.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<CleanupItem> locationItem(const CleanupCategory::CacheLocation& location) {
    if (!itemExists(location.url))
        return std::nullopt;
    // Measured once and reused for the item. A folder that takes up no space is left out, since
    // removing it would free nothing.
    const auto size = allocatedSize(location.url);
    if (size < 1)
        return std::nullopt;
    CleanupItem item{.id = "f:" + location.url.string(),
                     .title = location.title,
                     .subtitle = location.subtitle,
                     .size = size,
                     .date = modificationDate(location.url),
                     .removal = CleanupRemoval::file(location.url),
                     .tags = {Tag::recommended}};
    if (location.url.string().ends_with("/.cocoapods/repos")) {
        const auto repos = privateSpecRepos(location.url);
        if (!repos.empty()) {
            std::string joined;
            for (const auto& name : repos)
                joined += (joined.empty() ? "" : ", ") + name;
            // The "All" chip of the package caches selects by the recommended tag. Without tags
            // the item stays out of that selection and has to be picked by hand, with the repo
            // names in its subtitle as the reason.
            item.tags.clear();
            item.subtitle = "Includes private spec repos: " + joined + " · ~/.cocoapods/repos";
        }
    }
    return item;
}

// Locations that give no item are skipped, so the result can be shorter than the list but keeps
// its order.
std::vector<CleanupItem> CleanupCategory::scanLocations(const std::vector<CacheLocation>& locations) {
    std::vector<CleanupItem> items;
    for (const auto& location : locations)
        if (auto item = locationItem(location))
            items.push_back(std::move(*item));
    return items;
}
