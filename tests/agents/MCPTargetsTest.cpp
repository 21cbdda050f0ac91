#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agents/MCPArguments.h"
#include "app/agents/MCPTargets.h"
#include "tests/agents/FakeAgentHost.h"
#include "tests/support/TestSupport.h"

using nlohmann::json;

namespace {

const AgentSimulator phone{"AAAA-1111", "iPhone 16", "iOS"};
const AgentSimulator pad{"BBBB-2222", "iPad Air", "iOS"};
const AgentSimulator watch{"CCCC-3333", "Apple Watch", "watchOS"};
const AgentDevice realPhone{"00008110-0001", "Ada’s iPhone", "iPhone15,2", {}};

// The outcome of resolving: the chosen identifier, or the error text.
std::string outcome(const std::function<std::string()>& resolve) {
    try {
        return resolve();
    } catch (const MCPToolError& error) {
        return "error: " + error.message;
    }
}

} // namespace

TEST(MCPTargets, ResolvesTheSimulatorByTheRules) {
    struct Row {
        const char* name;
        std::vector<AgentSimulator> booted;
        std::optional<AgentSimulator> panel;
        json arguments;
        std::string expected;
    } rows[] = {
        {"name with blanks, other case",
         {phone, pad},
         std::nullopt,
         {{"device", " \tipad AIR "}},
         "BBBB-2222"},
        {"UDID exact", {phone, pad}, std::nullopt, {{"device", "AAAA-1111"}}, "AAAA-1111"},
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
        {"number is ignored", {phone}, std::nullopt, {{"device", 5}}, "AAAA-1111"},
        {"only blanks is ignored", {phone}, std::nullopt, {{"device", "  "}}, "AAAA-1111"},
        {"panel's simulator", {phone, pad}, pad, json::object(), "BBBB-2222"},
        {"none running",
         {},
         std::nullopt,
         json::object(),
         "error: No simulator is running. Start one in Vuveru Roz."},
        {"several, panel on a device",
         {phone, pad},
         std::nullopt,
         json::object(),
         "error: Several simulators are running; say which with device: iPhone 16, iPad Air."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeAgentHost host;
        host.simulators = row.booted;
        host.panelSimulator = row.panel;
        host.devices = {realPhone};
        EXPECT_EQ(outcome([&] { return MCPTools::resolveSimulator(host, row.arguments).udid; }),
                  row.expected);
    }
}

TEST(MCPTargets, PrefersConnectedDevicesForAnyDeviceTools) {
    FakeAgentHost host;
    host.simulators = {phone};
    host.devices = {realPhone, {"00008110-0002", "iPhone 16", std::nullopt, {}}};
    // A name shared by a device and a simulator picks the device here.
    EXPECT_EQ(MCPTools::resolveTarget(host, {{"device", "iphone 16"}}).identifier(), "00008110-0002");
    EXPECT_TRUE(MCPTools::resolveTarget(host, json::object()).isSimulator());
    host.panelDevice = realPhone;
    EXPECT_EQ(MCPTools::resolveTarget(host, json::object()).name(), "Ada’s iPhone");
    host.simulators = {};
    EXPECT_EQ(outcome([&] {
                  return MCPTools::resolveTarget(host, {{"device", "Nope"}}).identifier();
              }),
              "error: No running simulator “Nope”. Running: .");
}

TEST(MCPTargets, FindsAppsAndRefusesOtherPlatforms) {
    FakeAgentHost host;
    host.appList = {{"com.example.Notes", "Notes", "1.2", {"AAAA-1111"}}};
    EXPECT_EQ(outcome([&] {
                  return MCPTools::resolveApp(host, {{"bundle_id", "com.example.Notes"}}, phone).name;
              }),
              "Notes");
    EXPECT_EQ(outcome([&] {
                  return MCPTools::resolveApp(host, {{"bundle_id", "com.example.Notes"}}, pad).name;
              }),
              "error: Notes isn’t installed on iPad Air.");
    EXPECT_EQ(
        outcome([&] {
            return MCPTools::findRunningApp(host, {{"bundle_id", "com.example.notes"}}).name;
        }),
        "error: No app with bundle ID com.example.notes is installed on a running simulator. See list_apps.");
    EXPECT_EQ(outcome([&] {
                  return MCPTools::findRunningApp(host, {{"bundle_id", ""}}).name;
              }),
              "error: Missing bundle_id.");
    EXPECT_EQ(outcome([&] {
                  return MCPTools::findRunningApp(host, {{"bundle_id", " "}}).name;
              }),
              "error: No app with bundle ID   is installed on a running simulator. See list_apps.");
    EXPECT_EQ(outcome([&] {
                  MCPTools::requirePhone(watch);
                  return std::string("passed");
              }),
              "error: Apple Watch is a watchOS simulator; this tool works with iPhone and iPad simulators.");
    EXPECT_NO_THROW(MCPTools::requirePhone(phone));
}

TEST(MCPTargets, ListsDevicesWithTheShownOne) {
    testsupport::ensureApplication();
    FakeAgentHost host;
    const auto list = [&] {
        auto task = MCPTools::listDevices(host);
        EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
        const auto result = task.result();
        EXPECT_FALSE(result.isError);
        return json::parse(result.content[0]["text"].get<std::string>());
    };
    EXPECT_EQ(list(), json::parse(R"({"devices":[]})"));
    host.simulators = {phone, watch};
    host.devices = {realPhone,
                    {"D2", "Old iPad", std::nullopt, {"com.apple.coredevice.feature.launchapplication"}}};
    host.panelUDID = "CCCC-3333";
    const auto rows = list()["devices"];
    EXPECT_EQ(host.refreshes, 2);
    EXPECT_EQ(rows, json::parse(R"([
        {"name":"iPhone 16","id":"AAAA-1111","kind":"simulator","shown_in_device_hub":false},
        {"name":"Apple Watch","id":"CCCC-3333","kind":"simulator","shown_in_device_hub":true},
        {"name":"Ada’s iPhone","id":"00008110-0001","kind":"connected device","model":"iPhone15,2",
         "shown_in_device_hub":false,"can_record":true},
        {"name":"Old iPad","id":"D2","kind":"connected device","model":"","shown_in_device_hub":false,
         "can_record":false}])"));
}

TEST(MCPArguments, TextIsPrettySortedWithPlainSlashes) {
    const auto text = MCPTools::jsonText({{"b", "a/b"}, {"a", 1}});
    EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
    EXPECT_NE(text.find("a/b"), std::string::npos);
    EXPECT_NE(text.find('\n'), std::string::npos);
    EXPECT_EQ(MCPTools::jsonText({{"bad", "\xff"}}), "{}");
}
