#include <gtest/gtest.h>

#include "app/capture/DeviceScreen.h"
#include "platform/system/Environment.h"
#include "platform/system/PropertyList.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace standin = testsupport::standin;
using platform::PlistValue;

const std::string iPhone16 = "com.apple.CoreSimulator.SimDeviceType.iPhone-16";

// Counts over all the calls recorded so far, so the expectations below are running totals, not the
// calls made by the last lookup. The size check comes first because a shorter call has no third
// argument to read.
int devicetypeCalls() {
    int count = 0;
    for (const auto& arguments : standin::callArguments())
        if (arguments.size() >= 3 && arguments[1] == "list" && arguments[2] == "devicetypes")
            ++count;
    return count;
}

TEST(DeviceScreen, StandInDeviceTypesDescribeTheirScreenChromeAndMask) {
    testsupport::TemporaryHome home;
    const auto udid = standin::bootedSimulator("Phone", "iPhone 16");
    EXPECT_EQ(DeviceScreen::deviceTypeIdentifier(udid), iPhone16);
    EXPECT_EQ(DeviceScreen::deviceTypeIdentifier("00000000-0000-0000-0000-000000000000"), std::nullopt);

    const auto bundle = DeviceScreen::deviceTypeBundle(iPhone16, std::nullopt);
    ASSERT_TRUE(bundle);
    // A missing identifier falls back to the model; the model alone finds the same bundle.
    EXPECT_EQ(DeviceScreen::deviceTypeBundle("no.such.type", "iPhone17,3"), bundle);
    EXPECT_EQ(DeviceScreen::deviceTypeBundle(std::nullopt, "iPhone17,3"), bundle);
    EXPECT_EQ(DeviceScreen::deviceTypeBundle("no.such.type", std::nullopt), std::nullopt);

    const auto screens = DeviceScreen::screens(*bundle);
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].name, "internal");
    EXPECT_EQ(screens[0].width, 1179);
    EXPECT_EQ(screens[0].height, 2556);
    EXPECT_EQ(screens[0].scale, 3.0);
    ASSERT_TRUE(screens[0].chrome);
    EXPECT_TRUE(fs::exists(*screens[0].chrome / "Contents/Resources/chrome.json"));
    // The mask is expected inside the bundle itself. The chrome is checked through its
    // chrome.json, without which DeviceFrame has no art to draw.
    EXPECT_EQ(screens[0].mask, *bundle / "Contents/Resources/FramebufferMask.pdf");
    EXPECT_TRUE(fs::exists(*screens[0].mask));

    // An Apple TV has no frame art.
    const auto tv = DeviceScreen::deviceTypeBundle(
        "com.apple.CoreSimulator.SimDeviceType.Apple-TV-4K-3rd-generation-4K", std::nullopt);
    ASSERT_TRUE(tv);
    // Missing art doesn't drop the screen: it is still listed, with chrome and mask unset.
    const auto tvScreens = DeviceScreen::screens(*tv);
    ASSERT_EQ(tvScreens.size(), 1u);
    EXPECT_FALSE(tvScreens[0].chrome);
    EXPECT_FALSE(tvScreens[0].mask);
}

// Needs to start with no list loaded: one kept from an earlier test would answer the first lookup
// and leave the count at 0.
TEST(DeviceScreen, AnEmptyDeviceTypeListIsNotCachedAndALoadedOneIsNeverReadAgain) {
    testsupport::TemporaryHome home;
    standin::setFault("simctl list devicetypes", "empty");
    EXPECT_EQ(DeviceScreen::deviceTypeBundle(iPhone16, std::nullopt), std::nullopt);
    EXPECT_EQ(devicetypeCalls(), 1);
    standin::setFault("simctl list devicetypes", "");
    EXPECT_TRUE(DeviceScreen::deviceTypeBundle(iPhone16, std::nullopt));
    EXPECT_EQ(devicetypeCalls(), 2);
    standin::setFault("simctl list devicetypes", "fail");
    // With the list command now failing, only the kept list can answer. Asking by model rather
    // than identifier shows that one loaded list serves both kinds of lookup.
    EXPECT_TRUE(DeviceScreen::deviceTypeBundle(std::nullopt, "iPhone17,3"));
    EXPECT_EQ(devicetypeCalls(), 2);
}

// The paths build on each other, so home, bundle and resources must stay declared in this order:
// members are initialized in declaration order.
class BundleFixture : public ::testing::Test {
protected:
    testsupport::TemporaryHome home;
    fs::path bundle = home.path() / "Fixture.simdevicetype";
    fs::path resources = bundle / "Contents/Resources";

    void SetUp() override { fs::create_directories(resources); }
    void write(const PlistValue::Array& displays, const PlistValue::Dictionary& profile = {}) {
        platform::writePlistFileAtomically(
            resources / "capabilities.plist",
            PlistValue::Dictionary{{"capabilities", PlistValue::Dictionary{{"displays", displays}}}});
        platform::writePlistFileAtomically(resources / "profile.plist", profile);
    }
};

TEST_F(BundleFixture, DisplaysAreReadFromCapabilitiesWithTheProfileAsFallback) {
    fs::create_directories(home.path() / "chrome/phone9.devicechrome");
    platform::setEnvironmentValue("TDW_CHROME_DIR", (home.path() / "chrome").string());
    // Of the four displays two remain: "tv" is external and "no size" lacks a height. "inner"
    // names no scale or art, so it gets 3.0 and the profile's chrome and mask. "cover" names its
    // own.
    write(
        {
            PlistValue::Dictionary{
                {"displayType", "integrated"}, {"deviceName", "inner"}, {"width", 100}, {"height", 200}},
            PlistValue::Dictionary{
                {"displayType", "external"}, {"deviceName", "tv"}, {"width", 1920}, {"height", 1080}},
            PlistValue::Dictionary{{"displayType", "integrated"}, {"deviceName", "no size"}, {"width", 10}},
            PlistValue::Dictionary{{"displayType", "integrated"},
                                   {"deviceName", "cover"},
                                   {"width", 50},
                                   {"height", 60},
                                   {"scale", 2.0},
                                   {"chromeIdentifier", "com.example.missing"},
                                   {"framebufferMaskIdentifier", "CoverMask"}},
        },
        {{"chromeIdentifier", "com.apple.dt.devicekit.chrome.phone9"}, {"framebufferMask", "MainMask"}});
    const auto screens = DeviceScreen::screens(bundle);
    // Reset before the ASSERT, which leaves the test when it fails and would let the override
    // reach later tests.
    platform::setEnvironmentValue("TDW_CHROME_DIR", std::nullopt);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0], (DeviceScreen{"inner", 100, 200, 3.0, home.path() / "chrome/phone9.devicechrome",
                                        resources / "MainMask.pdf"}));
    // The chrome "cover" names has no directory here, and the result is no chrome, not the
    // profile's phone9: the fallback is for a display that names none.
    EXPECT_EQ(screens[1], (DeviceScreen{"cover", 50, 60, 2.0, std::nullopt, resources / "CoverMask.pdf"}));
}

TEST_F(BundleFixture, MissingOrCorruptBundlesHaveNoScreens) {
    EXPECT_TRUE(DeviceScreen::screens(home.path() / "Missing.simdevicetype").empty());
    platform::writeFileAtomically(resources / "capabilities.plist", "<plist><dict><key>capa");
    EXPECT_TRUE(DeviceScreen::screens(bundle).empty());
    // A readable property list of the wrong shape: "displays" is a string. It is written directly
    // because write() takes only an array.
    platform::writePlistFileAtomically(
        resources / "capabilities.plist",
        PlistValue::Dictionary{{"capabilities", PlistValue::Dictionary{{"displays", "x"}}}});
    EXPECT_TRUE(DeviceScreen::screens(bundle).empty());
}

TEST(DeviceScreen, ChromeURLTakesTheIdentifiersLastPiece) {
    testsupport::TemporaryHome home;
    fs::create_directories(home.path() / "chrome/phone9.devicechrome");
    platform::setEnvironmentValue("TDW_CHROME_DIR", (home.path() / "chrome").string());
    const auto expected = home.path() / "chrome/phone9.devicechrome";
    EXPECT_EQ(DeviceScreen::chromeURL("com.apple.dt.devicekit.chrome.phone9"), expected);
    EXPECT_EQ(DeviceScreen::chromeURL("phone9"), expected);
    // Empty pieces are skipped, so a trailing dot still leaves phone9 as the last one, while "..."
    // has no piece at all. A proper name such as phone10 gives nothing either unless its directory
    // exists.
    EXPECT_EQ(DeviceScreen::chromeURL("phone9."), expected);
    EXPECT_EQ(DeviceScreen::chromeURL(""), std::nullopt);
    EXPECT_EQ(DeviceScreen::chromeURL("..."), std::nullopt);
    EXPECT_EQ(DeviceScreen::chromeURL("com.apple.dt.devicekit.chrome.phone10"), std::nullopt);
    platform::setEnvironmentValue("TDW_CHROME_DIR", std::nullopt);
}

} // namespace
