#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace simwindow {

// One app installed on a stand-in simulator, as its home screen shows it.
struct InstalledApp {
    std::string bundleIdentifier;
    std::string name;               // CFBundleDisplayName, else CFBundleName, else the bundle's name
    std::filesystem::path iconPath; // empty when the bundle has no icon file
    bool operator==(const InstalledApp&) const = default;
};

// The apps below `dataFolder`/Containers/Bundle/Application/*/*.app, sorted by name then
// identifier. Bundles without a readable Info.plist are left out.
std::vector<InstalledApp> installedApps(const std::filesystem::path& dataFolder);

} // namespace simwindow
