/*
 * Builds a small tree of app bundles in a temporary home and compares what the scan of that data
 * folder returns, record by record. The helper lays out one bundle per call, and the test adds
 * icon files beside each Info.plist before the scan. Names, icon choice, order and skipped folders
 * are all pinned by three exact records.
 */
#include <gtest/gtest.h>

#include "platform/simwindow/InstalledApps.h"
#include "platform/system/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Returns the bundle's path so that the caller can put icon files into it after the Info.plist is
// written.
fs::path makeBundle(const fs::path& data, const std::string& container, const std::string& bundleName,
                    const platform::PlistValue::Dictionary& info) {
    const auto bundle = data / "Containers/Bundle/Application" / container / (bundleName + ".app");
    fs::create_directories(bundle);
    platform::writePlistFileAtomically(bundle / "Info.plist", info, platform::PlistFormat::binary);
    return bundle;
}

TEST(InstalledAppsTest, ReadsNamesAndIconsOfTheInstalledBundles) {
    testsupport::TemporaryHome home;
    const auto data = home.path() / "data";
    const auto weather = makeBundle(
        data, "A", "Weather",
        {{"CFBundleIdentifier", "com.example.weather"},
         {"CFBundleDisplayName", "Sky"},
         {"CFBundleName", "Weather"},
         {"CFBundleIcons", platform::PlistValue::Dictionary{
                               {"CFBundlePrimaryIcon",
                                platform::PlistValue::Dictionary{
                                    {"CFBundleIconFiles", platform::PlistValue::Array{"AppIcon60x60"}}}}}}});
    // Of the icon's sizes the largest file is the one drawn.
    platform::writeFileAtomically(weather / "AppIcon60x60@2x.png", std::string(200, 'x'));
    platform::writeFileAtomically(weather / "AppIcon60x60.png", std::string(50, 'x'));
    // The biggest PNG in the bundle, but not one that CFBundleIconFiles names, so a scan that
    // ignored the list would pick these 900 bytes over the 200 of the @2x icon.
    platform::writeFileAtomically(weather / "Other.png", std::string(900, 'x'));
    // Has neither kind of name in its Info.plist, so the "Notes" expected below can only come from
    // the folder name without ".app".
    const auto notes = makeBundle(data, "B", "Notes", {{"CFBundleIdentifier", "com.example.notes"}});
    platform::writeFileAtomically(notes / "AppIcon.png", "png");
    makeBundle(data, "C", "Maps", {{"CFBundleIdentifier", "com.example.maps"}, {"CFBundleName", "Maps"}});
    // Not an app: no Info.plist, or not a bundle.
    fs::create_directories(data / "Containers/Bundle/Application/D/Broken.app");
    fs::create_directories(data / "Containers/Bundle/Application/E/Resources");

    const auto apps = simwindow::installedApps(data);
    // The order is Maps, Notes, Sky, the reverse of the containers A, B, C, so the result does not
    // follow the folders on disk.
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0], (simwindow::InstalledApp{"com.example.maps", "Maps", {}}));
    EXPECT_EQ(apps[1], (simwindow::InstalledApp{"com.example.notes", "Notes", notes / "AppIcon.png"}));
    EXPECT_EQ(apps[2],
              (simwindow::InstalledApp{"com.example.weather", "Sky", weather / "AppIcon60x60@2x.png"}));

    // A data folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(simwindow::installedApps(home.path() / "missing").empty());
}

} // namespace
