#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QImage>
#include <QString>

#include "platform/system/Environment.h"
#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/CallControl.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace si = testsupport::standin;
using platform::PlistValue;

namespace {

// The runtimes a simulator gets when a test names none: the phone and the watch of the first test
// are expected under these keys.
const std::string iOS = "com.apple.CoreSimulator.SimRuntime.iOS-18-2";
const std::string watchOS = "com.apple.CoreSimulator.SimRuntime.watchOS-11-2";

// For simctl calls that print JSON and must succeed; other output makes the parse throw.
nlohmann::json listJSON(const std::vector<std::string>& arguments) {
    return nlohmann::json::parse(si::check(arguments));
}

// The result points into the list passed in, so that list has to be a variable that outlives the
// pointer, not a temporary. Returns null when no device has the UDID.
const nlohmann::json* findDevice(const nlohmann::json& list, const std::string& udid,
                                 std::string* runtime = nullptr) {
    // The list is const, so looking up a key adds nothing and the key has to exist: "devices" in
    // the list and "udid" in each device.
    for (const auto& [key, devices] : list["devices"].items())
        for (const auto& device : devices)
            if (device["udid"] == udid) {
                // Written only on a match. After a failed search the caller's string still holds
                // the runtime of the search before.
                if (runtime != nullptr)
                    *runtime = key;
                return &device;
            }
    return nullptr;
}

// A file:// URL of the stand-in (no percent escapes in a test home) to its path.
fs::path pathOfURL(const std::string& url) {
    return url.substr(std::string("file://").size());
}

} // namespace

TEST(Simctl, ListsDevicesByRuntimeWithBootedFilterAndStates) {
    testsupport::TemporaryHome home;
    const auto phone = si::bootedSimulator("iPhone 16", "com.apple.CoreSimulator.SimDeviceType.iPhone-16");
    // A device type can be given by its display name as well as by its identifier, which the phone
    // above uses.
    const auto watch = si::bootedSimulator("Apple Watch Series 10 (46mm)", "Apple Watch Series 10 (46mm)");
    // Created on another runtime and never booted, so it must be missing from the booted list
    // while its runtime key is still there.
    const auto idle = si::createSimulator("iPad Air 11-inch (M2)", "iPad Air 11-inch (M2)", "iOS 17.5");

    const auto booted = listJSON({"simctl", "list", "devices", "booted", "-j"});
    ASSERT_TRUE(booted["devices"].is_object());
    EXPECT_TRUE(
        booted["devices"].contains("com.apple.CoreSimulator.SimRuntime.iOS-17-5")); // empty, still keyed
    std::string runtime;
    const auto* device = findDevice(booted, phone, &runtime);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(runtime, iOS);
    EXPECT_EQ((*device)["name"], "iPhone 16");
    EXPECT_EQ((*device)["state"], "Booted");
    EXPECT_EQ((*device)["isAvailable"], true);
    EXPECT_EQ((*device)["deviceTypeIdentifier"], "com.apple.CoreSimulator.SimDeviceType.iPhone-16");
    const fs::path dataPath = (*device)["dataPath"].get<std::string>();
    EXPECT_EQ(dataPath, home.path() / "Library/Developer/CoreSimulator/Devices" / phone / "data");
    // This file stands in the data folder of a booted simulator.
    EXPECT_TRUE(fs::exists(dataPath / "var/run/syslog.pid"));
    EXPECT_TRUE((*device)["logPath"].is_string());
    ASSERT_NE(findDevice(booted, watch, &runtime), nullptr);
    EXPECT_EQ(runtime, watchOS);
    EXPECT_EQ(findDevice(booted, idle), nullptr);

    // Without the "booted" word the same query also returns the idle device, with its state.
    const auto all = listJSON({"simctl", "list", "devices", "-j"});
    ASSERT_NE(findDevice(all, idle, &runtime), nullptr);
    EXPECT_EQ(runtime, "com.apple.CoreSimulator.SimRuntime.iOS-17-5");
    EXPECT_EQ((*findDevice(all, idle))["state"], "Shutdown");

    // The device.plist keeps the numeric state, as the simulator service does.
    const auto plist = platform::readPlistFile(dataPath.parent_path() / "device.plist");
    ASSERT_TRUE(plist);
    // The number 3 here is the state that the JSON listing spells "Booted".
    EXPECT_EQ(*plist->find("state"), PlistValue(3));
    EXPECT_EQ(*plist->find("UDID"), PlistValue(phone));
}

TEST(Simctl, LifecycleErrorsFailLikeTheRealTool) {
    testsupport::TemporaryHome home;
    const auto udid = si::createSimulator("iPhone 16");
    const struct {
        std::vector<std::string> arguments;
    } failing[] = {
        {{"simctl", "shutdown", udid}}, // not booted
        {{"simctl", "listapps", udid}}, // needs a booted simulator
        {{"simctl", "boot", "00000000-0000-0000-0000-000000000000"}},
        {{"simctl", "create", "X", "iPhone 99"}},                 // unknown device type
        {{"simctl", "create", "X", "iPhone 16", "watchOS 11.2"}}, // incompatible runtime
        {{"simctl", "frobnicate"}},
    };
    // Every refusal has to look the same to a caller: non-zero status, a message on standard error
    // and nothing on standard output that could be taken for a result.
    for (const auto& call : failing) {
        const auto result = si::run(call.arguments);
        EXPECT_NE(result.exitStatus, 0) << call.arguments[1];
        EXPECT_FALSE(result.err.empty()) << call.arguments[1];
        EXPECT_TRUE(result.out.empty()) << call.arguments[1];
    }
    si::check({"simctl", "boot", udid});
    // Booting is not repeatable: a second boot of a running simulator is an error.
    EXPECT_NE(si::run({"simctl", "boot", udid}).exitStatus, 0);
    si::check({"simctl", "shutdown", udid});
    const auto simulator = xcrun::DeviceSet().simulator(udid);
    ASSERT_TRUE(simulator);
    EXPECT_FALSE(simulator->isBooted());
    // The marker file goes with the shutdown, so it must not outlast the booted state.
    EXPECT_FALSE(fs::exists(simulator->bootMarker()));
    si::check({"simctl", "delete", udid});
    // The simulator object was read before the deletion, and its stored path is used to see that
    // the folder itself is gone.
    EXPECT_FALSE(fs::exists(simulator->folder));
}

TEST(Simctl, DeviceTypesPointAtProfileBundles) {
    testsupport::TemporaryHome home;
    // The array is copied out of the parsed document, which is a temporary, so the pointer taken
    // in the loop below stays valid.
    const auto types = listJSON({"simctl", "list", "devicetypes", "-j"})["devicetypes"];
    const nlohmann::json* watch = nullptr;
    for (const auto& type : types)
        if (type["identifier"] == "com.apple.CoreSimulator.SimDeviceType.Apple-Watch-Series-10-46mm")
            watch = &type;
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ((*watch)["name"], "Apple Watch Series 10 (46mm)");
    EXPECT_EQ((*watch)["modelIdentifier"], "Watch7,10");
    // The profile is reached through the path that the listing gives, so this checks that the path
    // leads to a real bundle and not only that it is printed.
    const fs::path bundle = (*watch)["bundlePath"].get<std::string>();
    const auto capabilities = platform::readPlistFile(bundle / "Contents/Resources/capabilities.plist");
    ASSERT_TRUE(capabilities);
    const auto* screen = capabilities->find("capabilities")->find("ScreenDimensionsCapability");
    ASSERT_NE(screen, nullptr);
    // The width is two levels down, under the capabilities dictionary and then the screen's own.
    EXPECT_EQ(*screen->find("main-screen-width"), PlistValue(416));
}

TEST(Simctl, InstallListAndUninstallApps) {
    testsupport::TemporaryHome home;
    const auto udid = si::bootedSimulator("iPhone 16");
    const std::string group = "group.com.example.shared";
    // The fields are identifier, name, display name, short version, build and app groups, in the
    // order the checks below read them back. The group is claimed by both apps.
    si::installApp(udid, {"com.example.notes", "Notes", "Example Notes", "2.0", "118", {group}});
    si::installApp(udid, {"com.example.tides", "Tides", "", "1.0", "3", {group, "group.com.example.tides"}});

    // This verb prints an old-style property list, not JSON. That format has no number type, so
    // the build is compared as the string "118".
    auto listing = platform::parseOpenStepPlist(si::check({"simctl", "listapps", udid}));
    ASSERT_TRUE(listing && listing->dictionary());
    const auto* notes = listing->find("com.example.notes");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(*notes->find("ApplicationType"), PlistValue("User"));
    EXPECT_EQ(*notes->find("CFBundleDisplayName"), PlistValue("Example Notes"));
    EXPECT_EQ(*notes->find("CFBundleName"), PlistValue("Notes"));
    EXPECT_EQ(*notes->find("CFBundleShortVersionString"), PlistValue("2.0"));
    EXPECT_EQ(*notes->find("CFBundleVersion"), PlistValue("118"));
    const fs::path bundle = *notes->find("Path")->string();
    EXPECT_EQ(bundle.filename(), "Notes.app");
    EXPECT_TRUE(fs::exists(bundle / "Info.plist"));
    // A QImage is null when the file is missing or is no picture, so this proves that the icon can
    // be drawn.
    EXPECT_FALSE(QImage(QString::fromStdString((bundle / "AppIcon60x60@3x.png").string())).isNull());
    // Copied out as a path, since it is still needed after the listing is replaced.
    const auto notesData = pathOfURL(*notes->find("DataContainer")->string());
    EXPECT_TRUE(fs::is_directory(notesData / "Documents"));
    const auto* tides = listing->find("com.example.tides");
    ASSERT_NE(tides, nullptr);
    const auto* tidesGroups = tides->find("GroupContainers");
    ASSERT_NE(tidesGroups, nullptr);
    EXPECT_EQ(tidesGroups->dictionary()->size(), 2u);
    // Both apps share one container for the group they both claim.
    const auto shared = pathOfURL(*notes->find("GroupContainers")->find(group)->string());
    // The group's container must be the same folder for both apps, so what one app writes there
    // the other can read.
    EXPECT_EQ(pathOfURL(*tidesGroups->find(group)->string()), shared);
    const auto tidesOnly = pathOfURL(*tidesGroups->find("group.com.example.tides")->string());
    EXPECT_TRUE(fs::is_directory(shared));
    // The runtime's own apps are listed too, as System apps.
    const auto* safari = listing->find("com.apple.mobilesafari");
    ASSERT_NE(safari, nullptr);
    EXPECT_EQ(*safari->find("ApplicationType"), PlistValue("System"));

    // A reinstall replaces the bundle and keeps the app's data.
    platform::writeFileAtomically(notesData / "Documents/note.txt", "kept");
    // The same identifier with a new version and build, which makes this a reinstall and not a
    // second app.
    si::installApp(udid, {"com.example.notes", "Notes", "Example Notes", "2.1", "120", {group}});
    // Assigning here destroys the old listing, and with it everything that notes, tides and safari
    // point to. From this line on only the copied paths may be used.
    listing = platform::parseOpenStepPlist(si::check({"simctl", "listapps", udid}));
    EXPECT_EQ(*listing->find("com.example.notes")->find("CFBundleShortVersionString"), PlistValue("2.1"));
    EXPECT_TRUE(fs::exists(notesData / "Documents/note.txt"));

    si::check({"simctl", "uninstall", udid, "com.example.tides"});
    // This group was claimed by Tides alone, so its container goes with the app.
    EXPECT_FALSE(fs::exists(tidesOnly));
    EXPECT_TRUE(fs::exists(shared)); // still claimed by Notes
    si::check({"simctl", "uninstall", udid, "com.example.notes"});
    EXPECT_FALSE(fs::exists(notesData));
    EXPECT_FALSE(fs::exists(bundle));
    // The last app that claimed the group is gone, so now the shared container is removed too.
    EXPECT_FALSE(fs::exists(shared));
    listing = platform::parseOpenStepPlist(si::check({"simctl", "listapps", udid}));
    EXPECT_EQ(listing->find("com.example.notes"), nullptr);
}

TEST(Simctl, ListappsEscapesAndQuotesAsTheRealToolDoes) {
    testsupport::TemporaryHome home;
    const auto udid = si::bootedSimulator("iPhone 16");
    // The display name holds two cases. C3 A9 is U+00E9, which fits one escape. F0 9F 98 80 is
    // U+1F600: less 0x10000 that is 0xF600, whose upper ten bits 0x3D give D83D and whose lower
    // ten bits 0x200 give DE00.
    si::installApp(udid, {.bundleIdentifier = "com.example.cafe",
                          .name = "Cafe",
                          .displayName = "Caf\xC3\xA9 \xF0\x9F\x98\x80",
                          .shortVersion = "1.0",
                          .build = "7",
                          .withIcons = false});
    const auto text = si::check({"simctl", "listapps", udid});
    // Names with dots are quoted, non-ASCII text is \Uxxxx (a surrogate pair past U+FFFF), and
    // the output is plain ASCII.
    for (const char* line :
         {"    \"com.example.cafe\" =     {\n",
          "        CFBundleDisplayName = \"Caf\\U00e9 \\Ud83d\\Ude00\";\n",
          "        CFBundleIdentifier = \"com.example.cafe\";\n", "        CFBundleName = Cafe;\n",
          "        CFBundleShortVersionString = \"1.0\";\n", "        CFBundleVersion = 7;\n",
          "        ApplicationType = User;\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // pass as less than 0x80.
    EXPECT_TRUE(
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    const auto listing = platform::parseOpenStepPlist(text);
    ASSERT_TRUE(listing);
    // The escapes must read back as the original UTF-8, so the writer and the parser agree on
    // surrogate pairs.
    EXPECT_EQ(*listing->find("com.example.cafe")->find("CFBundleDisplayName"),
              PlistValue("Caf\xC3\xA9 \xF0\x9F\x98\x80"));
}

TEST(Simctl, InstallRefusesABundleWithoutIdentifier) {
    testsupport::TemporaryHome home;
    const auto udid = si::bootedSimulator("iPhone 16");
    const auto bundle = home.path() / "Broken.app";
    // An empty folder with the right ending: without an Info.plist there is no identifier to
    // install it under.
    fs::create_directories(bundle);
    const auto result = si::run({"simctl", "install", udid, bundle.string()});
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.err.find("bundle ID"), std::string::npos);
}

TEST(XcrunCalls, EveryCallIsLoggedWithItsExitStatusAndTimes) {
    testsupport::TemporaryHome home;
    // Seconds on the steady clock, the scale the log uses. On Linux that clock is shared by all
    // processes, so times from the tool can be compared with times taken here.
    const auto before =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const auto udid = si::createSimulator("iPhone 16");
    // Fails on purpose, as the simulator was never booted, to show that a failed call is logged
    // with its status.
    si::run({"simctl", "shutdown", udid});
    const auto after =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const auto calls = si::calls();
    ASSERT_EQ(calls.size(), 2u);
    // The name appears twice because the helper uses its one argument as both the simulator's name
    // and its device type.
    EXPECT_EQ(calls[0]["argv"], (std::vector<std::string>{"simctl", "create", "iPhone 16", "iPhone 16"}));
    EXPECT_EQ(calls[0]["exit"], 0);
    EXPECT_EQ(calls[1]["argv"], (std::vector<std::string>{"simctl", "shutdown", udid}));
    EXPECT_EQ(calls[1]["exit"], 149);
    // Each call's start and end on this process's monotonic clock, one call after the other.
    for (const char* time : {"started", "ended"})
        ASSERT_TRUE(calls[0].contains(time) && calls[0][time].is_number()) << time;
    for (const char* time : {"started", "ended"})
        ASSERT_TRUE(calls[1].contains(time) && calls[1][time].is_number()) << time;
    // Together these five checks form one chain: before, start and end of the first call, start
    // and end of the second, after.
    EXPECT_LE(before, calls[0]["started"].get<double>());
    EXPECT_LE(calls[0]["started"].get<double>(), calls[0]["ended"].get<double>());
    EXPECT_LE(calls[0]["ended"].get<double>(), calls[1]["started"].get<double>());
    EXPECT_LE(calls[1]["started"].get<double>(), calls[1]["ended"].get<double>());
    EXPECT_LE(calls[1]["ended"].get<double>(), after);

    // $TDW_XCRUN_LOG moves the log, for this process and the tools it runs.
    const auto moved = home.path() / "elsewhere.jsonl";
    platform::setEnvironmentValue("TDW_XCRUN_LOG", moved.string());
    si::run({"devicectl", "list", "devices", "--json-output", "-", "-q"});
    platform::setEnvironmentValue("TDW_XCRUN_LOG", std::nullopt);
    // The usual log still has just its two calls, so the third went only to the new place.
    EXPECT_EQ(si::calls().size(), 2u);
    const auto text = platform::readFile(moved, platform::maxStateFileSize);
    ASSERT_TRUE(text);
    // Parsing the whole text as one value works only if the file holds a single entry.
    EXPECT_EQ(nlohmann::json::parse(*text)["argv"][0], "devicectl");
}

TEST(XcrunCalls, TheLogKeepsTheNewestCallsWithinItsLimit) {
    testsupport::TemporaryHome home;
    // Months of calls at idle: old lines up to just below the limit.
    std::string old;
    int count = 0;
    // Each line is a little over 30 bytes, so the loop ends inside the last 200 bytes below the
    // limit and never passes it. The numbers count up from 0, which lets the checks below tell
    // which lines were dropped.
    while (old.size() < xcrun::callLogLimit - 200)
        old += R"({"argv":["old",")" + std::to_string(count++) + R"("],"exit":0})" + "\n";
    // No tool has run in this home yet, so the log's folder has to be made first.
    std::filesystem::create_directories(xcrun::callLogPath().parent_path());
    ASSERT_TRUE(platform::writeFileAtomically(xcrun::callLogPath(), old));

    // Calls at once, one of which takes the log past its limit.
    std::vector<std::thread> callers;
    // Six processes write at the same moment. The extra last word is the caller's number, which
    // marks its line in the log; it is captured by value because the loop goes on changing i.
    for (int i = 0; i < 6; ++i)
        callers.emplace_back([i] { si::run({"simctl", "list", "devicetypes", "-j", std::to_string(i)}); });
    for (auto& caller : callers)
        caller.join();

    // The limit holds even after simultaneous writers, so trimming and appending must not get in
    // each other's way.
    EXPECT_LE(std::filesystem::file_size(xcrun::callLogPath()), xcrun::callLogLimit);
    const auto calls = si::calls(); // every line whole JSON
    // More than six entries means that trimming kept part of the old lines and did not empty the
    // log.
    ASSERT_GT(calls.size(), 6u);
    EXPECT_EQ(calls.front()["argv"][0], "old");
    // The log still begins with an old line, but no longer with number 0: the oldest lines are the
    // ones removed.
    EXPECT_NE(calls.front()["argv"][1], "0");
    // A set, because the order in which the six callers reach the log is not fixed. A lost entry
    // would show as a missing number.
    std::set<std::string> newest;
    for (const auto& call : calls)
        if (call["argv"][0] == "simctl")
            newest.insert(call["argv"][4].get<std::string>());
    EXPECT_EQ(newest, (std::set<std::string>{"0", "1", "2", "3", "4", "5"}));
    // The old lines kept are the newest ones, in order.
    std::size_t last = 0;
    // Walks the run of old lines at the front. The step stores the index before raising it, so
    // last ends on the final old line. Each number must be one more than the one before, so no
    // line is missing in between.
    for (std::size_t i = 0; i < calls.size() && calls[i]["argv"][0] == "old"; last = i++)
        if (i > 0)
            EXPECT_EQ(std::stoi(calls[i]["argv"][1].get<std::string>()),
                      std::stoi(calls[i - 1]["argv"][1].get<std::string>()) + 1);
    // The counter was raised after each line was built, so the newest old line has the number
    // count - 1.
    EXPECT_EQ(calls[last]["argv"][1], std::to_string(count - 1));
}

TEST(XcrunCalls, InjectedFaultsMatchLeadingWords) {
    testsupport::TemporaryHome home;
    const auto udid = si::bootedSimulator("iPhone 16");
    const auto other = si::bootedSimulator("iPhone 16 Pro", "iPhone 16 Pro");

    si::setFault("simctl listapps", "fail");
    auto result = si::run({"simctl", "listapps", udid});
    // A "fail" fault gives status 1, an error message and no output, for every simulator, since
    // the key names none.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.out.empty());
    EXPECT_FALSE(result.err.empty());
    EXPECT_EQ(si::run({"simctl", "list", "devices", "-j"}).exitStatus, 0); // "list" is another verb

    // A longer key wins: here it narrows the fault to one simulator.
    si::setFault("simctl listapps " + udid, "empty");
    // An "empty" fault is the other kind of trouble: the call reports success but prints nothing.
    result = si::run({"simctl", "listapps", udid});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(result.out.empty());
    // The other simulator does not match the longer key, so the general fault still applies to it.
    EXPECT_EQ(si::run({"simctl", "listapps", other}).exitStatus, 1);

    // Options end the leading words, so a devicectl key matches whatever options follow.
    // The hang is cut after 5 s: long enough for a loaded machine to start the tool and log the call.
    si::setFault("devicectl device info", "hang");
    // Neither a device "x" nor any other is attached; the fault takes effect in place of the
    // command's own work.
    result = si::run({"devicectl", "device", "info", "apps", "--device", "x", "--json-output", "-", "-q"},
                     std::chrono::seconds(5));
    EXPECT_TRUE(result.timedOut);
    // The cut-off call is in the log with no exit status, so an entry does not depend on the call
    // reaching its end.
    EXPECT_TRUE(si::calls().back()["exit"].is_null());
    // The key has three words and "apps" is the fourth, so a key also matches calls that go on
    // with further words.
    EXPECT_EQ(si::calls().back()["argv"][3], "apps");

    si::setFault("simctl listapps", "");
    si::setFault("simctl listapps " + udid, "");
    EXPECT_EQ(si::run({"simctl", "listapps", other}).exitStatus, 0);
}

TEST(DemoSet, MakesBootedSimulatorsAppsAndADevice) {
    testsupport::TemporaryHome home;
    const auto folder = home.path() / "demo";
    const std::string command = (testsupport::toolDirectory() / "tidewright-demo-set").string() + " " +
                                folder.string() + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The demo tool filled the folder like a home of its own. Pointing HOME at it makes the calls
    // below read that set and not the test's empty home.
    platform::setEnvironmentValue("HOME", folder.string()); // restored by TemporaryHome
    const auto booted = listJSON({"simctl", "list", "devices", "booted", "-j"});
    std::size_t count = 0;
    for (const auto& [runtime, devices] : booted["devices"].items())
        count += devices.size();
    // The count runs over all runtimes; the watch checked next is one of the three.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(booted["devices"][watchOS].size(), 1u);
    for (const auto& device : booted["devices"][iOS]) {
        const auto apps = platform::parseOpenStepPlist(si::check({"simctl", "listapps", device["udid"]}));
        ASSERT_TRUE(apps);
        int user = 0;
        for (const auto& [id, app] : *apps->dictionary()) {
            // The listing also holds the runtime's own apps, which are not part of what the demo
            // set installs, so only User apps are counted.
            if (*app.find("ApplicationType") != PlistValue("User"))
                continue;
            ++user;
            const fs::path bundle = *app.find("Path")->string();
            EXPECT_FALSE(QImage(QString::fromStdString((bundle / "AppIcon60x60@2x.png").string())).isNull())
                << id;
        }
        // Checked for each iOS simulator by itself, so apps missing from one cannot be made up for
        // by another.
        EXPECT_EQ(user, 3);
    }
    const auto devices =
        nlohmann::json::parse(si::check({"devicectl", "list", "devices", "--json-output", "-", "-q"}));
    ASSERT_EQ(devices["result"]["devices"].size(), 1u);
    EXPECT_EQ(devices["result"]["devices"][0]["hardwareProperties"]["productType"], "iPhone17,1");
}
