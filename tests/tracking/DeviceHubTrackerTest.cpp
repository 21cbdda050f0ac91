// The window tracker on a scripted window server and a manual clock.
#include <gtest/gtest.h>

#include "app/commands/PhysicalDevices.h"
#include "app/tracking/DeviceHubTracker.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TrackerWorld.h"

using namespace std::chrono_literals;
using Host = DeviceHubTracker::Host;
using panelfixtures::application;
using panelfixtures::window;
using platform::ScreenRect;

namespace {

// The tracker tells its two hosts apart by these bundle identifiers; the windows and activations
// below use them to play either host.
constexpr const char* simulatorID = "com.apple.iphonesimulator";
constexpr const char* deviceHubID = "com.apple.dt.Devices";

SimulatorDevice simulator(const std::string& udid, const std::string& name,
                          std::optional<int> bootedMinutesAgo, const std::string& platform = "iOS") {
    // Boot times count back from a fixed moment, so results do not depend on the real clock: 1
    // minute ago is a later boot than 10. Without a number the device has no boot time at all.
    std::optional<std::chrono::system_clock::time_point> booted;
    if (bootedMinutesAgo)
        booted = std::chrono::system_clock::time_point(std::chrono::hours(1000)) -
                 std::chrono::minutes(*bootedMinutesAgo);
    return {udid, name, booted, platform};
}

// The base classes, and with them the tracker, are constructed before SetUp runs. Each test gets a
// new world, so nothing a test sets here reaches the next one.
class DeviceHubTrackerTest : public ::testing::Test, public panelfixtures::TrackerWorld {
protected:
    void SetUp() override { testsupport::ensureApplication(); }
};

TEST_F(DeviceHubTrackerTest, FollowsDeviceHubFirstThenTheActivatedHostUntilItQuits) {
    server.windows = {window(1, 100, simulatorID, {0, 0, 400, 800}),
                      window(2, 200, deviceHubID, {500, 0, 800, 600})};
    // Another application is made frontmost before the start, so the first choice rests on which
    // hosts run and not on which is active.
    server.activate(application("org.other.editor", 300));
    tracker.start();
    EXPECT_EQ(tracker.host(), Host::deviceHub) << "both run, neither is frontmost";
    EXPECT_FALSE(tracker.isFrontmost());
    EXPECT_EQ(tracker.windowNumber(), 2u);

    server.activate(application(simulatorID, 100));
    // No time has passed on the manual clock, so the switch comes from the activation itself and
    // not from a polling pass.
    EXPECT_EQ(tracker.host(), Host::simulator) << "the activated host wins at once";
    EXPECT_TRUE(tracker.isFrontmost());
    server.activate(application("org.other.editor", 300));
    EXPECT_EQ(tracker.host(), Host::simulator) << "a third app changes nothing";
    EXPECT_FALSE(tracker.isFrontmost());

    // The followed app quits: the next pass follows the other host; then neither runs.
    std::erase_if(server.windows, [](const auto& w) { return w.number == 1; });
    // With a third application in front the tracker polls once a second, so one second is enough
    // for one pass.
    clock.advance(1s);
    EXPECT_EQ(tracker.host(), Host::deviceHub);
    server.windows.clear();
    clock.advance(1s);
    EXPECT_EQ(tracker.host(), std::nullopt);
    EXPECT_EQ(tracker.windowFrame(), std::nullopt);
    EXPECT_EQ(tracker.windowNumber(), std::nullopt);
}

TEST_F(DeviceHubTrackerTest, ReportsTheMainWindowInBottomLeftCoordinates) {
    server.height = 900;
    server.windows = {window(7, 100, simulatorID, {100, 50, 400, 800}, "iPhone 16 \u2013 iOS 18.2"),
                      window(8, 100, simulatorID, {0, 0, 100, 100}),
                      window(9, 100, simulatorID, {0, 0, 900, 900}, "", platform::WindowLayer::floating)};
    server.activate(application(simulatorID, 100));
    tracker.start();
    EXPECT_EQ(tracker.windowFrame(), (ScreenRect{100, 50, 400, 800})); // y = 900 - (50 + 800)
    // Window 9 is the largest but sits on the floating layer, and window 8 is too small at 100 by
    // 100, which leaves 7.
    EXPECT_EQ(tracker.windowNumber(), 7u);

    server.windows[0].bounds = {120, 150, 400, 800};
    // Just over one fast pass, at about thirty a second while a host is frontmost.
    clock.advance(40ms);
    // y = 900 - (150 + 800) = -50. A window reaching below the screen's bottom edge keeps its
    // negative value and is not clamped.
    EXPECT_EQ(tracker.windowFrame(), (ScreenRect{120, -50, 400, 800}));

    // With no screen the flip uses a height of 0.
    server.height = 0;
    clock.advance(40ms);
    // y = 0 - (150 + 800) = -950.
    EXPECT_EQ(tracker.windowFrame(), (ScreenRect{120, -950, 400, 800}));
}

TEST_F(DeviceHubTrackerTest, ChoosesTheFrontmostSimulatorWindowAndTheLargestDeviceHubWindow) {
    struct Case {
        const char* name;
        // Listed from front to back, as the window server gives them, so the first entry is the
        // frontmost.
        std::vector<std::pair<ScreenRect, std::uint32_t>> windows;
        bool isSimulator;
        std::optional<std::uint32_t> chosen;
        std::optional<std::uint32_t> focused = std::nullopt;
    };
    // Both sides must exceed the limit, 150 for the simulator and 200 for the device hub: 150 by
    // 600 fails and 151 by 151 passes. The size test comes before the focus, so a small focused
    // window cannot win. In the tie 300 × 400 and 400 × 300 both make 120000, and a later window
    // has to be strictly larger to replace an earlier one.
    const Case cases[] = {
        {"simulator 150 wide is too narrow", {{{0, 0, 150, 600}, 1}}, true, std::nullopt},
        {"simulator takes the frontmost", {{{0, 0, 151, 151}, 1}, {{0, 0, 900, 900}, 2}}, true, 1u},
        {"simulator takes its focused window behind another",
         {{{0, 0, 400, 800}, 1}, {{500, 0, 400, 800}, 2}},
         true,
         2u,
         2u},
        {"a focused window too small leaves the frontmost",
         {{{0, 0, 400, 800}, 1}, {{0, 0, 150, 150}, 2}},
         true,
         1u,
         2u},
        {"a focused window not listed leaves the frontmost", {{{0, 0, 400, 800}, 1}}, true, 1u, 9u},
        {"device hub takes the largest whatever is focused",
         {{{0, 0, 300, 300}, 1}, {{0, 0, 400, 400}, 2}},
         false,
         2u,
         1u},
        {"device hub 200 wide is too narrow", {{{0, 0, 200, 800}, 1}}, false, std::nullopt},
        {"201 by 201 qualifies", {{{0, 0, 201, 201}, 1}}, false, 1u},
        {"device hub takes the largest", {{{0, 0, 300, 300}, 1}, {{0, 0, 400, 400}, 2}}, false, 2u},
        {"equal areas keep the frontmost", {{{0, 0, 300, 400}, 1}, {{0, 0, 400, 300}, 2}}, false, 1u},
        {"no window", {}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        // The choice is a pair of bounds and number; the number alone identifies the window here.
        const auto chosen = DeviceHubTracker::chooseWindow(c.windows, c.isSimulator, c.focused);
        EXPECT_EQ(chosen ? std::optional(chosen->second) : std::nullopt, c.chosen) << c.name;
    }
}

TEST_F(DeviceHubTrackerTest, FindsTheHostProcessThroughTheWindowListSkippingItsOwnWindows) {
    // The application record carries no pid, so the owner is searched by name in the window list;
    // this process's own window comes first and has a matching owner name, but never counts.
    auto own = window(5, static_cast<std::int32_t>(::getpid()), "org.skiffmoor.tidewright", {0, 0, 500, 500});
    own.ownerName = "Simulator";
    // The parent's process number is certain to differ from this process's own, so the two windows
    // differ in owner while sharing the owner name.
    auto host = window(6, static_cast<std::int32_t>(::getppid()), "unlisted", {0, 0, 400, 800});
    host.ownerName = "Simulator";
    server.windows = {own, host};
    // A process number of 0 stands for unknown and forces the search by owner name.
    server.extraApplications = {{simulatorID, "Simulator", 0}};
    server.activate(application(simulatorID, 0));
    tracker.start();
    EXPECT_EQ(tracker.windowNumber(), 6u);
}

TEST_F(DeviceHubTrackerTest, MatchesTheTitleToTheLongestContainedName) {
    const std::vector<SimulatorDevice> known = {simulator("A", "iPhone 16", 1),
                                                simulator("B", "iPhone 16 Pro", 2),
                                                simulator("C", "iPad Air", 3), simulator("D", "iPad Pro", 4)};
    struct Case {
        const char* title;
        std::optional<std::string> udid;
    };
    // The first title contains both "iPhone 16" (9 characters) and "iPhone 16 Pro" (13), and the
    // longer one wins. The second shows that case is ignored. In the third both iPad names have 8
    // characters, so the device earlier in the known list wins, although its name comes later in
    // the title.
    const Case cases[] = {
        {"iPhone 16 Pro \u2013 iOS 18.2", "B"},
        {"iphone 16 \u2013 iOS 18.2", "A"},
        {"iPad Pro beside iPad Air", "C"},
        {"Apple Watch", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto match = DeviceHubTracker::matchDevice(c.title, known);
        EXPECT_EQ(match ? std::optional(match->udid) : std::nullopt, c.udid) << c.title;
    }
}

TEST_F(DeviceHubTrackerTest, ReadsTheTitleAtMostTwiceASecondAndNeverClearsTheFocusedDevice) {
    simulators.devices.set({simulator("A", "iPhone 16", 5)});
    devices.devices.set({PhysicalDevice{"DEV-1", "Kim's iPhone", {}, {}, {}}});
    server.trusted = false;
    // A tracker of its own, built once access is denied, so that it never sees the granted state
    // first. The fixture's tracker is not started and takes no part.
    DeviceHubTracker untrusted(server, simulators, devices, clock);
    server.windows = {window(1, 100, simulatorID, {0, 0, 400, 800}, "iPhone 16 \u2013 iOS 18.2")};
    server.activate(application(simulatorID, 100));
    untrusted.start();
    EXPECT_FALSE(untrusted.canReadTitles());
    EXPECT_EQ(untrusted.focusedUDID(), std::nullopt);

    // Access granted later: the next title read notices it without a request.
    server.trusted = true;
    // The start read the title at time 0. This makes 400 ms, still inside the half second; the
    // next step makes 600 ms and lets a read through.
    clock.advance(400ms);
    EXPECT_FALSE(untrusted.canReadTitles()) << "no read within 0.5 s of the last";
    clock.advance(200ms);
    EXPECT_TRUE(untrusted.canReadTitles());
    EXPECT_EQ(untrusted.focusedUDID(), "A");

    server.windows[0].title = "Kim's iPhone";
    // More than half a second, so that a new title read is certain to fall inside the step.
    clock.advance(600ms);
    EXPECT_EQ(untrusted.focusedUDID(), "DEV-1") << "connected devices are known devices too";
    server.windows[0].title = "Welcome";
    clock.advance(600ms);
    EXPECT_EQ(untrusted.focusedUDID(), "DEV-1") << "an unknown title leaves the device";
}

TEST_F(DeviceHubTrackerTest, CurrentDeviceFallsBackToTheLatestBootedIOSSimulator) {
    struct Case {
        const char* name;
        std::vector<SimulatorDevice> booted;
        std::optional<std::string> focused;
        std::optional<std::string> current;
    };
    // A focused device counts while it is booted or connected. Otherwise the latest boot among iOS
    // simulators is taken, then the latest among the rest: C at 2 minutes beats B at 9, and W1 at
    // 3 beats W2 at 7. Without boot times the last name in order decides, so "Beta" beats "Alpha".
    const Case cases[] = {
        {"focused and booted", {simulator("A", "iPhone", 10), simulator("B", "iPad", 1)}, "A", "A"},
        {"focused device shut down", {simulator("B", "iPad", 9), simulator("C", "iPhone", 2)}, "A", "C"},
        {"connected device", {simulator("B", "iPad", 1)}, "DEV-1", "DEV-1"},
        {"iOS beats a later watch",
         {simulator("W", "Watch", 0, "watchOS"), simulator("B", "iPad", 5)},
         std::nullopt,
         "B"},
        {"only watches: latest boot",
         {simulator("W1", "Watch 1", 3, "watchOS"), simulator("W2", "Watch 2", 7, "watchOS")},
         std::nullopt,
         "W1"},
        {"no boot times: last name",
         {simulator("X", "Beta", std::nullopt), simulator("Y", "Alpha", std::nullopt)},
         std::nullopt,
         "X"},
        {"nothing booted", {}, std::nullopt, std::nullopt},
    };
    // Stays connected for all rows, which also shows that a connected device is not picked unless
    // it is focused: the last row still gives nothing.
    devices.devices.set({PhysicalDevice{"DEV-1", "Kim's iPhone", {}, {}, {}}});
    for (const auto& c : cases) {
        simulators.devices.set(c.booted);
        // The tracker is not started, so no title read can overwrite the focus set here.
        tracker.focusedUDID.set(c.focused);
        EXPECT_EQ(tracker.currentUDID(), c.current) << c.name;
        // A connected device can be current but is no simulator, so the simulator lookup gives
        // nothing for DEV-1.
        const auto current = tracker.currentSimulator();
        EXPECT_EQ(current ? std::optional(current->udid) : std::nullopt,
                  c.current == "DEV-1" ? std::nullopt : c.current)
            << c.name;
    }
}

TEST_F(DeviceHubTrackerTest, PollsFastOnlyWhileAHostIsFrontmostWithOneTimer) {
    server.windows = {window(1, 100, simulatorID, {0, 0, 400, 800})};
    server.activate(application("org.other.editor", 300));
    tracker.start();
    // A second start must not add a timer; two would double the counts below.
    tracker.start();
    EXPECT_EQ(tracker.pollInterval(), tasks::Duration(1s));
    // Another non-host app keeps the one timer: one pass a second.
    server.activate(application("org.other.mail", 301));
    // Reset after the activation, which may read the list by itself, so that just the timed passes
    // are counted.
    server.windowListReads = 0;
    clock.advance(3s);
    EXPECT_EQ(server.windowListReads, 3);

    server.activate(application(simulatorID, 100));
    server.windowListReads = 0;
    clock.advance(1s);
    // The tolerance of one allows for where the last pass falls at the end of the second.
    EXPECT_NEAR(server.windowListReads, 30, 1);
    // The fast timer has to replace the slow one; a leftover would show as a second pending entry.
    EXPECT_EQ(clock.pending(), 1u);
}

TEST_F(DeviceHubTrackerTest, PassesSkipTheirQueriesWhileTheWindowServerReportsNoChange) {
    // Passes compare this number with the one they saw before; the test raises it by hand whenever
    // it reports a change.
    server.generation = 1;
    server.windows = {window(7, 100, simulatorID, {100, 50, 400, 800}, "iPhone 16 \u2013 iOS 18.2")};
    server.activate(application(simulatorID, 100));
    tracker.start();
    EXPECT_EQ(tracker.windowNumber(), 7u);
    // Thirty passes a second; only those that read the title (every half second) query again.
    server.windowListReads = 0;
    clock.advance(1s);
    // At least one read shows that title reads still query. Six leaves room for several queries
    // per title read, yet lies far below the thirty that unskipped passes would make.
    EXPECT_GE(server.windowListReads, 1);
    EXPECT_LE(server.windowListReads, 6);

    // A change the server reports shows in the next pass.
    server.windows[0].bounds = {120, 150, 400, 800};
    server.generation = 2;
    // Too short to count on a title read, so it is the new generation that must make the pass
    // query again.
    clock.advance(40ms);
    EXPECT_EQ(tracker.windowFrame(), (ScreenRect{120, -50, 400, 800}));
    // So does the host quitting and coming back under another generation.
    server.windows.clear();
    server.generation = 3;
    clock.advance(40ms);
    EXPECT_EQ(tracker.windowFrame(), std::nullopt);
}

TEST_F(DeviceHubTrackerTest, AccessRequestPromptsAndStoresTheAnswer) {
    server.trusted = true;
    // Forced to disagree with the server, so the final true can come from nothing but the
    // request's answer.
    tracker.canReadTitles.set(false);
    tracker.requestAccessibility();
    EXPECT_EQ(server.trustPrompts, 1);
    EXPECT_TRUE(tracker.canReadTitles());
}

} // namespace
