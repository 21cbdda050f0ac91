#include <atomic>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agent_server/ToolRegistry.h"
#include "app/agents/MCPArguments.h"
#include "app/agents/MCPCleanerTools.h"
#include "app/agents/MCPScreenTools.h"
#include "app/agents/MCPSimulatorTools.h"
#include "app/agents/MCPTargets.h"
#include "tests/agents/AgentWorld.h"
#include "tests/support/TestSupport.h"

using nlohmann::json;
using namespace std::chrono_literals;
namespace standin = testsupport::standin;

namespace {

// A fixed moment, 20000 days after the clock's epoch, instead of the current time. The simulators
// boot at this time, one minute later and two minutes later, so "latest booted" has one answer:
// the watch overall, but the iPad among the iOS ones.
const auto bootTime = std::chrono::system_clock::time_point(std::chrono::hours(480000));
const SimulatorDevice phone{"AAAA-1111", "iPhone 16", bootTime, "iOS"};
const SimulatorDevice pad{"BBBB-2222", "iPad Air", bootTime + 1min, "iOS"};
const SimulatorDevice watch{"CCCC-3333", "Apple Watch", bootTime + 2min, "watchOS"};
// The name has a typographic apostrophe, which takes several bytes in UTF-8, so matching it in
// another case also covers text beyond ASCII. The empty list at the end matters to the
// `can_record` check in the listing test.
const PhysicalDevice realPhone{"00008110-0001", "Ada’s iPhone", "iPhone 14 Pro", "iPhone15,2", {}};

// The outcome of resolving: the chosen identifier, or the error text.
std::string outcome(const std::function<std::string()>& resolve) {
    // Only MCPToolError becomes text. Another exception leaves this function and fails the test,
    // so it can't pass for an expected refusal. The "error: " prefix keeps a refusal apart from an
    // identifier.
    try {
        return resolve();
    } catch (const MCPToolError& error) {
        return "error: " + error.message;
    }
}

// The answer of a resolver whose lists were set by hand: ready at once, with nothing to wait for.
template <typename T> T settled(tasks::Task<T> task) {
    // This expectation doesn't stop the test, so the result is read even after it fails. Errors
    // raised by resolving pass through here to outcome(), which is why the calls are nested in
    // that order.
    EXPECT_TRUE(task.isDone());
    return task.result();
}

// Protected inheritance is enough, because each TEST_F body is a member of a class derived from
// this one and so reaches the world's lists, selection, clock and front end directly.
class MCPTargetsTest : public ::testing::Test, protected agentfixtures::AgentWorld {};

} // namespace

TEST_F(MCPTargetsTest, ResolvesTheSimulatorByTheRules) {
    struct Row {
        const char* name;
        std::vector<SimulatorDevice> booted;
        std::optional<std::string> picked; // the selection's pick
        // A `device` that isn't text, or holds only blanks, counts as absent and the pick decides.
        // Otherwise spaces and tabs at the ends are dropped and names match in any case: " \tipad
        // AIR " becomes "ipad AIR" and finds "iPad Air". A UDID must match exactly, and a line
        // break is not trimmed.
        json arguments;
        // Without a usable `device`, a running pick wins, whatever its platform. With phone, pad
        // and watch running and nothing picked, the watch booted last but is watchOS, so the pad
        // is expected. A picked connected device gives no simulator: one running simulator is then
        // taken, even a watch, while several are an error that asks for a name.
        std::string expected;
    } rows[] = {
        {"name with blanks, other case",
         {phone, pad},
         std::nullopt,
         {{"device", " \tipad AIR "}},
         "BBBB-2222"},
        {"UDID exact", {phone, pad}, pad.udid, {{"device", "AAAA-1111"}}, "AAAA-1111"},
        {"UDID in other case",
         {phone, pad},
         std::nullopt,
         {{"device", "aaaa-1111"}},
         "error: No running simulator “aaaa-1111”. Running: iPhone 16, iPad Air."},
        {"names a connected device",
         {phone},
         std::nullopt,
         {{"device", " ADA’S IPHONE "}},
         "error: “ADA’S IPHONE” is a connected device; this tool only works with simulators."},
        {"nothing booted",
         {},
         std::nullopt,
         {{"device", "x"}},
         "error: No running simulator “x”. Running: ."},
        {"line break is a value",
         {phone},
         std::nullopt,
         {{"device", "\n"}},
         "error: No running simulator “\n”. Running: iPhone 16."},
        {"number is ignored", {phone, pad}, phone.udid, {{"device", 5}}, "AAAA-1111"},
        {"only blanks is ignored", {phone, pad}, phone.udid, {{"device", "  "}}, "AAAA-1111"},
        {"the picked simulator", {phone, pad, watch}, phone.udid, json::object(), "AAAA-1111"},
        {"the picked watch", {phone, watch}, watch.udid, json::object(), "CCCC-3333"},
        {"nothing picked: the latest-booted iOS simulator",
         {phone, pad, watch},
         std::nullopt,
         json::object(),
         "BBBB-2222"},
        {"a pick that no longer runs", {phone, watch}, pad.udid, json::object(), "AAAA-1111"},
        {"none running",
         {},
         std::nullopt,
         json::object(),
         "error: No simulator is running. Start one in Vuveru Roz."},
        {"one running, a connected device picked", {watch}, realPhone.id, json::object(), "CCCC-3333"},
        {"several running, a connected device picked",
         {phone, pad},
         realPhone.id,
         json::object(),
         "error: Several simulators are running; say which with device: iPhone 16, iPad Air."},
    };
    // Attached for all rows, so that naming it gives the "is a connected device" refusal instead
    // of "No running simulator".
    devices.devices.set({realPhone});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both the running simulators and the pick are replaced in each row, so nothing carries
        // over from the row before.
        simulators.devices.set(row.booted);
        selection.deviceOverride.set(row.picked);
        EXPECT_EQ(outcome([&] { return settled(MCPTools::resolveSimulator(context, row.arguments)).udid; }),
                  row.expected);
    }
}

TEST_F(MCPTargetsTest, PrefersConnectedDevicesForAnyDeviceTools) {
    simulators.devices.set({phone});
    // The second device has the same name as the simulator `phone` but another identifier, so the
    // identifier returned tells which list was searched first.
    devices.devices.set({realPhone, {"00008110-0002", "iPhone 16", std::nullopt, std::nullopt, {}}});
    // A name shared by a device and a simulator picks the device here.
    EXPECT_EQ(settled(MCPTools::resolveTarget(context, {{"device", "iphone 16"}})).identifier(),
              "00008110-0002");
    // No connected device has this identifier, so the search goes on to the simulators.
    EXPECT_EQ(settled(MCPTools::resolveTarget(context, {{"device", "AAAA-1111"}})).identifier(), "AAAA-1111");
    // Attached devices alone don't make one the default: with no pick, the running simulator is
    // taken.
    EXPECT_TRUE(settled(MCPTools::resolveTarget(context, json::object())).isSimulator());
    selection.deviceOverride.set(realPhone.id);
    const auto picked = settled(MCPTools::resolveTarget(context, json::object()));
    EXPECT_FALSE(picked.isSimulator());
    EXPECT_EQ(picked.name(), "Ada’s iPhone");
    EXPECT_EQ(picked.identifier(), realPhone.id);
    // Once it is disconnected, the selection falls back to the simulator.
    devices.devices.set({});
    // The pick still holds the identifier of the phone just removed. It is ignored because it
    // matches nothing listed, not because it was cleared.
    EXPECT_EQ(settled(MCPTools::resolveTarget(context, json::object())).identifier(), "AAAA-1111");
    simulators.devices.set({});
    // With both lists empty, an unknown name gives the same message as the simulator-only
    // resolver, and the list of names after "Running:" is empty.
    EXPECT_EQ(outcome([&] {
                  return settled(MCPTools::resolveTarget(context, {{"device", "Nope"}})).identifier();
              }),
              "error: No running simulator “Nope”. Running: .");
}

TEST_F(MCPTargetsTest, FindsAppsAndRefusesOtherPlatforms) {
    // Each app carries the UDIDs it is installed on: Other on the iPad, Notes on the watch and the
    // iPhone. Asking for Notes on the iPad therefore finds a known app that is missing from that
    // one simulator, which has its own message.
    simulators.apps.set({{"com.example.Other", "Other", "/b/Other.app", {"BBBB-2222"}},
                         {"com.example.Notes", "Notes", "/b/Notes.app", {"CCCC-3333", "AAAA-1111"}}});
    const auto app = [&](const std::string& bundleID, const SimulatorDevice& simulator) {
        return outcome([&] {
            return settled(MCPTools::resolveApp(context, {{"bundle_id", bundleID}}, simulator)).name;
        });
    };
    EXPECT_EQ(app("com.example.Notes", phone), "Notes");
    EXPECT_EQ(app("com.example.Notes", pad), "error: Notes isn’t installed on iPad Air.");
    EXPECT_EQ(app("com.example.Other", pad), "Other");
    // Bundle IDs are compared with case, unlike device names, so "notes" doesn't find "Notes".
    EXPECT_EQ(
        app("com.example.notes", phone),
        "error: No app with bundle ID com.example.notes is installed on a running simulator. See list_apps.");
    EXPECT_EQ(app("", phone), "error: Missing bundle_id.");
    // A single blank is not trimmed and not treated as missing. It is looked up as an ID, which is
    // why the message has three spaces in a row: one on each side and the blank itself.
    EXPECT_EQ(app(" ", phone),
              "error: No app with bundle ID   is installed on a running simulator. See list_apps.");
    // requirePhone() reports by throwing, so "passed" would come back only if it let the watch
    // through.
    EXPECT_EQ(outcome([&] {
                  MCPTools::requirePhone(watch);
                  return std::string("passed");
              }),
              "error: Apple Watch is a watchOS simulator; this tool works with iPhone and iPad simulators.");
    EXPECT_NO_THROW(MCPTools::requirePhone(pad));
}

TEST_F(MCPTargetsTest, ListsDevicesAfterAScanWithTheShownOne) {
    testsupport::ensureApplication();
    // The scan the list waits for; it runs in the background.
    std::atomic<int> scans = 0;
    // Captured by reference and read by the background scan. It is replaced only between calls to
    // list(), when the scan that the last call waited for has ended.
    SimulatorApps::Scan next;
    simulators.setScanner([&] {
        ++scans;
        return next;
    });
    // Spins until the background scan has let the task finish, then reads the answer as a client
    // would, by parsing the JSON held in the text of the first content item.
    const auto list = [&] {
        auto task = MCPTools::listDevices(context);
        EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
        const auto result = task.result();
        EXPECT_FALSE(result.isError);
        return json::parse(result.content[0]["text"].get<std::string>());
    };
    // A stale list is not what is answered: the scan replaces it first.
    simulators.devices.set({pad});
    // `next` is still empty, so the iPad set by hand is gone from the answer. The count of 1 shows
    // that one call makes one scan.
    EXPECT_EQ(list(), json::parse(R"({"devices":[]})"));
    EXPECT_EQ(scans, 1);

    next = {{}, {phone, watch}};
    // The two devices cover both values of `can_record`: an empty feature list gives true, while a
    // list that holds just the launch feature gives false. The missing model of the second one is
    // answered as an empty string.
    devices.devices.set(
        {realPhone,
         {"D2", "Old iPad", std::nullopt, std::nullopt, {"com.apple.coredevice.feature.launchapplication"}}});
    selection.deviceOverride.set(watch.udid);
    // Parsed JSON is compared, so the order of keys is free, but the order of entries counts:
    // simulators come before connected devices. Exactly one entry is shown, here the picked watch.
    EXPECT_EQ(list()["devices"], json::parse(R"([
        {"name":"iPhone 16","id":"AAAA-1111","kind":"simulator","shown_in_device_hub":false},
        {"name":"Apple Watch","id":"CCCC-3333","kind":"simulator","shown_in_device_hub":true},
        {"name":"Ada’s iPhone","id":"00008110-0001","kind":"connected device","model":"iPhone 14 Pro",
         "shown_in_device_hub":false,"can_record":true},
        {"name":"Old iPad","id":"D2","kind":"connected device","model":"","shown_in_device_hub":false,
         "can_record":false}])"));
    EXPECT_EQ(scans, 2);

    // Nothing picked: the latest-booted iOS simulator is the shown one.
    selection.deviceOverride.set(std::nullopt);
    devices.devices.set({});
    EXPECT_EQ(list()["devices"], json::parse(R"([
        {"name":"iPhone 16","id":"AAAA-1111","kind":"simulator","shown_in_device_hub":true},
        {"name":"Apple Watch","id":"CCCC-3333","kind":"simulator","shown_in_device_hub":false}])"));
}

namespace {

// The application as it starts: models whose first simulator scan and first device pass are under
// way, and the tools registered on them.
struct Starting {
    Starting(platform::WindowServer& server, tasks::Clock& clock, AgentFrontEnd& frontEnd)
        : tracker(server, simulators, devices, clock)
        , context{simulators, devices, selection, frontEnd} {
        // Registered here by hand, and its arguments are ignored. The other tools come from the
        // register functions below.
        registry.add("list_devices", [this](MCPTools::Arguments) { return MCPTools::listDevices(context); });
        MCPTools::registerSimulatorControlTools(registry, context);
        MCPTools::registerScreenTools(registry, context);
        MCPTools::registerCleanerTools(registry, context);
        firstScan = simulators.refresh();
        devices.startPolling();
    }

    // The order of these members matters. The tracker, the selection and the context refer to
    // those above them, and destruction runs in reverse, so the registry and its handlers go
    // before the context they use.
    SimulatorApps simulators;
    PhysicalDevices devices;
    DeviceHubTracker tracker;
    // Separate from the fixture's selection and built anew for each row, with no override set, so
    // a call without `device` falls to the running simulator.
    DeviceHubSelection selection{tracker, simulators, devices};
    AgentContext context;
    ToolRegistry registry;
    // Kept so that a test can tell when the first simulator scan has ended, apart from the device
    // pass.
    tasks::Task<> firstScan;
};

// The text and the error flag of a finished call.
std::pair<std::string, bool> answerOf(const tasks::Task<MCPToolResult>& call) {
    const auto result = call.result();
    return {result.content[0]["text"].get<std::string>(), result.isError};
}

// Whether the stand-in has finished a device listing: a held one is logged only once let go.
bool devicesWereListed() {
    // A finished listing is recognised by its first two arguments, "devicectl" and "list"; the
    // size is checked before they are read. The log covers everything since the last clearCalls().
    for (const auto& arguments : standin::callArguments())
        if (arguments.size() > 1 && arguments[0] == "devicectl" && arguments[1] == "list")
            return true;
    return false;
}

// Lets the held device listing go and waits until the first pass has published the attached
// device, so that no listing outlives the row.
void releaseDeviceListing(Starting& app) {
    // An empty fault ends the hold. The ASSERT below returns from this helper alone, so the
    // calling test goes on after a failure here.
    standin::setFault("devicectl list", "");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !app.devices.devices().empty(); }));
}

} // namespace

// A call that comes while the first listings are still running waits for them, then finds the
// simulator, the connected device or the app it names.
TEST_F(MCPTargetsTest, ToolsThatNameATargetWaitForTheFirstListings) {
    testsupport::ensureApplication();
    const auto phoneUDID = standin::bootedSimulator("iPhone 16");
    standin::installApp(phoneUDID,
                        {.bundleIdentifier = "com.example.Notes", .name = "Notes", .displayName = "Notes"});
    const auto deviceID = standin::attachDevice("Ada’s iPhone");
    struct Row {
        const char* tool;
        json arguments;
        // Compared as a prefix. "{" stands for a JSON answer, whose details are not checked here,
        // while a full sentence also shows which simulator was chosen.
        std::string answer; // the start of the answer
        bool isError;
    } rows[] = {
        {"app_info", {{"device", phoneUDID}, {"bundle_id", "com.example.Notes"}}, "{", false},
        {"list_apps", {{"device", phoneUDID}}, "{", false},
        {"open_url",
         {{"device", phoneUDID}, {"url", "https://example.com"}},
         "Opened https://example.com on iPhone 16.",
         false},
        {"set_appearance",
         {{"device", "iphone 16"}, {"appearance", "dark"}},
         "iPhone 16 is in dark mode.",
         false},
        {"launch_app", {{"bundle_id", "com.example.Notes"}}, "Launched Notes on iPhone 16.", false},
        // The connected device is found too: refused by a simulator tool, asked about by the others.
        {"set_permission",
         {{"device", deviceID},
          {"bundle_id", "com.example.Notes"},
          {"permission", "photos"},
          {"action", "grant"}},
         "“" + deviceID + "” is a connected device; this tool only works with simulators.",
         true},
        {"open_url",
         {{"device", "Ada’s iPhone"}, {"url", "https://example.com"}},
         "The user didn’t allow it.",
         true},
        {"erase_app_data", {{"bundle_id", "com.example.Notes"}}, "The user didn’t allow it.", true},
        {"list_devices", json::object(), "{", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.tool) + " " + row.arguments.dump());
        frontEnd.port.alerts.clear();
        // Both holds come before the application is built. Set later, the first listings could
        // already have finished, and the check that the call is still waiting would depend on
        // timing.
        standin::setFault("simctl list", "held");
        standin::setFault("devicectl list", "held");
        Starting app(server, clock, frontEnd);
        auto call = app.registry.call(row.tool, row.arguments);
        EXPECT_FALSE(call.isDone());
        standin::setFault("simctl list", "");
        standin::setFault("devicectl list", "");
        // A call about a simulator may answer before the device pass ends; the row waits for both.
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return call.isDone() && app.firstScan.isDone() && !app.devices.devices().empty(); }));
        const auto [text, isError] = answerOf(call);
        EXPECT_EQ(text.substr(0, row.answer.size()), row.answer) << text;
        EXPECT_EQ(isError, row.isError) << text;
        // These tools ask the user before acting on the target. Exactly one alert shows that the
        // target was found and the question was put once.
        if (row.answer.starts_with("The user"))
            ASSERT_EQ(frontEnd.port.alerts.size(), 1u);
        // The "{" prefix would also fit an empty list, so both identifiers are looked for in the
        // text.
        if (std::string(row.tool) == "list_devices") {
            EXPECT_NE(text.find(phoneUDID), std::string::npos) << text;
            EXPECT_NE(text.find(deviceID), std::string::npos) << text;
        }
    }
}

// A slow device listing holds up no call about a simulator, whether the tool works on simulators
// only or on connected devices too, by name, by UDID or by default.
TEST_F(MCPTargetsTest, ToolsAboutASimulatorAnswerWhileTheDevicesAreStillListed) {
    testsupport::ensureApplication();
    const auto phoneUDID = standin::bootedSimulator("iPhone 16");
    standin::installApp(phoneUDID,
                        {.bundleIdentifier = "com.example.Notes", .name = "Notes", .displayName = "Notes"});
    standin::attachDevice("Ada’s iPhone");
    struct Row {
        const char* tool;
        json arguments;
        std::string answer; // the start of the answer
        bool isError;
    } rows[] = {
        {"app_info", {{"device", phoneUDID}, {"bundle_id", "com.example.Notes"}}, "{", false},
        {"list_apps", {{"device", phoneUDID}}, "{", false},
        {"launch_app", {{"bundle_id", "com.example.Notes"}}, "Launched Notes on iPhone 16.", false},
        {"set_appearance",
         {{"device", "iphone 16"}, {"appearance", "dark"}},
         "iPhone 16 is in dark mode.",
         false},
        {"open_url",
         {{"device", phoneUDID}, {"url", "https://example.com"}},
         "Opened https://example.com on iPhone 16.",
         false},
        {"open_url",
         {{"device", " IPHONE 16 "}, {"url", "https://example.com"}},
         "Opened https://example.com on iPhone 16.",
         false},
        {"erase_app_data", {{"bundle_id", "com.example.Notes"}}, "The user didn’t allow it.", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.tool) + " " + row.arguments.dump());
        frontEnd.port.alerts.clear();
        // The listing released at the end of the previous row is in the call log. Without clearing
        // it, devicesWereListed() would be true from the second row on.
        standin::clearCalls();
        // Just the device listing is held. The simulator scan runs freely, so a call that still
        // waited for devices would not finish and the spin below would fail.
        standin::setFault("devicectl list", "held");
        Starting app(server, clock, frontEnd);
        auto call = app.registry.call(row.tool, row.arguments);
        ASSERT_TRUE(testsupport::spinUntil([&] { return call.isDone(); }));
        // Checked after the answer and before the release, which shows that the call finished
        // while the listing was still held.
        EXPECT_FALSE(devicesWereListed());
        const auto [text, isError] = answerOf(call);
        EXPECT_EQ(text.substr(0, row.answer.size()), row.answer) << text;
        EXPECT_EQ(isError, row.isError) << text;
        releaseDeviceListing(app);
    }
}

// A call whose answer may be a connected device waits for the first device pass, but not for ever:
// past the bound it answers from the lists as they are, while the listing is still held.
TEST_F(MCPTargetsTest, ToolsThatMayNameAConnectedDeviceWaitForTheFirstPassWithinABound) {
    testsupport::ensureApplication();
    const auto phoneUDID = standin::bootedSimulator("iPhone 16");
    standin::installApp(phoneUDID,
                        {.bundleIdentifier = "com.example.Notes", .name = "Notes", .displayName = "Notes"});
    const auto deviceID = standin::attachDevice("Ada’s iPhone");
    struct Row {
        const char* tool;
        json arguments;
        std::string listed;    // the start of the answer once the device is listed
        std::string notListed; // the start of the answer past the bound
        bool isError;
    } rows[] = {
        {"open_url",
         {{"device", "ada’s iphone"}, {"url", "https://example.com"}},
         "The user didn’t allow it.",
         "No running simulator “ada’s iphone”. Running: iPhone 16.",
         true},
        {"set_permission",
         {{"device", deviceID},
          {"bundle_id", "com.example.Notes"},
          {"permission", "photos"},
          {"action", "grant"}},
         "“" + deviceID + "” is a connected device; this tool only works with simulators.",
         "No running simulator “" + deviceID + "”. Running: iPhone 16.",
         true},
        {"list_devices", json::object(), "{", "{", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.tool) + " " + row.arguments.dump());
        {
            SCOPED_TRACE("the listing ends");
            frontEnd.port.alerts.clear();
            standin::setFault("devicectl list", "held");
            Starting app(server, clock, frontEnd);
            // Once the simulator scan is over, the device pass is the one first listing left, so a
            // call that is still unfinished below is waiting for that pass.
            ASSERT_TRUE(testsupport::spinUntil([&] { return app.firstScan.isDone(); }));
            auto call = app.registry.call(row.tool, row.arguments);
            EXPECT_FALSE(call.isDone());
            releaseDeviceListing(app);
            ASSERT_TRUE(testsupport::spinUntil([&] { return call.isDone(); }));
            const auto [text, isError] = answerOf(call);
            EXPECT_EQ(text.substr(0, row.listed.size()), row.listed) << text;
            EXPECT_EQ(isError, row.isError) << text;
            // Only the `open_url` row reaches the question to the user. `set_permission` refuses a
            // connected device before asking, and `list_devices` has nothing to ask.
            EXPECT_EQ(frontEnd.port.alerts.size(), row.listed.starts_with("The user") ? 1u : 0u);
            if (std::string(row.tool) == "list_devices")
                EXPECT_NE(text.find(deviceID), std::string::npos) << text;
        }
        {
            SCOPED_TRACE("the listing is held past the bound");
            frontEnd.port.alerts.clear();
            standin::clearCalls();
            standin::setFault("devicectl list", "held");
            Starting app(server, clock, frontEnd);
            auto call = app.registry.call(row.tool, row.arguments);
            // Time moves on until the call answers: only the bound can end its wait.
            ASSERT_TRUE(testsupport::spinUntil([&] {
                // The test clock moves by the full bound on each poll, not just once, because the
                // call may begin its timed wait after the first advance, for example while the
                // simulator scan is still running.
                clock.advance(MCPTools::connectedDevicesWait);
                return call.isDone();
            }));
            EXPECT_FALSE(devicesWereListed());
            const auto [text, isError] = answerOf(call);
            EXPECT_EQ(text.substr(0, row.notListed.size()), row.notListed) << text;
            EXPECT_EQ(isError, row.isError) << text;
            // The name matched nothing in the lists as they stood, so the call failed before there
            // was a target to ask about.
            EXPECT_TRUE(frontEnd.port.alerts.empty());
            if (std::string(row.tool) == "list_devices") {
                // Past the bound the list is partial: the simulator is there, and the attached
                // device is left out without an error.
                EXPECT_NE(text.find(phoneUDID), std::string::npos) << text;
                EXPECT_EQ(text.find(deviceID), std::string::npos) << text;
            }
            // The hold is ended before `app` goes out of scope, and the next row starts with no
            // listing left over from this one.
            releaseDeviceListing(app);
        }
    }
}

TEST(MCPArguments, TextIsPrettySortedWithPlainSlashes) {
    // The keys are given as b, then a, so finding a first shows that they were sorted.
    const auto text = MCPTools::jsonText({{"b", "a/b"}, {"a", 1}});
    EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
    EXPECT_NE(text.find("a/b"), std::string::npos);
    EXPECT_NE(text.find('\n'), std::string::npos);
    // The byte 0xFF can't occur in UTF-8, so this value can't be written as JSON. The answer is
    // then an empty object in place of an exception.
    EXPECT_EQ(MCPTools::jsonText({{"bad", "\xff"}}), "{}");
}
