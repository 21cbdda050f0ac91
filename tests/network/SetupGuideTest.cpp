// The setup guide's phases, entry rules, primary button and change runs against scripted approval
// states, and the pages it shows (text dumps of the view state).

#include <deque>

#include <gtest/gtest.h>

#include "app/network/SetupGuide.h"
#include "app/network/SetupGuideViewState.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestSupport.h"

using Phase = SetupGuide::Phase;
using Mode = SetupGuide::Mode;
using Status = ProxyController::SetupStatus;

namespace {

// Keeps its state in the fixture's variables, because the guide owns the window and the tests need
// to read and set up that state from outside.
class Window final : public SetupGuideWindow {
public:
    explicit Window(int& shown, bool& visible)
        : shown_(shown)
        , visible_(visible) {}
    bool isVisible() const override { return visible_; }
    void present() override {
        // Counts calls, not changes: showing a window that is already visible adds one too.
        ++shown_;
        visible_ = true;
    }
    void close() override { visible_ = false; }

private:
    int& shown_;
    bool& visible_;
};

// Runs a real guide on scripted parts: `system` is what the next status read finds, `failures`
// decides how the next change ends, and the counters and `runs` record what the guide did.
class SetupGuideTest : public ::testing::Test {
protected:
    SetupGuideTest() { testsupport::ensureApplication(); }

    // The approval state that the next status read reports.
    Status system;
    int reads = 0;
    int windowsMade = 0, shown = 0;
    bool visible = false;
    std::vector<std::string> runs;
    // Texts of failures to come, taken from the front, one for each change that runs; while it is
    // empty, changes succeed.
    std::deque<std::string> failures;
    // For the tests that step time: it outlives the guide, whose poll may still sleep on it.
    tasks::ManualClock clock;
    // Declared last because both callbacks use the members above, which therefore have to outlive
    // it.
    SetupGuide guide{[this]() -> tasks::Task<Status> {
                         ++reads;
                         co_return system;
                     },
                     [this](SetupGuide&) {
                         ++windowsMade;
                         return std::make_unique<Window>(shown, visible);
                     }};

    // Builds a change that logs its name before it may fail, so `runs` lists failed attempts as
    // well.
    SetupGuide::Change change(const std::string& name) {
        return [this, name]() -> tasks::Task<> {
            runs.push_back(name);
            if (!failures.empty()) {
                auto text = failures.front();
                failures.pop_front();
                throw std::runtime_error(text);
            }
            // Also what makes the lambda a coroutine: the exception above therefore ends up in the
            // task, for the guide to find, and is not thrown at the guide's call.
            co_return;
        };
    }
    // Reads the status now, without waiting for the poll, and returns when the guide has taken it
    // in. A failed ASSERT leaves just this helper, not the test that called it.
    void refresh() {
        auto read = guide.refreshStatus();
        ASSERT_TRUE(testsupport::spinUntil([&] { return read.isDone(); }));
    }
    // Built afresh from the guide at each call, so it shows the current state without a widget.
    std::string page() { return SetupGuideViewState::build(guide).dump(); }
};

} // namespace

TEST_F(SetupGuideTest, ALiveGuideWalksThroughBothApprovals) {
    guide.present(*netplan::NetworkProfile::profile("3g"), change("first"));
    EXPECT_EQ(guide.mode.get(), Mode::live);
    EXPECT_TRUE(visible);
    EXPECT_EQ(page(),
              "step Extension [circle] disabled\n"
              "step Proxy [circle] disabled\n"
              "step Done [circle] disabled\n"
              "title: Control your simulators’ network, not your Mac’s\n"
              "message: Marrowind routes only simulator traffic through its network extension, to slow it "
              "down or block hosts. macOS asks for two quick approvals the first time.\n"
              "row 1 [puzzlepiece.extension] Allow the network extension in System Settings\n"
              "row 2 [network.badge.shield.half.filled] Allow the proxy configuration\n"
              "bar: Not Now [Continue]\n");
    guide.advance();
    // The change has ended, but that moves no page: the guide stays on the extension until a
    // status read reports the approval.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !guide.isWorking.get(); }));
    EXPECT_EQ(runs, std::vector<std::string>{"first"});
    EXPECT_EQ(guide.phase.get(), Phase::approveExtension);
    EXPECT_EQ(page(),
              "step Extension [circle.inset.filled] current\n"
              "step Proxy [circle] disabled\n"
              "step Done [circle] disabled\n"
              "title: Allow the network extension\n"
              "message: macOS asks to use a new network extension: click Open System Settings. In Login "
              "Items, scroll down to Extensions (By App), click ⓘ next to Marrowind, turn on Network "
              "Extension, and click Done. macOS may ask for your password or Touch ID.\n"
              "status [spinner] Waiting for you to allow it in System Settings… + Open System Settings\n"
              "bar: Back Not Now [Next disabled]\n");
    // From here the approvals come one at a time, and each refresh moves the guide on by one page.
    system.extensionApproved = true;
    refresh();
    EXPECT_EQ(guide.phase.get(), Phase::allowProxy);
    system.proxyAllowed = true;
    refresh();
    EXPECT_EQ(guide.phase.get(), Phase::done);
    EXPECT_EQ(page(),
              "step Extension [checkmark.circle.fill]\n"
              "step Proxy [checkmark.circle.fill]\n"
              "step Done [circle.inset.filled] current\n"
              "title: Almost there\n"
              "message: Both approvals are confirmed. macOS is starting the speed limiter, which usually "
              "takes a second.\n"
              "starting: Starting the speed limiter…\n"
              "bar: Back Not Now [Done disabled]\n");
    // Both approvals were not enough to finish: Done stays disabled until the proxy runs too.
    system.proxyRunning = true;
    refresh();
    EXPECT_EQ(SetupGuideViewState::build(guide).title, "Simulators are on 3G");
    EXPECT_EQ(SetupGuideViewState::build(guide).cancelTitle, std::nullopt);
    guide.advance(); // Done closes the window
    EXPECT_FALSE(visible);
}

TEST_F(SetupGuideTest, OnlyThePageWhoseApprovalArrivesAdvances) {
    guide.present(*netplan::NetworkProfile::profile("edge"), change("c"));
    system.extensionApproved = true;
    refresh(); // on intro, not started: nothing moves
    EXPECT_EQ(guide.phase.get(), Phase::intro);
    // The extension is approved, yet the proxy page stays closed, because Continue has not been
    // pressed.
    EXPECT_FALSE(guide.canEnter(Phase::allowProxy));
    // No refresh follows, and the main loop does not run before the check, so advance() itself has
    // to take up this approval.
    system.proxyAllowed = true;
    guide.advance(); // Continue with both approvals: straight to done
    EXPECT_EQ(guide.phase.get(), Phase::done);
}

TEST_F(SetupGuideTest, FailuresOfferTryAgainAndNewerChangesRunOnceAfterTheRunningOne) {
    guide.present(*netplan::NetworkProfile::profile("edge"), change("first"));
    // Queued before advance(), since the run that starts there takes it.
    failures.push_back("The network extension didn’t start. Try again in a moment.");
    guide.advance();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !guide.isWorking.get(); }));
    EXPECT_EQ(guide.primaryTitle(), "Try Again");
    // The extension is still not approved, which would disable Next; after a failure the button
    // retries the change and so stays usable.
    EXPECT_TRUE(guide.canAdvance());
    EXPECT_NE(page().find("⚠ The network extension didn’t start. Try again in a moment."), std::string::npos);
    // A newer change handed over while visible keeps the page and waits for Try Again.
    const auto phase = guide.phase.get();
    guide.present(*netplan::NetworkProfile::profile("unlimited"), change("second"));
    EXPECT_EQ(guide.changeVersion, 1);
    EXPECT_EQ(guide.phase.get(), phase);
    EXPECT_EQ(runs, std::vector<std::string>{"first"});
    guide.advance();
    // Cleared as the retry starts, before its outcome is known, so the old warning does not stand
    // beside a running change.
    EXPECT_FALSE(guide.error.get());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !guide.isWorking.get(); }));
    // Try Again ran the newer change in place of the failed one, and ran it once.
    EXPECT_EQ(runs, (std::vector<std::string>{"first", "second"}));
    system = {true, true, true};
    refresh();
    guide.goTo(Phase::done);
    // The "unlimited" profile slows nothing down, so the title speaks of the blocked hosts instead
    // of a speed.
    EXPECT_EQ(SetupGuideViewState::build(guide).title, "Host blocking is on");
}

// A failed change leaves nothing waiting on the user: the approval page shows its step as not
// allowed yet beside the warning, not a spinner that says it waits; trying again brings the
// spinner back.
TEST_F(SetupGuideTest, AfterAFailureTheApprovalPageWaitsOnNobody) {
    struct Row {
        const char* name;
        Status system;
        const char* failure;
        Phase page;
        const char* notYet;
        const char* waiting;
    };
    // The rows differ in what is approved beforehand: with nothing, Continue leads to the
    // extension's page; with the extension already allowed, it leads to the proxy's.
    const Row rows[] = {
        {"the extension's request failed",
         {},
         "System extension request failed: It broke.",
         Phase::approveExtension,
         "status [circle.dashed] Not allowed yet + Open System Settings\n",
         "status [spinner] Waiting for you to allow it in System Settings… + Open System Settings\n"},
        {"the proxy question was closed",
         {true, false, false},
         "The proxy question was closed without an answer.",
         Phase::allowProxy,
         "status [circle.dashed] Not allowed yet\n",
         "status [spinner] Waiting for you to click Allow…\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Needed from the second row on: a change handed to a visible live guide keeps the current
        // page, while this test has to begin at the intro.
        guide.closeWindow();
        system = row.system;
        refresh();
        // One failure for two runs: the first attempt takes it and the retry below succeeds.
        failures.push_back(row.failure);
        guide.present(*netplan::NetworkProfile::profile("3g"), change("c"));
        guide.advance();
        ASSERT_TRUE(testsupport::spinUntil([&] { return !guide.isWorking.get(); }));
        EXPECT_EQ(guide.phase.get(), row.page);
        EXPECT_NE(page().find(row.notYet), std::string::npos) << page();
        // Matches the bar as a whole, so it also pins the warning's place between Back and Not
        // Now.
        EXPECT_NE(page().find("bar: Back ⚠ " + std::string(row.failure) + " Not Now [Try Again]\n"),
                  std::string::npos)
            << page();
        guide.advance();
        ASSERT_TRUE(testsupport::spinUntil([&] { return !guide.isWorking.get(); }));
        EXPECT_FALSE(guide.error.get());
        EXPECT_NE(page().find(row.waiting), std::string::npos) << page();
    }
}

TEST_F(SetupGuideTest, ATourEntersEveryStepAndRunsNothing) {
    // Set directly and not through present(), so the guide has no change to run and `runs` can
    // stay empty to the end.
    guide.mode.set(Mode::tour);
    guide.reset();
    guide.showWindow();
    guide.showWindow();
    EXPECT_EQ(windowsMade, 1);
    EXPECT_EQ(shown, 2);
    // Nothing is approved at this point, and the order runs backwards, so entry depends neither on
    // approvals nor on earlier steps.
    for (auto phase : {Phase::done, Phase::allowProxy, Phase::approveExtension, Phase::intro})
        EXPECT_TRUE(guide.canEnter(phase));
    guide.goTo(Phase::allowProxy);
    EXPECT_EQ(page(),
              "step Extension [circle]\n"
              "step Proxy [circle.inset.filled] current\n"
              "step Done [circle]\n"
              "title: Allow the proxy configuration\n"
              "message: macOS asks whether Marrowind may add a proxy configuration. Click Allow. Only "
              "simulator traffic is slowed down. Everything else passes through untouched.\n"
              "status [circle.dashed] Not allowed yet\n"
              "bar: Back Close [Next]\n");
    // Next works although the proxy is not allowed; the last page then has to say that the setup
    // is incomplete.
    guide.advance();
    EXPECT_EQ(SetupGuideViewState::build(guide).title, "Not set up yet");
    system = {true, true, false};
    refresh();
    EXPECT_TRUE(guide.isConfirmed(Phase::done)); // a tour needs no running proxy
    EXPECT_EQ(SetupGuideViewState::build(guide).title, "You’re all set");
    EXPECT_TRUE(runs.empty());
    // A change handed over during a tour turns the guide live on its intro, same window.
    guide.present(*netplan::NetworkProfile::profile("edge"), change("c"));
    EXPECT_EQ(guide.mode.get(), Mode::live);
    // A visible live guide would have kept its page; leaving a tour starts over, because the new
    // change still needs its Continue.
    EXPECT_EQ(guide.phase.get(), Phase::intro);
    EXPECT_EQ(windowsMade, 1);
}

TEST_F(SetupGuideTest, ThePollReadsOnceASecondWhileTheWindowShows) {
    // Installed before present(), so that the poll's first sleep already lands on the manual
    // clock.
    tasks::ScopedClock useClock(clock);
    guide.present(*netplan::NetworkProfile::profile("edge"), change("c"));
    // Waits for the sleep as well as the read: time moved before the sleep is set would not count
    // towards it, and the second read would come late.
    ASSERT_TRUE(testsupport::spinUntil([&] { return reads == 1 && clock.pending() == 1; }));
    // 999 ms must not wake the poll, and the one that follows completes the second.
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(reads, 1);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return reads == 2 && clock.pending() == 1; }));
    guide.closeWindow();
    // The sleep set before closing still comes due; the poll then wakes, finds no window and ends
    // with neither a read nor another sleep.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(clock.pending(), 0u);
}
