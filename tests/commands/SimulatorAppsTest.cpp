#include <fstream>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands/SimulatorApps.h"
#include "platform/system/Environment.h"
#include "platform/system/PropertyList.h"
#include "platform/tasks/Task.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace standin = testsupport::standin;

namespace {

// Sets the bundle and display names alike, so a test on names does not depend on which of them is
// read. Fields left alone keep their defaults, which give version "1.0 (1)" and a set of icons.
xcrun::AppBundleSpec app(const std::string& id, const std::string& name,
                         std::vector<std::string> groups = {}) {
    xcrun::AppBundleSpec bundleSpec;
    bundleSpec.bundleIdentifier = id;
    bundleSpec.name = name;
    bundleSpec.displayName = name;
    bundleSpec.appGroups = std::move(groups);
    return bundleSpec;
}

// The scan is a task, so the lists may be read only after it is done; a refresh that was merely
// started would leave the previous result in place.
void refresh(SimulatorApps& model) {
    auto task = model.refresh();
    ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
}

// Returns a pointer into the given list, valid until that list is replaced by another refresh, or
// null when no app has the id.
const SimulatorApp* find(const std::vector<SimulatorApp>& apps, const std::string& id) {
    for (const auto& a : apps)
        if (a.id == id)
            return &a;
    return nullptr;
}

struct SimulatorAppsTest : ::testing::Test {
    testsupport::TemporaryHome home;
    void SetUp() override { testsupport::ensureApplication(); }
};

} // namespace

TEST_F(SimulatorAppsTest, NothingBootedGivesEmptyListsAndNoChange) {
    standin::createSimulator("iPhone 16"); // shut down: not listed
    SimulatorApps model;
    int changes = 0;
    auto a = model.apps.subscribe([&] { ++changes; });
    auto d = model.devices.subscribe([&] { ++changes; });
    // Refreshes twice because both cases must stay silent: the first result equals the lists'
    // initial empty state, and the second equals the first.
    refresh(model);
    refresh(model);
    EXPECT_TRUE(model.apps.get().empty());
    EXPECT_TRUE(model.devices.get().empty());
    EXPECT_EQ(changes, 0);
}

TEST_F(SimulatorAppsTest, AppOnTwoSimulatorsIsListedOnceInNameOrder) {
    // The phone is booted first but sorts after the pad, so the expectations below can hold only
    // if the order comes from the names and not from the boots.
    const auto phone = standin::bootedSimulator("iPhone 16");
    const auto pad = standin::bootedSimulator("iPad Air", "iPad Air 11-inch (M2)");
    auto onPhone = app("com.example.notes", "Notes Phone");
    // The phone's copy differs in version as well as in name. If its values were taken, the app
    // would show "2.0 (118)" in place of the pad's "1.0 (1)".
    onPhone.shortVersion = "2.0";
    onPhone.build = "118";
    auto onPad = app("com.example.notes", "Notes Pad");
    standin::installApp(phone, onPhone);
    standin::installApp(pad, onPad);

    SimulatorApps model;
    refresh(model);
    ASSERT_EQ(model.apps.get().size(), 1u);
    const auto& notes = model.apps.get().front();
    // The device ids follow the order of the simulators' names, the same order as `installs`, so
    // index 0 is the iPad Air in both.
    EXPECT_EQ(notes.devices, (std::vector<std::string>{pad, phone}));
    ASSERT_EQ(notes.installs.size(), 2u);
    EXPECT_EQ(notes.installs[0].deviceName, "iPad Air");
    EXPECT_EQ(notes.installs[1].deviceName, "iPhone 16");
    // Name, folder and icon come from the first simulator in name order.
    EXPECT_EQ(notes.name, "Notes Pad");
    EXPECT_EQ(notes.bundleFolder, "Notes Pad.app");
    ASSERT_TRUE(notes.iconPath);
    EXPECT_TRUE(notes.iconPath->ends_with("Notes Pad.app/AppIcon60x60@3x.png")) << *notes.iconPath;
    // The short version is followed by the build number in brackets.
    EXPECT_EQ(notes.version, "1.0 (1)");
    ASSERT_TRUE(notes.installs[0].dataContainer);
    EXPECT_TRUE(fs::is_directory(*notes.installs[0].dataContainer));

    ASSERT_EQ(model.devices.get().size(), 2u);
    EXPECT_EQ(model.devices.get()[0].name, "iPad Air");
    EXPECT_EQ(model.devices.get()[0].platform, "iOS");
    EXPECT_TRUE(model.devices.get()[0].bootedAt.has_value());
}

TEST_F(SimulatorAppsTest, VersionComesFromTheFirstSimulatorThatGivesOne) {
    const auto a = standin::bootedSimulator("A iPhone");
    const auto b = standin::bootedSimulator("B iPhone");
    // On A the bundle has no version keys; on B only a build number.
    for (const auto& [udid, keep] :
         std::vector<std::pair<std::string, std::string>>{{a, ""}, {b, "CFBundleVersion"}}) {
        // Each simulator gets its own source folder because the two property lists are edited
        // differently before they are installed.
        const auto bundle =
            standin::makeApp(home.path() / ("src-" + udid), app("com.example.v", "Versioned"));
        auto info = *platform::readPlistFile(bundle / "Info.plist");
        // A copy of the dictionary is edited, so it has to be written back before the install for
        // the tool to see the change.
        auto dict = *info.dictionary();
        dict.erase("CFBundleShortVersionString");
        if (keep.empty())
            dict.erase("CFBundleVersion");
        else
            dict["CFBundleVersion"] = "118";
        ASSERT_TRUE(platform::writePlistFileAtomically(bundle / "Info.plist", platform::PlistValue(dict)));
        standin::check({"simctl", "install", udid, bundle.string()});
    }
    SimulatorApps model;
    refresh(model);
    ASSERT_EQ(model.apps.get().size(), 1u);
    // A comes first in name order but has neither key, so the search moves on to B. B has only the
    // build 118, which is shown in brackets with nothing before it.
    EXPECT_EQ(model.apps.get().front().version, "(118)");
}

TEST_F(SimulatorAppsTest, SortingPlatformsAndSharedGroups) {
    const auto z = standin::bootedSimulator("Z iPhone");
    // The lower-case name is there for the sorting check: in byte order 'Z' comes before 'a'.
    const auto lower = standin::bootedSimulator("a iPhone");
    const auto watch = standin::bootedSimulator("Apple Watch", "Apple Watch Series 10 (46mm)");
    standin::installApp(z, app("com.example.beta", "beta", {"group.shared", "group.cross"}));
    standin::installApp(z, app("com.example.alpha", "Alpha", {"group.shared"}));
    standin::installApp(lower, app("com.example.gamma", "Gamma", {"group.cross"}));

    SimulatorApps model;
    refresh(model);
    std::vector<std::string> names;
    for (const auto& a : model.apps.get())
        names.push_back(a.name);
    // Apps are sorted without regard to case. Byte order would have put "Gamma" before "beta".
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Gamma"}));
    std::vector<std::string> devices;
    for (const auto& d : model.devices.get())
        devices.push_back(d.name);
    // Simulators, unlike apps, are sorted by case as well, so "a iPhone" comes after "Z iPhone".
    EXPECT_EQ(devices, (std::vector<std::string>{"Apple Watch", "Z iPhone", "a iPhone"}));
    EXPECT_EQ(model.devices.get()[0].platform, "watchOS");

    // Two apps on one simulator share "group.shared"; "group.cross" is on two simulators only.
    EXPECT_EQ(find(model.apps.get(), "com.example.beta")->installs[0].sharedGroups,
              std::set<std::string>{"group.shared"});
    EXPECT_EQ(find(model.apps.get(), "com.example.alpha")->installs[0].sharedGroups,
              std::set<std::string>{"group.shared"});
    EXPECT_TRUE(find(model.apps.get(), "com.example.gamma")->installs[0].sharedGroups.empty());
    // The group still has its container entry; being unshared only keeps it out of `sharedGroups`.
    EXPECT_EQ(find(model.apps.get(), "com.example.gamma")->installs[0].groupContainers.count("group.cross"),
              1u);
}

TEST_F(SimulatorAppsTest, ToolFailuresEmptyTheListsOrDropOneSimulatorsApps) {
    const auto one = standin::bootedSimulator("One");
    const auto two = standin::bootedSimulator("Two");
    standin::installApp(one, app("com.example.one", "First"));
    standin::installApp(two, app("com.example.two", "Second"));

    // The fault names the id of one simulator, so the app listing fails there and works on the
    // other.
    standin::setFault("simctl listapps " + one, "fail");
    SimulatorApps model;
    refresh(model);
    ASSERT_EQ(model.apps.get().size(), 1u);
    EXPECT_EQ(model.apps.get().front().id, "com.example.two");
    EXPECT_EQ(model.devices.get().size(), 2u) << "a simulator whose listing fails is still listed";

    // The refresh before this loop had filled both lists, so finding them empty shows that a scan
    // without a usable device listing replaces the old result and does not keep it.
    for (const char* kind : {"fail", "empty"}) {
        standin::setFault("simctl list", kind);
        refresh(model);
        EXPECT_TRUE(model.apps.get().empty()) << kind;
        EXPECT_TRUE(model.devices.get().empty()) << kind;
    }
}

TEST_F(SimulatorAppsTest, NamesOutsideTheBasicPlaneArriveWhole) {
    const auto phone = standin::bootedSimulator("iPhone 16");
    // The é takes two bytes in UTF-8 and the emoji four. The emoji lies above U+FFFF and needs a
    // surrogate pair in UTF-16, where a conversion by single units would break it.
    standin::installApp(phone, app("com.example.cafe", "Caf\xC3\xA9 \xF0\x9F\x98\x80"));
    SimulatorApps model;
    refresh(model);
    ASSERT_EQ(model.apps.get().size(), 1u);
    EXPECT_EQ(model.apps.get()[0].name, "Caf\xC3\xA9 \xF0\x9F\x98\x80");
}

TEST_F(SimulatorAppsTest, AnInfoPlistHoldingUPlus0000IsPassedOver) {
    const auto phone = standin::bootedSimulator("iPhone 16");
    // A normal install comes first so that the tool knows the app; only then is the property list
    // in the installed copy overwritten.
    standin::installApp(phone, app("com.example.broken", "Broken"));
    // {"CFBundleName": "a\0b"} with the text in UTF-16: libplist 2.2 aborts on it.
    const std::string nulInfo(
        "bplist00\xD1\x01\x02\x5C"
        "CFBundleName"
        "\x63\0a\0\0\0b"
        "\x08\x0B\x18\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x1F",
        66);
    // Only the Info.plist directly inside Broken.app is replaced, so the simulator's other files
    // stay readable.
    for (const auto& entry :
         fs::recursive_directory_iterator(home.path() / "Library/Developer/CoreSimulator/Devices"))
        if (entry.path().filename() == "Info.plist" && entry.path().parent_path().filename() == "Broken.app")
            platform::writeFileAtomically(entry.path(), nulInfo);

    SimulatorApps model;
    refresh(model);
    // The scan goes on; the app is listed under what the tool still knows of it.
    ASSERT_EQ(model.apps.get().size(), 1u);
    EXPECT_EQ(model.apps.get()[0].id, "com.example.broken");
    // The name cannot be read from the bundle, so the bundle id takes its place, and the version
    // stays empty.
    EXPECT_EQ(model.apps.get()[0].name, "com.example.broken");
    EXPECT_EQ(model.apps.get()[0].version, std::nullopt);
}

TEST_F(SimulatorAppsTest, ReadsOddToolOutput) {
    // A tool that prints hand-made answers: a device without a name, runtimes of each platform,
    // a system app, an entry without a path, and bundle folders that do not exist.
    const auto tools = home.path() / "tools";
    fs::create_directories(tools);
    fs::create_directories(home.path() / "answers");
    // The runtime key decides the platform, and each awkward device sits under a runtime of its
    // own. The entry without a udid cannot be addressed by later commands and has to be dropped.
    std::ofstream(home.path() / "answers/list.json") << R"({"devices": {
 "com.apple.CoreSimulator.SimRuntime.tvOS-18-2": [{"udid": "T"}],
 "com.apple.CoreSimulator.SimRuntime.xrOS-2-2": [{"udid": "X", "name": "Vision"}],
 "com.example.runtime": [{"udid": "P", "name": "Plain"}, {"name": "no udid"}]
}})";
    std::ofstream(home.path() / "answers/P.plist") << R"({
    "com.example.user" = { ApplicationType = User; Path = "/nowhere/User.app"; CFBundleName = Bare; DataContainer = "file:///data/with%20space/"; };
    "com.example.system" = { ApplicationType = System; Path = "/nowhere/Sys.app"; };
    "com.example.nopath" = { ApplicationType = User; };
})";
    // The script is called as `xcrun simctl <command> ...`, so $2 is the command and $3 the
    // simulator's id when apps are listed. Simulators other than P get an empty dictionary, which
    // means no apps.
    std::ofstream(tools / "xcrun") << "#!/bin/sh\n"
                                      "answers=\"$HOME/answers\"\n"
                                      "if [ \"$2\" = list ]; then cat \"$answers/list.json\";\n"
                                      "elif [ \"$3\" = P ]; then cat \"$answers/P.plist\";\n"
                                      "else echo '{}'; fi\n";
    fs::permissions(tools / "xcrun", fs::perms::owner_all);
    const auto standInTools = testsupport::toolDirectory();
    platform::setEnvironmentValue("TDW_TOOL_DIR", tools.string());
    // scan() returns its result directly, with no task to wait for, so the variable can be
    // restored on the next line.
    auto [apps, devices] = SimulatorApps::scan();
    platform::setEnvironmentValue("TDW_TOOL_DIR", standInTools.string());
    EXPECT_EQ(testsupport::toolDirectory(), standInTools);

    // Four entries were listed and the one without a udid is gone. The rest are sorted by name:
    // Plain, T, Vision.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, "Plain");
    // A runtime whose key names no known platform counts as iOS.
    EXPECT_EQ(devices[0].platform, "iOS");
    // A device without a name goes by its udid, and is sorted by it too.
    EXPECT_EQ(devices[1].name, "T");
    EXPECT_EQ(devices[1].platform, "tvOS");
    EXPECT_EQ(devices[2].platform, "xrOS");
    // Of the three entries, the system app and the one without a path are left out.
    ASSERT_EQ(apps.size(), 1u);
    // The bundle folder does not exist, so the name comes from the tool's own listing; the icon
    // and the version have no such source and stay empty.
    EXPECT_EQ(apps[0].name, "Bare");
    // The tool gives the container as a file URL, which becomes a plain path with "%20" turned
    // back into a space.
    EXPECT_EQ(apps[0].installs[0].dataContainer, fs::path("/data/with space/"));
    EXPECT_FALSE(apps[0].iconPath);
    EXPECT_FALSE(apps[0].version);
}

TEST_F(SimulatorAppsTest, IconSearchPrefersTheLastListedNameAndFallsBackToTheLargestAppIcon) {
    const auto bundle = home.path() / "Icons.app";
    fs::create_directories(bundle);
    platform::PlistValue::Dictionary primary{
        {"CFBundleIconFiles", platform::PlistValue::Array{"Small", "Large"}}};
    platform::writePlistFileAtomically(
        bundle / "Info.plist",
        platform::PlistValue::Dictionary{
            {"CFBundleIcons", platform::PlistValue::Dictionary{{"CFBundlePrimaryIcon", primary}}}});
    // All four files have the same three bytes, so size cannot decide. "Large" wins as the last
    // listed name, and among its files the 3x one beats the 2x one.
    const std::vector<std::string> listed = {"Small@3x.png", "Small@2x.png", "Large@2x.png", "Large@3x.png"};
    for (const auto& name : listed)
        std::ofstream(bundle / name) << "png";
    EXPECT_EQ(SimulatorApps::iconPath(bundle), (bundle / "Large@3x.png").string());

    // With the property list and the listed files gone, the search has only the file names in the
    // folder to go by, and gives nothing while there are none.
    fs::remove(bundle / "Info.plist");
    for (const auto& name : listed)
        fs::remove(bundle / name);
    EXPECT_EQ(SimulatorApps::iconPath(bundle), std::nullopt);
    // The fallback compares file sizes, not the dimensions in the names: 500 bytes beat 10. The
    // file of 9000 bytes would win, but its name does not begin with "AppIcon" in that case.
    std::ofstream(bundle / "AppIcon20x20.png") << std::string(10, 'x');
    std::ofstream(bundle / "AppIcon60x60@2x.png") << std::string(500, 'x');
    std::ofstream(bundle / "appicon-big.png") << std::string(9000, 'x'); // case matters
    EXPECT_EQ(SimulatorApps::iconPath(bundle), (bundle / "AppIcon60x60@2x.png").string());
}

TEST_F(SimulatorAppsTest, IconsAreRoundedImagesOrTheDashedSymbolAndCached) {
    const auto bundle = standin::makeApp(home.path(), app("com.example.icon", "Iconic"));
    SimulatorApps model;
    SimulatorApp withIcon{
        "com.example.icon", "Iconic", "Iconic.app", {}, (bundle / "AppIcon60x60@3x.png").string(), {}, {}};
    // Rendered at 16 by 16 so that two pixels tell the shape: (0, 0) lies outside the rounded
    // corner and must be transparent, (8, 8) is in the middle and must be opaque.
    const QImage image = model.icon(withIcon).pixmap(16, 16).toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "corners are clipped";
    EXPECT_EQ(qAlpha(image.pixel(8, 8)), 255);

    SimulatorApp without{"com.example.none", "None", "None.app", {}, std::nullopt, {}, {}};
    const QIcon first = model.icon(without);
    EXPECT_FALSE(first.isNull());
    // Equal cache keys mean that the second call returned the same icon and did not draw a new
    // one.
    EXPECT_EQ(model.icon(without).cacheKey(), first.cacheKey());
}

TEST(SimulatorAppCoding, StoresExactlyFiveKeys) {
    SimulatorApp full{"com.example.a",       "A",  "A.app",           {"U1", "U2"},
                      std::string("/i.png"), {{}}, std::string("1.0")};
    nlohmann::json json = full;
    // The text can be compared whole because the library keeps object keys in alphabetical order.
    // `installs` and `version` are set in `full` but must not be stored.
    EXPECT_EQ(
        json.dump(),
        R"({"bundleFolder":"A.app","devices":["U1","U2"],"iconPath":"/i.png","id":"com.example.a","name":"A"})");
    // Without an icon the key is left out altogether; it is not written as null.
    full.iconPath.reset();
    json = full;
    EXPECT_FALSE(json.contains("iconPath"));

    // Unknown keys are ignored when reading, and the parts that are not stored start out empty.
    auto decoded =
        nlohmann::json::parse(R"({"id":"x","name":"X","bundleFolder":"X.app","devices":[],"extra":1})")
            .get<SimulatorApp>();
    EXPECT_TRUE(decoded.installs.empty());
    EXPECT_FALSE(decoded.version);
    EXPECT_FALSE(decoded.iconPath);
    // Here `bundleFolder` is missing. Unlike `iconPath` it is required, so decoding throws and no
    // half-filled app is returned.
    EXPECT_THROW(nlohmann::json::parse(R"({"id":"x","name":"X","devices":[]})").get<SimulatorApp>(),
                 nlohmann::json::exception);
}

TEST(SimulatorAppsRefresh, AnOlderScanFinishingLateDoesNotReplaceANewerResult) {
    testsupport::ensureApplication();
    SimulatorApps model;
    // Holds the first scan back until the second has published its result, which fixes the order
    // of the two endings without any sleeping.
    std::latch releaseFirst(1);
    // Atomic because the scanner runs away from the test's thread, which reads the counter while a
    // scan may be adding to it.
    std::atomic<int> calls{0};
    model.setScanner([&]() -> SimulatorApps::Scan {
        // The number is taken before the wait, so the first scan is already marked as the old one
        // when it blocks.
        const int call = ++calls;
        SimulatorApps::Scan scan;
        scan.second.push_back({call == 1 ? "OLD" : "NEW", call == 1 ? "Old" : "New", std::nullopt, "iOS"});
        if (call == 1)
            releaseFirst.wait();
        return scan;
    });
    auto older = model.refresh();
    // The second refresh must not start until the first scan has its number; otherwise the two
    // could swap roles.
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls == 1; }));
    auto newer = model.refresh();
    ASSERT_TRUE(testsupport::spinUntil([&] { return newer.isDone(); }));
    EXPECT_EQ(model.devices.get().front().udid, "NEW");
    releaseFirst.count_down();
    // Waiting for the older task matters twice: its late result must have had its chance to be
    // published before the check, and its scan uses locals of this test by reference.
    ASSERT_TRUE(testsupport::spinUntil([&] { return older.isDone(); }));
    EXPECT_EQ(model.devices.get().front().udid, "NEW");
}
