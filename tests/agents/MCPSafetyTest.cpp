/*
 * Checks the confirmation that agent tools go through before they act: a stored policy string for
 * each class of action decides between going ahead, asking and refusing. Two helpers run a
 * confirmation to its end and turn a refusal into its text, so an empty string stands for
 * permission. The front ends either replay queued answers or keep an alert open while the event
 * loop runs, which lets further confirmations and socket requests arrive on the same thread in the
 * middle of a question. Each test sets up a temporary home before it touches the shared defaults.
 */
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/agent_server/MCP.h"
#include "app/agent_server/MCPServer.h"
#include "app/agents/MCPSafety.h"
#include "platform/system/Defaults.h"
#include "platform/system/UnixSocketAddress.h"
#include "platform/tasks/MainThread.h"
#include "tests/agents/AgentWorld.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

using agentfixtures::RecordingFrontEnd;

// The two targets differ in type, and that alone separates the case that never asks from the one
// governed by the device policy.
const SimulatorDevice phone{"AAAA-1111", "iPhone 16", std::nullopt, "iOS"};
const PhysicalDevice realPhone{"00008110-0001", "Ada’s iPhone", std::nullopt, std::nullopt, {}};

// Runs a confirmation to its end; answers the refusal text, or "" when it may go ahead.
std::string decide(RecordingFrontEnd& frontEnd, MCPTools::Target target, const std::string& action) {
    auto task = MCPTools::confirmIfConnectedDevice(frontEnd, std::move(target), action);
    // The confirmation can depend on turns of the event loop, so the loop runs here before
    // result() is read.
    EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
    try {
        // result() rethrows what the task ended with, so a refusal surfaces here; an exception of
        // another type is not caught and fails the test.
        task.result();
        return "";
    } catch (const MCPToolError& error) {
        return error.message;
    }
}

// The final false selects the class for changing or deleting data, which has its own setting,
// mcp.destructive, and its own checkbox label.
std::string decideDestructive(RecordingFrontEnd& frontEnd) {
    auto task = MCPSafety::confirmSerialised(frontEnd, "uninstall Notes from iPhone 16",
                                             "The app and its data are removed from this simulator.", false);
    EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
    try {
        task.result();
        return "";
    } catch (const MCPToolError& error) {
        return error.message;
    }
}

} // namespace

TEST(MCPSafety, ReadsOnlyTheExactPolicyStrings) {
    testsupport::TemporaryHome home;
    auto& defaults = platform::Defaults::shared();
    // Only the exact lowercase words count. An absent key, an empty string and "ALLOW" all fall
    // back to asking, and the device setting never affects the other class.
    const std::pair<std::optional<std::string>, MCPSafety::Policy> rows[] = {
        {std::nullopt, MCPSafety::Policy::ask}, {"", MCPSafety::Policy::ask},
        {"ALLOW", MCPSafety::Policy::ask},      {"allow", MCPSafety::Policy::allow},
        {"off", MCPSafety::Policy::off},        {"ask", MCPSafety::Policy::ask},
    };
    for (const auto& [stored, expected] : rows) {
        if (stored)
            defaults.set("mcp.devices", platform::PlistValue(*stored));
        else
            defaults.remove("mcp.devices");
        EXPECT_EQ(MCPSafety::policy(true), expected) << stored.value_or("(absent)");
        EXPECT_EQ(MCPSafety::policy(false), MCPSafety::Policy::ask);
    }
    // A value of the wrong type does not grant anything: the boolean true still means ask.
    defaults.set("mcp.devices", platform::PlistValue(true));
    EXPECT_EQ(MCPSafety::policy(true), MCPSafety::Policy::ask);
    EXPECT_EQ(MCPSafety::policyFromRaw("off"), MCPSafety::Policy::off);
    // The raw parser reports an unknown word as nullopt, whereas policy() answers ask for one.
    EXPECT_EQ(MCPSafety::policyFromRaw("Off"), std::nullopt);
}

TEST(MCPSafety, AsksOrRefusesByPolicyAndAnswer) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    auto& defaults = platform::Defaults::shared();
    RecordingFrontEnd frontEnd;

    // A simulator never asks, even with the device class off.
    defaults.set("mcp.devices", platform::PlistValue("off"));
    EXPECT_EQ(decide(frontEnd, {phone}, "see the screen of"), "");
    // The action phrase must end ready for a device name: "see the screen of" is followed by
    // "Ada’s iPhone" both in this refusal and in the alert's message.
    EXPECT_EQ(
        decide(frontEnd, {realPhone}, "see the screen of"),
        "The user doesn’t allow agents to see the screen of Ada’s iPhone. They can change it in Marrowind › "
        "AI Agents.");
    EXPECT_TRUE(frontEnd.port.alerts.empty());

    // Ask: ticking the box and refusing stores nothing.
    defaults.remove("mcp.devices");
    // An answer is a button index plus the final value of each field: here 1 is "Don’t Allow" and
    // "1" is a ticked box.
    frontEnd.port.alertAnswers.push_back({1, {"1"}});
    EXPECT_EQ(decide(frontEnd, {realPhone}, "record the screen of"), "The user didn’t allow it.");
    ASSERT_EQ(frontEnd.port.alerts.size(), 1u);
    const auto& alert = frontEnd.port.alerts[0];
    EXPECT_EQ(alert.message, "An AI agent wants to record the screen of Ada’s iPhone.");
    EXPECT_EQ(alert.informativeText, "Ada’s iPhone is a real device, not a simulator.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Allow", "Don’t Allow"}));
    EXPECT_TRUE(alert.destructive);
    EXPECT_EQ(alert.style, dialogs::AlertRequest::Style::warning);
    ASSERT_EQ(alert.fields.size(), 1u);
    EXPECT_EQ(alert.fields[0].kind, dialogs::AlertField::Kind::checkbox);
    EXPECT_EQ(alert.fields[0].label, "Always allow agents to use connected devices");
    EXPECT_EQ(alert.fields[0].value, "0");
    // Three decisions have been made by now, but only the one that put up an alert activated the
    // application.
    EXPECT_EQ(frontEnd.activations, 1);
    EXPECT_EQ(defaults.stringValue("mcp.devices"), std::nullopt);

    // Allow without the box: goes ahead, still asks next time.
    frontEnd.port.alertAnswers.push_back({0, {"0"}});
    EXPECT_EQ(decide(frontEnd, {realPhone}, "open x on"), "");
    EXPECT_EQ(defaults.stringValue("mcp.devices"), std::nullopt);

    // Allow with the box: stored; that class no longer asks, the other still does.
    frontEnd.port.alertAnswers.push_back({0, {"1"}});
    EXPECT_EQ(decide(frontEnd, {realPhone}, "open x on"), "");
    EXPECT_EQ(defaults.stringValue("mcp.devices"), "allow");
    EXPECT_EQ(decide(frontEnd, {realPhone}, "open x on"), "");
    // The three alerts are the refusal, the single permission and the permission with the box; the
    // call after "allow" was stored added none.
    EXPECT_EQ(frontEnd.port.alerts.size(), 3u);
    // No answer is queued for this alert, and the recording port's reply then counts as a refusal.
    EXPECT_EQ(decideDestructive(frontEnd), "The user didn’t allow it.");
    ASSERT_EQ(frontEnd.port.alerts.size(), 4u);
    EXPECT_EQ(frontEnd.port.alerts[3].fields[0].label, "Always allow agents to change or delete data");

    defaults.set("mcp.destructive", platform::PlistValue("off"));
    // The application name in the refusal comes from the bundle info, with a default when none is
    // set, so the same sentence now names Tidewright instead of Marrowind.
    MCP::setBundleInfo({"Tidewright", std::nullopt});
    EXPECT_EQ(decideDestructive(frontEnd), "The user doesn’t allow agents to uninstall Notes from iPhone 16. "
                                           "They can change it in Tidewright › AI "
                                           "Agents.");
    // The bundle info is shared state outside this test's objects, so it is put back for later
    // tests that expect the default name.
    MCP::setBundleInfo({});
    EXPECT_FALSE(MCPSafety::isAsking());
}

namespace {
// A modal alert: runs the event loop while "on screen", as the real one does, and records how many
// alerts were open at once.
class ModalPort final : public dialogs::DialogPort {
public:
    int open = 0;
    int mostOpen = 0;
    int shown = 0;
    dialogs::AlertResponse showAlert(const dialogs::AlertRequest&) override {
        ++shown;
        // The count goes up before the maximum is taken, so a second alert arriving during the
        // spin below would raise mostOpen to 2.
        mostOpen = std::max(mostOpen, ++open);
        testsupport::spinFor(300ms);
        --open;
        // Allows once without ticking the box, so nothing is stored and every later confirmation
        // still has to ask.
        return {0, {"0"}};
    }
    std::optional<std::vector<std::filesystem::path>>
    showOpenPanel(const dialogs::OpenPanelRequest&) override {
        return std::nullopt;
    }
    std::optional<std::string> showTextPrompt(const dialogs::TextPromptRequest&) override {
        return std::nullopt;
    }
};

class ModalFrontEnd final : public AgentFrontEnd {
public:
    ModalPort port;
    void showToast(const std::string&, const std::string&, const std::string&, bool) override {}
    void activateApplication() override {}
    dialogs::DialogPort& dialogs() override { return port; }
};
} // namespace

TEST(MCPSafety, AsksOneQuestionAtATime) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    ModalFrontEnd frontEnd;
    std::vector<tasks::Task<void>> tasks;
    // The second and third start while the first alert is on screen.
    tasks.push_back(MCPSafety::confirmSerialised(frontEnd, "erase Notes’s data", "detail", false));
    // The confirmation starts on the caller's stack and the alert returns only after its own spin,
    // so the task is done without further waiting.
    EXPECT_TRUE(tasks[0].isDone());
    // Posted work waits for the loop to turn, which next happens inside the alert for "c" below;
    // "a" and "b" therefore arrive while that alert is open.
    tasks::postToMain([&] {
        tasks.push_back(MCPSafety::confirmSerialised(frontEnd, "a", "detail", false));
        // This one belongs to the other class, so the test also shows that both classes share one
        // queue.
        tasks.push_back(MCPSafety::confirmSerialised(frontEnd, "b", "detail", true));
    });
    auto first = MCPSafety::confirmSerialised(frontEnd, "c", "detail", false);
    // The size is checked first because the second and third tasks do not exist until the posted
    // function has run.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return first.isDone() && tasks.size() == 3 && tasks[1].isDone() && tasks[2].isDone(); }));
    // One alert came before the overlap, then "c", "a" and "b" each got their own: four shown,
    // never two at once.
    EXPECT_EQ(frontEnd.port.shown, 4);
    EXPECT_EQ(frontEnd.port.mostOpen, 1);
    EXPECT_FALSE(MCPSafety::isAsking());
}

namespace {
// A plain client of the agent socket; the server runs on this thread's event loop.
struct RawClient {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string received;
    explicit RawClient(const std::filesystem::path& path) {
        // Connecting succeeds as soon as the listening socket queues it. The server accepts on
        // this thread's event loop, so a test must spin before it counts on the connection.
        EXPECT_EQ(UnixSocketAddress(path.native()).connect(fd), 0);
    }
    ~RawClient() { ::close(fd); }
    void send(const std::string& bytes) {
        // MSG_NOSIGNAL turns a closed peer into a failed expectation instead of a SIGPIPE that
        // ends the process.
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), bytes.size());
    }
    // The ids of the replies received so far, in order.
    std::vector<nlohmann::json> ids() {
        char chunk[4096];
        // The read must not block, since the server that would send the reply needs this same
        // thread.
        for (ssize_t count; (count = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT)) > 0;)
            received.append(chunk, static_cast<std::size_t>(count));
        std::vector<nlohmann::json> out;
        // Parsing restarts at the beginning each time, so the answer covers all replies so far. A
        // last line without its newline is left in the buffer until the rest arrives.
        std::size_t start = 0;
        for (auto end = received.find('\n'); end != std::string::npos; end = received.find('\n', start)) {
            out.push_back(nlohmann::json::parse(received.substr(start, end - start))["id"]);
            start = end + 1;
        }
        return out;
    }
};

// An alert that stays open (running the event loop, as a modal one does) until `until` holds.
class WaitingPort final : public dialogs::DialogPort {
public:
    // Must be set before an alert is shown, as showAlert depends on it.
    std::function<bool()> until;
    bool heldUntilDone = false;
    dialogs::AlertResponse showAlert(const dialogs::AlertRequest&) override {
        // The time limit lets a server that answers nothing during the question end in a failed
        // check instead of a hang.
        heldUntilDone = testsupport::spinUntil(until, 20s);
        return {0, {"0"}};
    }
    std::optional<std::vector<std::filesystem::path>>
    showOpenPanel(const dialogs::OpenPanelRequest&) override {
        return std::nullopt;
    }
    std::optional<std::string> showTextPrompt(const dialogs::TextPromptRequest&) override {
        return std::nullopt;
    }
};

class WaitingFrontEnd final : public AgentFrontEnd {
public:
    WaitingPort port;
    void showToast(const std::string&, const std::string&, const std::string&, bool) override {}
    void activateApplication() override {}
    dialogs::DialogPort& dialogs() override { return port; }
};
} // namespace

// While a question is open the agent keeps working: the lines that came in the same read after
// the one that asks, and other clients' requests, are answered before the user decides.
TEST(MCPSafety, AnswersOtherRequestsWhileAQuestionIsOpen) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    WaitingFrontEnd frontEnd;
    ToolRegistry tools;
    // The coroutine reaches frontEnd through the lambda object, so that object must outlive the
    // call. The registry and the front end are declared before the server and are destroyed after
    // it.
    tools.add("erase_app_data", [&frontEnd](MCPTools::Arguments) -> tasks::Task<MCPToolResult> {
        co_await MCPSafety::confirmSerialised(frontEnd, "erase Notes’s data", "detail", false);
        co_return MCP::textResult("erased");
    });
    MCPServer server(tools);
    server.start();
    RawClient agent(MCP::socketURL()), other(MCP::socketURL());
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 2; }));

    // Polling the ids also drains both sockets while the alert is open. The condition needs
    // replies 2 and 3 for one client and 4 for the other, with 1 still outstanding.
    frontEnd.port.until = [&] {
        return agent.ids() == std::vector<nlohmann::json>{2, 3} &&
               other.ids() == std::vector<nlohmann::json>{4};
    };
    // The question, a ping and a listing in one write; another agent pings once the alert is open.
    agent.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"erase_app_data"}})"
               "\n"
               R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
               "\n"
               R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"
               "\n");
    tasks::postToMain([&] {
        other.send(R"({"jsonrpc":"2.0","id":4,"method":"ping"})"
                   "\n");
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return agent.ids().size() == 3; }));
    EXPECT_TRUE(frontEnd.port.heldUntilDone) << "the other requests waited for the answer";
    // Reply 1 comes last although its request was first, because only that call waits for the
    // alert to close.
    EXPECT_EQ(agent.ids(), (std::vector<nlohmann::json>{2, 3, 1}));
}
