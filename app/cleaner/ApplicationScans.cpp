// The archives and Xcode versions kinds: both read bundles (property lists inside them) and show
// icons of their own.

#include <algorithm>
#include <cctype>

#include "app/cleaner/CleanupScanners.h"
#include "app/cleaner/ScanHelpers.h"
#include "app/commands/SystemHelpers.h"
#include "platform/system/ToolPaths.h"
#include "platform/workspace/Workspace.h"

namespace fs = std::filesystem;
using platform::PlistValue;
using Tag = CleanupItem::Tag;

namespace {

constexpr auto halfYear = std::chrono::seconds(15'724'800); // 182 days

// A null dictionary, a missing key and a value that is not a string all answer null, so lookups
// can be chained. The text belongs to the property list, which must outlive the pointer.
const std::string* textMember(const PlistValue* dictionary, const char* key) {
    if (dictionary == nullptr)
        return nullptr;
    const auto* value = dictionary->find(key);
    return value != nullptr ? value->string() : nullptr;
}

} // namespace

// --- Archives ---

bool isSuccessfulUpload(const PlistValue& distribution) {
    // An export to another destination and an upload that did not succeed both answer false: the
    // destination must read "upload" and the recorded event must have the state "success".
    const auto* destination = textMember(&distribution, "destination");
    if (destination == nullptr || *destination != "upload")
        return false;
    const auto* event = distribution.find("uploadEvent");
    if (event == nullptr || !event->dictionary())
        return false;
    const auto* state = textMember(event, "state");
    return state != nullptr && *state == "success";
}

// Takes the first .app among the archive's products and, directly inside it, the AppIcon PNG that
// occupies the most disk space; subfolders are not searched.
std::optional<std::string> archiveAppIconPath(const fs::path& archive) {
    std::optional<fs::path> app;
    for (const auto& entry : visibleEntries(archive / "Products/Applications"))
        if (entry.extension() == ".app") {
            app = entry;
            break;
        }
    if (!app)
        return std::nullopt;
    std::optional<fs::path> best;
    std::int64_t bestSize = 0;
    for (const auto& entry : visibleEntries(*app)) {
        if (!entry.filename().string().starts_with("AppIcon") || entry.extension() != ".png")
            continue;
        const auto size = allocatedSize(entry);
        // The first match is taken even at size 0, and on a tie the earlier one stays: sizes 4096,
        // 8192, 8192 pick the second file.
        if (!best || size > bestSize) {
            best = entry;
            bestSize = size;
        }
    }
    if (!best)
        return std::nullopt;
    return best->string();
}

// Missing details fall back instead of dropping the archive: without a readable Info.plist it
// still shows under its folder name, subtitled "Archive", with its modification date.
CleanupItem archiveItem(const fs::path& archive) {
    auto info = platform::readPlistFile(archive / "Info.plist");
    // A root that is not a dictionary counts as unreadable, so the lookups below run on
    // dictionaries alone. The pointers taken from here on reach into info.
    if (info && !info->dictionary())
        info.reset();
    const PlistValue* plist = info ? &*info : nullptr;
    const PlistValue* properties = plist != nullptr ? plist->find("ApplicationProperties") : nullptr;
    if (properties != nullptr && !properties->dictionary())
        properties = nullptr;

    const auto* name = textMember(plist, "Name");
    const auto* version = textMember(properties, "CFBundleShortVersionString");
    const auto* build = textMember(properties, "CFBundleVersion");
    const auto* bundleID = textMember(properties, "CFBundleIdentifier");

    // Version 2.1 with build 45 gives "2.1 (45)", the version alone "2.1" and the build alone
    // "(45)"; with neither, the title is just the name.
    std::string versionText;
    if (version != nullptr)
        versionText = *version;
    if (build != nullptr)
        versionText += (versionText.empty() ? "(" : " (") + *build + ")";
    CleanupItem item;
    item.id = "ar:" + archive.string();
    item.title = name != nullptr ? *name : archive.stem().string();
    if (!versionText.empty())
        item.title += " " + versionText;
    item.subtitle = bundleID != nullptr ? *bundleID : "Archive";
    item.size = allocatedSize(archive);
    if (const auto* created = plist != nullptr ? plist->find("CreationDate") : nullptr;
        created != nullptr && created->is<PlistValue::Date>())
        item.date = *created->get<PlistValue::Date>();
    else
        item.date = modificationDate(archive);
    item.removal = CleanupRemoval::file(archive);
    if (const auto* distributions = plist != nullptr ? plist->find("Distributions") : nullptr;
        distributions != nullptr && distributions->array()) {
        for (const auto& distribution : *distributions->array())
            if (distribution.dictionary() && isSuccessfulUpload(distribution)) {
                item.tags.insert(Tag::uploaded);
                break;
            }
    }
    if (bundleID != nullptr)
        item.bundleID = *bundleID;
    // The last listed icon path is used, relative to Products. When the list is missing, empty or
    // does not end in a string, the app bundle is searched instead.
    const auto* icons = properties != nullptr ? properties->find("IconPaths") : nullptr;
    if (icons != nullptr && icons->array() && !icons->array()->empty() && icons->array()->back().string())
        item.iconPath = (archive / "Products" / *icons->array()->back().string()).string();
    else
        item.iconPath = archiveAppIconPath(archive);
    if (item.date && *item.date < std::chrono::system_clock::now() - halfYear)
        item.tags.insert(Tag::old);
    return item;
}

std::vector<CleanupItem> CleanupCategory::scanArchives() {
    const auto root = homeDirectory() / "Library/Developer/Xcode/Archives";
    const auto top = visibleEntries(root);
    std::vector<fs::path> candidates;
    // Archives are looked for one folder down and directly in the root, the nested ones first. The
    // folders in between drop out at the extension test below.
    for (const auto& entry : top) {
        const auto inside = visibleEntries(entry);
        candidates.insert(candidates.end(), inside.begin(), inside.end());
    }
    candidates.insert(candidates.end(), top.begin(), top.end());
    std::vector<CleanupItem> items;
    for (const auto& candidate : candidates)
        if (candidate.extension() == ".xcarchive")
            items.push_back(archiveItem(candidate));
    return items;
}

// --- Xcode versions ---

namespace {

const char* const xcodeBundleID = "com.apple.dt.Xcode";

std::string versionPlistText(const std::optional<PlistValue>& plist, const char* key) {
    if (!plist)
        return "?";
    const auto* value = plist->find(key);
    return value != nullptr && value->string() ? *value->string() : "?";
}

bool isXcode(const fs::path& entry) {
    // The bundle identifier is read last, only for names that already fit. "Xcode-beta.app" can
    // pass, while another app whose name starts with Xcode fails on the identifier.
    return entry.extension() == ".app" && entry.filename().string().starts_with("Xcode") &&
           bundleIdentifier(entry) == std::optional<std::string>(xcodeBundleID);
}

} // namespace

CleanupItem xcodeItem(const fs::path& application, const std::string& activeDeveloperPath,
                      const std::set<std::string>& runningPaths) {
    const auto versions = platform::readPlistFile(application / "Contents/version.plist");
    const auto resolved = resolvedPath(application);
    const auto standardized = application.lexically_normal();
    // Resolves the parent but keeps the last name, so the two paths differ when the application
    // itself is a link. If /Applications/Xcode.app links to Xcode-A.app beside it, standing ends
    // in Xcode.app and resolved in Xcode-A.app; a link higher up changes both alike.
    const auto standing =
        (fs::path(resolvedPath(standardized.parent_path())) / standardized.filename()).string();
    const bool shortcut = standing != resolved;

    CleanupItem item;
    item.id = "xc:" + application.string();
    item.title = application.stem().string();
    item.subtitle = "Version " + versionPlistText(versions, "CFBundleShortVersionString") + " (" +
                    versionPlistText(versions, "ProductBuildVersion") + ") · " +
                    abbreviatingWithTilde(application.string());
    item.size = shortcut ? 0 : allocatedSize(application);
    item.date = modificationDate(application);
    item.removal = CleanupRemoval::file(application);
    item.iconPath = application.string();
    // The first reason that fits wins, so a copy both active and running reads as active. The
    // added slash keeps a bundle whose name merely begins the same from matching. The old tag is
    // provisional: scanXcodes() takes it back when no listed copy is active.
    if (shortcut)
        item.protectedReason = "Shortcut to " + fs::path(resolved).filename().string();
    else if (!activeDeveloperPath.empty() && activeDeveloperPath.starts_with(resolved + "/"))
        item.protectedReason = "Active Xcode (xcode-select)";
    else if (runningPaths.count(resolved) != 0)
        item.protectedReason = "Running — quit it first";
    else
        item.tags.insert(Tag::old);
    return item;
}

std::vector<CleanupItem> CleanupCategory::scanXcodes() {
    std::string active;
    if (const auto output = runTool({"xcode-select", "-p"}, "/usr/bin/xcode-select")) {
        auto path = *output;
        // std::isspace is undefined for negative values, which a plain char can hold in a UTF-8
        // path.
        const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
        path.erase(path.begin(), std::find_if(path.begin(), path.end(), notSpace));
        // base() points just past the last character kept, so a line break ending the output goes.
        // Blank output leaves the path empty, and active with it.
        path.erase(std::find_if(path.rbegin(), path.rend(), notSpace).base(), path.end());
        if (!path.empty())
            active = resolvedPath(path);
    }
    std::set<std::string> running;
    for (const auto& application : platform::Workspace::shared().runningApplications(xcodeBundleID))
        if (application.bundleURL)
            running.insert(resolvedPath(*application.bundleURL));

    std::vector<CleanupItem> items;
    for (const auto& folder : {platform::applicationsDirectory(), homeDirectory() / "Applications"})
        for (const auto& entry : visibleEntries(folder))
            if (isXcode(entry))
                items.push_back(xcodeItem(entry, active, running));
    // Matches the exact text set in xcodeItem(), so the two strings have to change together.
    const bool anyActive = std::any_of(items.begin(), items.end(), [](const CleanupItem& item) {
        return item.protectedReason == std::optional<std::string>("Active Xcode (xcode-select)");
    });
    // With no active copy in the list, say when xcode-select fails or points elsewhere, nothing
    // shows which copies are spare, so none keeps the old tag.
    if (!anyActive)
        for (auto& item : items)
            item.tags.erase(Tag::old);
    return items;
}
