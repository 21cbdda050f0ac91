// The window tracker, the docked panel and the global hot keys on a real X server with jwm (run
// under scripts/with-xserver): a booted stand-in simulator shows its window, the tracker follows
// it, the panel docks beside it, and ⌃⌥⌘R typed through XTest repeats the last simulator action.
#include <algorithm>
#include <map>
#include <memory>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include "app/capture/ScreenRecorder.h"
#include "app/capture/ScreenshotThumbnail.h"
#include "app/capture/ui/ThumbnailPanel.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorActions.h"
#include "app/commands/Toast.h"
#include "app/commands/ui/ToastPanel.h"
#include "app/panel/DeviceHubPanel.h"
#include "app/panel/HostShortcuts.h"
#include "app/panel/HotKey.h"
#include "app/panel/KeyablePanel.h"
#include "app/panel_views/DeviceHubPanelView.h"
#include "app/panel_views/HoverHint.h"
#include "platform/dialogs_qt/QtDialogPort.h"
#include "platform/windows/Compositing.h"
#include "platform/windows/X11WindowServer.h"
#include "tests/support/ModalWindows.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"
#include "tests/support/x11/XTestClient.h"

using namespace std::chrono_literals;
using platform::ScreenRect;
namespace standin = testsupport::standin;

namespace {

constexpr std::uint32_t keysymR = 'r';
constexpr std::uint32_t keysymV = 'v';
constexpr std::uint32_t keysymZ = 'z';
constexpr std::uint16_t controlSuper = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4;
constexpr std::uint16_t controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

// Activation through the window manager, as a click asks for it.
void activate(std::uint64_t window) {
    QProcess::execute("xdotool", {"windowactivate", "--sync", QString::number(window)});
}

// The active window as the window manager announces it (_NET_ACTIVE_WINDOW), read on a connection
// of its own; 0 when none is.
std::uint64_t activeWindow() {
    QProcess xdotool;
    xdotool.start("xdotool", {"getactivewindow"});
    xdotool.waitForFinished();
    return xdotool.readAllStandardOutput().trimmed().toULongLong();
}
// Clicks the left button at a point of the screen, as the user does.
void clickAt(QPoint point) {
    QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(point.x()),
                                  QString::number(point.y()), "click", "1"});
}

constexpr std::uint16_t controlAltSuper = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

class PanelX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        server = platform::X11WindowServer::connect();
        ASSERT_NE(server, nullptr) << "no X server at $DISPLAY";
    }
    void TearDown() override {
        // Booted stand-in simulators end their windows.
        standin::run({"simctl", "shutdown", "all"});
    }
    // Boots a simulator (its window appears) and fills the catalogue with it.
    std::string bootSimulator(const std::string& name) {
        const auto udid = standin::bootedSimulator(name);
        auto refresh = simulators.refresh();
        EXPECT_TRUE(testsupport::spinUntil([&] { return refresh.isDone(); }));
        return udid;
    }
    // An iPhone and an iPad booted, each with its window on the screen.
    struct PhoneAndPad {
        static constexpr const char* phoneName = "iPhone 16 Pro";
        static constexpr const char* padName = "iPad Air 11-inch (M2)";
        std::string phoneUDID, padUDID;
        std::optional<platform::WindowInfo> phone, pad;
    };
    PhoneAndPad bootPhoneAndPad() {
        PhoneAndPad booted;
        booted.phoneUDID = standin::bootedSimulator(PhoneAndPad::phoneName, PhoneAndPad::phoneName);
        booted.padUDID = standin::bootedSimulator(PhoneAndPad::padName, PhoneAndPad::padName);
        auto refresh = simulators.refresh();
        EXPECT_TRUE(testsupport::spinUntil([&] { return refresh.isDone(); }));
        testsupport::spinUntil(
            [&] {
                for (const auto& window : server->onScreenWindows()) {
                    if (window.title.starts_with(PhoneAndPad::phoneName))
                        booted.phone = window;
                    else if (window.title.starts_with(PhoneAndPad::padName))
                        booted.pad = window;
                }
                return booted.phone && booted.pad;
            },
            60s);
        return booted;
    }
    std::optional<platform::WindowInfo> windowNumbered(std::uint32_t number) {
        for (const auto& window : server->onScreenWindows())
            if (window.number == number)
                return window;
        return std::nullopt;
    }
    // The panel's windows, made as the application makes them.
    auto keyablePanels() {
        return [this](DeviceHubPanel& model) { return std::make_unique<KeyablePanel>(model, *server); };
    }
    // Where the panel is on the X server, as a bottom-left frame.
    std::optional<ScreenRect> frameOf(DeviceHubPanel& panel) {
        if (panel.panel() == nullptr)
            return std::nullopt;
        const auto listed = windowNumbered(panel.panel()->windowNumber());
        if (!listed)
            return std::nullopt;
        return platform::bottomLeftFrame(listed->bounds, server->screenHeight());
    }

    testsupport::TemporaryHome home;
    std::unique_ptr<platform::X11WindowServer> server;
    SimulatorApps simulators;
    PhysicalDevices devices;
};

TEST_F(PanelX11Test, TrackerReportsTheSimulatorWindowsDeviceAndFrame) {
    const auto udid = bootSimulator("iPhone 16");
    DeviceHubTracker tracker(*server, simulators, devices);
    tracker.start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return tracker.focusedUDID() == udid; }, 60s));
    EXPECT_EQ(tracker.host(), DeviceHubTracker::Host::simulator);
    ASSERT_TRUE(tracker.windowNumber());
    const auto listed = windowNumbered(*tracker.windowNumber());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->title, "iPhone 16 \u2013 iOS 18.2");
    EXPECT_EQ(tracker.windowFrame(), platform::bottomLeftFrame(listed->bounds, server->screenHeight()));
    EXPECT_EQ(tracker.currentUDID(), udid);
}

TEST_F(PanelX11Test, PanelDocksBesideTheSimulatorWindowAndFollowsIt) {
    bootSimulator("iPhone 16");
    DeviceHubTracker tracker(*server, simulators, devices);
    tracker.start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return tracker.windowNumber().has_value(); }, 60s));
    const std::uint32_t host = *tracker.windowNumber();
    // Room on the right of the host window.
    ASSERT_TRUE(server->moveWindow(
        host, {40, 30, windowNumbered(host)->bounds.width, windowNumbered(host)->bounds.height}));

    DeviceHubSelection selection(tracker, simulators, devices);
    RunningAppPoll runningApps(selection);
    DeviceHubPanel panel(selection, runningApps, devices, *server, keyablePanels(),
                         DeviceHubPanel::systemScreens);
    panel.start();

    const auto panelFrame = [&] { return frameOf(panel); };
    const auto dockedAt = [&](const ScreenRect& hostFrame) {
        return !panel.isSliding() && panelFrame() == panel.targetFrame(hostFrame) &&
               panel.isDocked(panel.panel()->windowNumber(), host);
    };
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            return tracker.windowFrame() && tracker.windowFrame()->x == 40 &&
                   dockedAt(*tracker.windowFrame());
        },
        60s));
    const ScreenRect hostFrame = *tracker.windowFrame();
    EXPECT_EQ(panelFrame()->x, hostFrame.maxX() + 6) << "right of the host window, 6 points apart";
    EXPECT_EQ(panelFrame()->maxY(), hostFrame.maxY()) << "tops level";
    EXPECT_EQ(panelFrame()->width, 316);

    // The host window moves: the panel follows.
    const auto before = windowNumbered(host)->bounds;
    ASSERT_TRUE(server->moveWindow(host, {300, 60, before.width, before.height}));
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            return tracker.windowFrame() && tracker.windowFrame()->x == 300 &&
                   dockedAt(*tracker.windowFrame());
        },
        60s));
    EXPECT_EQ(panelFrame()->x, tracker.windowFrame()->maxX() + 6);
}

TEST_F(PanelX11Test, OneSimulatorAppWithAWindowPerDeviceAndThePanelDocksBesideTheOneInFront) {
    const std::vector<std::string> names{"iPhone 16", "iPad Air 11-inch (M2)", "iPhone 16 Pro"};
    std::vector<std::string> udids;
    for (const auto& name : names)
        udids.push_back(standin::bootedSimulator(name, name));
    auto refresh = simulators.refresh();
    ASSERT_TRUE(testsupport::spinUntil([&] { return refresh.isDone(); }));

    // One Simulator process shows all three windows.
    std::map<std::string, platform::WindowInfo> byName;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            byName.clear();
            for (const auto& window : server->onScreenWindows())
                if (window.bundleIdentifier == "com.apple.iphonesimulator")
                    byName[window.title.substr(0, window.title.find(" \u2013 "))] = window;
            return byName.size() == 3;
        },
        60s));
    const auto running = server->runningApplications("com.apple.iphonesimulator");
    ASSERT_EQ(running.size(), 1u) << "one Simulator app";
    for (const auto& [name, window] : byName)
        EXPECT_EQ(window.ownerPID, running.front().processIdentifier) << name;

    DeviceHubTracker tracker(*server, simulators, devices);
    tracker.start();
    DeviceHubSelection selection(tracker, simulators, devices);
    RunningAppPoll runningApps(selection);
    DeviceHubPanel panel(selection, runningApps, devices, *server, keyablePanels(),
                         DeviceHubPanel::systemScreens);
    panel.start();

    // Each window in turn comes to the front: the tracker follows it and the panel docks beside it.
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::uint32_t host = byName.at(names[i]).number;
            activate(host);
            ASSERT_TRUE(testsupport::spinUntil(
                [&] {
                    if (tracker.windowNumber() != host || tracker.focusedUDID() != udids[i] ||
                        !tracker.windowFrame())
                        return false;
                    if (panel.panel() == nullptr || panel.isSliding())
                        return false;
                    const auto listed = windowNumbered(panel.panel()->windowNumber());
                    return listed &&
                           platform::bottomLeftFrame(listed->bounds, server->screenHeight()) ==
                               panel.targetFrame(*tracker.windowFrame()) &&
                           panel.isDocked(panel.panel()->windowNumber(), host);
                },
                60s))
                << names[i] << " in round " << round;
            EXPECT_EQ(selection.selectedUDID(), udids[i]);
        }

    // Shutting one down closes only its window; the app stays for the others.
    standin::run({"simctl", "shutdown", udids[1]});
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            int count = 0;
            for (const auto& window : server->onScreenWindows())
                count += window.bundleIdentifier == "com.apple.iphonesimulator" ? 1 : 0;
            return count == 2;
        },
        60s));
    EXPECT_EQ(server->runningApplications("com.apple.iphonesimulator"), running);
}

// The window manager may leave the active window below another window of the same app: focus that
// follows the mouse activates a window without raising it, a pager raises one without activating
// it. The Simulator window the user works in is the active one, whatever lies above it; and it
// stays the one while another application is active (Tidewright's own window, here the test's).
TEST_F(PanelX11Test, PanelKeepsToTheActiveSimulatorWindowWhenAnotherOfItsWindowsIsAbove) {
    const std::string phoneName = PhoneAndPad::phoneName, padName = PhoneAndPad::padName;
    const auto booted = bootPhoneAndPad();
    ASSERT_TRUE(booted.phone && booted.pad) << "the simulators' windows never showed";
    const auto& [phoneUDID, padUDID, phone, pad] = booted;

    // Side by side, with room for the panel right of the iPhone; the iPhone is activated, then the
    // iPad is raised above it without taking the focus.
    ASSERT_TRUE(server->moveWindow(phone->number, {40, 30, phone->bounds.width, phone->bounds.height}));
    ASSERT_TRUE(server->moveWindow(pad->number, {800, 30, pad->bounds.width, pad->bounds.height}));
    activate(phone->number);
    ASSERT_TRUE(server->orderWindow(pad->number, platform::WindowOrder::above, phone->number));
    const auto position = [&](std::uint32_t number) {
        const auto windows = server->onScreenWindows();
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (windows[i].number == number)
                return static_cast<int>(i);
        return -1;
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { return position(pad->number) < position(phone->number); }, 60s));
    ASSERT_EQ(activeWindow(), phone->number);

    // Tidewright starts now, as after a restart. Its tracker polls when the test moves its clock.
    tasks::ManualClock clock;
    DeviceHubTracker tracker(*server, simulators, devices, clock);
    DeviceHubSelection selection(tracker, simulators, devices);
    RunningAppPoll runningApps(selection);
    DeviceHubPanel panel(selection, runningApps, devices, *server, keyablePanels(),
                         DeviceHubPanel::systemScreens);
    panel.start();
    const auto panelFrame = [&] { return frameOf(panel); };
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            clock.advance(100ms);
            return tracker.focusedUDID() == phoneUDID && tracker.windowFrame() && !panel.isSliding() &&
                   panelFrame() == panel.targetFrame(*tracker.windowFrame()) &&
                   panel.isDocked(panel.panel()->windowNumber(), *tracker.windowNumber());
        },
        60s));
    EXPECT_EQ(selection.selectedUDID(), phoneUDID);
    EXPECT_EQ(tracker.windowNumber(), phone->number)
        << "the panel docks at the window its device is named from";
    const auto phoneFrame =
        platform::bottomLeftFrame(windowNumbered(phone->number)->bounds, server->screenHeight());
    EXPECT_EQ(panelFrame()->x, phoneFrame.maxX() + 6) << "right of the iPhone window";
    EXPECT_LT(position(pad->number), position(phone->number)) << "the iPad is still above the iPhone";

    // The iPad picked by hand in the panel; then a window of Tidewright (a dialog, say) becomes the
    // active one. Across the tracker's next passes, each reading the title, nothing moves.
    selection.deviceOverride.set(padUDID);
    QWidget dialog;
    dialog.setWindowTitle("Dialog");
    dialog.setGeometry(900, 500, 300, 200);
    dialog.show();
    ASSERT_TRUE(testsupport::spinUntil([&] { return windowNumbered(dialog.winId()).has_value(); }, 60s));
    activate(dialog.winId());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !tracker.isFrontmost(); }, 60s));
    for (int pass = 0; pass < 3; ++pass) {
        clock.advance(1s);
        ASSERT_TRUE(testsupport::drainMainQueue());
    }
    EXPECT_EQ(tracker.windowNumber(), phone->number);
    EXPECT_EQ(tracker.focusedUDID(), phoneUDID);
    EXPECT_EQ(selection.deviceOverride(), padUDID) << "the device picked by hand was dropped";
    ASSERT_TRUE(testsupport::spinUntil([&] { return !panel.isSliding(); }, 60s));
    EXPECT_EQ(panelFrame(), panel.targetFrame(phoneFrame)) << "the panel left the iPhone window";
}

// Where the window manager's focus follows the pointer, the window that comes to lie under the
// pointer when a menu or a question of ours closes gets activated, though the pointer never moved:
// a row picked in the panel's device picker, or a question's button, over another Simulator
// window. The user chose the row or the button, not that window: the Simulator window that was
// active stays so, and the device picked by hand stands.
TEST_F(PanelX11Test, AClickOnOurMenuOrQuestionOverAnotherSimulatorWindowLeavesTheActiveOneAndThePick) {
    const std::string phoneName = PhoneAndPad::phoneName, padName = PhoneAndPad::padName;
    const auto booted = bootPhoneAndPad();
    ASSERT_TRUE(booted.phone && booted.pad) << "the simulators' windows never showed";
    const auto& [phoneUDID, padUDID, phone, pad] = booted;
    tasks::ManualClock clock;
    DeviceHubTracker tracker(*server, simulators, devices, clock);
    DeviceHubSelection selection(tracker, simulators, devices);
    DeviceHubPanel::setRootViewFactory(
        [&](QWidget* parent) { return new DeviceHubPanelView(selection, simulators, devices, parent); });
    const std::shared_ptr<void> plainRootViews(nullptr,
                                               [](void*) { DeviceHubPanel::setRootViewFactory(nullptr); });
    RunningAppPoll runningApps(selection);
    DeviceHubPanel panel(selection, runningApps, devices, *server, keyablePanels(),
                         DeviceHubPanel::systemScreens);
    dialogs::QtDialogPort questions;

    // The iPhone on the left with the panel right of it; the iPad overlaps both, above them, from
    // below the panel's header, so the picker's rows and a question in the middle of the screen
    // lie over it.
    ASSERT_TRUE(server->moveWindow(phone->number, {40, 30, phone->bounds.width, phone->bounds.height}));
    const double panelLeft = 40 + phone->bounds.width + 6;
    ASSERT_TRUE(server->moveWindow(pad->number, {panelLeft - 40, 64, pad->bounds.width, pad->bounds.height}));
    const auto padFrame = [&] {
        const auto bounds = windowNumbered(pad->number)->bounds;
        return QRectF(bounds.x, bounds.y, bounds.width, bounds.height);
    };
    // How the window manager was set up (scripts/with-xserver --focus): with its focus following
    // the pointer, or given by a click (where only our active window's close hands the focus over,
    // and the same holds).
    const bool focusFollowsPointer = qgetenv("WITH_XSERVER_FOCUS") == "sloppy";
    // Each time the window manager gives the iPhone or the iPad the focus, however soon it is
    // taken back.
    testsupport::XTestClient observer;
    observer.watchFocus({phone->number, pad->number});
    std::vector<std::uint32_t> gains;
    const auto noteGains = [&] {
        for (const auto window : observer.focusGains())
            gains.push_back(window);
    };
    const auto handedOverAndBack = [&] {
        noteGains();
        const auto toThePad = std::find(gains.begin(), gains.end(), pad->number);
        return toThePad != gains.end() && std::find(toThePad, gains.end(), phone->number) != gains.end() &&
               gains.back() == phone->number;
    };

    panel.start();
    const auto dockedAtThePhone = [&] {
        clock.advance(100ms);
        return activeWindow() == phone->number && tracker.focusedUDID() == phoneUDID &&
               tracker.windowNumber() == phone->number && tracker.windowFrame() && !panel.isSliding() &&
               frameOf(panel) == panel.targetFrame(*tracker.windowFrame());
    };

    struct Case {
        const char* name;
        // Whether our window is the active one: when it closes, the window manager gives the focus
        // on whatever its focus model (to the window on top, here the iPad).
        bool active;
        // Clicks a row or a button over the iPad; answers the point clicked.
        std::function<QPoint()> click;
    };
    const Case cases[] = {
        {"a row of the device picker", false,
         [&] {
             auto* window = dynamic_cast<KeyablePanel*>(panel.panel());
             // The picker shown now, and the menu open now: a rebuild of the panel's content may
             // set the picker first found aside (hidden) before the click reaches it.
             const auto shownPicker = [&]() -> QPushButton* {
                 QPushButton* shown = nullptr;
                 for (auto* button : window->findChildren<QPushButton*>("devicePicker"))
                     if (button->isVisible())
                         shown = button;
                 return shown;
             };
             const auto openMenu = [&]() -> QMenu* {
                 for (auto* button : window->findChildren<QPushButton*>("devicePicker"))
                     if (button->menu() && button->menu()->isVisible())
                         return button->menu();
                 return nullptr;
             };
             // The menu runs its own loop: its row is clicked from there.
             QPoint row;
             QTimer pick;
             QObject::connect(&pick, &QTimer::timeout, [&] {
                 QMenu* menu = openMenu();
                 if (!row.isNull() || menu == nullptr)
                     return;
                 for (QAction* action : menu->actions())
                     if (action->text().toStdString() == padName)
                         row = menu->mapToGlobal(menu->actionGeometry(action).center());
                 clickAt(row);
             });
             pick.start(20);
             // The picker is clicked again where a click opened no menu (it went to a picker set
             // aside meanwhile).
             auto lastClick = std::chrono::steady_clock::now() - 1h;
             EXPECT_TRUE(testsupport::spinUntil(
                 [&] {
                     if (!row.isNull())
                         return openMenu() == nullptr;
                     if (openMenu() == nullptr && std::chrono::steady_clock::now() - lastClick > 5s)
                         if (auto* picker = shownPicker()) {
                             clickAt(picker->mapToGlobal(picker->rect().center()));
                             lastClick = std::chrono::steady_clock::now();
                         }
                     return false;
                 },
                 120s))
                 << "no device picker, or its menu never opened";
             EXPECT_TRUE(testsupport::spinUntil([&] { return selection.deviceOverride() == padUDID; }, 60s))
                 << "picked";
             return row;
         }},
        {"a question's button", true,
         [&] {
             QPoint button;
             testsupport::answerModal(
                 [&] {
                     questions.runAlert({.message = "Reset the content?", .buttons = {"Reset", "Cancel"}});
                 },
                 [&](QWidget* alert) {
                     if (!alert->isVisible() || !alert->isActiveWindow())
                         return false;
                     const auto* cancel = alert->findChildren<QPushButton*>().back();
                     button = cancel->mapToGlobal(cancel->rect().center());
                     clickAt(button);
                     return true;
                 });
             return button;
         }},
    };
    for (const auto& c : cases) {
        // The iPhone is the active window, the iPad above it, the pointer on the iPhone alone; the
        // device picked by hand is cleared.
        QProcess::execute("xdotool", {"mousemove", "--sync", "60", "600"});
        activate(phone->number);
        ASSERT_TRUE(server->orderWindow(pad->number, platform::WindowOrder::above, phone->number));
        selection.deviceOverride.set(std::nullopt);
        ASSERT_TRUE(testsupport::spinUntil(dockedAtThePhone, 60s)) << c.name;
        if (std::string(c.name) != "a row of the device picker")
            selection.deviceOverride.set(padUDID);
        observer.focusGains();
        gains.clear();

        const QPoint clicked = c.click();
        ASSERT_TRUE(padFrame().contains(clicked)) << c.name << ": the click lies over the iPad";
        // Our window closed under the pointer, which now lies over the iPad: where the focus follows
        // the pointer, or where our window was the active one, the window manager gives the iPad
        // the focus, and the iPhone gets it back.
        if (focusFollowsPointer || c.active)
            EXPECT_TRUE(testsupport::spinUntil(handedOverAndBack, 60s))
                << c.name << ": the focus went to " << ::testing::PrintToString(gains);
        EXPECT_TRUE(testsupport::spinUntil(dockedAtThePhone, 60s)) << c.name << ": the iPad stayed active";
        if (!focusFollowsPointer && !c.active) {
            noteGains();
            EXPECT_THAT(gains, ::testing::Not(::testing::Contains(pad->number))) << c.name;
        }
        EXPECT_EQ(tracker.focusedUDID(), phoneUDID) << c.name;
        EXPECT_EQ(selection.deviceOverride(), padUDID) << c.name << ": the device picked by hand was dropped";
    }
}

// Our windows that leave the screen on their own, with no click of the user's on them: a click on
// another Simulator window right after, the pointer resting where it was, activates that window,
// whatever the window manager's focus model, and nothing gives the focus back to the window that
// had it.
TEST_F(PanelX11Test, AClickOnAnotherSimulatorWindowRightAfterOneOfOurWindowsLeftOnItsOwnActivatesIt) {
    const auto booted = bootPhoneAndPad();
    ASSERT_TRUE(booted.phone && booted.pad) << "the simulators' windows never showed";
    const auto& [phoneUDID, padUDID, phone, pad] = booted;
    tasks::ManualClock clock;
    DeviceHubTracker tracker(*server, simulators, devices, clock);
    DeviceHubSelection selection(tracker, simulators, devices);
    RunningAppPoll runningApps(selection);
    DeviceHubPanel panel(selection, runningApps, devices, *server, keyablePanels(),
                         DeviceHubPanel::systemScreens);

    // The iPhone on the left with room for the panel beside it, the iPad right of that; the
    // pointer rests on the iPad.
    ASSERT_TRUE(server->moveWindow(phone->number, {40, 30, phone->bounds.width, phone->bounds.height}));
    const double padLeft = 40 + phone->bounds.width + 6 + 316 + 20;
    ASSERT_TRUE(server->moveWindow(pad->number, {padLeft, 30, pad->bounds.width, pad->bounds.height}));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const auto moved = windowNumbered(pad->number);
        return moved && moved->bounds.x == padLeft;
    }));
    const auto padBounds = windowNumbered(pad->number)->bounds;
    const QPoint resting(static_cast<int>(padBounds.x + padBounds.width / 2),
                         static_cast<int>(padBounds.y + padBounds.height / 2));
    const auto isActive = [&](std::uint32_t window, const std::string& udid) {
        clock.advance(100ms);
        return activeWindow() == window && tracker.focusedUDID() == udid;
    };
    // Each time the window manager gives the iPhone or the iPad the focus, however soon it is
    // taken back.
    testsupport::XTestClient observer;
    observer.watchFocus({phone->number, pad->number});
    panel.start();

    ToastPanel toast;
    ThumbnailPanel thumbnail;
    ThumbnailView picture;
    picture.picture = QImage(QSize(1170, 2532), QImage::Format_ARGB32);
    picture.picture.fill(Qt::darkCyan);
    picture.panelSize = ScreenshotThumbnail::panelSize(picture.picture.size());
    // A hint of a widget too small to hold it, in a window of its own, as the collapsed tab's.
    tasks::ManualClock hintClock;
    QWidget tab(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    tab.setAttribute(Qt::WA_ShowWithoutActivating);
    tab.setGeometry(static_cast<int>(40 + phone->bounds.width + 100), 700, 26, 72);
    HoverHint* hint =
        HoverHint::attach(&tab, "Show the panel beside the Simulator window",
                          PanelViews::HintAlignment::center, HoverHint::Placement::leading, hintClock);
    tab.show();

    struct Case {
        const char* name;
        // Shows the window; answers its number.
        std::function<std::uint32_t()> show;
        // Makes it leave as it does by itself.
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"a toast",
         [&] {
             toast.present({"Shake sent", "iPhone 16 Pro", "checkmark", false});
             return static_cast<std::uint32_t>(toast.window()->windowHandle()->winId());
         },
         [&] { toast.animateAlpha(0.0, 200ms, [&] { toast.orderOut(); }); }},
        {"the screenshot thumbnail",
         [&] {
             thumbnail.present(picture);
             return static_cast<std::uint32_t>(thumbnail.window()->windowHandle()->winId());
         },
         [&] { thumbnail.slideOut(); }},
        {"a hover hint's bubble",
         [&] {
             hint->hoverChanged(true);
             hintClock.advance(HoverHint::showDelay);
             auto* bubble = tab.findChild<QLabel*>("hoverHint");
             EXPECT_TRUE(bubble != nullptr && bubble->isWindow() && bubble->isVisible());
             return bubble != nullptr ? static_cast<std::uint32_t>(bubble->windowHandle()->winId()) : 0U;
         },
         [&] { hint->hoverChanged(false); }},
        {"the panel",
         [&] {
             EXPECT_TRUE(testsupport::spinUntil(
                 [&] {
                     clock.advance(100ms);
                     return panel.panel() != nullptr && panel.panel()->isVisible() && !panel.isSliding();
                 },
                 60s));
             return panel.panel() != nullptr ? panel.panel()->windowNumber() : 0U;
         },
         [&] { panel.setEnabled(false); }},
    };
    // The pointer stays where it is from now on.
    QProcess::execute("xdotool",
                      {"mousemove", "--sync", QString::number(resting.x()), QString::number(resting.y())});
    for (const auto& c : cases) {
        // Our window on the screen, the iPhone the active window.
        const std::uint32_t ours = c.show();
        ASSERT_TRUE(testsupport::spinUntil([&] { return windowNumbered(ours).has_value(); }, 60s)) << c.name;
        activate(phone->number);
        ASSERT_TRUE(testsupport::spinUntil([&] { return isActive(phone->number, phoneUDID); }, 60s))
            << c.name;
        observer.focusGains();

        c.leave();
        ASSERT_TRUE(testsupport::spinUntil([&] { return !windowNumbered(ours).has_value(); }, 60s)) << c.name;
        QProcess::execute("xdotool", {"click", "1"});
        std::vector<std::uint32_t> gains;
        EXPECT_TRUE(testsupport::spinUntil(
            [&] {
                for (const auto window : observer.focusGains())
                    gains.push_back(window);
                return isActive(pad->number, padUDID);
            },
            60s))
            << c.name << ": the click on the iPad was undone";
        EXPECT_THAT(gains, ::testing::Not(::testing::Contains(phone->number)))
            << c.name << ": the focus went back to the iPhone";
    }
}

// The panel never takes the focus, so the collapsed tab's help is the panel's own hover hint: the
// pointer resting on the tab shows it, whole and on the screen beside the narrow tab.
TEST_F(PanelX11Test, TheCollapsedTabShowsItsHelpWhileThePointerRestsOnIt) {
    bootSimulator("iPhone 16");
    DeviceHubTracker tracker(*server, simulators, devices);
    DeviceHubSelection selection(tracker, simulators, devices);
    DeviceHubPanel::setRootViewFactory(
        [&](QWidget* parent) { return new DeviceHubPanelView(selection, simulators, devices, parent); });
    const std::shared_ptr<void> plainRootViews(nullptr,
                                               [](void*) { DeviceHubPanel::setRootViewFactory(nullptr); });
    RunningAppPoll runningApps(selection);
    DeviceHubPanel panel(selection, runningApps, devices, *server, keyablePanels(),
                         DeviceHubPanel::systemScreens);
    selection.setCollapsed(true);
    const std::shared_ptr<void> expanded(nullptr, [&](void*) { selection.setCollapsed(false); });
    panel.start();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            return tracker.windowNumber() && panel.panel() != nullptr && panel.panel()->isVisible() &&
                   !panel.isSliding() && frameOf(panel) && frameOf(panel)->width == 26;
        },
        60s));
    activate(*tracker.windowNumber());
    auto* window = dynamic_cast<KeyablePanel*>(panel.panel());
    ASSERT_NE(window, nullptr);

    QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(window->geometry().center().x()),
                                  QString::number(window->geometry().center().y())});
    QLabel* bubble = nullptr;
    // Shown where the X server shows it.
    const auto onScreen = [&](const QRect& frame) {
        for (const auto& listed : server->onScreenWindows())
            if (listed.bounds == ScreenRect{double(frame.x()), double(frame.y()), double(frame.width()),
                                            double(frame.height())})
                return true;
        return false;
    };
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            bubble = window->findChild<QLabel*>("hoverHint");
            return bubble != nullptr && bubble->isVisible() && onScreen(bubble->geometry());
        },
        60s))
        << "no help shows";
    EXPECT_EQ(bubble->text().toStdString(), "Show Marrowind");
    EXPECT_FALSE(window->isActiveWindow()) << "the panel took the focus";
    EXPECT_EQ(bubble->width(), bubble->sizeHint().width()) << "the text is cut";
    EXPECT_TRUE(window->screen()->availableGeometry().contains(bubble->geometry()));

    // The pointer leaves the tab: the help goes.
    QProcess::execute("xdotool", {"mousemove", "--sync", "5", "450"});
    EXPECT_TRUE(testsupport::spinUntil([&] { return !bubble->isVisible(); }, 60s));
}

TEST_F(PanelX11Test, RepeatKeyTakenElsewhereWarnsOnceThenRepeatsTheLastActionWhenFree) {
    const auto udid = bootSimulator("iPhone 16");
    standin::installApp(udid, {"com.example.shop", "Shop", "Shop"});
    testsupport::ToastRecorder toasts;
    Toasts::setSurface(&toasts);
    testsupport::XTestClient other;

    // The last simulator action: a push to the app.
    const SimulatorApp app{"com.example.shop", "Shop", "Shop.app", {udid}, {}, {}, {}};
    const SimulatorInstall install{udid, "iPhone 16", {}, {}, {}, {}};
    auto sent = SimulatorActions::shared().run(
        SimulatorActions::Kind::push("Sale", R"({"aps":{"alert":"hi"}})"), app, install);
    ASSERT_TRUE(testsupport::spinUntil([&] { return sent.isDone(); }));
    ASSERT_EQ(SimulatorActions::shared().history().size(), 1u);

    {
        tasks::ManualClock clock;
        tasks::ScopedClock scoped(clock);
        HotKey::setWindowServer(server.get());
        ASSERT_TRUE(other.grab(keysymR, controlAltSuper));
        auto& repeat = HotKey::repeatLastAction();
        HotKey::startRetryTimer();
        EXPECT_FALSE(repeat.isRegistered());
        for (int i = 0; i < 8; ++i) {
            clock.advance(5s);
            ASSERT_TRUE(testsupport::drainMainQueue());
        }
        const auto warnings = std::count_if(toasts.shown.begin(), toasts.shown.end(), [](const auto& toast) {
            return toast.title == "Some shortcuts are taken by another app";
        });
        EXPECT_EQ(warnings, 1);

        other.ungrab(keysymR, controlAltSuper);
        clock.advance(5s);
        ASSERT_TRUE(repeat.isRegistered());
    }

    standin::clearCalls();
    other.type({testsupport::keysymControlL, testsupport::keysymAltL, testsupport::keysymSuperL, keysymR});
    const auto pushes = [] {
        int count = 0;
        for (const auto& call : standin::calls())
            if (call.at("argv").size() > 1 && call.at("argv")[1] == "push")
                ++count;
        return count;
    };
    EXPECT_TRUE(testsupport::spinUntil([&] { return pushes() == 1; }, 10s));
    // A second repeat would come within the same round of events; give it a moment to show.
    testsupport::spinFor(300ms);
    EXPECT_EQ(pushes(), 1) << "one press, one repeat";
    Toasts::setSurface(nullptr);
}

TEST_F(PanelX11Test, HostShortcutsAreGrabbedOnlyWhileTheSimulatorIsInFrontSaveTheRecordingKey) {
    const auto udid = bootSimulator("iPhone 16");
    testsupport::ToastRecorder toasts;
    Toasts::setSurface(&toasts);
    testsupport::XTestClient other;
    HotKey::setWindowServer(server.get());
    DeviceHubTracker tracker(*server, simulators, devices);
    DeviceHubSelection selection(tracker, simulators, devices);
    DeviceHubShortcuts::HostShortcuts shortcuts(tracker, selection);
    shortcuts.start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return tracker.windowNumber().has_value(); }, 60s));
    const std::uint32_t simulatorWindow = *tracker.windowNumber();
    QWidget editor;
    editor.setWindowTitle("Editor");
    editor.setGeometry(700, 100, 300, 200);
    editor.show();
    ASSERT_TRUE(testsupport::spinUntil([&] { return windowNumbered(editor.winId()).has_value(); }, 60s));
    const auto& keys = shortcuts.hotKeys();
    const auto registeredRows = [&] {
        std::vector<std::size_t> rows;
        for (std::size_t row = 0; row < keys.size(); ++row)
            if (keys[row]->isRegistered())
                rows.push_back(row);
        return rows;
    };
    const std::vector<std::size_t> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

    // The simulator in front: ⌃⌘Z shakes it.
    activate(simulatorWindow);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return tracker.isFrontmost() && registeredRows() == all; }, 60s));
    EXPECT_FALSE(other.grab(keysymZ, controlSuper)) << "held by the shortcuts";
    standin::clearCalls();
    other.type({testsupport::keysymControlL, testsupport::keysymSuperL, keysymZ});
    const nlohmann::json shake{"simctl", "notify_post", udid, "com.apple.UIKit.SimulatorShake"};
    const auto shakes = [&] {
        const auto calls = standin::calls();
        return std::count_if(calls.begin(), calls.end(),
                             [&](const nlohmann::json& call) { return call.at("argv") == shake; });
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { return shakes() == 1; }, 60s));
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return !toasts.shown.empty() && toasts.shown.back().title == "Shake sent"; }, 60s));

    // Another window in front: no combination is held, so it reaches that window.
    activate(editor.winId());
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return !tracker.isFrontmost() && registeredRows().empty(); }, 60s));
    EXPECT_TRUE(other.grab(keysymZ, controlSuper)) << "nobody holds ⌃⌘Z";
    other.ungrab(keysymZ, controlSuper);

    // A recording runs: its key alone is held, and stops the recording from the other window.
    auto& recorder = ScreenRecorder::shared();
    recorder.start(udid, "iPhone 16", std::nullopt);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !recorder.isStarting() && recorder.session(); }, 120s));
    ASSERT_TRUE(testsupport::spinUntil([&] { return registeredRows() == std::vector<std::size_t>{3}; }, 60s));
    EXPECT_TRUE(other.grab(keysymZ, controlSuper));
    other.ungrab(keysymZ, controlSuper);
    other.type({testsupport::keysymControlL, testsupport::keysymAltL, keysymV});
    ASSERT_TRUE(testsupport::spinUntil([&] { return !recorder.session(); }, 60s)) << "⌃⌥V stopped it";
    ASSERT_TRUE(testsupport::spinUntil([&] { return !recorder.isSaving(); }, 120s));
    EXPECT_TRUE(testsupport::spinUntil([&] { return registeredRows().empty(); }, 60s));
    EXPECT_TRUE(other.grab(keysymV, controlAlt)) << "⌃⌥V is given back once the recording ends";
    other.ungrab(keysymV, controlAlt);
    Toasts::setSurface(nullptr);
}

TEST_F(PanelX11Test, ToastIsShapedToItsCapsuleWhereNothingComposites) {
    ASSERT_FALSE(platform::hasCompositingManager()) << "jwm composites nothing";
    // A white window behind the toast: whatever the toast does not cover shows it.
    QWidget backdrop(nullptr, Qt::FramelessWindowHint);
    backdrop.setStyleSheet("background: white");
    backdrop.setAutoFillBackground(true);
    backdrop.setGeometry(0, 0, 1440, 240);
    backdrop.show();
    ASSERT_TRUE(testsupport::spinUntil([&] { return windowNumbered(backdrop.winId()).has_value(); }, 60s));

    ToastPanel toast;
    toast.present({"Shake sent", "iPhone 16", "checkmark", false});
    QWidget* window = toast.window();
    ASSERT_NE(window, nullptr);
    window->setWindowOpacity(1);
    const QRect frame = window->geometry();
    const QRegion mask = window->windowHandle()->mask();
    ASSERT_FALSE(mask.isEmpty());
    EXPECT_FALSE(mask.contains(QPoint(1, 1))) << "the corner lies outside the capsule";
    EXPECT_TRUE(mask.contains(QPoint(frame.width() / 2, frame.height() / 2)));

    // What the screen shows: the backdrop at the toast's corner, the light capsule at its middle.
    const auto pixel = [&](QPoint inside) {
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return shot.pixelColor(frame.topLeft() + inside);
    };
    const QPoint middle(frame.width() / 2, frame.height() / 2 - 8);
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return pixel(QPoint(2, 2)) == QColor(Qt::white) && pixel(middle).lightness() > 200; }, 60s))
        << "corner " << pixel(QPoint(2, 2)).name().toStdString() << ", middle "
        << pixel(middle).name().toStdString();
}

// Counts the presses that reach one widget.
class PressCounter final : public QObject {
public:
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

TEST_F(PanelX11Test, AClickOnThePanelLeavesTheSimulatorInFrontAndItsShortcutsOn) {
    const auto udid = bootSimulator("iPhone 16");
    testsupport::ToastRecorder toasts;
    Toasts::setSurface(&toasts);
    testsupport::XTestClient other;
    HotKey::setWindowServer(server.get());
    // The panel's content: a spot to click and a text field.
    QLineEdit* field = nullptr;
    QWidget* spot = nullptr;
    DeviceHubPanel::setRootViewFactory([&](QWidget* parent) {
        auto* root = new QWidget(parent);
        auto* layout = new QVBoxLayout(root);
        spot = new QWidget(root);
        spot->setMinimumHeight(200);
        field = new QLineEdit(root);
        layout->addWidget(spot);
        layout->addWidget(field);
        return root;
    });
    DeviceHubTracker tracker(*server, simulators, devices);
    DeviceHubSelection selection(tracker, simulators, devices);
    RunningAppPoll runningApps(selection);
    DeviceHubShortcuts::HostShortcuts shortcuts(tracker, selection);
    shortcuts.start();
    DeviceHubPanel panel(selection, runningApps, devices, *server, keyablePanels(),
                         DeviceHubPanel::systemScreens);
    panel.start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return tracker.windowNumber().has_value(); }, 60s));
    const std::uint32_t host = *tracker.windowNumber();
    activate(host);
    const auto allKeysOn = [&] {
        for (const auto& key : shortcuts.hotKeys())
            if (!key->isRegistered())
                return false;
        return true;
    };
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            return tracker.isFrontmost() && allKeysOn() && panel.panel() != nullptr && !panel.isSliding() &&
                   panel.panel()->isVisible() && spot != nullptr && spot->isVisible();
        },
        60s));
    auto* window = dynamic_cast<KeyablePanel*>(panel.panel());
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->acceptsFocus());

    // A click on the panel reaches it, and the simulator stays the active window.
    PressCounter counter;
    spot->installEventFilter(&counter);
    clickAt(spot->mapToGlobal(spot->rect().center()));
    ASSERT_TRUE(testsupport::spinUntil([&] { return counter.presses == 1; }, 60s))
        << "the click reached the panel";
    testsupport::drainMainQueue();
    const auto frontmost = server->frontmostApplication();
    ASSERT_TRUE(frontmost.has_value());
    EXPECT_EQ(frontmost->bundleIdentifier, "com.apple.iphonesimulator");
    EXPECT_TRUE(tracker.isFrontmost());
    EXPECT_TRUE(allKeysOn());
    // ⌃⌘Z still shakes the simulator.
    standin::clearCalls();
    other.type({testsupport::keysymControlL, testsupport::keysymSuperL, keysymZ});
    const nlohmann::json shake{"simctl", "notify_post", udid, "com.apple.UIKit.SimulatorShake"};
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            const auto calls = standin::calls();
            return std::any_of(calls.begin(), calls.end(),
                               [&](const nlohmann::json& call) { return call.at("argv") == shake; });
        },
        60s))
        << "the shortcut works after the click";

    // A click on the text field lets the panel take the keyboard, and the simulator stays the
    // frontmost application: the shortcuts stay on while the user types.
    clickAt(field->mapToGlobal(field->rect().center()));
    ASSERT_TRUE(testsupport::spinUntil([&] { return field->hasFocus() && window->isActiveWindow(); }, 60s));
    ASSERT_TRUE(testsupport::spinUntil([&] { return activeWindow() == window->winId(); }, 60s));
    // The window server's connection has the activation by now; what it sets off runs.
    const auto whileTyping = server->frontmostApplication();
    for (int round = 0; round < 3; ++round)
        testsupport::drainMainQueue();
    ASSERT_TRUE(whileTyping.has_value());
    EXPECT_EQ(whileTyping->bundleIdentifier, "com.apple.iphonesimulator");
    EXPECT_TRUE(tracker.isFrontmost());
    EXPECT_TRUE(allKeysOn());
    other.type({'a'});
    EXPECT_TRUE(testsupport::spinUntil([&] { return field->text() == "a"; }, 60s))
        << "the field has the keyboard";
    standin::clearCalls();
    other.type({testsupport::keysymControlL, testsupport::keysymSuperL, keysymZ});
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            const auto calls = standin::calls();
            return std::any_of(calls.begin(), calls.end(),
                               [&](const nlohmann::json& call) { return call.at("argv") == shake; });
        },
        60s))
        << "the shortcut works while the field has the keyboard";
    EXPECT_EQ(field->text(), "a") << "the shortcut does not reach the field";

    // Activating the simulator again makes the panel take no focus once more.
    activate(host);
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return !window->acceptsFocus() && tracker.isFrontmost() && allKeysOn(); }, 60s));
    DeviceHubPanel::setRootViewFactory(nullptr);
    Toasts::setSurface(nullptr);
}

TEST_F(PanelX11Test, PanelWindowIsShapedToItsRoundedCornersWhereNothingComposites) {
    bootSimulator("iPhone 16");
    DeviceHubTracker tracker(*server, simulators, devices);
    DeviceHubSelection selection(tracker, simulators, devices);
    RunningAppPoll runningApps(selection);
    DeviceHubPanel panel(selection, runningApps, devices, *server, keyablePanels(),
                         DeviceHubPanel::systemScreens);
    panel.start();
    for (bool collapsed : {false, true}) {
        selection.setCollapsed(collapsed);
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                return panel.panel() != nullptr && panel.panel()->isVisible() && !panel.isSliding() &&
                       panel.panel()->frame().width == (collapsed ? 26 : 316);
            },
            60s));
        auto* window = dynamic_cast<KeyablePanel*>(panel.panel());
        ASSERT_NE(window, nullptr);
        const auto mask = [&] { return window->windowHandle()->mask(); };
        EXPECT_TRUE(testsupport::spinUntil(
            [&] { return !mask().contains(QPoint(window->width() - 1, window->height() - 1)); }, 60s))
            << "collapsed " << collapsed;
        EXPECT_FALSE(mask().contains(QPoint(0, 0))) << "collapsed " << collapsed;
        EXPECT_TRUE(mask().contains(QPoint(window->width() / 2, window->height() / 2)))
            << "collapsed " << collapsed;
    }
    selection.setCollapsed(false);
}

} // namespace
