// The running-app poll: the listing parser, and the loop against the xcrun stand-in.
#include <gtest/gtest.h>

#include "app/tracking/RunningAppPoll.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TrackerWorld.h"

using namespace std::chrono_literals;
using panelfixtures::application;
using panelfixtures::window;
namespace standin = testsupport::standin;

namespace {

using Ids = std::set<std::string>;

// The parser splits each line at tabs and needs three fields: a numeric pid, a status whose
// content is ignored, and a label that starts exactly with the UIKitApplication prefix. The id is
// the rest of the label up to its first bracket, so
// "UIKitApplication:com.acme.notes[a1b2][rb-legacy]" gives "com.acme.notes", and an id left empty
// is dropped.
TEST(RunningAppParser, KeepsRunningUIKitApplicationsOnly) {
    struct Case {
        const char* name;
        std::string listing;
        Ids ids;
    };
    const Case cases[] = {
        {"header, stopped job, running app",
         "PID\tStatus\tLabel\n-\t0\tcom.apple.Preferences\n412\t0\tUIKitApplication:com.acme.notes[a1b2][rb-"
         "legacy]\n",
         {"com.acme.notes"}},
        {"no bracket", "7\t0\tUIKitApplication:com.acme.mail", {"com.acme.mail"}},
        {"bracket right after the prefix", "7\t0\tUIKitApplication:[a1b2]", {}},
        {"spaces around the pid", " 12 \t0\tUIKitApplication:com.acme.maps[1]\n", {"com.acme.maps"}},
        {"signed pid",
         "+12\t0\tUIKitApplication:com.acme.a\n-3\t0\tUIKitApplication:com.acme.b\n",
         {"com.acme.a", "com.acme.b"}},
        {"two fields only", "12\tUIKitApplication:com.acme.notes\n", {}},
        {"empty middle field kept", "12\t\tUIKitApplication:com.acme.notes\n", {"com.acme.notes"}},
        {"label starting with a space", "12\t0\t UIKitApplication:com.acme.notes\n", {}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunningAppPoll::parseRunningAppIDs(c.listing), c.ids) << c.name;
}

// Members are built after the TrackerWorld base and in declaration order, so selection can refer
// to the base's tracker and poll to selection; destruction runs in reverse, and poll goes first.
class RunningAppPollTest : public ::testing::Test, public panelfixtures::TrackerWorld {
protected:
    // Both apps are installed but only notes is launched, so mail can enter the set only through a
    // later launch. The window and the active application share pid 100, which ties the simulator
    // window to the frontmost host.
    void SetUp() override {
        testsupport::ensureApplication();
        udid = standin::bootedSimulator("iPhone 16");
        standin::installApp(udid, {"com.acme.notes", "Notes", "Notes"});
        standin::installApp(udid, {"com.acme.mail", "Mail", "Mail"});
        standin::check({"simctl", "launch", udid, "com.acme.notes"});
        simulators.devices.set({{udid, "iPhone 16", std::chrono::system_clock::now(), "iOS"}});
        server.windows = {window(1, 100, "com.apple.iphonesimulator", {0, 25, 400, 800})};
        server.activate(application("com.apple.iphonesimulator", 100));
    }

    int launchctlCalls() {
        // Counts only calls since the last clearCalls(). The size is tested first, so reading
        // argv[3] stays in range.
        int count = 0;
        for (const auto& call : standin::calls())
            if (call.at("argv").size() == 5 && call.at("argv")[3] == "launchctl")
                ++count;
        return count;
    }
    // Lets the clock reach the next poll.
    void nextPoll() { clock.advance(3s); }
    // Waits until the poll has read `count` listings in all and set the ids to `ids`.
    bool polled(int count, const Ids& ids) {
        // The count must match exactly, so a surplus listing fails the wait too. The ids are
        // checked as well because a call can be recorded before its result reaches the selection.
        return testsupport::spinUntil(
            [&] { return launchctlCalls() == count && selection.runningAppIDs() == ids; });
    }

    std::string udid;
    DeviceHubSelection selection{tracker, simulators, devices};
    RunningAppPoll poll{selection, clock};
};

TEST_F(RunningAppPollTest, PollsTheSelectedSimulatorEveryThreeSecondsWhileTheHostIsFrontmost) {
    tracker.start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return selection.shouldShow() && tracker.isFrontmost(); }));
    standin::clearCalls();
    poll.start();
    ASSERT_TRUE(polled(1, {"com.acme.notes"}));

    standin::check({"simctl", "launch", udid, "com.acme.mail"});
    standin::clearCalls();
    nextPoll();
    ASSERT_TRUE(polled(1, {"com.acme.notes", "com.acme.mail"}));

    // Another app in front: the loop wakes but runs nothing, and the set stays.
    server.activate(application("org.other.editor", 300));
    // 40 ms lets the tracker notice the switch while staying far short of the three seconds that
    // would make a poll due.
    clock.advance(40ms);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !tracker.isFrontmost(); }));
    // Cleared only once the tracker has seen the switch, so the zero expected below covers just
    // the time in the background.
    standin::clearCalls();
    nextPoll();
    nextPoll();
    server.activate(application("com.apple.iphonesimulator", 100));
    clock.advance(40ms);
    ASSERT_TRUE(testsupport::spinUntil([&] { return tracker.isFrontmost(); }));
    EXPECT_EQ(launchctlCalls(), 0);
    EXPECT_EQ(selection.runningAppIDs(), (Ids{"com.acme.notes", "com.acme.mail"}));

    standin::check({"simctl", "terminate", udid, "com.acme.mail"});
    standin::clearCalls();
    nextPoll();
    ASSERT_TRUE(polled(1, {"com.acme.notes"}));

    // A failing command counts as an empty listing.
    standin::setFault("simctl spawn", "fail");
    // Notes is still running here, so only the failed command can empty the set.
    nextPoll();
    EXPECT_TRUE(testsupport::spinUntil([&] { return selection.runningAppIDs().empty(); }));
}

} // namespace
