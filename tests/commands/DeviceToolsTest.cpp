// The simulator commands against the xcrun stand-in: exact command lines from its call log, the
// values read back from the simulator, and the failure paths.
#include <fstream>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "app/commands/DeviceTools.h"
#include "platform/system/PropertyList.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace standin = testsupport::standin;

namespace {

using Argv = std::vector<std::string>;

// The text overloads turn results of different types into strings, so one table of steps can
// compare them all. A string literal passed to text would land here and give "true", because C++
// prefers the pointer-to-bool conversion over building an optional string.
std::string text(bool value) {
    return value ? "true" : "false";
}
std::string text(const std::optional<std::string>& value) {
    return value.value_or("<none>");
}
std::string text(const DeviceTools::LanguageAndRegion& value) {
    return text(value.language) + "/" + text(value.region);
}

// Gives each test its own home folder with one booted simulator that already has the Demo app
// installed.
class DeviceToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The udid has to be set first, since installApp and dataFolder both use it. The call log
        // is cleared last, so a test that expects an empty log is not disturbed by what the setup
        // did.
        udid = standin::bootedSimulator("Tester");
        standin::installApp(udid,
                            {.bundleIdentifier = "com.example.demo", .name = "Demo", .displayName = "Demo"});
        standin::clearCalls();
    }

    // The simulator's data folder as seen from the host. It is valid only once SetUp has filled in
    // udid.
    fs::path dataFolder() const {
        return home.path() / "Library/Developer/CoreSimulator/Devices" / udid / "data";
    }

    // As a member it is constructed before SetUp runs, so the simulator is created under the
    // temporary home.
    testsupport::TemporaryHome home;
    std::string udid;
};

} // namespace

// The steps share one simulator and run in table order, so most depend on the state left by those
// before them. Moving or removing a step can change the results expected further down.
TEST_F(DeviceToolsTest, EveryOperationRunsItsCommandAndReadsBackWhatItSet) {
    const auto media1 = home.path() / "one.png";
    // The space in the name checks that a path reaches the tool as one argument and is not split.
    const auto media2 = home.path() / "two words.mov";
    const auto certificate = home.path() / "root.pem";
    std::ofstream(media1) << "png";
    std::ofstream(media2) << "mov";
    std::ofstream(certificate) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    const auto bundle =
        standin::makeApp(home.path() / "drop", {.bundleIdentifier = "com.example.other", .name = "Demo"});

    const std::string u = udid;
    const std::string slow = "com.apple.UIKit.SimulatorSlowMotionAnimationState";
    // The clean status bar, every value spelled out.
    const Argv clean = {"--time",         "9:41", "--dataNetwork",  "wifi",    "--wifiMode",     "active",
                        "--wifiBars",     "3",    "--cellularMode", "active",  "--cellularBars", "4",
                        "--operatorName", "",     "--batteryState", "charged", "--batteryLevel", "100"};
    // The four leading words followed by nine option and value pairs make 22 arguments. The empty
    // operator name counts as one of them: if it were dropped, --batteryState would be taken as
    // the operator's name.
    auto overrideCall = Argv{"simctl", "status_bar", u, "override"};
    overrideCall.insert(overrideCall.end(), clean.begin(), clean.end());

    // One operation with its result as text and the simctl command lines it must produce.
    struct Step {
        const char* name;
        // Run later, inside the loop, so that building the table does not touch the simulator.
        std::function<std::string()> run;
        std::string result;
        // Compared whole and in order, so an extra, missing or swapped command fails the step.
        std::vector<Argv> calls;
    };
    // Several operations appear in pairs that prove a change took hold. Terminating the app twice
    // gives true and then false, because the second call finds nothing running. Toggling from dark
    // reads the appearance first and then writes light, hence two commands. The language steps
    // show how the locale is formed: en-GB with gb becomes en_GB, the region raised to capitals,
    // while zh-Hans with TW becomes zh_TW, without the script part.
    const std::vector<Step> steps = {
        {"launch",
         [&] { return text(DeviceTools::launch("com.example.demo", u)); },
         "true",
         {{"simctl", "launch", u, "com.example.demo"}}},
        {"terminate a running app",
         [&] { return text(DeviceTools::terminate("com.example.demo", u)); },
         "true",
         {{"simctl", "terminate", u, "com.example.demo"}}},
        {"terminate an app that no longer runs",
         [&] { return text(DeviceTools::terminate("com.example.demo", u)); },
         "false",
         {{"simctl", "terminate", u, "com.example.demo"}}},
        {"uninstall",
         [&] { return text(DeviceTools::uninstall("com.example.demo", u)); },
         "true",
         {{"simctl", "uninstall", u, "com.example.demo"}}},
        {"shake",
         [&] { return text(DeviceTools::shake(u)); },
         "true",
         {{"simctl", "notify_post", u, "com.apple.UIKit.SimulatorShake"}}},
        {"slow animations start off",
         [&] { return text(DeviceTools::slowAnimations(u)); },
         "false",
         {{"simctl", "notify_get_state", u, slow}}},
        {"slow animations on",
         [&] { return text(DeviceTools::setSlowAnimations(true, u)); },
         "true",
         {{"simctl", "notify_set_state", u, slow, "1"}, {"simctl", "notify_post", u, slow}}},
        {"slow animations read on",
         [&] { return text(DeviceTools::slowAnimations(u)); },
         "true",
         {{"simctl", "notify_get_state", u, slow}}},
        {"slow animations off",
         [&] { return text(DeviceTools::setSlowAnimations(false, u)); },
         "true",
         {{"simctl", "notify_set_state", u, slow, "0"}, {"simctl", "notify_post", u, slow}}},
        {"slow animations read off",
         [&] { return text(DeviceTools::slowAnimations(u)); },
         "false",
         {{"simctl", "notify_get_state", u, slow}}},
        {"appearance starts light",
         [&] { return text(DeviceTools::appearance(u)); },
         "light",
         {{"simctl", "ui", u, "appearance"}}},
        {"set dark",
         [&] { return text(DeviceTools::setAppearance("dark", u)); },
         "true",
         {{"simctl", "ui", u, "appearance", "dark"}}},
        {"read dark",
         [&] { return text(DeviceTools::appearance(u)); },
         "dark",
         {{"simctl", "ui", u, "appearance"}}},
        {"toggle from dark",
         [&] { return text(DeviceTools::toggleAppearance(u)); },
         "light",
         {{"simctl", "ui", u, "appearance"}, {"simctl", "ui", u, "appearance", "light"}}},
        {"read light",
         [&] { return text(DeviceTools::appearance(u)); },
         "light",
         {{"simctl", "ui", u, "appearance"}}},
        {"set en-GB and gb",
         [&] { return text(DeviceTools::setLanguage("en-GB", "gb", u)); },
         "true",
         {{"simctl", "spawn", u, "defaults", "write", "-g", "AppleLanguages", "-array", "en-GB"},
          {"simctl", "spawn", u, "defaults", "write", "-g", "AppleLocale", "-string", "en_GB"}}},
        {"read en-GB",
         [&] { return text(DeviceTools::language(u)); },
         "en-GB/GB",
         {{"simctl", "spawn", u, "defaults", "read", "-g", "AppleLanguages"},
          {"simctl", "spawn", u, "defaults", "read", "-g", "AppleLocale"}}},
        {"set zh-Hans and TW",
         [&] { return text(DeviceTools::setLanguage("zh-Hans", "TW", u)); },
         "true",
         {{"simctl", "spawn", u, "defaults", "write", "-g", "AppleLanguages", "-array", "zh-Hans"},
          {"simctl", "spawn", u, "defaults", "write", "-g", "AppleLocale", "-string", "zh_TW"}}},
        {"read zh-Hans",
         [&] { return text(DeviceTools::language(u)); },
         "zh-Hans/TW",
         {{"simctl", "spawn", u, "defaults", "read", "-g", "AppleLanguages"},
          {"simctl", "spawn", u, "defaults", "read", "-g", "AppleLocale"}}},
        {"add media in one run",
         [&] {
             return text(DeviceTools::addMedia({media1, media2}, u));
         },
         "true",
         {{"simctl", "addmedia", u, media1.string(), media2.string()}}},
        {"install a bundle",
         [&] { return text(DeviceTools::install(bundle, u)); },
         "true",
         {{"simctl", "install", u, bundle.string()}}},
        {"add a root certificate",
         [&] { return text(DeviceTools::addRootCertificate(certificate, u)); },
         "true",
         {{"simctl", "keychain", u, "add-root-cert", certificate.string()}}},
        {"reset the keychain",
         [&] { return text(DeviceTools::resetKeychain(u)); },
         "true",
         {{"simctl", "keychain", u, "reset"}}},
        {"no overrides at first",
         [&] { return text(DeviceTools::hasStatusBarOverrides(u)); },
         "false",
         {{"simctl", "status_bar", u, "list"}}},
        {"override with the clean status bar",
         [&] { return text(DeviceTools::overrideStatusBar({}, u)); },
         "true",
         {overrideCall}},
        {"overrides listed",
         [&] { return text(DeviceTools::hasStatusBarOverrides(u)); },
         "true",
         {{"simctl", "status_bar", u, "list"}}},
        {"clear",
         [&] { return text(DeviceTools::clearStatusBar(u)); },
         "true",
         {{"simctl", "status_bar", u, "clear"}}},
        {"none after clearing",
         [&] { return text(DeviceTools::hasStatusBarOverrides(u)); },
         "false",
         {{"simctl", "status_bar", u, "list"}}},
    };
    for (const auto& step : steps) {
        // Clearing the log before each step leaves only that step's own commands to compare.
        standin::clearCalls();
        // The operation runs here, so this line must stay ahead of the log check. EXPECT lets the
        // later steps run after a mismatch, and the step's name tells which one failed.
        EXPECT_EQ(step.run(), step.result) << step.name;
        EXPECT_EQ(standin::callArguments(), step.calls) << step.name;
    }

    // The effects landed where the simulator keeps them.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(dataFolder() / "Media/DCIM/100APPLE"), fs::directory_iterator{}),
        2);
    // The keychain reset comes after the step that adds the certificate, so no trusted root may
    // remain at the end.
    EXPECT_FALSE(fs::exists(dataFolder() / "Library/Keychains/TrustedRoots"));
}

// The empty braces ask for the default values. The previous test checks the options sent, and this
// one checks what the tool then reports for them.
TEST_F(DeviceToolsTest, TheCleanStatusBarShowsEveryCleanValue) {
    // ASSERT stops the test here, since the listing below says nothing useful if the override
    // failed.
    ASSERT_TRUE(DeviceTools::overrideStatusBar({}, udid));
    // The list is asked for directly, not through DeviceTools, so the comparison does not depend
    // on the code under test.
    EXPECT_EQ(standin::check({"simctl", "status_bar", udid, "list"}),
              "Current Status Bar Overrides:\n=============================\n"
              "Time: 9:41\nDataNetworkType: wifi\nWiFi Mode: active\nWiFi Bars: 3\nCellular Mode: active\n"
              "Cellular Bars: 4\nOperator Name: \nBattery State: charged\nBattery Level: 100\n");
}

TEST_F(DeviceToolsTest, LanguageReadsTheFirstListedLanguageAndTheLocaleRegion) {
    // Written straight through the tool because two languages are needed, and setLanguage takes
    // only one.
    standin::check(
        {"simctl", "spawn", udid, "defaults", "write", "-g", "AppleLanguages", "-array", "en-US", "fr"});
    // Pins the output format that the language reader has to cope with: en-US comes back in quotes
    // while fr does not.
    EXPECT_EQ(standin::check({"simctl", "spawn", udid, "defaults", "read", "-g", "AppleLanguages"}),
              "(\n    \"en-US\",\n    fr\n)\n");
    // AppleLocale is missing, so its read fails: the language without a region.
    EXPECT_EQ(DeviceTools::language(udid), (DeviceTools::LanguageAndRegion{"en-US", std::nullopt}));

    // A stored locale and the region to be read from it, or nothing where the locale has none.
    struct Case {
        const char* locale;
        std::optional<std::string> region;
    };
    // The region follows the underscore and ends before an @ suffix, so de_DE@calendar=gregorian
    // gives DE. The hyphen in zh-Hans_TW does not start a region. Reading accepts 419, although
    // setLanguage insists on two letters.
    for (const auto& c : std::vector<Case>{{"fr_CA", "CA"},
                                           {"zh-Hans_TW", "TW"},
                                           {"es_419", "419"},
                                           {"en", std::nullopt},
                                           {"de_DE@calendar=gregorian", "DE"}}) {
        // Each write replaces the locale of the case before, so the order of the cases does not
        // matter.
        standin::check(
            {"simctl", "spawn", udid, "defaults", "write", "-g", "AppleLocale", "-string", c.locale});
        EXPECT_EQ(DeviceTools::language(udid).region, c.region) << c.locale;
    }
}

// Refusal has to come before the tool is started, so the return values alone are not enough: the
// empty call log further down is the second half of the proof.
TEST_F(DeviceToolsTest, InvalidValuesAreRefusedBeforeAnythingRuns) {
    struct Case {
        const char* language;
        const char* region;
    };
    // The language must not be empty, start with a hyphen or contain an underscore, a space or a
    // semicolon. A leading hyphen could be read as an option by the tool that receives it. The
    // region must be two letters: USA is too long, U too short, and U1 has a digit.
    for (const auto& c : std::vector<Case>{{"en_US", "US"},
                                           {"en", "USA"},
                                           {"en", "U"},
                                           {"en", "U1"},
                                           {"", "US"},
                                           {"-", "US"},
                                           {"-en", "US"},
                                           {"--help", "GB"},
                                           {"en GB", "GB"},
                                           {"en;rm", "GB"}})
        EXPECT_FALSE(DeviceTools::setLanguage(c.language, c.region, udid)) << c.language << " " << c.region;
    // Appearance names are matched exactly, so the capital D is enough to refuse a value that is
    // accepted as "dark".
    EXPECT_FALSE(DeviceTools::setAppearance("Dark", udid));
    EXPECT_FALSE(DeviceTools::setAppearance("", udid));
    // Only a name with the app extension passes. Neither path exists on disk, and the Demo.APP
    // case below, which does not exist either, still reaches the tool.
    EXPECT_FALSE(DeviceTools::install(home.path() / "Demo.ipa", udid));
    EXPECT_FALSE(DeviceTools::install(home.path() / "app", udid));
    // An empty list counts as success, as there is nothing to add, and no command is run for it.
    EXPECT_TRUE(DeviceTools::addMedia({}, udid));
    // One check covers all the calls above, because the log was last cleared in SetUp.
    EXPECT_TRUE(standin::callArguments().empty());

    // The extension is compared in lower case: a bundle named in capitals is sent to the tool.
    DeviceTools::install(home.path() / "Demo.APP/", udid);
    // The trailing slash is gone from the path that is sent, while the capitals in the name are
    // kept.
    EXPECT_EQ(standin::callArguments(),
              (std::vector<Argv>{{"simctl", "install", udid, (home.path() / "Demo.APP").string()}}));
}

TEST_F(DeviceToolsTest, ToolFailuresAreFalseOrNothing) {
    // An appearance that reads as nothing is toggled to dark.
    standin::setFault("simctl ui", "empty");
    // The "empty" fault makes the command succeed without output, which must read as no appearance
    // and not as an empty name.
    EXPECT_EQ(DeviceTools::appearance(udid), std::nullopt);
    standin::clearCalls();
    EXPECT_EQ(DeviceTools::toggleAppearance(udid), "dark");
    // Only the last command is compared, as the toggle reads the current appearance before it
    // writes.
    EXPECT_EQ(standin::callArguments().back(), (Argv{"simctl", "ui", udid, "appearance", "dark"}));
    standin::setFault("simctl ui", "fail");
    // When the write fails the toggle returns nothing, so a caller is not told of an appearance
    // that was not set.
    EXPECT_EQ(DeviceTools::toggleAppearance(udid), std::nullopt);
    EXPECT_FALSE(DeviceTools::setAppearance("light", udid));
    standin::setFault("simctl ui", "");

    // A state that cannot be set is not posted.
    standin::setFault("simctl notify_set_state", "fail");
    standin::clearCalls();
    EXPECT_FALSE(DeviceTools::setSlowAnimations(true, udid));
    // A successful change takes two commands, the set and the post. A single one here shows that
    // the post was skipped.
    EXPECT_EQ(standin::callArguments().size(), 1u);
    standin::setFault("simctl notify_get_state", "fail");
    // A failed read gives the same answer as slow animations being off.
    EXPECT_FALSE(DeviceTools::slowAnimations(udid));

    // Both language writes run even when they fail.
    standin::setFault("simctl spawn", "fail");
    standin::clearCalls();
    EXPECT_FALSE(DeviceTools::setLanguage("fr", "FR", udid));
    // The failure of the AppleLanguages write must not stop the AppleLocale write, hence two
    // commands.
    EXPECT_EQ(standin::callArguments().size(), 2u);
    EXPECT_EQ(DeviceTools::language(udid), (DeviceTools::LanguageAndRegion{}));

    standin::setFault("simctl status_bar", "fail");
    EXPECT_FALSE(DeviceTools::overrideStatusBar({}, udid));
    EXPECT_FALSE(DeviceTools::clearStatusBar(udid));
    // A failed listing counts as having no overrides, so false does not prove that the status bar
    // is unchanged.
    EXPECT_FALSE(DeviceTools::hasStatusBarOverrides(udid));
}

TEST_F(DeviceToolsTest, SimulatorsThatAreNotBootedOrDoNotExistAnswerFalse) {
    const auto idle = standin::createSimulator("Idle");
    // Three kinds of target: a simulator that was created but not booted, a string without the
    // form of a UDID, and a well-formed UDID that belongs to no simulator here.
    for (const std::string& target :
         {idle, std::string("../x"), std::string("00000000-0000-0000-0000-000000000000")}) {
        EXPECT_FALSE(DeviceTools::launch("com.example.demo", target)) << target;
        EXPECT_FALSE(DeviceTools::shake(target)) << target;
        EXPECT_FALSE(DeviceTools::setAppearance("dark", target)) << target;
        EXPECT_EQ(DeviceTools::appearance(target), std::nullopt) << target;
        EXPECT_FALSE(DeviceTools::setLanguage("en", "US", target)) << target;
        EXPECT_FALSE(DeviceTools::overrideStatusBar({}, target)) << target;
        EXPECT_FALSE(DeviceTools::resetKeychain(target)) << target;
        // This operation runs no simctl command, so its refusal has to come from its own checks
        // and not from the tool.
        EXPECT_FALSE(DeviceTools::simulateMemoryWarning(target)) << target;
    }
}

TEST_F(DeviceToolsTest, MemoryWarningWritesTheTimeIntoTheSimulatorsFileOnly) {
    const auto file = dataFolder() / "var/run/memory_warning_simulation";
    // The file must exist beforehand, because simulateMemoryWarning writes only to a file that is
    // already there.
    ASSERT_TRUE(fs::exists(file));
    // Seconds since the epoch with a fraction, the same form that is expected in the file.
    const double before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_TRUE(DeviceTools::simulateMemoryWarning(udid));
    // The warning is raised by writing the file directly, so the call log stays empty.
    EXPECT_TRUE(standin::callArguments().empty());
    const auto written = platform::readFile(file, platform::maxStateFileSize).value_or("");
    // Requires digits on both sides of a decimal point and nothing else, not even a final newline.
    EXPECT_TRUE(std::regex_match(written, std::regex(R"(\d+\.\d+)"))) << written;
    // Five seconds leave room for a slow machine while still ruling out an old or fixed time.
    EXPECT_NEAR(std::stod(written), before, 5.0);
    // Lower-case UDIDs have the UUID form too.
    std::string lower = udid;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // Whether the lower-case folder is found depends on the file system's case sensitivity, so the
    // expected answer is taken from the file system itself.
    EXPECT_EQ(DeviceTools::simulateMemoryWarning(lower),
              fs::exists(home.path() / "Library/Developer/CoreSimulator/Devices" / lower));

    // A missing file is not created.
    fs::remove(file);
    EXPECT_FALSE(DeviceTools::simulateMemoryWarning(udid));
    EXPECT_FALSE(fs::exists(file));

    // A link is not followed.
    const auto target = home.path() / "elsewhere.txt";
    std::ofstream(target) << "keep";
    // This relies on the removal above, since a link cannot be created where a file already
    // exists.
    fs::create_symlink(target, file);
    EXPECT_FALSE(DeviceTools::simulateMemoryWarning(udid));
    EXPECT_EQ(platform::readFile(target, platform::maxStateFileSize), "keep");

    // A UDID that is not a UUID never becomes a path, even where that path holds such a file.
    const auto outside =
        home.path() / "Library/Developer/CoreSimulator/x/data/var/run/memory_warning_simulation";
    // Joined to the Devices folder, "../x" would lead to CoreSimulator/x, which is where this file
    // is placed. Without it the call could fail merely because nothing was there to write.
    fs::create_directories(outside.parent_path());
    std::ofstream(outside) << "keep";
    EXPECT_FALSE(DeviceTools::simulateMemoryWarning("../x"));
    EXPECT_EQ(platform::readFile(outside, platform::maxStateFileSize), "keep");
}

TEST(DeviceToolsRegions, TwoLetterRegionsOrderedByName) {
    const auto& regions = DeviceTools::regions();
    EXPECT_GT(regions.size(), 200u);
    for (const auto& region : regions)
        EXPECT_TRUE(std::regex_match(region, std::regex("[A-Z]{2}"))) << region;
    // Gives a code's position, or the size of the list when the code is missing.
    const auto at = [&](const char* code) {
        return std::find(regions.begin(), regions.end(), code) - regions.begin();
    };
    EXPECT_LT(at("DE"), at("US"));
    // Sorted by code, DE would come before FR. By name, France comes before Germany, so this line
    // tells the two orders apart.
    EXPECT_LT(at("FR"), at("DE"));
    // Proves that US is in the list, and with the two comparisons above that DE and FR are too.
    EXPECT_LT(at("US"), static_cast<long>(regions.size()));
    // A set drops duplicates, so equal sizes mean that no code is listed twice.
    EXPECT_EQ(std::set<std::string>(regions.begin(), regions.end()).size(), regions.size());
    // Repeated calls return the same object, so a caller may keep the reference.
    EXPECT_EQ(&DeviceTools::regions(), &regions);
}
