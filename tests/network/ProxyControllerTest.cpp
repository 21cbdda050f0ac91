// The proxy controller against a scripted system: activation (overlap, reboot, not found, the
// applications folder), the enablement probe and its time-out, applying plans (first save, reuse,
// messages to a running tunnel, the start retries), reading back the running plan, the setup
// status and the reset. Waits run on a manual clock.

#include <atomic>
#include <deque>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "app/network/ProxyController.h"
#include "netplan/NetworkProfile.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using netsetup::RequestKind;
using netsetup::TunnelStatus;

namespace {

// Stands in for the system's extension manager: it keeps what is submitted and answers nothing by
// itself, so a test picks the moment and the outcome by calling the delegate. Delegates are held
// weakly, as recording them must not keep a controller's requests alive; the last test checks with
// lock() that they die with it.
class ScriptedExtensions final : public netsetup::SystemExtensionManager {
public:
    struct Request {
        RequestKind kind;
        std::weak_ptr<netsetup::RequestDelegate> delegate;
    };
    std::vector<Request> requests;
    void submit(RequestKind kind, const std::string& bundle,
                std::weak_ptr<netsetup::RequestDelegate> delegate) override {
        // Probes, activations and deactivations pass through here alike, so a wrong bundle fails
        // whichever test submits it.
        EXPECT_EQ(bundle, "com.corvantel.RezororeruZaz.NetworkExtension");
        requests.push_back({kind, delegate});
    }
    // Needs at least one request whose delegate somebody else still owns: the shared pointer from
    // lock() ends with this call, so the reference keeps nothing alive.
    netsetup::RequestDelegate& last() { return *requests.back().delegate.lock(); }
};

// An in-memory store of configurations and tunnel states. Saving, removing, starting and stopping
// are logged in `calls` in the order they arrive, while reads are not, so a test can compare the
// whole log; messages go to a list of their own.
class ScriptedPreferences final : public netsetup::ProxyPreferences {
public:
    std::vector<netsetup::ProxyConfiguration> saved;
    std::map<std::string, TunnelStatus> statuses;
    // What a started tunnel turns into. Connected lets the first start succeed, disconnected makes
    // the controller start again, and connecting keeps it polling.
    TunnelStatus statusAfterStart = TunnelStatus::connected;
    std::vector<std::string> calls;
    std::vector<std::string> messages;
    // Numbers new configurations C1, C2 and so on. Removal does not wind it back, so an identifier
    // is not handed out twice.
    int counter = 0;

    std::function<void()> beforeLoading; // runs on the background thread that reads

    std::vector<netsetup::ProxyConfiguration> loadAll() override {
        // The hook runs before `saved` is copied, so a held read returns the list as it stands
        // once the hook lets go.
        if (beforeLoading)
            beforeLoading();
        return saved;
    }
    // Inserts or replaces by identifier. The copy that comes back carries the identifier given
    // here, which is how the caller learns it after a first save.
    netsetup::ProxyConfiguration save(const netsetup::ProxyConfiguration& configuration) override {
        calls.push_back("save");
        auto copy = configuration;
        if (copy.identifier.empty())
            copy.identifier = "C" + std::to_string(++counter);
        for (auto& existing : saved)
            if (existing.identifier == copy.identifier) {
                // Replaced in place: a second save of C1 leaves one entry, which the apply test
                // takes as proof that the configuration was reused.
                existing = copy;
                return copy;
            }
        saved.push_back(copy);
        return copy;
    }
    void remove(const std::string& id) override {
        calls.push_back("remove " + id);
        std::erase_if(saved, [&](const auto& c) { return c.identifier == id; });
    }
    TunnelStatus status(const std::string& id) override {
        auto found = statuses.find(id);
        // A configuration that was neither started nor given a status by the test counts as
        // disconnected.
        return found == statuses.end() ? TunnelStatus::disconnected : found->second;
    }
    void startTunnel(const std::string& id) override {
        // Logged without the identifier, unlike a stop, so that the retry test can count exact
        // matches of "start".
        calls.push_back("start");
        // The new state is there before the call returns, so the next look at the status sees it
        // without any clock time passing.
        statuses[id] = statusAfterStart;
    }
    void stopTunnel(const std::string& id) override {
        calls.push_back("stop " + id);
        statuses[id] = TunnelStatus::disconnected;
    }
    void sendProviderMessage(const std::string&, const std::string& data) override {
        messages.push_back(data);
    }
};

// A plan that needs a tunnel because of its one rule. Its host list is empty, just as in the plan
// the tests call `off`, which has no rules.
netplan::ThrottlePlan edgePlan() {
    netplan::ThrottlePlan plan;
    auto edge = *netplan::NetworkProfile::profile("edge");
    plan.rules.push_back({"Shop.app", std::vector<std::string>{"F1"}, edge.id, edge.phases});
    plan.blockedHosts = std::vector<std::string>{};
    return plan;
}

// Member order matters here: the controller works on the clock and the two fakes, so it is
// declared last and destroyed first, while they still exist. The tests rewrite the fakes after
// construction and the controller sees the changes.
class ProxyControllerTest : public ::testing::Test {
protected:
    ProxyControllerTest() { testsupport::ensureApplication(); }

    // Runs the main loop and the manual clock until `task` is done (or 120 s of clock time pass).
    template <typename T> bool finish(const tasks::Task<T>& task, tasks::Duration step = 100ms) {
        // With the default step, 1200 rounds of 100 ms make the 120 s; a larger step stretches
        // that limit in proportion.
        for (int i = 0; i < 1200 && !task.isDone(); ++i) {
            // Drained before time moves, with a second look at the task after it: work already
            // queued may finish the task, and then the clock stays put, which keeps measured
            // durations tight.
            testsupport::drainMainQueue();
            if (task.isDone())
                break;
            // Background reads resume on the main loop: let them land before time moves.
            testsupport::spinUntil([&] { return task.isDone() || clock.pending() > 0; }, 2s);
            // Also reached when the spin gives up, so a task that neither ends nor sets a timer
            // still uses up its rounds and the loop ends.
            clock.advance(step);
        }
        return task.isDone();
    }
    // Turns the outcome of a finished task into its error text, or nullopt on success. Comparing
    // that with a string also fails when the task succeeded, so tests need no separate check that
    // it threw.
    std::optional<std::string> failure(tasks::Task<>& task) {
        try {
            task.result();
        } catch (const std::exception& error) {
            return error.what();
        }
        return std::nullopt;
    }

    tasks::ManualClock clock;
    tasks::ScopedClock useClock{clock};
    ScriptedExtensions extensions;
    ScriptedPreferences preferences;
    // The program's directory lies below the applications folder passed after it, which activation
    // insists on; the activation test builds controllers that break this.
    ProxyController controller{extensions, preferences, "/Applications/Marrowind.app/Contents/MacOS/",
                               "/Applications/"};
};

} // namespace

TEST_F(ProxyControllerTest, OverlappingActivationsShareOneRequest) {
    std::vector<bool> approvals;
    controller.onApprovalChange = [&](bool waiting) { approvals.push_back(waiting); };
    auto first = controller.ensureActivated();
    auto second = controller.ensureActivated();
    // The second call joined the request still in flight. This is an ASSERT because last() needs a
    // request to exist.
    ASSERT_EQ(extensions.requests.size(), 1u);
    extensions.last().requestNeedsUserApproval();
    EXPECT_TRUE(controller.awaitingApproval());
    // One answer ends both tasks within this call: the next line finds them done without the main
    // loop having run.
    extensions.last().requestFinished(netsetup::RequestResult::completed);
    ASSERT_TRUE(first.isDone() && second.isDone());
    EXPECT_FALSE(failure(first) || failure(second));
    EXPECT_TRUE(controller.activated());
    EXPECT_EQ(approvals, (std::vector<bool>{true, false}));
    // Once activated, the controller hands back a finished task and submits nothing more.
    auto again = controller.ensureActivated();
    EXPECT_TRUE(again.isDone());
    EXPECT_EQ(extensions.requests.size(), 1u);
}

TEST_F(ProxyControllerTest, ActivationFailuresAndTheApplicationsFolder) {
    std::vector<bool> approvals;
    controller.onApprovalChange = [&](bool waiting) { approvals.push_back(waiting); };
    auto reboot = controller.ensureActivated();
    // A pending reboot counts as a failure, not as activated, and the answered request is dropped,
    // so the next call submits a new one.
    extensions.last().requestFinished(netsetup::RequestResult::willCompleteAfterReboot);
    EXPECT_EQ(failure(reboot), "Restart your Mac to finish installing the extension.");
    EXPECT_FALSE(controller.activated());
    EXPECT_EQ(approvals, std::vector<bool>{false}); // once, though no approval was needed

    auto missing = controller.ensureActivated(); // a fresh request
    ASSERT_EQ(extensions.requests.size(), 2u);
    extensions.last().requestFailed({netsetup::RequestError::extensionNotFound, "not found"});
    // Caught here instead of through failure(), since the exception's type and code matter to
    // callers and not just its text.
    try {
        missing.result();
        FAIL();
    } catch (const ProxyController::ExtensionRequestError& error) {
        EXPECT_EQ(error.code, 4);
    }
    auto other = controller.ensureActivated();
    extensions.last().requestFailed({1, "It broke."});
    EXPECT_EQ(failure(other), "System extension request failed: It broke.");

    // The first path contains /Applications/ but does not begin with it, so a plain substring
    // search would wrongly let it through.
    for (const auto* path : {"/Users/me/Applications/Marrowind.app/", "/tmp/build/bin/"}) {
        ProxyController outside(extensions, preferences, path, "/Applications/");
        auto refused = outside.ensureActivated();
        EXPECT_EQ(failure(refused), "Move Marrowind to /Applications first (./build.sh --install).");
    }
    // The three activations above account for these; the refusals came before anything was
    // submitted.
    EXPECT_EQ(extensions.requests.size(), 3u);
}

TEST_F(ProxyControllerTest, TheProbeAnswersOnceAndTimesOutAfterThreeSeconds) {
    // Unlike activations, overlapping probes do not share: each submits its own request, in call
    // order, so the indices below match the three tasks.
    auto two = controller.isExtensionEnabled();
    auto none = controller.isExtensionEnabled();
    auto silent = controller.isExtensionEnabled();
    EXPECT_EQ(controller.liveProbes(), 3u);
    // A reply with two entries still gives one answer, true, while the empty reply on the next
    // line gives false.
    extensions.requests[0].delegate.lock()->foundProperties({{true, true}, {true, false}});
    extensions.requests[1].delegate.lock()->foundProperties({});
    EXPECT_TRUE(two.result());
    EXPECT_FALSE(none.result());
    // The two steps bracket the limit: 2900 ms is still short of 3 s, and 200 ms more makes 3100
    // ms, past it.
    clock.advance(2900ms);
    EXPECT_FALSE(silent.isDone());
    clock.advance(200ms);
    ASSERT_TRUE(silent.isDone());
    EXPECT_FALSE(silent.result());
    // Answered and timed-out probes are both forgotten, so none piles up in the controller.
    EXPECT_EQ(controller.liveProbes(), 0u);
}

TEST_F(ProxyControllerTest, ApplyingSavesStartsAndMessagesTheRunningExtension) {
    // A plan that turns nothing on, with no configuration: nothing at all happens.
    netplan::ThrottlePlan off;
    off.blockedHosts = std::vector<std::string>{};
    auto nothing = controller.apply(off);
    ASSERT_TRUE(finish(nothing));
    EXPECT_TRUE(extensions.requests.empty());
    EXPECT_TRUE(preferences.calls.empty());

    auto first = controller.apply(edgePlan());
    // apply() first reads the configurations on a background thread, so the activation request
    // turns up later; last() would have nothing to return before that.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !extensions.requests.empty(); }));
    extensions.last().requestFinished(netsetup::RequestResult::completed);
    ASSERT_TRUE(finish(first));
    EXPECT_FALSE(failure(first));
    ASSERT_EQ(preferences.saved.size(), 1u);
    const auto& saved = preferences.saved[0];
    EXPECT_EQ(saved.localizedDescription, "Marrowind");
    EXPECT_TRUE(saved.isEnabled);
    EXPECT_EQ(saved.protocolConfiguration->providerBundleIdentifier,
              "com.corvantel.RezororeruZaz.NetworkExtension");
    EXPECT_EQ(saved.protocolConfiguration->serverAddress, "Simulators");
    // Compared after decoding, so the test depends on the plan surviving the round trip and not on
    // how its text is laid out.
    EXPECT_EQ(netplan::ThrottlePlan::decode(saved.protocolConfiguration->providerConfiguration.at("plan")),
              edgePlan());
    // The save has to come first: the tunnel finds its plan in the saved configuration.
    EXPECT_EQ(preferences.calls, (std::vector<std::string>{"save", "start"}));

    // Connected: saved again in the same configuration and sent as a message, no restart.
    auto plan = edgePlan();
    // One blocked host sets this plan apart from the first, so a stale plan in the message or in
    // currentPlan() would show.
    plan.blockedHosts = std::vector<std::string>{"a.example"};
    auto second = controller.apply(plan);
    ASSERT_TRUE(finish(second));
    EXPECT_EQ(preferences.saved.size(), 1u);
    EXPECT_EQ(preferences.calls, (std::vector<std::string>{"save", "start", "save"}));
    ASSERT_EQ(preferences.messages.size(), 1u);
    EXPECT_EQ(netplan::ThrottlePlan::decode(preferences.messages[0]), plan);
    auto plan2 = controller.currentPlan();
    ASSERT_TRUE(finish(plan2));
    EXPECT_EQ(plan2.result(), plan);

    // A plan outside the bounds is refused before anything is saved.
    auto wrong = edgePlan();
    // 10 * 60 * 1000 is 600000 ms, a delay of ten minutes, which lies beyond what a plan may ask
    // for.
    wrong.rules[0].phases[0].conditions.downDelayMs = 10 * 60 * 1000;
    auto refused = controller.apply(wrong);
    ASSERT_TRUE(finish(refused));
    EXPECT_TRUE(failure(refused)->starts_with("The network plan can’t be used: "));
    // Still save, start, save: the refused plan added nothing to the log.
    EXPECT_EQ(preferences.calls.size(), 3u);

    // Off: the tunnel is told to stop; the configuration stays.
    auto stop = controller.apply(off);
    ASSERT_TRUE(finish(stop));
    // C1 is the identifier the first save gave out. The same plan did nothing at the top of this
    // test, when there was no configuration to stop.
    EXPECT_EQ(preferences.calls.back(), "stop C1");
    EXPECT_EQ(preferences.saved.size(), 1u);
    // The saved configuration still holds a plan, but with its tunnel disconnected no plan counts
    // as running.
    auto none2 = controller.currentPlan();
    ASSERT_TRUE(finish(none2));
    EXPECT_FALSE(none2.result());
}

TEST_F(ProxyControllerTest, ATunnelThatStaysDisconnectedIsStartedEightTimes) {
    preferences.statusAfterStart = TunnelStatus::disconnected;
    auto apply = controller.apply(edgePlan());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !extensions.requests.empty(); }));
    extensions.last().requestFinished(netsetup::RequestResult::completed);
    // Taken after the activation is answered and before the clock moves, so the span covers just
    // the start attempts.
    const auto started = clock.now();
    ASSERT_TRUE(finish(apply));
    EXPECT_EQ(failure(apply), "The network extension didn’t start. Try again in a moment.");
    EXPECT_EQ(std::count(preferences.calls.begin(), preferences.calls.end(), "start"), 8);
    // Each wait gives up after about 1 s, then pauses 1 s.
    EXPECT_LT(clock.now() - started, 20s);
    EXPECT_GT(clock.now() - started, 14s);
}

TEST_F(ProxyControllerTest, CurrentPlanStopsATunnelWithoutAReadablePlan) {
    // The lone brace under "plan" cannot be decoded, so nobody could tell what this tunnel is
    // applying.
    preferences.saved.push_back(
        {"C9", "Marrowind", true, netsetup::TunnelProviderProtocol{"x", "Simulators", {{"plan", "{"}}}});
    preferences.statuses["C9"] = TunnelStatus::connecting;
    auto status = controller.setupStatus();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !extensions.requests.empty(); }));
    extensions.last().foundProperties({{true, false}});
    ASSERT_TRUE(finish(status));
    // The extension is approved by the probe's reply and the proxy is allowed because a
    // configuration exists, but a tunnel that is still connecting does not count as running.
    EXPECT_EQ(status.result(), (ProxyController::SetupStatus{true, true, false}));
    auto plan = controller.currentPlan();
    ASSERT_TRUE(finish(plan));
    EXPECT_FALSE(plan.result());
    // The unreadable tunnel is stopped but its configuration stays, and reading the setup status
    // changed nothing.
    EXPECT_EQ(preferences.calls, std::vector<std::string>{"stop C9"});
}

TEST_F(ProxyControllerTest, ResetRemovesEveryConfigurationThenTheExtension) {
    preferences.saved.push_back({"A", "Marrowind", true, std::nullopt});
    preferences.saved.push_back({"B", "Marrowind", true, std::nullopt});
    auto reset = controller.resetSetup();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !extensions.requests.empty(); }));
    // Checked as soon as the first request appears: both configurations are gone before the
    // extension is even probed, and each tunnel is stopped before its configuration is removed.
    EXPECT_EQ(preferences.calls, (std::vector<std::string>{"stop A", "remove A", "stop B", "remove B"}));
    extensions.last().foundProperties({}); // not enabled: no activation first
    ASSERT_TRUE(testsupport::spinUntil([&] { return extensions.requests.size() == 2; }));
    EXPECT_EQ(extensions.requests[1].kind, RequestKind::deactivation);
    // Nothing left to deactivate is what a reset wants, so this error does not make it fail.
    extensions.last().requestFailed({netsetup::RequestError::extensionNotFound, "none"});
    ASSERT_TRUE(finish(reset));
    EXPECT_FALSE(failure(reset));
    EXPECT_TRUE(preferences.saved.empty());
}

TEST_F(ProxyControllerTest, AControllerGoneWhileItReadsIsNotResumedWhenTheReadEnds) {
    preferences.save({});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Set on the reading thread and polled on the main one, hence atomic.
    std::atomic<bool> reading = false;
    preferences.beforeLoading = [&] {
        reading = true;
        released.wait();
    };
    auto gone = std::make_unique<ProxyController>(
        extensions, preferences, "/Applications/Marrowind.app/Contents/MacOS/", "/Applications/");
    auto running = gone->isTunnelRunning();
    // The read must be under way before the controller goes, or the task might end without having
    // met the case under test.
    ASSERT_TRUE(testsupport::spinUntil([&] { return reading.load(); }));
    // Destruction must not wait for the read: that is released one line further down, so waiting
    // here would hang.
    gone.reset();
    release.set_value();
    // The read lands on the main thread and ends the task without reaching the controller.
    ASSERT_TRUE(testsupport::spinUntil([&] { return running.isDone(); }));
    // The hook refers to locals of this test, while the preferences belong to the fixture and
    // outlive them.
    preferences.beforeLoading = nullptr;
}

// A controller destroyed while its tasks wait (on a probe, on the approval of an activation, between
// the polls of a tunnel start) ends them there, with Cancelled; the answers and timers that come
// afterwards reach nothing (ASan would catch a resumed frame that reaches the controller).
TEST_F(ProxyControllerTest, AControllerGoneEndsEveryTaskThatWaitsOnIt) {
    preferences.statusAfterStart = TunnelStatus::connecting;
    // Makes a check that can be repeated. It holds its own copy of the task, so it still works
    // after the controller has gone; a normal result or another exception answers false.
    auto endedCancelled = [](auto task) {
        return [task] {
            if (!task.isDone())
                return false;
            try {
                task.result();
            } catch (const tasks::Cancelled&) {
                return true;
            } catch (...) {
            }
            return false;
        };
    };
    // The caller counts the requests before starting its task; a count taken afterwards could
    // already include the new one and the wait would run out.
    auto nextRequest = [&](std::size_t before) {
        EXPECT_TRUE(testsupport::spinUntil([&] { return extensions.requests.size() > before; }));
    };
    struct Row {
        const char* name;
        // Starts the task and brings it to its wait; answers whether it has ended with Cancelled.
        std::function<std::function<bool()>(ProxyController&)> start;
    };
    const Row rows[] = {
        {"a probe", [&](ProxyController& c) { return endedCancelled(c.isExtensionEnabled()); }},
        {"the setup status, on its probe",
         [&](ProxyController& c) {
             const auto before = extensions.requests.size();
             auto status = c.setupStatus();
             nextRequest(before);
             return endedCancelled(status);
         }},
        {"two activations awaiting approval",
         [&](ProxyController& c) {
             auto first = endedCancelled(c.ensureActivated());
             auto second = endedCancelled(c.ensureActivated());
             extensions.last().requestNeedsUserApproval();
             // Copies both checks, as the locals end with this lambda, and holds just when both
             // tasks were cancelled.
             return std::function<bool()>([=] { return first() && second(); });
         }},
        {"a tunnel start between two looks at the connection",
         [&](ProxyController& c) {
             const auto before = extensions.requests.size();
             auto apply = c.apply(edgePlan());
             nextRequest(before);
             extensions.last().requestFinished(netsetup::RequestResult::completed);
             // Counted once the activation is answered, so a rise shows that the start has gone on
             // to set a timer and is waiting on it.
             const auto timers = clock.pending();
             EXPECT_TRUE(testsupport::spinUntil([&] { return clock.pending() > timers; }));
             return endedCancelled(apply);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one list of requests; the check further down starts here to look at this
        // row's alone.
        const auto first = extensions.requests.size();
        auto gone = std::make_unique<ProxyController>(
            extensions, preferences, "/Applications/Marrowind.app/Contents/MacOS/", "/Applications/");
        const auto ended = row.start(*gone);
        // Proves that the task is still waiting, so that the destruction below is what ends it.
        EXPECT_FALSE(ended());
        gone.reset();
        EXPECT_TRUE(ended()) << "the task still waits on a controller that has gone";
        // Late answers and time-outs find nobody.
        for (auto i = first; i < extensions.requests.size(); ++i)
            if (auto delegate = extensions.requests[i].delegate.lock()) {
                ADD_FAILURE() << "a request's delegate outlives its controller";
                delegate->foundProperties({{true, false}});
                delegate->requestFinished(netsetup::RequestResult::completed);
            }
        // Well past the 3 s of a probe and the waits of a tunnel start, so a timer left behind
        // would fire now.
        clock.advance(10s);
        testsupport::drainMainQueue();
    }
}
