/*
 * Scans a simulator's data folder for app bundles and turns each readable Info.plist into an entry
 * with an identifier, a name and an icon. installedApps() walks two folder levels, and for each
 * bundle findIcon() tries the names from iconNames() in their order. Missing keys lead to
 * fallbacks or empty fields rather than errors.
 */
#include "platform/simwindow/InstalledApps.h"

#include <algorithm>

#include "platform/system/PropertyList.h"

namespace simwindow {

namespace {

// Null stands both for a missing key and for a value that is not a string, so callers need one
// check.
const std::string* stringValue(const platform::PlistValue& info, const std::string& key) {
    const platform::PlistValue* value = info.find(key);
    return value != nullptr ? value->string() : nullptr;
}

// The icon names an Info.plist lists, the primary icon's first.
std::vector<std::string> iconNames(const platform::PlistValue& info) {
    std::vector<std::string> names;
    if (const auto* icons = info.find("CFBundleIcons"))
        if (const auto* primary = icons->find("CFBundlePrimaryIcon"))
            if (const auto* files = primary->find("CFBundleIconFiles");
                files != nullptr && files->array() != nullptr)
                for (const auto& file : *files->array())
                    if (file.string() != nullptr)
                        names.push_back(*file.string());
    if (const auto* file = stringValue(info, "CFBundleIconFile"))
        names.push_back(*file);
    // The last resort, tried after the listed names; it also means the list is never empty.
    names.push_back("AppIcon");
    return names;
}

// The largest PNG in the bundle whose name starts with one of the icon names (icon files carry
// size suffixes such as "AppIcon60x60@2x.png").
std::filesystem::path findIcon(const std::filesystem::path& bundle, const platform::PlistValue& info) {
    std::error_code error;
    for (const auto& name : iconNames(info)) {
        std::filesystem::path best;
        // Starting from 0 with a strict comparison, an empty file is never chosen. Size means
        // bytes: of two matches with 3000 and 8000 bytes, the second wins.
        std::uintmax_t bestSize = 0;
        for (const auto& entry : std::filesystem::directory_iterator(bundle, error)) {
            const std::string file = entry.path().filename().string();
            if (entry.path().extension() != ".png" || file.rfind(name, 0) != 0)
                continue;
            const auto size = entry.file_size(error);
            if (!error && size > bestSize) {
                best = entry.path();
                bestSize = size;
            }
        }
        // A match for an earlier name ends the search, even if a later name has a bigger file.
        if (!best.empty())
            return best;
    }
    return {};
}

} // namespace

std::vector<InstalledApp> installedApps(const std::filesystem::path& dataFolder) {
    std::vector<InstalledApp> apps;
    std::error_code error;
    const auto root = dataFolder / "Containers" / "Bundle" / "Application";
    // With the error code, a root that can't be opened gives an empty loop rather than an
    // exception.
    for (const auto& container : std::filesystem::directory_iterator(root, error)) {
        std::error_code inner;
        for (const auto& bundle : std::filesystem::directory_iterator(container.path(), inner)) {
            if (bundle.path().extension() != ".app")
                continue;
            const auto info = platform::readPlistFile(bundle.path() / "Info.plist");
            if (!info || info->dictionary() == nullptr)
                continue;
            InstalledApp app;
            if (const auto* id = stringValue(*info, "CFBundleIdentifier"))
                app.bundleIdentifier = *id;
            // An empty display name counts as missing and falls through to CFBundleName.
            if (const auto* name = stringValue(*info, "CFBundleDisplayName");
                name != nullptr && !name->empty())
                app.name = *name;
            else if (const auto* bundleName = stringValue(*info, "CFBundleName"); bundleName != nullptr)
                app.name = *bundleName;
            else
                app.name = bundle.path().stem().string();
            app.iconPath = findIcon(bundle.path(), *info);
            apps.push_back(std::move(app));
        }
    }
    // Directory order is unspecified; sorting keeps unchanged folders from looking like a changed
    // ScreenState.
    std::sort(apps.begin(), apps.end(), [](const InstalledApp& a, const InstalledApp& b) {
        return std::tie(a.name, a.bundleIdentifier) < std::tie(b.name, b.bundleIdentifier);
    });
    return apps;
}

} // namespace simwindow
