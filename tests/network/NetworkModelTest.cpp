// The network model's choices, rules, plans and stored JSON, and its worker against a scripted
// proxy controller: pending changes, changes in flight, the setup guide hand-off, resyncs, the
// launch restore, shutdown and the failure alert.

#include <gtest/gtest.h>

#include "app/network/NetworkModel.h"
#include "app/network/SetupGuide.h"
#include "platform/system/Defaults.h"
#include "tests/network/NetworkFakes.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/TestSupport.h"

using netplan::NetworkProfile;
using networkfixtures::ScriptedProxy;
using Rules = NetworkModel::Rules;

namespace {

NetworkProfile profile(const std::string& id) {
    return *NetworkProfile::profile(id);
}

SimulatorApp makeApp(const std::string& id, const std::vector<std::string>& folders,
                     const std::string& version = "1.0") {
    SimulatorApp app{id,     id.substr(id.rfind('.') + 1), id.substr(id.rfind('.') + 1) + ".app", {}, {}, {},
                     version};
    for (const auto& folder : folders) {
        const auto udid = "UDID-" + folder;
        app.devices.push_back(udid);
        app.installs.push_back(
            {udid, "iPhone",
             "/sim/" + udid + "/data/Containers/Bundle/Application/" + folder + "/" + app.bundleFolder});
    }
    return app;
}

class GuideWindow final : public SetupGuideWindow {
public:
    explicit GuideWindow(bool& visible)
        : visible_(visible) {}
    bool isVisible() const override { return visible_; }
    void present() override { visible_ = true; }
    void close() override { visible_ = false; }

private:
    bool& visible_;
};

class NetworkModelTest : public ::testing::Test {
protected:
    NetworkModelTest() { testsupport::ensureApplication(); }

    void SetUp() override {
        shop = makeApp("com.example.Shop", {"F1"});
        notes = makeApp("com.example.Notes", {"N1", "N2"});
        apps.apps.set({shop, notes});
    }

    NetworkModel& model() {
        if (!model_) {
            model_ = std::make_unique<NetworkModel>(apps, proxy, guide, &dialogs);
            // The install-folder watch records the folders of the moment.
            EXPECT_TRUE(testsupport::drainMainQueue());
        }
        return *model_;
    }
    // Lets the worker run until it has nothing left or waits on the proxy.
    void settle() { ASSERT_TRUE(testsupport::drainMainQueue()); }

    testsupport::TemporaryHome home;
    SimulatorApps apps;
    ScriptedProxy proxy;
    bool guideVisible = false;
    SetupGuide guide{[] { return readStatus(); },
                     [this](SetupGuide&) { return std::make_unique<GuideWindow>(guideVisible); }};
    dialogs::ScriptedDialogPort dialogs;
    SimulatorApp shop, notes;
    std::unique_ptr<NetworkModel> model_;

    static tasks::Task<ProxyController::SetupStatus> readStatus() {
        co_return ProxyController::SetupStatus{};
    }
};

} // namespace

TEST_F(NetworkModelTest, RequestsBuildOnTheEffectiveStateAndPlansCarryInstallFolders) {
    proxy.configured = true;
    proxy.holdApplies = true;
    auto& m = model();
    m.setProfile(profile("edge"), shop);
    m.setProfile(profile("3g"), notes); // on top of the first, though it is in flight
    EXPECT_TRUE(m.addHost("HTTPS://API.Example.com:8443/v1"));
    EXPECT_FALSE(m.addHost("localhost"));
    m.addHost("cdn.example.org");
    m.toggleHost("cdn.example.org");
    m.removeHost("API.EXAMPLE.COM"); // exact text: the lower-case rule stays
    EXPECT_EQ(m.requestedProfile(shop).id, "edge");
    EXPECT_EQ(m.profile(shop).id, "unlimited"); // nothing applied yet
    EXPECT_EQ(m.effectiveHostRules(), (Rules{{"api.example.com", true}, {"cdn.example.org", false}}));

    // Requests made in one go are taken by the worker as one change.
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy.waiting() == 1; }));
    EXPECT_TRUE(m.isBusy.get());
    proxy.finishApply();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !m.hasWorker(); }));
    ASSERT_EQ(proxy.applied.size(), 1u);
    const auto& plan = proxy.applied[0];
    ASSERT_EQ(plan.rules.size(), 2u);
    for (const auto& rule : plan.rules) {
        if (rule.profileID == "3g")
            EXPECT_EQ(rule.installFolders, (std::vector<std::string>{"N1", "N2"}));
        else
            EXPECT_EQ(rule.installFolders, (std::vector<std::string>{"F1"}));
    }
    EXPECT_EQ(plan.blockedHosts, (std::vector<std::string>{"api.example.com"}));
    EXPECT_EQ(m.profile(notes).id, "3g");
    EXPECT_TRUE(m.isActive());
    EXPECT_EQ(m.summary(), "3G, Edge · 1 blocked host");

    // Stored as the applied state, and read back (without installs and versions).
    const auto stored = platform::Defaults::shared().dataValue("appProfiles");
    ASSERT_TRUE(stored);
    const auto choice = NetworkModel::decodeChoice(std::string(stored->begin(), stored->end()));
    ASSERT_EQ(choice.size(), 2u);
    EXPECT_EQ(choice.at(shop.id).profileID, "edge");
    EXPECT_TRUE(choice.at(shop.id).app.installs.empty());
    EXPECT_FALSE(choice.at(shop.id).app.version);
    EXPECT_EQ(NetworkModel::decodeRules(NetworkModel::encodeRules(m.hostRules.get())), m.hostRules.get());
    EXPECT_TRUE(NetworkModel::decodeChoice("{\"x\":{\"profileID\":\"edge\"}}").empty());
    EXPECT_TRUE(NetworkModel::decodeRules("[{\"host\":\"a.example\"}]").empty());
}

TEST_F(NetworkModelTest, PlansSummariesAndAppsWithoutInstalls) {
    NetworkModel::Choice choice{{shop.id, {shop, "edge"}},
                                {notes.id, {notes, "edge"}},
                                {"com.example.Gone", {makeApp("com.example.Gone", {}), "lte"}},
                                {"com.example.Odd", {makeApp("com.example.Odd", {}), "no-such-profile"}}};
    const auto plan = NetworkModel::makePlan(choice, {{"a.example", false}}, {{shop.id, {"F1"}}});
    EXPECT_EQ(plan.rules.size(), 3u); // the unknown profile gives no rule
    for (const auto& rule : plan.rules)
        if (rule.appBundle == "Gone.app")
            EXPECT_EQ(rule.installFolders, std::vector<std::string>{});
    EXPECT_EQ(plan.blockedHosts, std::vector<std::string>{});
}

TEST_F(NetworkModelTest, OnlyTheLatestPendingChangeIsAppliedAndAChangeBackSendsNothing) {
    proxy.configured = true;
    proxy.holdApplies = true;
    auto& m = model();
    m.setProfile(profile("edge"), shop);
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy.waiting() == 1; }));
    m.setProfile(profile("3g"), shop);
    m.setProfile(profile("lte"), shop);
    m.setProfile(profile("wifi"), shop);
    proxy.finishApply();
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy.waiting() == 1; }));
    EXPECT_EQ(proxy.applied.back().rules[0].profileID, "wifi");
    // While "wifi" is in flight: Edge (the applied one) is asked for, then replaced by itself.
    m.setProfile(profile("3g"), shop);
    m.setProfile(profile("edge"), shop);
    proxy.finishApply();
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy.waiting() == 1; }));
    proxy.finishApply();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !m.hasWorker(); }));
    EXPECT_EQ(proxy.applied.size(), 3u);
    EXPECT_EQ(m.profile(shop).id, "edge");
    // Two toggles before the worker runs give back the applied list: nothing is sent.
    proxy.holdApplies = false;
    m.addHost("x.example");
    settle();
    const auto sent = proxy.applied.size();
    m.toggleHost("x.example");
    m.toggleHost("x.example");
    settle();
    EXPECT_EQ(proxy.applied.size(), sent);
    EXPECT_EQ(m.hostRules.get(), (Rules{{"x.example", true}}));
    EXPECT_FALSE(m.pending.get());
}

TEST_F(NetworkModelTest, WithoutAConfigurationTheGuideTakesTheChange) {
    auto& m = model();
    m.setProfile(profile("edge"), shop);
    settle();
    EXPECT_TRUE(proxy.applied.empty());
    ASSERT_TRUE(m.guideTarget.get());
    EXPECT_TRUE(guideVisible);
    EXPECT_EQ(guide.mode.get(), SetupGuide::Mode::live);
    EXPECT_EQ(guide.profile.get().id, "edge");
    EXPECT_TRUE(m.choice.get().empty());
    // A second change while the guide shows builds on the first and replaces the guide's change.
    m.setProfile(profile("3g"), notes);
    settle();
    EXPECT_EQ(guide.changeVersion, 1);
    EXPECT_EQ(guide.profile.get().id, "3g");
    EXPECT_EQ(m.guideTarget.get()->choice.size(), 2u);
    // Running the guide's change commits both.
    guide.advance(); // Continue
    ASSERT_TRUE(testsupport::spinUntil([&] { return !guide.isWorking.get(); }));
    EXPECT_EQ(m.choice.get().size(), 2u);
    EXPECT_FALSE(m.guideTarget.get());
    EXPECT_EQ(proxy.applied.size(), 1u);
}

TEST_F(NetworkModelTest, NoLimitWhileTheGuideShowsClosesItAndSendsNothing) {
    auto& m = model();
    m.setProfile(profile("edge"), shop);
    settle();
    ASSERT_TRUE(guideVisible);
    m.setProfile(profile("unlimited"), shop);
    settle();
    EXPECT_FALSE(guideVisible);
    EXPECT_FALSE(m.guideTarget.get());
    EXPECT_TRUE(proxy.applied.empty());
    // A change that turns nothing on goes to the controller even without a configuration.
    m.addHost("a.example");
    m.removeHost("a.example");
    settle();
    EXPECT_TRUE(proxy.applied.empty()); // equal to the applied state: dropped
}

TEST_F(NetworkModelTest, ClosingTheGuideTellsWhatShowsTheChoiceThatItsChangeIsDropped) {
    auto& m = model();
    m.setProfile(profile("3g"), shop);
    settle();
    ASSERT_TRUE(guideVisible);
    ASSERT_EQ(m.requestedProfile(shop).id, "3g");
    // The panel's picker reads the requested profile; "Not Now" closes the guide, and the picker
    // must learn that the choice it shows fell back to the applied one.
    bool notified = false;
    tasks::observeOnce([&] { (void)m.requestedProfile(shop); }, [&] { notified = true; });
    guide.closeWindow();
    EXPECT_TRUE(notified);
    EXPECT_EQ(m.requestedProfile(shop).id, "unlimited");
    EXPECT_TRUE(proxy.applied.empty());
}

TEST_F(NetworkModelTest, ATunnelThatEndsUnderAPlanInForceIsStartedAgainWithThatPlan) {
    tasks::ManualClock clock;
    tasks::ScopedClock useClock{clock};
    proxy.configured = true;
    NetworkModel m(apps, proxy, guide, &dialogs);
    settle();
    m.setProfile(profile("edge"), shop);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !m.hasWorker() && m.profile(shop).id == "edge"; }));
    ASSERT_EQ(proxy.applied.size(), 1u);
    clock.advance(std::chrono::seconds(1));
    settle();
    EXPECT_EQ(proxy.applied.size(), 1u) << "a running tunnel is left alone";

    proxy.tunnelRunning = false; // the extension process died
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy.applied.size() == 2 && !m.hasWorker(); }));
    EXPECT_EQ(proxy.applied[1], proxy.applied[0]);
    EXPECT_TRUE(dialogs.alerts.empty());
    EXPECT_EQ(m.profile(shop).id, "edge");

    // No Limit stops the tunnel on purpose: nothing starts it again.
    m.setProfile(profile("unlimited"), shop);
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy.applied.size() == 3 && !m.hasWorker(); }));
    clock.advance(std::chrono::seconds(3));
    settle();
    EXPECT_EQ(proxy.applied.size(), 3u);

    // Nor after the quit step stopped it.
    m.setProfile(profile("edge"), shop);
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy.applied.size() == 4 && !m.hasWorker(); }));
    auto stop = m.shutdown();
    ASSERT_TRUE(testsupport::spinUntil([&] { return stop.isDone(); }));
    clock.advance(std::chrono::seconds(3));
    settle();
    EXPECT_EQ(proxy.applied.size(), 4u);
}

TEST_F(NetworkModelTest, AFailureShowsOneAlertAndKeepsTheAppliedState) {
    proxy.configured = true;
    auto& m = model();
    m.setProfile(profile("edge"), shop);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !m.hasWorker(); }));
    proxy.failures.push_back("The network extension didn’t start. Try again in a moment.");
    m.setProfile(profile("3g"), shop);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !m.hasWorker(); }));
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].message, "Couldn’t change the simulator network");
    EXPECT_EQ(dialogs.alerts[0].informativeText,
              "The network extension didn’t start. Try again in a moment.");
    EXPECT_EQ(m.profile(shop).id, "edge");
    EXPECT_EQ(m.lastError.get(), "The network extension didn’t start. Try again in a moment.");
    EXPECT_FALSE(m.isBusy.get());
    const auto stored = platform::Defaults::shared().dataValue("appProfiles");
    EXPECT_EQ(NetworkModel::decodeChoice(std::string(stored->begin(), stored->end())).at(shop.id).profileID,
              "edge");
}

TEST_F(NetworkModelTest, InstallFolderChangesResendThePlanWhileActive) {
    proxy.configured = true;
    auto& m = model();
    settle();
    // Nothing active: the new folders are recorded, nothing is sent.
    apps.apps.set({makeApp("com.example.Shop", {"F2"}), notes});
    settle();
    EXPECT_TRUE(proxy.applied.empty());
    EXPECT_EQ(m.lastInstalls.at(shop.id), std::vector<std::string>{"F2"});

    m.setProfile(profile("edge"), shop);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !m.hasWorker(); }));
    ASSERT_EQ(proxy.applied.size(), 1u);
    // A failed resync leaves the folders unsent; the next check sends them.
    proxy.failures.push_back("refused");
    apps.apps.set({makeApp("com.example.Shop", {"F3"}), notes});
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy.applied.size() == 2 && !m.hasWorker(); }));
    EXPECT_EQ(proxy.applied[1].rules[0].installFolders, std::vector<std::string>{"F3"});
    EXPECT_TRUE(dialogs.alerts.empty()); // a resync reports nothing
    EXPECT_NE(m.lastInstalls.at(shop.id), std::vector<std::string>{"F3"});
    apps.apps.set({makeApp("com.example.Shop", {"F3"}), notes, makeApp("com.example.New", {"Z"})});
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy.applied.size() == 3 && !m.hasWorker(); }));
    EXPECT_EQ(m.lastInstalls.at(shop.id), std::vector<std::string>{"F3"});
}

TEST_F(NetworkModelTest, LaunchReadoptsARunningPlanOnly) {
    const auto rules = NetworkModel::encodeRules({{"a.example", true}, {"b.example", true}});
    platform::Defaults::shared().set("hostRules",
                                     platform::PlistValue(platform::Data(rules.begin(), rules.end())));
    const auto choice = NetworkModel::encodeChoice({{shop.id, {makeApp(shop.id, {}), "lte"}}});
    platform::Defaults::shared().set("appProfiles",
                                     platform::PlistValue(platform::Data(choice.begin(), choice.end())));
    {
        // Stopped tunnel: every rule disabled, no choice.
        NetworkModel stopped(apps, proxy, guide, &dialogs);
        settle();
        EXPECT_TRUE(stopped.choice.get().empty());
        EXPECT_EQ(stopped.hostRules.get(), (Rules{{"a.example", false}, {"b.example", false}}));
        EXPECT_FALSE(stopped.isActive());
    }
    netplan::ThrottlePlan running;
    running.blockedHosts = std::vector<std::string>{"b.example", "c.example"};
    proxy.running = running;
    proxy.configured = true;
    auto& m = model();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !m.choice.get().empty() && !m.hasWorker(); }));
    EXPECT_EQ(m.profile(shop).id, "lte");
    EXPECT_EQ(m.hostRules.get(), (Rules{{"a.example", false}, {"b.example", true}}));
    // Active and the folders known: the plan is sent again from the restored state.
    ASSERT_EQ(proxy.applied.size(), 1u);
    EXPECT_EQ(proxy.applied[0].rules[0].installFolders, std::vector<std::string>{"F1"});
    auto stop = m.shutdown();
    ASSERT_TRUE(testsupport::spinUntil([&] { return stop.isDone(); }));
    EXPECT_EQ(proxy.stops, 1);
    EXPECT_TRUE(m.isActive());
}

TEST_F(NetworkModelTest, TheGuidesCommitAndTheWorkersTakeTurns) {
    proxy.holdApplies = true;
    auto& m = model();
    m.setProfile(profile("edge"), shop);
    settle();
    guide.advance(); // the guide runs its change: Edge
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy.waiting() == 1; }));
    // Meanwhile a configuration exists, and the worker takes the next change.
    proxy.configured = true;
    guide.closeWindow();
    m.setProfile(profile("3g"), notes);
    settle();
    EXPECT_EQ(proxy.waiting(), 1u); // the worker's commit waits for the guide's
    EXPECT_EQ(proxy.applied.size(), 1u);
    proxy.finishApply();
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy.waiting() == 1; }));
    EXPECT_EQ(m.profile(shop).id, "edge");
    proxy.finishApply();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !m.hasWorker() && !guide.isWorking.get(); }));
    // The last plan saved is the one the applied state and the stored choice describe.
    EXPECT_EQ(m.choice.get().size(), 1u);
    EXPECT_EQ(m.profile(notes).id, "3g");
    EXPECT_EQ(m.profile(shop).id, "unlimited"); // the guide's change was no longer counted once closed
    const auto stored = platform::Defaults::shared().dataValue("appProfiles");
    const auto saved = NetworkModel::decodeChoice(std::string(stored->begin(), stored->end()));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.at(notes.id).profileID, "3g");
    EXPECT_EQ(proxy.applied.back(),
              NetworkModel::makePlan(m.choice.get(), m.hostRules.get(), m.installFolders()));
}

TEST_F(NetworkModelTest, AModelGoneWhileItsCommitAwaitsIsNotReachedWhenTheApplyEnds) {
    proxy.configured = true;
    proxy.holdApplies = true;
    model().setProfile(profile("edge"), shop);
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy.waiting() == 1; }));
    model_.reset();
    // The apply ends after its model: the commit unwinds without touching it.
    proxy.finishApply();
    settle();
    EXPECT_EQ(proxy.applied.size(), 1u);
}
