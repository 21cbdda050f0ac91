// The device commands: argument splitting and presets, then every command against the
// stand-in's connected devices.
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "app/commands/PhysicalDeviceTools.h"
#include "platform/system/PropertyList.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

using PhysicalDeviceTools::splitArguments;
using PhysicalDeviceTools::StatusBarPreset;

// The splitter follows simple quoting rules, not those of a shell: quotes group text and are
// dropped, and a backslash is an ordinary character.
TEST(PhysicalDeviceTools, SplitArguments) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    // In 'd"e' the double quote is kept, since only the same kind of quote closes a group. In a\"b
    // c" d the backslash stays, the quote after it opens a group, and the result is a\b c and d.
    // Quoted text joins whatever touches it, as in -name="John Smith", which stays one argument.
    // An empty pair of quotes yields no argument at all.
    const std::vector<Case> cases = {
        {"quotes group and drop", R"(a "b c" 'd"e' f)", {"a", "b c", "d\"e", "f"}},
        {"empty", "", {}},
        {"white space only", " \t\n \r\n", {}},
        {"empty quotes give nothing", R"("")", {}},
        {"option joined to quoted value", R"(-name="John Smith" x)", {"-name=John Smith", "x"}},
        {"unclosed quote runs to the end", R"(a "b c  d)", {"a", "b c  d"}},
        {"backslash escapes nothing", R"(a\"b c" d)", {"a\\b c", "d"}},
        {"line breaks separate", "a\nb\tc", {"a", "b", "c"}},
        {"unicode white space separates", "a\u00a0b\u2003c", {"a", "b", "c"}},
        {"combining marks stay with their letter", "e\u0301 x", {"e\u0301", "x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitArguments(c.text), c.expected) << c.name;
}

TEST(PhysicalDeviceTools, PresetRawValues) {
    // Listed in the order of allStatusBarPresets, as the loop pairs them by index. The raw value
    // is also the word passed to devicectl, as "no-service" in the command lines below.
    const std::vector<std::string> words = {"screenshot", "low-battery", "no-service", "charging"};
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(PhysicalDeviceTools::rawValue(PhysicalDeviceTools::allStatusBarPresets[i]), words[i]);
        EXPECT_EQ(PhysicalDeviceTools::statusBarPresetFromRawValue(words[i]),
                  PhysicalDeviceTools::allStatusBarPresets[i]);
    }
    // Wrong case, one letter too many, underscore for hyphen, and nothing: only an exact match
    // gives a preset.
    for (const auto* other : {"Screenshot", "chargings", "low_battery", ""})
        EXPECT_EQ(PhysicalDeviceTools::statusBarPresetFromRawValue(other), std::nullopt) << other;
}

namespace fs = std::filesystem;
namespace standin = testsupport::standin;

namespace {

using Argv = std::vector<std::string>;

class DeviceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fields are identifier, name, version and build, with an optional "hidden". The apps
        // are attached out of name order and one is hidden, so the listing test can see both the
        // sorting and the filtering.
        device = standin::attachDevice("Test Phone", {"--app", "com.example.b,Banana,2.1,45", "--app",
                                                      "com.example.a,apple,1.0,7", "--app",
                                                      "com.example.h,Hidden,1.0,1,hidden", "--app",
                                                      "com.example.c,Cherry,3.0,9"});
        {
            // The applied presets are shared by the whole process and guarded by this lock. They
            // are cleared so that a preset from an earlier test can't show up here, and the inner
            // block releases the lock straight away.
            const std::lock_guard guard(PhysicalDeviceTools::appliedPresetsLock());
            PhysicalDeviceTools::appliedPresets().clear();
        }
        standin::clearCalls();
    }

    testsupport::TemporaryHome home;
    std::string device;
};

// Compares the eight-byte PNG signature at the start of the file. A file that can't be read counts
// as empty and so gives false.
bool isPNG(const fs::path& file) {
    const auto bytes = platform::readFile(file, platform::maxStateFileSize).value_or("");
    return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

} // namespace

TEST_F(DeviceCommandsTest, EveryCommandRunsItsExactCommandLine) {
    // The space in the name shows that a path reaches the tool as one argument and is not split.
    const auto shot = home.path() / "shot one.png";
    const auto bundle =
        standin::makeApp(home.path() / "drop", {.bundleIdentifier = "com.example.new", .name = "New"});
    // Unusual capitals here and in "MobileConfig" check that extensions are compared without
    // regard to case.
    const auto capitals = home.path() / "drop/New.APP";
    fs::rename(bundle, capitals);
    const auto profile = home.path() / "Wi-Fi.MobileConfig";
    const auto provision = home.path() / "Dev.mobileprovision";
    std::ofstream(profile) << "<plist/>";
    std::ofstream(provision) << "x";
    const std::string d = device;

    struct Case {
        const char* name;
        // The command is held back as a function so that the log can be cleared just before it
        // runs. The functions refer to locals of this test and can't outlive it.
        std::function<bool()> run;
        Argv call;
    };
    const std::vector<Case> cases = {
        {"preset",
         [&] { return PhysicalDeviceTools::applyStatusBarPreset(StatusBarPreset::noService, d, true); },
         {"devicectl", "device", "simulate", "statusBar", "preset", "--device", d, "no-service", "-q"}},
        {"clear",
         [&] { return PhysicalDeviceTools::clearStatusBar(d); },
         {"devicectl", "device", "simulate", "statusBar", "clear", "--device", d, "-q"}},
        {"open a custom-scheme URL",
         [&] { return PhysicalDeviceTools::openURL("myapp://open/item?id=7&x=a%20b", d); },
         {"devicectl", "device", "process", "openURL", "--device", d, "myapp://open/item?id=7&x=a%20b",
          "-q"}},
        {"screenshot",
         [&] { return PhysicalDeviceTools::screenshot(d, shot); },
         {"devicectl", "device", "capture", "screenshot", "--device", d, "--destination", shot.string(),
          "-q"}},
        {"install a bundle named in capitals",
         [&] { return PhysicalDeviceTools::install(capitals, d); },
         {"devicectl", "device", "install", "app", "--device", d, capitals.string(), "-q"}},
        {"install a configuration profile",
         [&] { return PhysicalDeviceTools::installProfile(profile, d); },
         {"devicectl", "device", "profile", "install", "--device", d, profile.string(), "-q"}},
        {"install a provisioning profile",
         [&] { return PhysicalDeviceTools::installProfile(provision, d); },
         {"devicectl", "device", "profile", "install", "--device", d, provision.string(), "-q"}},
        {"launch with everything",
         [&] {
             // Environment variables become one JSON object with sorted keys, so A comes before B
             // although B was given first, and the quotes inside the value are escaped. Everything
             // after the first "--" is for the app, which is why the app's own "--" is passed on
             // unchanged. Without arguments the separator is still sent, but the environment
             // option is left out.
             return PhysicalDeviceTools::launch("com.example.a", d, {"-flag", "two words", "--"},
                                                {{"B", "2"}, {"A", "1 \"q\""}}, true);
         },
         {"devicectl", "device", "process", "launch", "--device", d, "-q", "--terminate-existing",
          "--environment-variables", R"({"A":"1 \"q\"","B":"2"})", "com.example.a", "--", "-flag",
          "two words", "--"}},
        {"launch with nothing",
         [&] { return PhysicalDeviceTools::launch("com.example.a", d, {}, {}, false); },
         {"devicectl", "device", "process", "launch", "--device", d, "-q", "com.example.a", "--"}},
    };
    for (const auto& c : cases) {
        standin::clearCalls();
        EXPECT_TRUE(c.run()) << c.name;
        // The whole log is compared with a single call, so an extra command fails the case just
        // like a wrong word.
        EXPECT_EQ(standin::callArguments(), std::vector<Argv>{c.call}) << c.name;
    }
    // The screenshot case must have left a real image, not just a successful exit status.
    EXPECT_TRUE(isPNG(shot));
    // The installed app is now listed on the device.
    const auto apps = PhysicalDeviceTools::apps(d, false);
    EXPECT_TRUE(std::any_of(apps.begin(), apps.end(),
                            [](const DeviceApp& app) { return app.id == "com.example.new"; }));
}

TEST_F(DeviceCommandsTest, AppsAreListedWithoutHiddenOnesAndSortedByName) {
    // Asking for container access adds one option to the command and must not change the list that
    // comes back.
    for (const bool containerAccess : {true, false}) {
        standin::clearCalls();
        const auto apps = PhysicalDeviceTools::apps(device, containerAccess);
        Argv expected = {"devicectl", "device", "info", "apps", "--device", device};
        if (containerAccess)
            expected.push_back("--require-container-access");
        expected.insert(expected.end(), {"--json-output", "-", "-q"});
        EXPECT_EQ(standin::callArguments(), std::vector<Argv>{expected});
        // Four apps were attached, and the hidden one is left out.
        ASSERT_EQ(apps.size(), 3u);
        EXPECT_EQ(apps[0].id, "com.example.a"); // lower-case "apple" before "Banana"
        // Version and build are combined: "1.0" and "7" give "1.0 (7)".
        EXPECT_EQ(apps[0].version, "1.0 (7)");
        EXPECT_EQ(apps[1].name, "Banana");
        EXPECT_EQ(apps[1].version, "2.1 (45)");
        ASSERT_TRUE(apps[1].bundleURL);
        EXPECT_EQ(apps[1].bundleURL->rfind("file:///", 0), 0u);
        EXPECT_EQ(apps[2].name, "Cherry");
    }
}

TEST_F(DeviceCommandsTest, RefusedInputsRunNothing) {
    // A URL needs a scheme, so a bare host, a path and empty text are refused, and so is a space
    // inside the host. The custom scheme accepted in the command table shows that the scheme need
    // not be a web one.
    EXPECT_FALSE(PhysicalDeviceTools::openURL("example.com", device));
    EXPECT_FALSE(PhysicalDeviceTools::openURL("/just/a/path", device));
    EXPECT_FALSE(PhysicalDeviceTools::openURL("", device));
    EXPECT_FALSE(PhysicalDeviceTools::openURL("https://exa mple.com", device));
    EXPECT_FALSE(PhysicalDeviceTools::install(home.path() / "App.ipa", device));
    EXPECT_FALSE(PhysicalDeviceTools::installProfile(home.path() / "root.cer", device));
    // A name without a dot has no extension, even when it spells an accepted one.
    EXPECT_FALSE(PhysicalDeviceTools::installProfile(home.path() / "mobileconfig", device));
    EXPECT_TRUE(standin::callArguments().empty());
}

TEST_F(DeviceCommandsTest, AppliedPresetsFollowSuccessfulCommandsOnly) {
    using PhysicalDeviceTools::appliedPreset;
    EXPECT_TRUE(PhysicalDeviceTools::applyStatusBarPreset(StatusBarPreset::lowBattery, device, true));
    EXPECT_TRUE(PhysicalDeviceTools::applyStatusBarPreset(StatusBarPreset::charging, device, true));
    // There is one preset for each device, so the later one replaces low battery.
    EXPECT_EQ(appliedPreset(device), StatusBarPreset::charging);
    // A temporary preset for a capture is not recorded.
    EXPECT_TRUE(PhysicalDeviceTools::applyStatusBarPreset(StatusBarPreset::screenshot, device, false));
    EXPECT_EQ(appliedPreset(device), StatusBarPreset::charging);

    // This prefix covers both the preset and the clear command, so one fault makes both fail.
    standin::setFault("devicectl device simulate", "fail");
    EXPECT_FALSE(PhysicalDeviceTools::applyStatusBarPreset(StatusBarPreset::noService, device, true));
    EXPECT_FALSE(PhysicalDeviceTools::clearStatusBar(device));
    // A failed clear keeps the record too, since the device may still be showing the preset.
    EXPECT_EQ(appliedPreset(device), StatusBarPreset::charging);
    standin::setFault("devicectl device simulate", "");

    EXPECT_TRUE(PhysicalDeviceTools::clearStatusBar(device));
    EXPECT_EQ(appliedPreset(device), std::nullopt);
    // Clearing with no preset on record still succeeds, so callers needn't ask first.
    EXPECT_TRUE(PhysicalDeviceTools::clearStatusBar(device));
}

TEST_F(DeviceCommandsTest, LockedMissingOrIncapableDevicesFail) {
    const auto shot = home.path() / "shot.png";
    const auto bundle =
        standin::makeApp(home.path() / "drop", {.bundleIdentifier = "com.example.new", .name = "New"});
    const auto profile = home.path() / "p.mobileconfig";
    std::ofstream(profile) << "<plist/>";
    // Runs the eight commands in the order written, which a braced list guarantees, and gives true
    // for each that worked. The app list has no success flag, so a list that isn't empty stands
    // for success. It has to stay last, because the check on the plain device takes it from the
    // back.
    const auto everyCommand = [&](const std::string& d) {
        return std::vector<bool>{
            PhysicalDeviceTools::applyStatusBarPreset(StatusBarPreset::charging, d, true),
            PhysicalDeviceTools::clearStatusBar(d),
            PhysicalDeviceTools::openURL("https://example.com", d),
            PhysicalDeviceTools::screenshot(d, shot),
            PhysicalDeviceTools::install(bundle, d),
            PhysicalDeviceTools::installProfile(profile, d),
            PhysicalDeviceTools::launch("com.example.a", d, {}, {}, false),
            !PhysicalDeviceTools::apps(d, true).empty()};
    };
    const std::vector<bool> none(8, false);

    standin::check({"devicectl", "standin", "lock", "--device", device});
    EXPECT_EQ(everyCommand(device), none);
    // Unlocked before it is detached, so that the next round fails because the device is gone and
    // not because it is locked.
    standin::check({"devicectl", "standin", "unlock", "--device", device});
    standin::check({"devicectl", "standin", "detach", "--device", device});
    EXPECT_EQ(everyCommand(device), none);
    // One identifier is well formed but belongs to no attached device, the other isn't an
    // identifier at all.
    EXPECT_EQ(everyCommand("00000000-0000-0000-0000-000000000000"), none);
    EXPECT_EQ(everyCommand("../x"), none);
    // None of the failed captures may leave a file behind, and none of the failed presets may be
    // recorded, even though recording was asked for.
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_EQ(PhysicalDeviceTools::appliedPreset(device), std::nullopt);

    // A device that lists apps but offers none of the other features.
    const auto plain = standin::attachDevice(
        "Plain", {"--capabilities", "com.apple.coredevice.feature.listapps", "--app", "com.example.a,A,1,1"});
    const auto results = everyCommand(plain);
    // The first seven need features this device doesn't offer. Only the listing works, so a
    // missing feature must not rule out the device as a whole.
    EXPECT_EQ(std::vector<bool>(results.begin(), results.end() - 1), std::vector<bool>(7, false));
    EXPECT_TRUE(results.back());

    // Exit status 0 without a file is no screenshot.
    standin::setFault("devicectl device capture", "empty");
    EXPECT_FALSE(PhysicalDeviceTools::screenshot(device, shot));
}
