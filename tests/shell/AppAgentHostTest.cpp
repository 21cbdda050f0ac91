#include <gtest/gtest.h>

#include "app/shell/AppAgentHost.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace standin = testsupport::standin;
using Kind = AgentCommand::Kind;

// Each command of the agent tools reaches the command layer as the matching simulator command.
TEST(AppAgentHost, CommandsRunTheirSimulatorCommands) {
    // Made before the simulator, which belongs to this home, and destroyed after everything
    // declared below it.
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const auto udid = standin::bootedSimulator("iPhone 16");
    xcrun::AppBundleSpec bundleSpec;
    bundleSpec.bundleIdentifier = "com.example.notes";
    bundleSpec.name = "Notes";
    bundleSpec.displayName = "Notes";
    standin::installApp(udid, bundleSpec);
    const std::string app = bundleSpec.bundleIdentifier;

    struct Case {
        AgentCommand command;
        std::vector<std::string> firstCall; // the first tool call it makes
        bool succeeds;
    };
    // Order matters: relaunch leaves the app running, so the first terminate succeeds and the
    // second finds nothing to stop. An empty third value holds the bundle identifier's place in
    // commands that name no app.
    const std::vector<Case> cases = {
        {{Kind::setAppearance, udid, "", "dark"}, {"simctl", "ui", udid, "appearance", "dark"}, true},
        {{Kind::relaunch, udid, app}, {"simctl", "terminate", udid, app}, true},
        {{Kind::terminate, udid, app}, {"simctl", "terminate", udid, app}, true},
        {{Kind::terminate, udid, app}, {"simctl", "terminate", udid, app}, false}, // no longer running
        {{Kind::shake, udid}, {"simctl", "notify_post", udid, "com.apple.UIKit.SimulatorShake"}, true},
        {{Kind::setLanguage, udid, "", "de", "DE"},
         {"simctl", "spawn", udid, "defaults", "write", "-g", "AppleLanguages", "-array", "de"},
         true},
        {{Kind::clearStatusBar, udid}, {"simctl", "status_bar", udid, "clear"}, true},
        {{Kind::setPermission, udid, app, "grant", "photos"},
         {"simctl", "privacy", udid, "grant", "photos", app},
         true},
        {{Kind::openURLOnSimulator, udid, "", "https://example.com"},
         {"simctl", "openurl", udid, "https://example.com"},
         true},
    };
    for (const auto& c : cases) {
        // Without this, front() below would still be the first row's call.
        standin::clearCalls();
        const auto outcome = AppAgentHost::perform(c.command);
        EXPECT_EQ(outcome.succeeded, c.succeeds) << c.firstCall[1];
        const auto calls = standin::calls();
        // Ends the whole test here, since front() needs at least one call.
        ASSERT_FALSE(calls.empty()) << c.firstCall[1];
        // Later calls go unchecked, such as those relaunch makes after its terminate.
        EXPECT_EQ(calls.front()["argv"].get<std::vector<std::string>>(), c.firstCall);
    }

    // The clean status bar sets the 9:41 values; a push with an invalid payload fails with its text.
    standin::clearCalls();
    EXPECT_TRUE(AppAgentHost::perform({Kind::cleanStatusBar, udid}).succeeded);
    const auto argv = standin::calls().front()["argv"].get<std::vector<std::string>>();
    // Looks for the time anywhere among the arguments, so their order is free.
    EXPECT_NE(std::find(argv.begin(), argv.end(), "9:41"), argv.end());
    const auto push = AppAgentHost::perform({Kind::sendPush, udid, app, "not json"});
    EXPECT_FALSE(push.succeeded);
    EXPECT_TRUE(push.error.has_value());
}
