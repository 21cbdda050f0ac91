// The shortcut table and the clean status bar against the xcrun stand-in.
#include <set>

#include <gtest/gtest.h>

#include "app/commands/DeviceTools.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace standin = testsupport::standin;

TEST(DeviceHubShortcuts, TenDistinctCombinationsWithOneRecordingKey) {
    const auto& table = DeviceHubShortcuts::shortcutKeys();
    ASSERT_EQ(table.size(), 10u);
    // A set drops repeated pairs, so two rows sharing both key code and modifiers would leave
    // fewer than ten entries. Sharing just one of the two is allowed.
    std::set<std::pair<std::uint32_t, std::uint32_t>> combinations;
    int recordingKeys = 0;
    for (const auto& row : table) {
        combinations.insert({row.keyCode, row.modifiers});
        recordingKeys += row.keyCode == DeviceHubShortcuts::recordingKeyCode;
    }
    EXPECT_EQ(combinations.size(), 10u);
    EXPECT_EQ(recordingKeys, 1);
    // These two checks pin positions as well as contents: a row inserted before index 7 shifts it
    // and fails the test. The second compares a whole row, symbols and title included.
    EXPECT_EQ(table[3].title, "Start or Stop Screen Recording");
    EXPECT_EQ(table[7], (DeviceHubShortcuts::ShortcutKeys{"⌃⌘Z", "Shake Gesture", 6, 0x1100}));
}

TEST(DeviceHubShortcuts, CleanStatusBarOnASimulatorAndOnAConnectedDevice) {
    testsupport::TemporaryHome home;
    const auto udid = standin::bootedSimulator("iPhone 16");
    const auto device = standin::attachDevice("Ada’s iPhone");
    // Dropping what the setup may have recorded makes index 0 below the first call
    // applyCleanStatusBar itself makes.
    standin::clearCalls();

    // The second argument tells which kind of identifier is passed: false for a simulator, which
    // goes to simctl, and true for a connected device, which goes to devicectl.
    ASSERT_TRUE(DeviceHubShortcuts::applyCleanStatusBar(udid, false));
    // Every value of the clean status bar, written out: 9:41, Wi-Fi with 3 bars, 4 cellular bars,
    // no operator, a charged battery at 100 %.
    EXPECT_EQ(standin::callArguments().at(0), (std::vector<std::string>{"simctl",
                                                                        "status_bar",
                                                                        udid,
                                                                        "override",
                                                                        "--time",
                                                                        "9:41",
                                                                        "--dataNetwork",
                                                                        "wifi",
                                                                        "--wifiMode",
                                                                        "active",
                                                                        "--wifiBars",
                                                                        "3",
                                                                        "--cellularMode",
                                                                        "active",
                                                                        "--cellularBars",
                                                                        "4",
                                                                        "--operatorName",
                                                                        "",
                                                                        "--batteryState",
                                                                        "charged",
                                                                        "--batteryLevel",
                                                                        "100"}));
    EXPECT_TRUE(DeviceTools::hasStatusBarOverrides(udid));

    standin::clearCalls();
    // A connected device gets one named preset in place of the separate values a simulator is
    // given.
    ASSERT_TRUE(DeviceHubShortcuts::applyCleanStatusBar(device, true));
    EXPECT_EQ(standin::callArguments().at(0),
              (std::vector<std::string>{"devicectl", "device", "simulate", "statusBar", "preset", "--device",
                                        device, "screenshot", "-q"}));
    {
        // The map is shared, so it is read under its lock. The inner braces release the lock
        // before applyCleanStatusBar is called again. The clean status bar must leave no entry for
        // the device there, even though it is sent as a preset.
        std::lock_guard lock(PhysicalDeviceTools::appliedPresetsLock());
        EXPECT_FALSE(PhysicalDeviceTools::appliedPresets().contains(device));
    }

    // Comes last because the fault would also break the successful simulator call above. The same
    // arguments now have to give false, so a failing command is passed on to the caller.
    standin::setFault("simctl status_bar", "fail");
    EXPECT_FALSE(DeviceHubShortcuts::applyCleanStatusBar(udid, false));
}
