// The simulator tools against the xcrun stand-in: each answer, its notice and the exact commands it
// ran (from the stand-in's call log), the refusals that run nothing, and the failures the stand-in
// reports.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agent_server/MCP.h"
#include "app/agents/MCPSimulatorTools.h"
#include "app/commands/DeviceTools.h"
#include "platform/system/Defaults.h"
#include "tests/agents/AgentWorld.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace standin = testsupport::standin;
using nlohmann::json;
using Argv = std::vector<std::string>;
using Toast = agentfixtures::RecordingFrontEnd::Toast;

namespace {

// The capital N matters: identifiers are matched by case, and a refusal row below uses the
// lowercase spelling as an unknown app.
const std::string notes = "com.example.Notes";
const std::string slowMotion = "com.apple.UIKit.SimulatorSlowMotionAnimationState";

// What the tests compare of a tool's result: the text of its first item, which successes and
// refusals both carry, and the error flag.
struct Outcome {
    std::string text;
    bool isError;
};

// The stand-in's call log, with the push payload's scratch file named by a placeholder.
std::vector<Argv> loggedCalls() {
    // The scratch file is recognised by its extension and the whole argument is replaced, so the
    // expected rows need not know its path while every other argument is still compared exactly.
    auto calls = standin::callArguments();
    for (auto& argv : calls)
        for (auto& argument : argv)
            if (argument.ends_with(".apns"))
                argument = "<payload file>";
    return calls;
}

// A booted "iPhone 16" and a booted "Apple Watch", both with Notes, scanned into the catalogue;
// the selection falls back to the phone, the only iOS simulator.
class MCPSimulatorToolsTest : public ::testing::Test, protected agentfixtures::AgentWorld {
protected:
    void SetUp() override {
        phone = standin::bootedSimulator("iPhone 16");
        watch = standin::bootedSimulator("Apple Watch", "Apple Watch Series 10 (46mm)");
        for (const auto& udid : {phone, watch})
            standin::installApp(udid, {.bundleIdentifier = notes, .name = "Notes", .displayName = "Notes"});
        // The scan comes after the installs, since the catalogue only holds what it finds at that
        // moment.
        ASSERT_TRUE(scanSimulators());
        ASSERT_EQ(simulators.devices().size(), 2u);
        // Notes is on both simulators yet forms one catalogue entry with two devices; the tools
        // pick between them by the device argument.
        ASSERT_EQ(simulators.apps().size(), 1u);
        ASSERT_EQ(simulators.apps()[0].devices.size(), 2u);
        // Rows that leave out the device rely on this: their commands must name the phone.
        ASSERT_EQ(selection.selectedUDID(), phone);
        registry_ = std::make_unique<ToolRegistry>();
        MCPTools::registerSimulatorControlTools(*registry_, context);
        // Drops whatever the preparation above logged, so that a test sees only the commands of
        // its own calls.
        standin::clearCalls();
    }

    // Spins the loop until the tool has finished. Refusals come back as a result with isError set
    // and not as an exception, so both kinds of row can use this helper.
    Outcome call(const std::string& tool, json arguments) {
        auto task = registry_->call(tool, std::move(arguments));
        EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
        const auto result = task.result();
        return {result.content[0]["text"].get<std::string>(), result.isError};
    }

    // Forgets the calls and notices of earlier rows.
    void nextRow() {
        // Alerts and queued answers are left alone, so alert counts add up over a whole test.
        standin::clearCalls();
        frontEnd.toasts.clear();
    }

    // Follows the CoreSimulator folder layout below the fixture's home, so that tests can look at
    // and remove a simulator's own files.
    fs::path dataFolder(const std::string& udid) const {
        return home.path() / "Library/Developer/CoreSimulator/Devices" / udid / "data";
    }

    std::string phone, watch;
    std::unique_ptr<ToolRegistry> registry_;
};

} // namespace

TEST_F(MCPSimulatorToolsTest, EachToolRunsItsCommandsAndAnswersOneLine) {
    const std::string p = phone, w = watch;
    auto cleanStatusBar = Argv{"simctl", "status_bar", p, "override"};
    // The expected arguments come from a default StatusBar, not from a copied list. The row thus
    // checks that the tool sends exactly those defaults after the override command.
    const auto nineFortyOne = DeviceTools::StatusBar{}.overrideArguments();
    cleanStatusBar.insert(cleanStatusBar.end(), nineFortyOne.begin(), nineFortyOne.end());

    // The rows run in order on the same two simulators and are not undone in between, so the
    // checks after the loop read the state they leave behind.
    struct Row {
        const char* tool;
        // Without a device the call goes to the selected phone. A name given in lowercase, "apple
        // watch", still finds Apple Watch, and a push payload may be an object or a string
        // containing one.
        json arguments;
        std::string answer;
        Toast toast;
        // The full log in order, so an extra, missing or swapped command fails the row. Language
        // de with region DE takes two writes, the list of languages and then the joined locale
        // de_DE. Slow animations set the state first and post second, since listeners read the
        // state when the post reaches them. An empty list means that no command may run.
        std::vector<Argv> calls;
    } rows[] = {
        {"set_permission",
         {{"bundle_id", notes}, {"permission", "photos"}, {"action", "grant"}},
         "Grant Photos for Notes on iPhone 16.",
         {"Agent: Grant Photos", "Notes on iPhone 16", "hand.raised"},
         {{"simctl", "privacy", p, "grant", "photos", notes}}},
        // Every service at once also rewrites the camera row and restarts the privacy service.
        {"set_permission",
         {{"bundle_id", notes}, {"permission", "all"}, {"action", "reset"}, {"device", "Apple Watch"}},
         "Reset all permissions for Notes on Apple Watch.",
         {"Agent: Reset all permissions", "Notes on Apple Watch", "hand.raised"},
         {{"simctl", "privacy", w, "reset", "all", notes},
          {"simctl", "terminate", w, notes},
          {"simctl", "spawn", w, "launchctl", "kickstart", "-k", "user/foreground/com.apple.tccd"}}},
        {"open_url",
         {{"url", "https://example.com/a?b=c"}},
         "Opened https://example.com/a?b=c on iPhone 16.",
         {"Agent opened a URL", "https://example.com/a?b=c", "link"},
         {{"simctl", "openurl", p, "https://example.com/a?b=c"}}},
        {"send_push",
         {{"bundle_id", notes}, {"payload", {{"aps", {{"alert", "a/b"}}}}}},
         "Sent the push notification to Notes on iPhone 16.",
         {"Agent sent a push notification", "Notes on iPhone 16", "bell.badge"},
         {{"simctl", "push", p, notes, "<payload file>"}}},
        {"send_push",
         {{"bundle_id", notes}, {"payload", R"({ "aps": {} })"}},
         "Sent the push notification to Notes on iPhone 16.",
         {"Agent sent a push notification", "Notes on iPhone 16", "bell.badge"},
         {{"simctl", "push", p, notes, "<payload file>"}}},
        // A relaunch: stopped first, although it was not running.
        {"launch_app",
         {{"bundle_id", notes}, {"device", "apple watch"}},
         "Launched Notes on Apple Watch.",
         {"Agent launched Notes", "Apple Watch", "play.fill"},
         {{"simctl", "terminate", w, notes}, {"simctl", "launch", w, notes}}},
        // Not running on the phone: the failed stop still answers that it is stopped.
        {"terminate_app",
         {{"bundle_id", notes}},
         "Notes isn’t running on iPhone 16 anymore.",
         {"Agent stopped Notes", "iPhone 16", "stop.fill"},
         {{"simctl", "terminate", p, notes}}},
        {"set_appearance",
         {{"appearance", "dark"}},
         "iPhone 16 is in dark mode.",
         {"Agent: Dark appearance", "iPhone 16", "circle.lefthalf.filled"},
         {{"simctl", "ui", p, "appearance", "dark"}}},
        {"set_language",
         {{"language", "de"}, {"region", "DE"}},
         "iPhone 16 uses language de and region DE. Relaunch apps (launch_app) to see it.",
         {"Agent: Language de, region DE", "iPhone 16", "globe"},
         {{"simctl", "spawn", p, "defaults", "write", "-g", "AppleLanguages", "-array", "de"},
          {"simctl", "spawn", p, "defaults", "write", "-g", "AppleLocale", "-string", "de_DE"}}},
        {"set_slow_animations",
         {{"enabled", true}},
         "iPhone 16: slow animations on.",
         {"Agent: Slow animations on", "iPhone 16", "tortoise"},
         {{"simctl", "notify_set_state", p, slowMotion, "1"}, {"simctl", "notify_post", p, slowMotion}}},
        {"simulate",
         {{"event", "shake"}},
         "Shake gesture sent to iPhone 16.",
         {"Agent: Shake gesture", "iPhone 16", "iphone.radiowaves.left.and.right"},
         {{"simctl", "notify_post", p, "com.apple.UIKit.SimulatorShake"}}},
        // Written into the simulator's file; no command.
        {"simulate",
         {{"event", "memory_warning"}},
         "Memory warning sent to iPhone 16.",
         {"Agent: Memory warning", "iPhone 16", "memorychip"},
         {}},
        {"set_status_bar",
         {{"mode", "clean"}},
         "iPhone 16 shows a clean 9:41 status bar.",
         {"Agent: Clean 9:41 status bar", "iPhone 16", "menubar.rectangle"},
         {cleanStatusBar}},
        {"set_status_bar",
         {{"mode", "reset"}},
         "iPhone 16’s status bar is back to normal.",
         {"Agent: Status bar reset", "iPhone 16", "menubar.rectangle"},
         {{"simctl", "status_bar", p, "clear"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.tool) + " " + row.arguments.dump());
        nextRow();
        const auto outcome = call(row.tool, row.arguments);
        EXPECT_FALSE(outcome.isError);
        EXPECT_EQ(outcome.text, row.answer);
        // Comparing with a list of one also catches a second notice for the same call.
        EXPECT_EQ(frontEnd.toasts, std::vector<Toast>{row.toast});
        EXPECT_EQ(loggedCalls(), row.calls);
    }

    // What the tools set is what the simulators now report.
    EXPECT_EQ(DeviceTools::appearance(phone), "dark");
    EXPECT_TRUE(DeviceTools::slowAnimations(phone));
    EXPECT_EQ(DeviceTools::language(phone).language, "de");
    // A missing file is turned into an empty string, so the check fails both when the file is
    // absent and when nothing was written to it.
    EXPECT_FALSE(platform::readFile(dataFolder(phone) / "var/run/memory_warning_simulation",
                                    platform::maxStateFileSize)
                     .value_or("")
                     .empty());
    // These calls went to simulators only, so none of them may bring the application forward or
    // ask the user.
    EXPECT_EQ(frontEnd.activations, 0);
    EXPECT_TRUE(frontEnd.port.alerts.empty());
}

TEST_F(MCPSimulatorToolsTest, RefusalsRunNothingAndShowNoNotice) {
    // A connected device, for the simulator-only refusal.
    standin::attachDevice("Ada’s iPhone");
    listConnectedDevices();
    ASSERT_EQ(devices.devices().size(), 1u);
    // Shared by the payloads that are no JSON object at all, here the number 5 and a missing one.
    // The string "{}" does parse and gets the separate sentence about the "aps" dictionary.
    const std::string payloadText =
        R"(payload must be an APNs JSON object, e.g. {"aps": {"alert": "Hello"}}.)";
    // The first rows fix the order of the checks: with both "Camera" and "Grant" wrong, the action
    // is reported, and the permission only once the action is right. Values are matched by case,
    // so "Dark" and "Clean" are refused although device names are not that strict. A value of the
    // wrong type counts as absent: the string "true" gives "Missing enabled." An unknown device is
    // answered with the names of the running simulators.
    const std::tuple<const char*, json, std::string> rows[] = {
        // The agent gets the tool's own sentence for a bad value.
        {"set_permission",
         {{"bundle_id", notes}, {"permission", "Camera"}, {"action", "Grant"}},
         "action must be grant, revoke, or reset."},
        {"set_permission",
         {{"bundle_id", notes}, {"permission", "Camera"}, {"action", "grant"}},
         "Unknown permission “Camera”."},
        {"set_permission", {{"bundle_id", notes}, {"permission", "camera"}}, "Missing action."},
        {"set_permission", {{"permission", "camera"}}, "Missing bundle_id."},
        {"launch_app",
         {{"bundle_id", "com.example.notes"}},
         "No app with bundle ID com.example.notes is installed on a running simulator. See list_apps."},
        {"launch_app",
         {{"bundle_id", notes}, {"device", "Ada’s iPhone"}},
         "“Ada’s iPhone” is a connected device; this tool only works with simulators."},
        {"terminate_app",
         {{"bundle_id", notes}, {"device", "iPad"}},
         "No running simulator “iPad”. Running: Apple Watch, iPhone 16."},
        {"open_url", json::object(), "Missing url."},
        {"open_url", {{"url", "nope"}}, "“nope” isn’t a valid URL."},
        {"send_push", {{"bundle_id", notes}, {"payload", 5}}, payloadText},
        {"send_push", {{"bundle_id", notes}}, payloadText},
        {"send_push", {{"bundle_id", notes}, {"payload", "{}"}}, "The payload needs an \"aps\" dictionary."},
        {"set_appearance", {{"appearance", "Dark"}}, "appearance must be light or dark."},
        {"set_appearance",
         {{"appearance", "dark"}, {"device", "Apple Watch"}},
         "Apple Watch is a watchOS simulator; this tool works with iPhone and iPad simulators."},
        {"set_status_bar",
         {{"mode", "clean"}, {"device", "apple watch"}},
         "Apple Watch is a watchOS simulator; this tool works with iPhone and iPad simulators."},
        {"set_language", {{"language", "de"}}, "Missing region."},
        {"set_slow_animations", {{"enabled", "true"}}, "Missing enabled."},
        {"simulate", {{"event", "memory-warning"}}, "event must be shake or memory_warning."},
        {"set_status_bar", {{"mode", "Clean"}}, "mode must be clean or reset."},
    };
    for (const auto& [tool, arguments, message] : rows) {
        SCOPED_TRACE(std::string(tool) + " " + arguments.dump());
        nextRow();
        const auto outcome = call(tool, arguments);
        EXPECT_TRUE(outcome.isError);
        EXPECT_EQ(outcome.text, message);
        // An empty log means that every check is made from what is already known, before the first
        // command. A refusal therefore leaves the simulators untouched.
        EXPECT_TRUE(standin::callArguments().empty());
        EXPECT_TRUE(frontEnd.toasts.empty());
    }
}

TEST_F(MCPSimulatorToolsTest, FailuresReportTheCommandsOutcomeWithoutANotice) {
    // The third column names the command to break by its first two words, the form setFault takes
    // and the form rebuilt from the log below. The fourth is the sentence that the agent gets.
    const std::tuple<const char*, json, std::string, std::string> rows[] = {
        {"set_permission",
         {{"bundle_id", notes}, {"permission", "siri"}, {"action", "revoke"}},
         "simctl privacy",
         "Couldn’t revoke Siri for Notes."},
        {"open_url",
         {{"url", "https://example.com"}},
         "simctl openurl",
         "The simulator couldn’t open it. Is the URL scheme registered by an installed app?"},
        {"send_push",
         {{"bundle_id", notes}, {"payload", {{"aps", {{"badge", 1}}}}}},
         "simctl push",
         "simctl couldn’t deliver the notification."},
        {"launch_app", {{"bundle_id", notes}}, "simctl launch", "Couldn’t launch Notes on iPhone 16."},
        {"set_appearance",
         {{"appearance", "light"}},
         "simctl ui",
         "Couldn’t change the appearance of iPhone 16."},
        {"set_language",
         {{"language", "de"}, {"region", "DE"}},
         "simctl spawn",
         "Couldn’t change the language of iPhone 16."},
        {"set_slow_animations",
         {{"enabled", true}},
         "simctl notify_set_state",
         "Couldn’t change animations on iPhone 16."},
        {"simulate", {{"event", "shake"}}, "simctl notify_post", "Couldn’t send it to iPhone 16."},
        {"set_status_bar",
         {{"mode", "clean"}},
         "simctl status_bar",
         "Couldn’t change the status bar of iPhone 16."},
    };
    for (const auto& [tool, arguments, fault, message] : rows) {
        SCOPED_TRACE(tool);
        nextRow();
        // Only one command is broken, so the other steps of the same tool still work: launch_app
        // gets past its terminate and fails at the launch.
        standin::setFault(fault, "fail");
        const auto outcome = call(tool, arguments);
        // Lifted directly after the call, so that each row runs with only its own command failing.
        standin::setFault(fault, "");
        EXPECT_TRUE(outcome.isError);
        EXPECT_EQ(outcome.text, message);
        // The notice tells the user what an agent did, so a failed call must not show one.
        EXPECT_TRUE(frontEnd.toasts.empty());
        // The failure is the faulted command's own: it ran and exited with 1.
        const auto calls = standin::calls();
        // Stops the test here if nothing was logged, because back() needs at least one entry.
        ASSERT_FALSE(calls.empty());
        const auto argv = calls.back()["argv"].get<Argv>();
        // The broken command must also be the last one logged, so a tool stops at its first
        // failure: after notify_set_state fails, slow animations do not go on to notify_post.
        EXPECT_EQ(argv[0] + " " + argv[1], fault);
        EXPECT_EQ(calls.back()["exit"], 1);
    }

    // The memory warning fails once the simulator's file is gone.
    nextRow();
    // This event runs no command that could be made to fail, so the file is taken away instead.
    // The tool reports an error when it is missing and does not pass off the warning as sent.
    fs::remove(dataFolder(phone) / "var/run/memory_warning_simulation");
    const auto warning = call("simulate", {{"event", "memory_warning"}});
    EXPECT_TRUE(warning.isError);
    EXPECT_EQ(warning.text, "Couldn’t send it to iPhone 16.");
    EXPECT_TRUE(frontEnd.toasts.empty());

    // terminate_app does not look at its outcome.
    nextRow();
    standin::setFault("simctl terminate", "fail");
    const auto stopped = call("terminate_app", {{"bundle_id", notes}});
    // A stop can fail simply because the app was not running, and then the wanted state is already
    // reached. The tool therefore answers with success and still shows its notice.
    EXPECT_FALSE(stopped.isError);
    EXPECT_EQ(loggedCalls(), (std::vector<Argv>{{"simctl", "terminate", phone, notes}}));
    EXPECT_EQ(frontEnd.toasts.size(), 1u);
}

TEST_F(MCPSimulatorToolsTest, OpenURLAsksOnlyForConnectedDevices) {
    const auto ada = standin::attachDevice("Ada’s iPhone");
    listConnectedDevices();
    // The override moves the selection from the phone to the connected device, so open_url without
    // a device argument now goes there.
    selection.deviceOverride.set(ada);
    ASSERT_TRUE(selection.selectedPhysicalDevice());
    // Attaching and listing the device may have logged commands; the comparisons below expect only
    // those of open_url.
    standin::clearCalls();

    // Allows once with the box unticked, so nothing is stored and the next call for this device
    // has to ask again.
    frontEnd.port.alertAnswers.push_back({0, {"0"}});
    auto outcome = call("open_url", {{"url", "https://example.com/a"}});
    EXPECT_FALSE(outcome.isError);
    EXPECT_EQ(outcome.text, "Opened https://example.com/a on Ada’s iPhone.");
    ASSERT_EQ(frontEnd.port.alerts.size(), 1u);
    EXPECT_EQ(frontEnd.port.alerts[0].message,
              "An AI agent wants to open https://example.com/a on Ada’s iPhone.");
    EXPECT_EQ(frontEnd.activations, 1);
    EXPECT_EQ(frontEnd.toasts, (std::vector<Toast>{{"Agent opened a URL", "https://example.com/a", "link"}}));
    // A connected device is reached through devicectl with the identifier from attachDevice, where
    // a simulator gets simctl openurl.
    EXPECT_EQ(loggedCalls(), (std::vector<Argv>{{"devicectl", "device", "process", "openURL", "--device", ada,
                                                 "https://example.com/a", "-q"}}));

    // A locked device cannot open it.
    nextRow();
    standin::check({"devicectl", "standin", "lock", "--device", ada});
    // The user agrees this time too, so the error comes from the device itself and not from the
    // confirmation.
    frontEnd.port.alertAnswers.push_back({0, {"0"}});
    outcome = call("open_url", {{"url", "https://example.com/b"}});
    EXPECT_TRUE(outcome.isError);
    EXPECT_EQ(outcome.text,
              "Ada’s iPhone couldn’t open it. Is it unlocked and is the URL scheme registered?");
    EXPECT_TRUE(frontEnd.toasts.empty());

    // Refused by the user, or by the setting: nothing runs.
    nextRow();
    // Button 1 is the refusal; the box is not ticked, and the call ends before a command is run.
    frontEnd.port.alertAnswers.push_back({1, {"0"}});
    outcome = call("open_url", {{"url", "https://example.com/c"}});
    EXPECT_EQ(outcome.text, "The user didn’t allow it.");
    platform::Defaults::shared().set("mcp.devices", platform::PlistValue("off"));
    // The setting's refusal is the answer even for "x", and not the sentence about an invalid URL
    // that "nope" gets for a simulator in the refusal rows.
    outcome = call("open_url", {{"url", "x"}});
    EXPECT_TRUE(outcome.isError);
    EXPECT_EQ(outcome.text,
              "The user doesn’t allow agents to open x on Ada’s iPhone. They can change it in Marrowind › "
              "AI Agents.");
    // The log was last emptied before the user's refusal, so this covers both refused calls.
    EXPECT_TRUE(standin::callArguments().empty());
    // One alert each for a, b and c; the call refused by the setting added none.
    EXPECT_EQ(frontEnd.port.alerts.size(), 3u);

    // A simulator never asks, whatever the policy.
    nextRow();
    // Naming a device takes precedence over the selection, which still points at the connected
    // device. The policy is still "off", yet the call goes through, as that setting covers
    // connected devices only.
    outcome = call("open_url", {{"url", "https://example.com"}, {"device", "iPhone 16"}});
    EXPECT_FALSE(outcome.isError);
    EXPECT_EQ(loggedCalls(), (std::vector<Argv>{{"simctl", "openurl", phone, "https://example.com"}}));
    // Still three, so no alert came up for the simulator.
    EXPECT_EQ(frontEnd.port.alerts.size(), 3u);
}
