// The program's agent context: the tools see the shared catalogue and selection, their notices
// reach the application's toast and their questions the dialog port in use.
#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agent_server/ToolRegistry.h"
#include "app/agents/AgentStartup.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "app/shell/AppAgentFrontEnd.h"
#include "app/tracking/DeviceHubSelection.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

#include "tests/support/ScriptedDialogPort.h"

namespace standin = testsupport::standin;

namespace {

std::pair<std::string, bool> call(ToolRegistry& registry, const std::string& tool, nlohmann::json arguments) {
    auto task = registry.call(tool, std::move(arguments));
    EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
    const auto result = task.result();
    return {result.content[0]["text"].get<std::string>(), result.isError};
}

} // namespace

TEST(AppAgentFrontEnd, ToolsActOnTheSharedModelsAndReachTheApplicationsFront) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    // It outlives the test: the last toast's hide timer still reaches it after the test's end.
    static testsupport::ToastRecorder toasts;
    Toasts::setSurface(&toasts);
    struct SurfaceReset {
        ~SurfaceReset() { Toasts::setSurface(nullptr); }
    } surfaceReset;
    dialogs::ScriptedDialogPort port;
    dialogs::ScopedDialogPort scopedPort(port);
    const auto phone = standin::bootedSimulator("iPhone 16");

    ToolRegistry registry;
    agents::registerTools(registry, appAgentContext());
    // The shared catalogue scans on first use and every few seconds, so it soon holds this home's
    // one simulator; the selection falls back to it.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const auto listed = SimulatorApps::shared().devices();
        return listed.size() == 1 && listed.front().udid == phone;
    }));
    EXPECT_EQ(DeviceHubSelection::shared().selectedUDID(), phone);

    standin::clearCalls();
    EXPECT_EQ(call(registry, "set_appearance", {{"appearance", "dark"}}),
              std::make_pair(std::string("iPhone 16 is in dark mode."), false));
    // The catalogue's own refreshes may run meanwhile; the tool's command is the only other call.
    std::vector<std::vector<std::string>> ran;
    for (const auto& argv : standin::callArguments())
        if (argv.size() < 2 || !argv[1].starts_with("list"))
            ran.push_back(argv);
    EXPECT_EQ(ran, (std::vector<std::vector<std::string>>{{"simctl", "ui", phone, "appearance", "dark"}}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !toasts.shown.empty(); }));
    EXPECT_EQ(toasts.shown.back().title, "Agent: Dark appearance");
    EXPECT_EQ(toasts.shown.back().detail, "iPhone 16");

    // A connected device picked in the shared selection: the question goes to the port in use.
    // The shared models outlive the test: what it puts in them goes again at its end.
    struct SelectionReset {
        ~SelectionReset() {
            DeviceHubSelection::shared().deviceOverride.set(std::nullopt);
            PhysicalDevices::shared().devices.set({});
        }
    } selectionReset;
    PhysicalDevices::shared().devices.set(
        {{"00008110-0001", "Ada’s iPhone", std::nullopt, std::nullopt, {}}});
    DeviceHubSelection::shared().deviceOverride.set("00008110-0001");
    port.alertAnswers.push_back({1, {"0"}});
    EXPECT_EQ(call(registry, "open_url", {{"url", "https://example.com"}}),
              std::make_pair(std::string("The user didn’t allow it."), true));
    ASSERT_EQ(port.alerts.size(), 1u);
    EXPECT_EQ(port.alerts[0].message, "An AI agent wants to open https://example.com on Ada’s iPhone.");
    EXPECT_EQ(&appAgentContext().frontEnd.dialogs(), &dialogs::DialogPort::shared());
}

TEST(AppAgentFrontEnd, BringsAWindowForwardWhenTheApplicationIsInactive) {
    testsupport::ensureApplication();
    // A notice and a window are shown; the window that had the focus then goes, and with it the
    // application's activity.
    QWidget notice(nullptr, Qt::Tool | Qt::WindowDoesNotAcceptFocus);
    notice.show();
    QWidget window;
    window.show();
    QWidget focused;
    focused.show();
    ASSERT_TRUE(testsupport::spinUntil([&] { return QApplication::activeWindow() == &focused; }));
    focused.hide();
    ASSERT_TRUE(testsupport::spinUntil([] { return QApplication::activeWindow() == nullptr; }));
    AppAgentFrontEnd::shared().activateApplication();
    EXPECT_TRUE(testsupport::spinUntil([&] { return QApplication::activeWindow() == &window; }));
}
