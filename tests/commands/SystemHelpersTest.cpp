/*
 * Checks the path, deletion, link and environment helpers against real files in a temporary home.
 * Each file test builds its own folders, links and small app bundles there, then asks the helper
 * about paths into them. The deletion table relies on that layout: rows that look alike differ in
 * one respect, such as where a link leads or which identifier a bundle carries.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "app/commands/SystemHelpers.h"
#include "platform/system/Environment.h"
#include "platform/system/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {
void makeApp(const fs::path& bundle, const std::string& identifier) {
    fs::create_directories(bundle / "Contents");
    platform::writePlistFileAtomically(bundle / "Contents/Info.plist",
                                       platform::PlistValue::Dictionary{{"CFBundleIdentifier", identifier}});
}
} // namespace

TEST(SystemHelpers, ResolvedPathFollowsLinksAndKeepsAMissingTail) {
    testsupport::TemporaryHome home;
    // The home is resolved first because the temporary folder may itself lie behind a link, and
    // the results below are fully resolved.
    const auto h = resolvedPath(home.path());
    fs::create_directories(home.path() / "real/inner");
    fs::create_directory_symlink(home.path() / "real", home.path() / "link");

    EXPECT_EQ(resolvedPath("/no/such/place/at/all"), "/no/such/place/at/all");
    EXPECT_EQ(resolvedPath(home.path() / "link/inner"), h + "/real/inner");
    // The link is replaced by its target, and the part that does not exist is appended as written.
    EXPECT_EQ(resolvedPath(home.path() / "link/missing/tail"), h + "/real/missing/tail");
    EXPECT_EQ(resolvedPath(home.path() / "real/inner/../inner"), h + "/real/inner");
}

TEST(SystemHelpers, IsSafeToDeleteTable) {
    testsupport::TemporaryHome home;
    const auto& h = home.path();
    fs::create_directories(h / "Library/Developer/Xcode/DerivedData/App-abc");
    fs::create_directories(h / ".cocoapods/repos/trunk");
    fs::create_directories(h / "Documents/outside");
    fs::create_directories(h / "Applications/Tools");
    makeApp(h / "Applications/Xcode-beta.app", "com.apple.dt.Xcode");
    makeApp(h / "Applications/Other.app", "com.example.other");
    // Has Xcode's identifier but sits one folder deeper than Xcode-beta.app, so only its location
    // can make it refused.
    makeApp(h / "Applications/Tools/Xcode.app", "com.apple.dt.Xcode");
    // A link inside Library that points outside, and a link to a folder outside Library.
    fs::create_directory_symlink(h / "Documents/outside", h / "Library/LinkOut");
    fs::create_directory_symlink(h / "Documents", h / "Docs");
    fs::create_directories(h / "Library/Caches/real");
    fs::create_directory_symlink(h / "Library/Caches", h / "CachesLink");

    struct Case {
        fs::path path;
        bool safe;
    };
    // Library itself is refused but paths below it pass, even missing ones; .cocoapods/repos
    // passes together with its contents. A path is judged by where its parent folders really lead:
    // Library/LinkOut/file ends up in Documents and is refused, while CachesLink/real ends up in
    // Library/Caches and passes.
    const std::vector<Case> cases = {
        {h / "Library", false},
        {h / "Library/", false},
        {h / "Library/Developer/Xcode/DerivedData/App-abc", true},
        {h / "Library/Not/Yet/There", true},
        {h / ".cocoapods/repos", true},
        {h / ".cocoapods/repos/trunk", true},
        {h / ".cocoapods", false},
        {h / "Applications/Xcode-beta.app", true},
        {h / "Applications/Other.app", false},
        {h / "Applications/Tools/Xcode.app", false},
        {h / "Library/LinkOut", true},       // judged where the link stands
        {h / "Library/LinkOut/file", false}, // reached through a link that leads out
        {h / "Docs/outside", false},
        {h / "CachesLink/real", true}, // a link from outside leading into Library
        {h / "Library/../Documents", false},
        {"/etc/passwd", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSafeToDelete(c.path), c.safe) << c.path;
}

TEST(SystemHelpers, ProbesDoNotFollowLinks) {
    testsupport::TemporaryHome home;
    const auto dangling = home.path() / "dangling";
    fs::create_symlink(home.path() / "nowhere", dangling);
    // The link's target is missing, yet the link itself counts as an existing item.
    EXPECT_TRUE(itemExists(dangling));
    EXPECT_TRUE(isSymbolicLink(dangling));
    EXPECT_FALSE(isSymbolicLink(home.path()));
    EXPECT_FALSE(itemExists(home.path() / "nowhere"));
    EXPECT_FALSE(isSymbolicLink(home.path() / "nowhere"));
}

TEST(SystemHelpers, RunningTestsFollowsTheEnvironment) {
    platform::setEnvironmentValue("XCTestConfigurationFilePath", std::nullopt);
    EXPECT_FALSE(isRunningTests());
    // An empty value still counts: the variable's presence decides, not its content.
    platform::setEnvironmentValue("XCTestConfigurationFilePath", "");
    EXPECT_TRUE(isRunningTests());
    // The environment belongs to the whole process, so a value left here would reach later tests.
    platform::setEnvironmentValue("XCTestConfigurationFilePath", std::nullopt);
}
