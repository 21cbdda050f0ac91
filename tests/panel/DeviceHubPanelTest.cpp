// The docked side panel on a scripted window server and a manual clock: geometry, slides and
// fades, following the host window, the repair check and the selection.
#include <gtest/gtest.h>

#include "app/panel/DeviceHubPanel.h"
#include "platform/system/Defaults.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TrackerWorld.h"

using namespace std::chrono_literals;
using panelfixtures::application;
using panelfixtures::ListedPanelWindow;
using panelfixtures::window;
using platform::ScreenRect;
using platform::WindowInfo;

namespace {

constexpr const char* simulatorID = "com.apple.iphonesimulator";
constexpr std::uint32_t hostNumber = 1;
// Number the factory gives the panel's window; positionOf() looks it up in the server's list
// beside the host's 1.
constexpr std::uint32_t panelNumber = 99;
// The screen is 1440 by 900 with a 25-point bar at the top: visible frame y 0..875.
const ScreenRect visible{0, 0, 1440, 875};

// The server, clock, tracker and device lists come from the TrackerWorld base, so they are built
// before the members below and destroyed after them.
class DeviceHubPanelTest : public ::testing::Test, public panelfixtures::TrackerWorld {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        // The same 900 is passed to topLeftFrame() below; the two must agree or the docked frames
        // come out shifted vertically.
        server.height = 900;
    }

    // Shows a host window whose bottom-left frame is `frame` and makes Simulator frontmost.
    void showHost(const ScreenRect& frame) {
        // Replaces the whole list, so the host is the sole window until the panel's own is made.
        // The server keeps top-left bounds: {100, 75, 400, 800} ends at y 875, which is 25 points
        // below the top of a 900-point screen.
        server.windows = {window(hostNumber, 100, simulatorID, platform::topLeftFrame(frame, 900),
                                 "iPhone 16 \u2013 iOS 18.2")};
        server.activate(application(simulatorID, 100));
    }
    // Changes the bounds in place, so the window order stays as it was. The host must still be in
    // the list, because the lookup is dereferenced unchecked.
    void moveHost(const ScreenRect& frame) {
        server.window(hostNumber)->bounds = platform::topLeftFrame(frame, 900);
        settle();
    }
    // One tracker pass and the docking pass it triggers.
    void settle() {
        clock.advance(40ms);
        // The docking pass is queued on the main thread, so advancing the clock alone is not
        // enough. A failed ASSERT here leaves settle() but not the test that called it.
        ASSERT_TRUE(testsupport::drainMainQueue());
    }
    // The list runs front to back: a smaller index is nearer the user. A number that is not listed
    // gives -1, so callers that use the result as an iterator offset need the window present.
    int positionOf(std::uint32_t number) {
        for (std::size_t i = 0; i < server.windows.size(); ++i)
            if (server.windows[i].number == number)
                return static_cast<int>(i);
        return -1;
    }

    // Borrowed from the panel, which owns the window; null until the factory has run. It is
    // declared before the panel so that its own initializer cannot overwrite what the factory
    // stored.
    ListedPanelWindow* window_ = nullptr;
    DeviceHubSelection selection{tracker, simulators, devices};
    RunningAppPoll runningApps{selection, clock};
    // Declared last because it is built from the selection and the app poll above, and so it is
    // also the first to be destroyed.
    DeviceHubPanel panel{selection,
                         runningApps,
                         devices,
                         server,
                         [this](DeviceHubPanel&) {
                             auto made = std::make_unique<ListedPanelWindow>(server, panelNumber);
                             // The raw pointer is taken before ownership moves to the panel; the
                             // tests read frame, alpha and visibility through it.
                             window_ = made.get();
                             return made;
                         },
                         [] {
                             // One screen serves both as the list and as the single screen beside
                             // it. Its full frame is 900 high, its visible frame 875, and docking
                             // is held to the visible one.
                             const PanelScreen screen{{0, 0, 1440, 900}, visible};
                             return PanelScreens{{screen}, screen};
                         },
                         clock};
};

TEST_F(DeviceHubPanelTest, DocksRightElseLeftElseOverTheHostWindow) {
    struct Case {
        const char* name;
        ScreenRect host;
        double width;
        ScreenRect docked;
    };
    // The gap is 6 points: 100 + 400 + 6 = 506 on the right. At 718 the column ends at 718 + 400 +
    // 6 + 316 = 1440 and just fits; at 1000 it would end at 1722, so it goes left to 1000 - 6 -
    // 316 = 678. With room on neither side it lies inside the host's right edge: 1400 - 6 - 316 =
    // 1078. Heights are cut to 875, and a top above 875 is pulled down, so 200 + 800 becomes y 75.
    const Case cases[] = {
        {"right", {100, 75, 400, 800}, 316, {506, 75, 316, 800}},
        {"exactly fits right", {718, 75, 400, 800}, 316, {1124, 75, 316, 800}},
        {"left", {1000, 75, 400, 800}, 316, {678, 75, 316, 800}},
        {"exactly fits left", {322, 75, 1100, 800}, 316, {0, 75, 316, 800}},
        {"over the right edge", {100, 75, 1300, 800}, 316, {1078, 75, 316, 800}},
        {"taller than the screen", {100, -200, 400, 1000}, 316, {506, 0, 316, 875}},
        {"title bar above the screen's top", {100, 200, 400, 800}, 316, {506, 75, 316, 800}},
        {"taller and above the screen's top", {100, 100, 400, 1000}, 316, {506, 0, 316, 875}},
        {"tab left where the column would overlap", {200, 75, 1220, 800}, 26, {168, 75, 26, 800}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceHubPanel::dockedFrame(c.host, c.width, visible), c.docked) << c.name;

    // Collapsed: a 26 by 72 tab level with the host window's top.
    panel.setCollapsed(true);
    // The tab's y is the host's top less its height, 875 - 72 = 803. In the second case the host's
    // top is 1000, which is first capped at 875 and so gives the same place.
    EXPECT_EQ(panel.targetFrame({100, 75, 400, 800}), (ScreenRect{506, 803, 26, 72}));
    // A host window whose title bar lies above the screen's top: the tab stays on the screen.
    EXPECT_EQ(panel.targetFrame({100, 200, 400, 800}), (ScreenRect{506, 803, 26, 72}));
    // Stored in the file, as another process reads it.
    ASSERT_TRUE(platform::Defaults::shared().flush());
    // A second Defaults object on the same file sees what flush() wrote, so a value held just in
    // the shared object's memory would fail here.
    EXPECT_EQ(platform::Defaults(platform::Defaults::shared().file()).boolValue("deviceHubPanel.collapsed"),
              true);
    panel.setCollapsed(false);
    // The width decides the side. The 316-point column needs 1420 + 6 + 316 = 1742 on the right
    // and 200 - 6 - 316 = -122 on the left, so it overlaps at 1420 - 6 - 316 = 1098, where the
    // 26-point tab still fitted on the left.
    EXPECT_EQ(panel.targetFrame({200, 75, 1220, 800}), (ScreenRect{1098, 75, 316, 800}));
}

TEST_F(DeviceHubPanelTest, SlidesOutFromBehindTheHostAndBackWhenSwitchedOff) {
    showHost({100, 75, 400, 800});
    panel.start();
    // start() has to make the window before it returns. This is an ASSERT because the lines below
    // dereference the pointer.
    ASSERT_NE(window_, nullptr);
    // Starts tucked behind the host's right edge, directly below it in the window order.
    EXPECT_EQ(window_->frame(), (ScreenRect{184, 75, 316, 800}));
    EXPECT_EQ(positionOf(panelNumber), positionOf(hostNumber) + 1);
    EXPECT_TRUE(panel.isSliding());

    // The slide goes from 184, the host's right edge 500 less the width 316, to 506, which is 500
    // plus the gap. Half the time has passed at 125 ms, and the halfway point is 345.
    clock.advance(125ms);
    EXPECT_GT(window_->frame().x, (184 + 506) / 2.0)
        << "ease-out covers more than half the way in half the time";
    EXPECT_LT(window_->frame().x, 506);
    // Together 275 ms, a little past the end of the slide, so the final frame must be exact and
    // not merely close.
    clock.advance(150ms);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(window_->frame(), (ScreenRect{506, 75, 316, 800}));
    EXPECT_FALSE(panel.isSliding());

    // Switching off runs the slide backwards from 506 to 184; the window has to stay visible until
    // it is tucked in again.
    panel.setEnabled(false);
    EXPECT_TRUE(panel.isSliding());
    clock.advance(125ms);
    // The same bound as on the way out, but now it means that less than half the way back is done
    // at half the time.
    EXPECT_GT(window_->frame().x, (184 + 506) / 2.0) << "ease-in starts slowly";
    clock.advance(150ms);
    EXPECT_FALSE(window_->isVisible());
    // Hiding by a slide leaves the opacity alone, so a later slide does not begin with a
    // transparent window.
    EXPECT_EQ(window_->alpha(), 1.0);
    EXPECT_FALSE(panel.isSliding());
    // Stored in the file, as another process reads it.
    ASSERT_TRUE(platform::Defaults::shared().flush());
    EXPECT_EQ(platform::Defaults(platform::Defaults::shared().file()).boolValue("deviceHubPanel.enabled"),
              false);
}

TEST_F(DeviceHubPanelTest, FadesInAboveAHostWindowWithNoRoomBeside) {
    // The host spans 100 to 1400. Neither the 40 points on its right nor the 100 on its left can
    // hold the 316-point column, so the panel overlaps and fades in place of sliding.
    showHost({100, 75, 1300, 800});
    panel.start();
    ASSERT_NE(window_, nullptr);
    EXPECT_EQ(window_->frame(), (ScreenRect{1078, 75, 316, 800}));
    EXPECT_EQ(window_->alpha(), 0.0);
    // One index lower than the host means directly in front of it, the reverse of the sliding
    // case: behind the host an overlapping panel would be covered.
    EXPECT_EQ(positionOf(panelNumber) + 1, positionOf(hostNumber));
    clock.advance(300ms);
    EXPECT_EQ(window_->alpha(), 1.0);
    EXPECT_EQ(positionOf(panelNumber) + 1, positionOf(hostNumber)) << "an overlapping panel stays in front";
}

TEST_F(DeviceHubPanelTest, FollowsTheHostWindowAndHidesWithIt) {
    showHost({100, 75, 400, 800});
    panel.start();
    clock.advance(300ms);
    ASSERT_TRUE(testsupport::drainMainQueue());

    // Read after the opening slide has ended, so the slide's own frame changes are not counted
    // below.
    const int before = window_->frameChanges;
    moveHost({300, 50, 400, 800});
    EXPECT_EQ(window_->frame(), (ScreenRect{706, 50, 316, 800})) << "moved at once, without a slide";
    EXPECT_FALSE(panel.isSliding());
    settle();
    // The one extra change is the move to 706; the second settle() sees an unmoved host and must
    // add none.
    EXPECT_EQ(window_->frameChanges, before + 1) << "a pass that changes nothing sets no frame";

    panel.setCollapsed(true);
    // The tab follows the moved host: its top is 50 + 800 = 850, so y is 850 - 72 = 778. No
    // settle() is needed, as setCollapsed() places the window itself.
    EXPECT_EQ(window_->frame(), (ScreenRect{706, 778, 26, 72}));
    panel.setCollapsed(false);

    // positionOf() is a valid offset here because the host is still listed; -1 would point before
    // the beginning.
    server.windows.erase(server.windows.begin() + positionOf(hostNumber));
    settle();
    EXPECT_FALSE(window_->isVisible()) << "losing the host window hides the panel without animation";
    EXPECT_FALSE(panel.isSliding());
}

TEST_F(DeviceHubPanelTest, OrderCheckAllowsOnlyTheHostsOwnAndNonNormalWindowsBetween) {
    // The frames are left empty because the check looks at order, owner and layer. Windows 1 and 3
    // share the owner 100, which makes window 3 the host's own.
    const WindowInfo host = window(1, 100, simulatorID, {});
    const WindowInfo panelWindow = window(2, 555, "Tidewright", {});
    const WindowInfo hostTool = window(3, 100, simulatorID, {});
    const WindowInfo floating = window(4, 300, "org.other", {}, "", platform::WindowLayer::floating);
    const WindowInfo other = window(5, 300, "org.other", {});
    struct Case {
        const char* name;
        std::vector<WindowInfo> list;
        bool docked;
    };
    // Lists run front to back, so docked means the panel comes after the host with no other app's
    // normal window between them. A panel that is not listed counts as not docked, which is what
    // leads to a repair.
    const Case cases[] = {
        {"directly behind", {host, panelWindow}, true},
        {"in front", {panelWindow, host}, false},
        {"behind the host's own window", {host, hostTool, panelWindow}, true},
        {"behind a floating window", {host, floating, panelWindow}, true},
        {"behind another app's window", {host, hostTool, other, panelWindow}, false},
        {"panel missing", {host, other}, false},
    };
    // The arguments are the panel's number, then the host's.
    for (const auto& c : cases)
        EXPECT_EQ(DeviceHubPanel::isDocked(2, 1, c.list), c.docked) << c.name;
}

TEST_F(DeviceHubPanelTest, RepairsItsPlaceWithinHalfASecond) {
    showHost({100, 75, 400, 800});
    panel.start();
    clock.advance(300ms);
    ASSERT_TRUE(testsupport::drainMainQueue());
    // The panel must start out in its place, or the checks below could not tell a repair from the
    // first docking.
    ASSERT_EQ(positionOf(panelNumber), positionOf(hostNumber) + 1);

    // Another app's window comes between the host window and the panel.
    server.windows.insert(server.windows.begin() + positionOf(panelNumber),
                          window(50, 300, "org.other", {0, 0, 200, 200}));
    // The host neither moves nor changes, so the tracker's follow-up is not what helps here; the
    // periodic check has to find the intruder within this time.
    clock.advance(500ms);
    EXPECT_EQ(positionOf(panelNumber), positionOf(hostNumber) + 1);

    // The system hid the panel: it slides in again.
    window_->orderOut();
    // Visibility is checked, not the frame, as the slide may still be under way at this moment.
    clock.advance(500ms);
    EXPECT_TRUE(window_->isVisible());
}

TEST_F(DeviceHubPanelTest, SelectsTheOverrideWhileItRunsThenTheTrackersDevice) {
    // The boot times differ so that the fallback has one answer: pad at 2 h is later than phone at
    // 1 h.
    const SimulatorDevice phone{"P", "iPhone 16", std::chrono::system_clock::time_point(1h), "iOS"};
    const SimulatorDevice pad{"Q", "iPad Air", std::chrono::system_clock::time_point(2h), "iOS"};
    simulators.devices.set({phone, pad});
    devices.devices.set({PhysicalDevice{"DEV-1", "Kim's iPhone", {}, {}, {}}});
    EXPECT_EQ(panel.selectedUDID(), "Q") << "latest boot";

    selection.deviceOverride.set("P");
    EXPECT_EQ(panel.selectedSimulator()->udid, "P");
    selection.deviceOverride.set("DEV-1");
    EXPECT_EQ(panel.selectedPhysicalDevice()->name, "Kim's iPhone");
    // An override that names a physical device excludes a simulator, even though two are running.
    EXPECT_EQ(panel.selectedSimulator(), std::nullopt);

    // An override that shuts down is ignored, and applies again when it boots again.
    selection.deviceOverride.set("P");
    // The override P stays stored while P is missing from the list; it is merely passed over in
    // favour of the latest boot.
    simulators.devices.set({pad});
    EXPECT_EQ(panel.selectedUDID(), "Q");
    simulators.devices.set({phone, pad});
    EXPECT_EQ(panel.selectedUDID(), "P");

    // The host window showing another device clears it.
    tracker.focusedUDID.set("Q");
    // The override is cleared by this pass, and for good: P is still running, yet Q is selected
    // afterwards.
    panel.update();
    EXPECT_EQ(selection.deviceOverride(), std::nullopt);
    EXPECT_EQ(panel.selectedUDID(), "Q");
}

TEST_F(DeviceHubPanelTest, SelectsTheChosenAppElseARunningOneElseTheFirst) {
    const SimulatorDevice phone{"P", "iPhone 16", std::chrono::system_clock::time_point(1h), "iOS"};
    // Both apps name P among their devices and have an install there with its own bundle path. The
    // third app belongs to Z and must be filtered out.
    SimulatorApp notes{
        "com.acme.notes", "Notes", "Notes.app", {"P"}, {}, {{"P", "iPhone 16", "/n", {}, {}, {}}}, {}};
    SimulatorApp mail{
        "com.acme.mail", "Mail", "Mail.app", {"P"}, {}, {{"P", "iPhone 16", "/m", {}, {}, {}}}, {}};
    SimulatorApp elsewhere{"com.acme.other", "Other", "Other.app", {"Z"}, {}, {}, {}};

    // No device: nothing is selected and a choice changes nothing.
    simulators.apps.set({notes, mail});
    // Mail is chosen while no device is shown. Had that been remembered, the later check for the
    // first app would find Mail and not Notes.
    panel.selectApp(mail);
    EXPECT_EQ(panel.selectedApp(), std::nullopt);

    simulators.devices.set({phone});
    simulators.apps.set({notes, mail, elsewhere});
    EXPECT_EQ(selection.selectedSimulatorApps().size(), 2u);
    EXPECT_EQ(panel.selectedApp()->id, "com.acme.notes") << "the first";
    selection.setRunningAppIDs("P", {"com.acme.mail"});
    EXPECT_EQ(panel.selectedApp()->id, "com.acme.mail") << "a running one";
    panel.selectApp(notes);
    EXPECT_EQ(panel.selectedApp()->id, "com.acme.notes") << "the choice, running or not";
    // The install is the chosen app's entry for the shown device, so its path follows the choice.
    EXPECT_EQ(selection.selectedInstall()->bundle, "/n");
    // Passing no app drops the choice, and the rule for running apps applies again, giving Mail
    // and not the first app.
    panel.selectApp(std::nullopt);
    EXPECT_EQ(panel.selectedApp()->id, "com.acme.mail");
}

} // namespace
