// Running applications found through /proc, asked to quit, and opened from their bundle: real
// processes started from a bundle in a temporary home.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/system/PropertyList.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using platform::PlistValue;

namespace {

// An application bundle whose executable is a copy of `program`.
fs::path makeBundle(const fs::path& bundle, const std::string& identifier, const char* program) {
    fs::create_directories(bundle / "Contents/MacOS");
    platform::writePlistFileAtomically(
        bundle / "Contents/Info.plist",
        PlistValue::Dictionary{{"CFBundleIdentifier", identifier}, {"CFBundleExecutable", "Xcode"}});
    if (program != nullptr)
        fs::copy_file(program, bundle / "Contents/MacOS/Xcode");
    return bundle;
}

std::vector<fs::path> runningBundles(const std::string& identifier) {
    std::vector<fs::path> bundles;
    for (const auto& application : platform::Workspace::shared().runningApplications(identifier))
        if (application.bundleURL)
            bundles.push_back(*application.bundleURL);
    return bundles;
}

} // namespace

TEST(Workspace, OpensFindsAndQuitsAnApplicationByItsBundleIdentifier) {
    testsupport::TemporaryHome home;
    // `yes` runs until it is told to stop, with no arguments, as an application does.
    const auto bundle = makeBundle(fs::canonical(home.path()) / "Apps/Xcode-test.app",
                                   "com.apple.dt.Xcode.test", "/usr/bin/yes");
    const auto other = makeBundle(home.path() / "Apps/Other.app", "com.example.other", nullptr);
    auto& workspace = platform::Workspace::shared();

    EXPECT_TRUE(runningBundles("com.apple.dt.Xcode.test").empty());
    ASSERT_TRUE(workspace.openApplication(bundle));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return runningBundles("com.apple.dt.Xcode.test") == std::vector{bundle}; }));
    EXPECT_TRUE(runningBundles("com.example.other").empty());

    for (const auto& application : workspace.runningApplications("com.apple.dt.Xcode.test"))
        EXPECT_TRUE(workspace.terminate(application));
    EXPECT_TRUE(testsupport::spinUntil([&] { return runningBundles("com.apple.dt.Xcode.test").empty(); }));

    EXPECT_FALSE(workspace.openApplication(other)); // no executable
    EXPECT_FALSE(workspace.openApplication(home.path() / "Apps/Missing.app"));
    EXPECT_FALSE(workspace.terminate({}));
    EXPECT_EQ(platform::bundleIdentifierOf(other), "com.example.other");
    EXPECT_EQ(platform::bundleIdentifierOf(home.path() / "Apps/Missing.app"), std::nullopt);
}
