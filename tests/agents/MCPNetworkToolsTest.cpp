// The network and install tools: their definitions, the requests they queue in the network model
// (against a proxy controller that accepts every plan), their refusals, and installs through the
// xcrun stand-in with the exact commands it ran.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/agents/MCPNetworkTools.h"
#include "app/network/NetworkModel.h"
#include "app/network/SetupGuide.h"
#include "tests/agents/AgentWorld.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace standin = testsupport::standin;
using nlohmann::json;
using Toast = agentfixtures::RecordingFrontEnd::Toast;
using Rules = NetworkModel::Rules;

namespace {

// Accepts every plan at once, as a configured and running proxy would.
class AcceptingProxy final : public ProxyControl {
public:
    std::vector<netplan::ThrottlePlan> applied;
    // Completes without waiting or failing, so each request the model makes turns into an applied
    // one as soon as its worker gets to run.
    tasks::Task<> apply(netplan::ThrottlePlan plan) override {
        applied.push_back(plan);
        co_return;
    }
    tasks::Task<bool> hasConfiguration() override { co_return true; }
    // Reports no plan in force, so the rules and profiles read from the model come from the
    // requests the test made.
    tasks::Task<std::optional<netplan::ThrottlePlan>> currentPlan() override { co_return std::nullopt; }
    tasks::Task<> stopTunnel() override { co_return; }
};

class MCPNetworkToolsTest : public ::testing::Test, protected agentfixtures::AgentWorld {
protected:
    void SetUp() override {
        phone = standin::bootedSimulator("iPhone 16");
        standin::installApp(phone,
                            {.bundleIdentifier = "com.example.Shop", .name = "Shop", .displayName = "Shop"});
        ASSERT_TRUE(scanSimulators());
        // The tools are given a function that returns the model, not the model itself. It captures
        // the fixture, which holds the registry as well, so the two go away together.
        MCPTools::registerNetworkAndInstallTools(registry, context,
                                                 [this]() -> NetworkModel& { return model; });
        standin::clearCalls();
    }

    struct Outcome {
        std::string text;
        bool isError;
    };
    // Returns once the tool has answered. For the network tools that is when the request is
    // queued, not when the proxy has accepted it; a test that looks at the applied state must call
    // settle() first.
    Outcome call(const std::string& tool, json arguments) {
        auto task = registry.call(tool, std::move(arguments));
        EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
        const auto result = task.result();
        return {result.content[0]["text"].get<std::string>(), result.isError};
    }
    // Waits until the model has no worker left, which means that everything queued so far has been
    // handled.
    void settle() {
        ASSERT_TRUE(testsupport::spinUntil([&] { return !model.hasWorker(); }));
    }

    std::string phone;
    AcceptingProxy proxy;
    // Answers the setup question at once with a default status, so no test depends on the network
    // settings of the machine.
    SetupGuide guide{
        []() -> tasks::Task<ProxyController::SetupStatus> { co_return ProxyController::SetupStatus{}; }};
    // Must stay below proxy and guide: members are constructed in the order of declaration and
    // destroyed in reverse, so both exist for as long as the model does.
    NetworkModel model{simulators, proxy, guide, &frontEnd.port};
    ToolRegistry registry;
};

} // namespace

TEST_F(MCPNetworkToolsTest, DefinitionsListEveryProfile) {
    const auto definitions = MCPTools::networkAndInstallTools();
    // Fatal, because the definitions are then read by position: set_network, the one that requires
    // host, and the one that requires path.
    ASSERT_EQ(definitions.size(), 3u);
    EXPECT_EQ(definitions[0]["name"], "set_network");
    const auto& profile = definitions[0]["inputSchema"]["properties"]["profile"];
    EXPECT_EQ(profile["enum"].size(), 12u);
    // The description is a list of “id: title” pairs. Its start and end are pinned here and the
    // number of profiles by the enum above, so a change in the middle shows up in neither text
    // check.
    EXPECT_TRUE(
        profile["description"].get<std::string>().starts_with("unlimited: No Limit, wifi: Wi-Fi, 5g: 5G"));
    EXPECT_TRUE(profile["description"].get<std::string>().ends_with("dropping: Dropping Connection"));
    // “blocked” is left out of the required list because a call with just a host is complete: it
    // blocks.
    EXPECT_EQ(definitions[1]["inputSchema"]["required"], json::array({"host"}));
    EXPECT_EQ(definitions[2]["inputSchema"]["required"], json::array({"path"}));
    // The annotations are compared as whole objects, so a hint that is added, dropped or changed
    // in one of the tools fails.
    for (const auto& definition : definitions)
        EXPECT_EQ(definition["annotations"],
                  json({{"readOnlyHint", false}, {"destructiveHint", false}, {"openWorldHint", false}}));
}

TEST_F(MCPNetworkToolsTest, SetNetworkQueuesTheProfileForTheApp) {
    // The rows run in order against one model. For a refused row, profile is therefore what the
    // row before left behind: after "3g" succeeds, the three refusals must all still find "3g".
    struct Row {
        json arguments;
        std::string text;
        bool isError;
        std::string profile; // the requested profile afterwards
        std::string symbol;  // of the notice, when one shows
    };
    const std::string approval = ". The first time, macOS asks the user to allow the network extension.";
    // Builds the list that the error text quotes, in the order of the profiles themselves. The
    // first gets no separator, which gives “unlimited, wifi, 5g, …”.
    std::string ids;
    for (const auto& profile : netplan::NetworkProfile::all())
        ids += (ids.empty() ? "" : ", ") + profile.id;
    // Covers the matching as well: "EDGE" finds the profile "edge", and the answers use titles, so
    // "3g" is reported as “3G”.
    const std::vector<Row> rows{
        {{{"bundle_id", "com.example.Shop"}, {"profile", "EDGE"}},
         "Shop’s network is set to Edge" + approval,
         false,
         "edge",
         "cellularbars"},
        {{{"bundle_id", "com.example.Shop"}, {"profile", "3g"}},
         "Shop’s network is set to 3G" + approval,
         false,
         "3g",
         "cellularbars"},
        {{{"bundle_id", "com.example.Shop"}, {"profile", "very_slow"}},
         "Unknown profile “very_slow”. Use one of: " + ids + ".",
         true,
         "3g",
         ""},
        {{{"bundle_id", "com.example.Gone"}, {"profile", "edge"}},
         "No app with bundle ID com.example.Gone is installed on a running simulator. See list_apps.",
         true,
         "3g",
         ""},
        {{{"bundle_id", "com.example.Shop"}}, "Missing profile.", true, "3g", ""},
        {{{"bundle_id", "com.example.Shop"}, {"profile", "unlimited"}},
         "Shop’s network is set to No Limit" + approval,
         false,
         "unlimited",
         "network"},
    };
    for (const auto& row : rows) {
        // Emptied for each row, so the count below is the number of notices this row caused.
        frontEnd.toasts.clear();
        const auto outcome = call("set_network", row.arguments);
        EXPECT_EQ(outcome.text, row.text) << row.arguments.dump();
        EXPECT_EQ(outcome.isError, row.isError) << row.arguments.dump();
        // Read before settle(), so this is the profile asked for. It has to be recorded by the
        // time the tool answers, even though the proxy may not have it yet.
        EXPECT_EQ(model.requestedProfile(simulators.apps()[0]).id, row.profile) << row.arguments.dump();
        if (row.isError)
            EXPECT_TRUE(frontEnd.toasts.empty());
        else
            ASSERT_EQ(frontEnd.toasts.size(), 1u) << row.arguments.dump();
        if (!row.isError)
            EXPECT_EQ(frontEnd.toasts[0].symbol, row.symbol);
        // Lets the worker finish, so the next row starts from a settled model and not in the
        // middle of the last change.
        settle();
    }
    // The list was emptied before the last row, which succeeded. One notice after settle() means
    // that applying the profile added no second one.
    EXPECT_EQ(frontEnd.toasts.size(), 1u);
}

// The tool sets a state and doesn't toggle. In these calls just the JSON value false unblocks:
// leaving “blocked” out, or passing the string "no", both end in a block.
TEST_F(MCPNetworkToolsTest, BlockHostSetsTheStateAskedFor) {
    // A whole address is reduced to its host: the scheme, the port 8443 and the path are dropped
    // and the letters lowered, which leaves api.example.com.
    EXPECT_EQ(call("block_host", {{"host", "HTTPS://API.Example.COM:8443/v1/items"}}).text,
              "api.example.com is blocked for simulator apps.");
    EXPECT_EQ(frontEnd.toasts.back(), (Toast{"Agent blocked api.example.com", "", "nosign", false}));
    // A second block before the first is applied keeps it blocked.
    EXPECT_EQ(call("block_host", {{"host", "api.example.com"}, {"blocked", "no"}}).text,
              "api.example.com is blocked for simulator apps.");
    settle();
    // Two requests for the same host leave one rule, under the reduced name that both spellings
    // share.
    EXPECT_EQ(model.hostRules.get(), (Rules{{"api.example.com", true}}));
    EXPECT_EQ(call("block_host", {{"host", "api.example.com"}, {"blocked", false}}).text,
              "api.example.com is reachable again.");
    // Sent again before the first unblock is settled. If the tool flipped the state, this call
    // would block the host again.
    EXPECT_EQ(call("block_host", {{"host", "api.example.com"}, {"blocked", false}}).text,
              "api.example.com is reachable again.");
    settle();
    // Unblocking keeps the host in the rules with the value false instead of removing it.
    EXPECT_EQ(model.hostRules.get(), (Rules{{"api.example.com", false}}));
    // This host never had a rule. The answer and the notice are the same as for a real unblock,
    // but the last check of this test shows that no rule is added for it.
    EXPECT_EQ(call("block_host", {{"host", "never.example.org"}, {"blocked", false}}).text,
              "never.example.org is reachable again.");
    EXPECT_EQ(frontEnd.toasts.back().title, "Agent unblocked never.example.org");
    // Remembers the count, so that the two refusals can be shown to add no notice.
    const auto shown = frontEnd.toasts.size();
    EXPECT_EQ(call("block_host", {{"host", "buildbox"}}).text, "“buildbox” isn’t a host name.");
    EXPECT_EQ(call("block_host", json::object()).text, "Missing host.");
    EXPECT_EQ(frontEnd.toasts.size(), shown);
    settle();
    EXPECT_EQ(model.hostRules.get(), (Rules{{"api.example.com", false}}));
}

TEST_F(MCPNetworkToolsTest, InstallAppInstallsBundlesAndRefusesOtherPaths) {
    // Built under the temporary home, because the call gives the path with “~”. The recorded
    // command must then hold the full path, which proves that the tool expanded it.
    const auto built =
        standin::makeApp(home.path() / "Builds",
                         {.bundleIdentifier = "com.example.Maps", .name = "Maps", .displayName = "Maps"});
    auto outcome = call("install_app", {{"path", "~/Builds/Maps.app"}});
    EXPECT_FALSE(outcome.isError) << outcome.text;
    EXPECT_EQ(outcome.text, "Installed and launched Maps (com.example.Maps) on iPhone 16.");
    const auto calls = standin::callArguments();
    // Just the first two commands are pinned, install and then launch. More may follow, since the
    // catalogue is refreshed afterwards.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"simctl", "install", phone, built.string()}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"simctl", "launch", phone, "com.example.Maps"}));
    EXPECT_EQ(frontEnd.toasts.back(),
              (Toast{"Agent installed Maps", "iPhone 16", "square.and.arrow.down", false}));
    // Shop from SetUp and the new Maps. The test doesn't scan again, so the tool has to.
    EXPECT_EQ(simulators.apps().size(), 2u); // refreshed

    // This file exists, so its refusal can be about nothing but its kind; the missing bundle has
    // the right extension and is refused for its absence.
    std::ofstream(home.path() / "archive.zip") << "PK";
    standin::clearCalls();
    struct Row {
        std::string path, text;
    };
    for (const auto& row : std::vector<Row>{
             {"~/missing.app", "Nothing at " + (home.path() / "missing.app").string() + "."},
             {(home.path() / "archive.zip").string(), "Give the path of a .app or .ipa."},
         }) {
        outcome = call("install_app", {{"path", row.path}});
        EXPECT_TRUE(outcome.isError);
        EXPECT_EQ(outcome.text, row.text);
    }
    EXPECT_EQ(call("install_app", json::object()).text, "Missing path.");
    // The log was cleared before the refusals, so an empty one proves that each path was rejected
    // before any command ran.
    EXPECT_TRUE(standin::callArguments().empty());
}

TEST_F(MCPNetworkToolsTest, AppListingsShowTheAppliedProfile) {
    // A copy, so it stays valid whatever happens to the catalogue while the model works.
    const auto shop = simulators.apps()[0];
    EXPECT_EQ(MCPTools::networkProfileID(shop), "unlimited"); // no model named
    // This setting isn't part of the fixture, and the function given to it captures the fixture.
    // It has to be reset at the end of the test, or later listings would call into a destroyed
    // object.
    MCPTools::setNetworkModel([this]() -> NetworkModel& { return model; });
    call("set_network", {{"bundle_id", "com.example.Shop"}, {"profile", "lte"}});
    EXPECT_EQ(MCPTools::networkProfileID(shop), "unlimited"); // asked for, not applied yet
    settle();
    // The same app value now gives another answer, so the profile is looked up in the model at
    // each call and isn't stored with the app.
    EXPECT_EQ(MCPTools::networkProfileID(shop), "lte");
    MCPTools::setNetworkModel({});
}
