// The stand-in's verbs that act on a running simulator or a connected device: what they keep and
// what they refuse, as the real tools do.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/system/PropertyList.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace si = testsupport::standin;

// Sets overrides, an app launch and a notify state in one boot, then shuts down and boots again to
// see that all three are gone.
TEST(SimulatorSessionVerbs, OverridesAndRunningAppsLastForOneBoot) {
    testsupport::TemporaryHome home;
    const auto udid = si::bootedSimulator("Session");
    si::installApp(udid, {.bundleIdentifier = "com.example.app", .name = "App"});

    si::check({"simctl", "status_bar", udid, "override", "--batteryLevel", "50", "--time", "10:10"});
    // A second override adds to the first: the time and battery level set above are still in the
    // list below.
    si::check({"simctl", "status_bar", udid, "override", "--dataNetwork", "5g+", "--operatorName", ""});
    // The lines come in a fixed order, not the order of the options: the battery level was given
    // first and is printed last.
    EXPECT_EQ(
        si::check({"simctl", "status_bar", udid, "list"}),
        "Current Status Bar Overrides:\n=============================\nTime: 10:10\nDataNetworkType: 5g+\n"
        "Operator Name: \nBattery Level: 50\n");
    // Each row breaks one rule: a value out of range, the wrong letter case ("5g+" was taken
    // above), a negative level, an unknown option, and an option without its value.
    for (const auto& refused : std::vector<std::vector<std::string>>{{"--wifiBars", "4"},
                                                                     {"--dataNetwork", "5G"},
                                                                     {"--batteryLevel", "-1"},
                                                                     {"--signal", "1"},
                                                                     {"--time"}}) {
        auto arguments = std::vector<std::string>{"simctl", "status_bar", udid, "override"};
        arguments.insert(arguments.end(), refused.begin(), refused.end());
        EXPECT_NE(si::run(arguments).exitStatus, 0) << refused[0];
    }

    EXPECT_NE(si::run({"simctl", "launch", udid, "com.example.missing"}).exitStatus, 0);
    // Only the prefix is compared, because the process number the real tool prints after it
    // differs from run to run.
    EXPECT_EQ(si::check({"simctl", "launch", udid, "com.example.app"}).rfind("com.example.app: ", 0), 0u);
    si::check({"simctl", "notify_set_state", udid, "com.example.state", "7"});

    si::check({"simctl", "shutdown", udid});
    // Overrides can be read only while the simulator is booted, so the list itself fails here.
    EXPECT_NE(si::run({"simctl", "status_bar", udid, "list"}).exitStatus, 0);
    si::check({"simctl", "boot", udid});
    // The heading alone, with no entries, is how an empty set of overrides is printed.
    EXPECT_EQ(si::check({"simctl", "status_bar", udid, "list"}),
              "Current Status Bar Overrides:\n=============================\n");
    // The app was launched and never terminated, so this fails only because the shutdown ended it.
    EXPECT_NE(si::run({"simctl", "terminate", udid, "com.example.app"}).exitStatus, 0);
    // A state nobody has set reads as 0, so the 7 from the last boot is gone.
    EXPECT_EQ(si::check({"simctl", "notify_get_state", udid, "com.example.state"}), "0\n");
}

// The counterpart of the test above: these settings are written to files under the device's data
// folder and must survive a new boot.
TEST(SimulatorSessionVerbs, GlobalDefaultsAndAppearancePersistWhereTheSimulatorKeepsThem) {
    testsupport::TemporaryHome home;
    const auto udid = si::bootedSimulator("Prefs");
    // Fails on a fresh simulator, which shows that the value read at the end comes from the write
    // below.
    EXPECT_NE(si::run({"simctl", "spawn", udid, "defaults", "read", "-g", "AppleLocale"}).exitStatus, 0);
    EXPECT_NE(si::run({"simctl", "spawn", udid, "nosuchprogram"}).exitStatus, 0);
    si::check({"simctl", "spawn", udid, "defaults", "write", "-g", "AppleLocale", "-string", "fr_CA"});
    si::check({"simctl", "ui", udid, "appearance", "dark"});
    // The value is matched by case, and a refused one leaves the stored appearance alone: it still
    // reads "dark" at the end.
    EXPECT_NE(si::run({"simctl", "ui", udid, "appearance", "Dark"}).exitStatus, 0);

    const auto data =
        home.path() / "Library/Developer/CoreSimulator/Devices" / udid / "data/Library/Preferences";
    // Reads the file directly, so the test pins where the value is stored and not just that the
    // tool can read back its own write.
    const auto global = platform::readPlistFile(data / ".GlobalPreferences.plist");
    ASSERT_TRUE(global);
    EXPECT_EQ(*global->find("AppleLocale"), platform::PlistValue("fr_CA"));
    si::check({"simctl", "shutdown", udid});
    si::check({"simctl", "boot", udid});
    EXPECT_EQ(si::check({"simctl", "spawn", udid, "defaults", "read", "-g", "AppleLocale"}), "fr_CA\n");
    EXPECT_EQ(si::check({"simctl", "ui", udid, "appearance"}), "dark\n");
}

TEST(DeviceSessionVerbs, LaunchPassesEverythingAfterTheSeparatorToTheApp) {
    testsupport::TemporaryHome home;
    const auto phone = si::attachDevice("Phone", {"--app", "com.example.app,App,1,1"});
    // "-q" and "--device" appear on both sides of "--": the ones before it are read by the tool,
    // the ones after it must reach the app untouched.
    si::check({"devicectl", "device", "process", "launch", "--device", phone, "-q", "--environment-variables",
               R"({"A":"1"})", "com.example.app", "--", "-q", "--device", "x"});
    const auto sessions = nlohmann::json::parse(
        platform::readFile(home.path() / "Library/Developer/CoreSimulator/ConnectedDeviceSessions.json",
                           platform::maxStateFileSize)
            .value());
    // The session file is keyed by device identifier, and each device holds its launches as an
    // array, so the only launch here is entry 0.
    const auto& launch = sessions[phone]["launches"][0];
    EXPECT_EQ(launch["arguments"], (std::vector<std::string>{"-q", "--device", "x"}));
    EXPECT_EQ(launch["environment"], (nlohmann::json{{"A", "1"}}));

    // Each call has one thing wrong, such as an app that is not installed or an environment that
    // is valid JSON but an array, not an object. The fourth word names the action, so it labels a
    // failure.
    for (const auto& refused : std::vector<std::vector<std::string>>{
             {"devicectl", "device", "process", "launch", "--device", phone, "com.example.missing", "--"},
             {"devicectl", "device", "process", "launch", "--device", phone, "--environment-variables", "[1]",
              "com.example.app", "--"},
             {"devicectl", "device", "process", "openURL", "--device", phone, "no-scheme"},
             {"devicectl", "device", "simulate", "statusBar", "preset", "--device", phone, "Charging"},
             {"devicectl", "device", "profile", "install", "--device", phone, "/nonexistent.mobileconfig"}})
        EXPECT_NE(si::run(refused).exitStatus, 0) << refused[3];
}
