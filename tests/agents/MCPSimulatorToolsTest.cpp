#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agents/MCP.h"
#include "app/agents/MCPSimulatorTools.h"
#include "platform/system/Defaults.h"
#include "tests/agents/FakeAgentHost.h"
#include "tests/support/TestSupport.h"

using nlohmann::json;
using Kind = AgentCommand::Kind;

namespace {

const AgentSimulator phone{"AAAA-1111", "iPhone 16", "iOS"};
const AgentSimulator watch{"CCCC-3333", "Apple Watch", "watchOS"};
const AgentDevice realPhone{"00008110-0001", "Ada’s iPhone", std::nullopt, {}};

struct Outcome {
    std::string text;
    bool isError;
};

Outcome call(FakeAgentHost& host, const std::string& tool, json arguments) {
    testsupport::ensureApplication();
    ToolRegistry registry;
    MCPTools::registerSimulatorControlTools(registry, host);
    auto task = registry.call(tool, std::move(arguments));
    EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
    const auto result = task.result();
    return {result.content[0]["text"].get<std::string>(), result.isError};
}

FakeAgentHost makeHost() {
    FakeAgentHost host;
    host.simulators = {phone, watch};
    host.panelSimulator = phone;
    host.devices = {realPhone};
    host.appList = {{"com.example.Notes", "Notes", "1.0", {"AAAA-1111", "CCCC-3333"}}};
    return host;
}

} // namespace

TEST(MCPSimulatorTools, RunOneCommandAndAnswerOneLine) {
    struct Row {
        const char* tool;
        json arguments;
        std::string result;
        AgentCommand command;
        std::string toastTitle, toastDetail, symbol;
    } rows[] = {
        {"set_permission",
         {{"bundle_id", "com.example.Notes"}, {"permission", "camera"}, {"action", "grant"}},
         "Grant Camera for Notes on iPhone 16.",
         {Kind::setPermission, "AAAA-1111", "com.example.Notes", "grant", "camera"},
         "Agent: Grant Camera",
         "Notes on iPhone 16",
         "hand.raised"},
        {"set_permission",
         {{"bundle_id", "com.example.Notes"},
          {"permission", "all"},
          {"action", "reset"},
          {"device", "Apple Watch"}},
         "Reset all permissions for Notes on Apple Watch.",
         {Kind::setPermission, "CCCC-3333", "com.example.Notes", "reset", ""},
         "Agent: Reset all permissions",
         "Notes on Apple Watch",
         "hand.raised"},
        {"open_url",
         {{"url", "notes://x/y"}},
         "Opened notes://x/y on iPhone 16.",
         {Kind::openURLOnSimulator, "AAAA-1111", "", "notes://x/y"},
         "Agent opened a URL",
         "notes://x/y",
         "link"},
        {"send_push",
         {{"bundle_id", "com.example.Notes"}, {"payload", {{"aps", {{"alert", "a/b"}}}}}},
         "Sent the push notification to Notes on iPhone 16.",
         {Kind::sendPush, "AAAA-1111", "com.example.Notes", json{{"aps", {{"alert", "a/b"}}}}.dump(2)},
         "Agent sent a push notification",
         "Notes on iPhone 16",
         "bell.badge"},
        {"send_push",
         {{"bundle_id", "com.example.Notes"}, {"payload", "{ \"aps\": {} }"}},
         "Sent the push notification to Notes on iPhone 16.",
         {Kind::sendPush, "AAAA-1111", "com.example.Notes", "{ \"aps\": {} }"},
         "Agent sent a push notification",
         "Notes on iPhone 16",
         "bell.badge"},
        {"launch_app",
         {{"bundle_id", "com.example.Notes"}, {"device", "apple watch"}},
         "Launched Notes on Apple Watch.",
         {Kind::relaunch, "CCCC-3333", "com.example.Notes"},
         "Agent launched Notes",
         "Apple Watch",
         "play.fill"},
        {"terminate_app",
         {{"bundle_id", "com.example.Notes"}},
         "Notes isn’t running on iPhone 16 anymore.",
         {Kind::terminate, "AAAA-1111", "com.example.Notes"},
         "Agent stopped Notes",
         "iPhone 16",
         "stop.fill"},
        {"set_appearance",
         {{"appearance", "dark"}},
         "iPhone 16 is in dark mode.",
         {Kind::setAppearance, "AAAA-1111", "", "dark"},
         "Agent: Dark appearance",
         "iPhone 16",
         "circle.lefthalf.filled"},
        {"set_language",
         {{"language", "de"}, {"region", "DE"}},
         "iPhone 16 uses language de and region DE. Relaunch apps (launch_app) to see it.",
         {Kind::setLanguage, "AAAA-1111", "", "de", "DE"},
         "Agent: Language de, region DE",
         "iPhone 16",
         "globe"},
        {"set_slow_animations",
         {{"enabled", false}},
         "iPhone 16: slow animations off.",
         {Kind::setSlowAnimations, "AAAA-1111", "", "", "", false},
         "Agent: Slow animations off",
         "iPhone 16",
         "tortoise"},
        {"simulate",
         {{"event", "memory_warning"}},
         "Memory warning sent to iPhone 16.",
         {Kind::memoryWarning, "AAAA-1111"},
         "Agent: Memory warning",
         "iPhone 16",
         "memorychip"},
        {"set_status_bar",
         {{"mode", "reset"}},
         "iPhone 16’s status bar is back to normal.",
         {Kind::clearStatusBar, "AAAA-1111"},
         "Agent: Status bar reset",
         "iPhone 16",
         "menubar.rectangle"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.tool) + " " + row.arguments.dump());
        auto host = makeHost();
        const auto outcome = call(host, row.tool, row.arguments);
        EXPECT_FALSE(outcome.isError);
        EXPECT_EQ(outcome.text, row.result);
        ASSERT_EQ(host.commands.size(), 1u);
        EXPECT_EQ(host.commands[0], row.command);
        ASSERT_EQ(host.toasts.size(), 1u);
        EXPECT_EQ(host.toasts[0].title, row.toastTitle);
        EXPECT_EQ(host.toasts[0].detail, row.toastDetail);
        EXPECT_EQ(host.toasts[0].symbol, row.symbol);
        EXPECT_FALSE(host.toasts[0].failed);
    }
}

TEST(MCPSimulatorTools, RefuseBeforeRunningAnything) {
    const std::tuple<const char*, json, std::string> rows[] = {
        {"set_permission",
         {{"bundle_id", "com.example.Notes"}, {"permission", "Camera"}, {"action", "Grant"}},
         "action must be grant, revoke, or reset."},
        {"set_permission",
         {{"bundle_id", "com.example.Notes"}, {"permission", "Camera"}, {"action", "grant"}},
         "Unknown permission “Camera”."},
        {"set_permission", {{"bundle_id", "com.example.Notes"}, {"permission", "camera"}}, "Missing action."},
        {"set_permission", {{"permission", "camera"}}, "Missing bundle_id."},
        {"launch_app",
         {{"bundle_id", "com.example.Notes"}, {"device", "Ada’s iPhone"}},
         "“Ada’s iPhone” is a connected device; this tool only works with simulators."},
        {"open_url", json::object(), "Missing url."},
        {"send_push",
         {{"bundle_id", "com.example.Notes"}, {"payload", 5}},
         R"(payload must be an APNs JSON object, e.g. {"aps": {"alert": "Hello"}}.)"},
        {"send_push",
         {{"bundle_id", "com.example.Notes"}},
         R"(payload must be an APNs JSON object, e.g. {"aps": {"alert": "Hello"}}.)"},
        {"set_appearance", {{"appearance", "Dark"}}, "appearance must be light or dark."},
        {"set_appearance",
         {{"appearance", "dark"}, {"device", "Apple Watch"}},
         "Apple Watch is a watchOS simulator; this tool works with iPhone and iPad simulators."},
        {"set_language", {{"language", "de"}}, "Missing region."},
        {"set_slow_animations", {{"enabled", "true"}}, "Missing enabled."},
        {"simulate", {{"event", "memory-warning"}}, "event must be shake or memory_warning."},
        {"set_status_bar", {{"mode", "Clean"}}, "mode must be clean or reset."},
    };
    for (const auto& [tool, arguments, message] : rows) {
        SCOPED_TRACE(std::string(tool) + " " + arguments.dump());
        auto host = makeHost();
        const auto outcome = call(host, tool, arguments);
        EXPECT_TRUE(outcome.isError);
        EXPECT_EQ(outcome.text, message);
        EXPECT_TRUE(host.commands.empty());
        EXPECT_TRUE(host.toasts.empty());
    }
}

TEST(MCPSimulatorTools, ReportFailuresWithoutANotice) {
    const std::tuple<const char*, json, AgentCommandOutcome, std::string> rows[] = {
        {"set_permission",
         {{"bundle_id", "com.example.Notes"}, {"permission", "siri"}, {"action", "revoke"}},
         {false, {}},
         "Couldn’t revoke Siri for Notes."},
        {"open_url", {{"url", "nope"}}, {false, "“nope” isn’t a valid URL."}, "“nope” isn’t a valid URL."},
        {"send_push",
         {{"bundle_id", "com.example.Notes"}, {"payload", "{}"}},
         {false, "The payload needs an \"aps\" dictionary."},
         "The payload needs an \"aps\" dictionary."},
        {"launch_app",
         {{"bundle_id", "com.example.Notes"}},
         {false, {}},
         "Couldn’t launch Notes on iPhone 16."},
        {"set_appearance",
         {{"appearance", "light"}},
         {false, {}},
         "Couldn’t change the appearance of iPhone 16."},
        {"set_language",
         {{"language", "de"}, {"region", "DE"}},
         {false, {}},
         "Couldn’t change the language of iPhone 16."},
        {"set_slow_animations", {{"enabled", true}}, {false, {}}, "Couldn’t change animations on iPhone 16."},
        {"simulate", {{"event", "shake"}}, {false, {}}, "Couldn’t send it to iPhone 16."},
        {"set_status_bar", {{"mode", "clean"}}, {false, {}}, "Couldn’t change the status bar of iPhone 16."},
    };
    for (const auto& [tool, arguments, commandOutcome, message] : rows) {
        SCOPED_TRACE(tool);
        auto host = makeHost();
        host.nextOutcome = commandOutcome;
        const auto outcome = call(host, tool, arguments);
        EXPECT_TRUE(outcome.isError);
        EXPECT_EQ(outcome.text, message);
        EXPECT_EQ(host.commands.size(), 1u);
        EXPECT_TRUE(host.toasts.empty());
    }
    // terminate_app does not look at its outcome.
    auto host = makeHost();
    host.nextOutcome = {false, {}};
    EXPECT_FALSE(call(host, "terminate_app", {{"bundle_id", "com.example.Notes"}}).isError);
}

TEST(MCPSimulatorTools, OpenURLAsksOnlyForConnectedDevices) {
    testsupport::TemporaryHome home;
    auto host = makeHost();
    host.panelDevice = realPhone;
    host.port.alertAnswers.push_back({0, {"0"}});
    auto outcome = call(host, "open_url", {{"url", "https://example.com/a"}});
    EXPECT_EQ(outcome.text, "Opened https://example.com/a on Ada’s iPhone.");
    ASSERT_EQ(host.port.alerts.size(), 1u);
    EXPECT_EQ(host.port.alerts[0].message,
              "An AI agent wants to open https://example.com/a on Ada’s iPhone.");
    EXPECT_EQ(host.commands.at(0),
              (AgentCommand{Kind::openURLOnDevice, "00008110-0001", "", "https://example.com/a"}));

    host.nextOutcome = {false, {}};
    host.port.alertAnswers.push_back({0, {"0"}});
    outcome = call(host, "open_url", {{"url", "x"}});
    EXPECT_EQ(outcome.text,
              "Ada’s iPhone couldn’t open it. Is it unlocked and is the URL scheme registered?");

    platform::Defaults::shared().set("mcp.devices", platform::PlistValue("off"));
    host.commands.clear();
    outcome = call(host, "open_url", {{"url", "x"}});
    EXPECT_TRUE(outcome.isError);
    EXPECT_EQ(outcome.text,
              "The user doesn’t allow agents to open x on Ada’s iPhone. They can change it in Marrowind › "
              "AI Agents.");
    EXPECT_TRUE(host.commands.empty());
    // A simulator never asks, whatever the policy.
    host.nextOutcome = {};
    EXPECT_FALSE(call(host, "open_url", {{"url", "x"}, {"device", "iPhone 16"}}).isError);
    EXPECT_EQ(host.port.alerts.size(), 2u);
}
