// The X11 window server against a real X server with a window manager (run under
// scripts/with-xserver): other clients' windows, activation, stacking, moving and global keys.
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <QProcess>
#include <QRasterWindow>
#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"
#include "platform/windows/X11WindowServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/x11/XTestClient.h"

using namespace std::chrono_literals;
using platform::HotKeyStatus;
using platform::KeyCombination;
namespace KeyModifier = platform::KeyModifier;
using platform::ScreenRect;
using platform::WindowInfo;
using platform::WindowOrder;

namespace {

constexpr std::uint32_t keysymK = 'k';
using testsupport::keysymAltL;
using testsupport::keysymCapsLock;
using testsupport::keysymControlL;

// One stand-in simulator window in a scratch device folder, stopped with SIGTERM at the end.
class SimulatorWindowProcess {
public:
    SimulatorWindowProcess(const std::filesystem::path& home, const std::string& name,
                           const std::string& os) {
        deviceFolder = home / "Devices" / platform::makeUUID();
        std::filesystem::create_directories(deviceFolder / "data");
        process.setProgram(
            QString::fromStdString((testsupport::toolDirectory() / "simulator-window").string()));
        process.setArguments({"--udid", QString::fromStdString(deviceFolder.filename().string()),
                              "--device-name", QString::fromStdString(name), "--os",
                              QString::fromStdString(os), "--data",
                              QString::fromStdString((deviceFolder / "data").string())});
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        process.setProcessEnvironment(environment);
        process.start();
        process.waitForStarted();
    }
    ~SimulatorWindowProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5000);
        }
    }
    std::int32_t pid() const { return static_cast<std::int32_t>(process.processId()); }

    std::filesystem::path deviceFolder;
    QProcess process;
};

class X11WindowServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        server = platform::X11WindowServer::connect();
        ASSERT_NE(server, nullptr) << "no X server at $DISPLAY";
    }

    // The window of `pid` once the window manager has mapped it.
    std::optional<WindowInfo> waitForWindow(std::int32_t pid) {
        std::optional<WindowInfo> found;
        testsupport::spinUntil([&] {
            for (const auto& window : server->onScreenWindows())
                if (window.ownerPID == pid)
                    found = window;
            return found.has_value();
        });
        return found;
    }
    std::optional<WindowInfo> windowNumbered(std::uint32_t number) {
        for (const auto& window : server->onScreenWindows())
            if (window.number == number)
                return window;
        return std::nullopt;
    }
    // Position of a window in the front-to-back list, -1 when it is not there.
    int positionOf(std::uint32_t number) {
        const auto windows = server->onScreenWindows();
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (windows[i].number == number)
                return static_cast<int>(i);
        return -1;
    }
    // Asks the window manager to move `managed`, one of its windows, by a point and waits until it
    // has: it handles requests in the order they come, so every request sent before has been
    // handled by then.
    bool waitForWindowManager(const WindowInfo& managed) {
        const auto before = windowNumbered(managed.number);
        if (!before)
            return false;
        ScreenRect moved = before->bounds;
        moved.x += 1;
        return server->moveWindow(managed.number, moved) && testsupport::spinUntil([&] {
                   const auto now = windowNumbered(managed.number);
                   return now && now->bounds.x == moved.x;
               });
    }
    // A window of this process, as the docked panel would be made.
    std::unique_ptr<QRasterWindow> makeOwnWindow(Qt::WindowFlags flags, QRect geometry) {
        auto window = std::make_unique<QRasterWindow>();
        window->setFlags(flags);
        window->setGeometry(geometry);
        window->show();
        const auto number = static_cast<std::uint32_t>(window->winId());
        EXPECT_TRUE(testsupport::spinUntil([&] { return windowNumbered(number).has_value(); }));
        return window;
    }

    testsupport::TemporaryHome home;
    std::unique_ptr<platform::X11WindowServer> server;
    testsupport::XTestClient other;
};

TEST_F(X11WindowServerTest, ListsAnotherClientsWindowWithItsApplicationTitleAndFrame) {
    SimulatorWindowProcess simulator(home.path(), "iPhone 16", "iOS 18.2");
    const auto window = waitForWindow(simulator.pid());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->bundleIdentifier, "com.apple.iphonesimulator");
    EXPECT_EQ(window->ownerName, "Simulator");
    EXPECT_EQ(window->title, "iPhone 16 \u2013 iOS 18.2");
    EXPECT_EQ(window->layer, platform::WindowLayer::normal);

    // The frame is the outer frame: the client area plus the window manager's decorations.
    const auto client = other.clientArea(window->number);
    ASSERT_TRUE(client);
    // An iPhone's body (393 × 852 points of screen and 18-point bezels) at the window's zoom.
    EXPECT_EQ(client->width, 358);
    EXPECT_EQ(client->height, 740);
    // The window manager frames a new window a moment after it is mapped; then the title bar
    // belongs to the frame.
    std::optional<WindowInfo> framed;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        framed = windowNumbered(window->number);
        return framed && framed->bounds.height > client->height;
    })) << "the window never got its title bar";
    EXPECT_LE(framed->bounds.minX(), client->minX());
    EXPECT_LE(framed->bounds.minY(), client->minY());
    EXPECT_GE(framed->bounds.maxX(), client->maxX());
    EXPECT_GE(framed->bounds.maxY(), client->maxY());

    EXPECT_THAT(server->runningApplications("com.apple.iphonesimulator"),
                ::testing::ElementsAre(
                    platform::RunningApplication{"com.apple.iphonesimulator", "Simulator", simulator.pid()}));
    EXPECT_TRUE(server->runningApplications("com.apple.dt.Devices").empty());
    EXPECT_EQ(server->focusedWindowTitle(simulator.pid()), "iPhone 16 \u2013 iOS 18.2");
    EXPECT_EQ(server->focusedWindowTitle(simulator.pid() + 100000), std::nullopt);
    EXPECT_EQ(server->focusedWindow(simulator.pid()), window->number);
    EXPECT_EQ(server->focusedWindow(simulator.pid() + 100000), std::nullopt);
    EXPECT_EQ(server->screenHeight(), 900);
}

// The window list and the titles are kept between queries: another client's change must still show
// in the next answers, with nothing but those queries running in between (no event loop turn).
TEST_F(X11WindowServerTest, FollowsAnotherClientsTitleAndMapChangesBetweenQueries) {
    SimulatorWindowProcess simulator(home.path(), "iPhone 16", "iOS 18.2");
    const auto window = waitForWindow(simulator.pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(testsupport::drainMainQueue());
    ASSERT_EQ(server->focusedWindowTitle(simulator.pid()), "iPhone 16 \u2013 iOS 18.2");
    ASSERT_TRUE(windowNumbered(window->number));

    const auto byQueriesAlone = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    };
    const auto titleOf = [&](std::uint32_t number) {
        const auto listed = windowNumbered(number);
        return listed ? listed->title : std::string("(not listed)");
    };
    const QString number = QString::number(window->number);
    const auto before = server->stateGeneration();
    ASSERT_TRUE(before);
    ASSERT_EQ(QProcess::execute("xprop", {"-id", number, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME",
                                          "Renamed \u2013 iOS 18.2"}),
              0);
    // The generation a poll may skip its queries on moves with the change, by itself.
    EXPECT_TRUE(byQueriesAlone([&] { return server->stateGeneration() != before; }));
    EXPECT_TRUE(byQueriesAlone([&] { return titleOf(window->number) == "Renamed \u2013 iOS 18.2"; }))
        << "still " << titleOf(window->number);
    EXPECT_EQ(server->focusedWindowTitle(simulator.pid()), "Renamed \u2013 iOS 18.2");

    ASSERT_EQ(QProcess::execute("xdotool", {"windowunmap", "--sync", number}), 0);
    EXPECT_TRUE(byQueriesAlone([&] { return !windowNumbered(window->number); })) << "still listed";

    ASSERT_EQ(QProcess::execute("xdotool", {"windowmap", "--sync", number}), 0);
    EXPECT_TRUE(byQueriesAlone([&] { return titleOf(window->number) == "Renamed \u2013 iOS 18.2"; }))
        << "now " << titleOf(window->number);
}

TEST_F(X11WindowServerTest, SimulatorWindowKeepsItsPidFileAndStopsOnSigterm) {
    SimulatorWindowProcess simulator(home.path(), "iPad Air", "iOS 18.2");
    ASSERT_TRUE(waitForWindow(simulator.pid()));
    const auto pidFile = simulator.deviceFolder / "simulator-window.pid";
    EXPECT_EQ(platform::readFile(pidFile, platform::maxStateFileSize),
              std::to_string(simulator.pid()) + "\n");

    ::kill(simulator.pid(), SIGTERM);
    ASSERT_TRUE(simulator.process.waitForFinished(60000));
    EXPECT_EQ(simulator.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(simulator.process.exitCode(), 0);
    EXPECT_FALSE(std::filesystem::exists(pidFile));
}

TEST_F(X11WindowServerTest, ReportsTheFrontmostApplicationAndItsChanges) {
    SimulatorWindowProcess simulator(home.path(), "iPhone 16", "iOS 18.2");
    const auto simulatorWindow = waitForWindow(simulator.pid());
    ASSERT_TRUE(simulatorWindow);
    const auto own = makeOwnWindow(Qt::Window, QRect(600, 100, 300, 200));
    const std::string ownIdentifier = QCoreApplication::applicationName().toStdString();

    // Activation through the window manager, as a click or a pager asks for it.
    const auto activate = [](std::uint64_t window) {
        QProcess::execute("xdotool", {"windowactivate", "--sync", QString::number(window)});
    };
    activate(own->winId());
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const auto frontmost = server->frontmostApplication();
        return frontmost && frontmost->processIdentifier == ::getpid();
    }));
    EXPECT_EQ(server->frontmostApplication()->bundleIdentifier, ownIdentifier);
    ASSERT_TRUE(testsupport::drainMainQueue());

    QSignalSpy changes(server.get(), &platform::WindowServer::frontmostApplicationChanged);
    activate(simulatorWindow->number);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !changes.isEmpty(); }));
    const auto frontmost = server->frontmostApplication();
    ASSERT_TRUE(frontmost);
    EXPECT_EQ(*frontmost,
              (platform::RunningApplication{"com.apple.iphonesimulator", "Simulator", simulator.pid()}));

    changes.clear();
    activate(own->winId());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !changes.isEmpty(); }));
    EXPECT_EQ(server->frontmostApplication()->processIdentifier, ::getpid());

    // Re-activating the window that is already active is no change of application: once the
    // simulator's activation behind it has been reported, that is the only change.
    changes.clear();
    activate(own->winId());
    activate(simulatorWindow->number);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const auto now = server->frontmostApplication();
        return !changes.isEmpty() && now && now->processIdentifier == simulator.pid();
    }));
    EXPECT_EQ(changes.size(), 1);
}

// An application that is no longer active keeps the focused window it had, even where the window
// manager left that window below another of its windows: activating another program's window
// changes nothing about it.
TEST_F(X11WindowServerTest, AnInactiveApplicationKeepsTheFocusedWindowItHad) {
    SimulatorWindowProcess simulator(home.path(), "iPhone 16", "iOS 18.2");
    const auto otherProgram = waitForWindow(simulator.pid());
    ASSERT_TRUE(otherProgram);
    const auto focused = makeOwnWindow(Qt::Window, QRect(100, 100, 300, 200));
    const auto above = makeOwnWindow(Qt::Window, QRect(200, 150, 300, 200));
    const auto focusedNumber = static_cast<std::uint32_t>(focused->winId());
    const auto aboveNumber = static_cast<std::uint32_t>(above->winId());
    const std::int32_t own = ::getpid();
    const auto activate = [](std::uint64_t window) {
        QProcess::execute("xdotool", {"windowactivate", "--sync", QString::number(window)});
    };

    activate(focusedNumber);
    ASSERT_TRUE(server->orderWindow(aboveNumber, WindowOrder::above, focusedNumber));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const auto frontmost = server->frontmostApplication();
        return frontmost && frontmost->processIdentifier == own &&
               positionOf(aboveNumber) < positionOf(focusedNumber);
    }));
    EXPECT_EQ(server->focusedWindow(own), focusedNumber) << "the active window, though another is above";

    activate(otherProgram->number);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const auto frontmost = server->frontmostApplication();
        return frontmost && frontmost->processIdentifier == simulator.pid();
    }));
    ASSERT_LT(positionOf(aboveNumber), positionOf(focusedNumber));
    EXPECT_EQ(server->focusedWindow(own), focusedNumber);
    EXPECT_EQ(server->focusedWindow(simulator.pid()), otherProgram->number);

    // A window that leaves the screen is no longer the focused one: the frontmost one is.
    focused->hide();
    ASSERT_TRUE(testsupport::spinUntil([&] { return positionOf(focusedNumber) < 0; }));
    EXPECT_EQ(server->focusedWindow(own), aboveNumber);
}

struct PanelKind {
    const char* name;
    Qt::WindowFlags flags;
};

class PanelOrderTest : public X11WindowServerTest, public ::testing::WithParamInterface<PanelKind> {};

TEST_P(PanelOrderTest, KeepsThePanelNextToTheHostWindow) {
    SimulatorWindowProcess host(home.path(), "iPhone 16", "iOS 18.2");
    SimulatorWindowProcess third(home.path(), "iPhone 16 Pro", "iOS 18.2");
    const auto hostWindow = waitForWindow(host.pid());
    const auto thirdWindow = waitForWindow(third.pid());
    ASSERT_TRUE(hostWindow && thirdWindow);
    const auto panel = makeOwnWindow(GetParam().flags, QRect(700, 100, 316, 400));
    const auto panelNumber = static_cast<std::uint32_t>(panel->winId());
    // The third window goes to the front, so the panel has somewhere to move in both directions.
    server->orderWindow(thirdWindow->number, WindowOrder::above, panelNumber);
    server->orderWindow(hostWindow->number, WindowOrder::below, panelNumber);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return positionOf(hostWindow->number) > positionOf(panelNumber); }));
    // The window manager handles those requests in its own time, and restacking its own windows
    // may move a window it does not manage that lies between them: an unmanaged panel placed before
    // it gets round to them could be pushed aside afterwards. (Where the panel starts on top, the
    // wait above holds at once.) Once a move asked after them shows, they have been handled.
    ASSERT_TRUE(waitForWindowManager(*thirdWindow));

    ASSERT_TRUE(server->orderWindow(panelNumber, WindowOrder::below, hostWindow->number));
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return positionOf(panelNumber) == positionOf(hostWindow->number) + 1; }));

    ASSERT_TRUE(server->orderWindow(panelNumber, WindowOrder::above, hostWindow->number));
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return positionOf(panelNumber) + 1 == positionOf(hostWindow->number); }));
    // The window manager restacks its windows in its own time: wait for the third window's place.
    EXPECT_TRUE(testsupport::spinUntil([&] {
        return positionOf(thirdWindow->number) < positionOf(panelNumber);
    })) << "the third window stays in front";

    EXPECT_FALSE(server->orderWindow(panelNumber, WindowOrder::above, 0x7fffff));
}

TEST_P(PanelOrderTest, MovesTheWindowToAnOuterFrame) {
    const auto panel = makeOwnWindow(GetParam().flags, QRect(700, 100, 316, 400));
    const auto number = static_cast<std::uint32_t>(panel->winId());
    const auto before = windowNumbered(number);
    ASSERT_TRUE(before);
    // The outer frame keeps its decorations: ask for a frame as large as before plus 50.
    const ScreenRect target{120, 140, before->bounds.width, before->bounds.height + 50};
    ASSERT_TRUE(server->moveWindow(number, target));
    EXPECT_TRUE(testsupport::spinUntil([&] { return windowNumbered(number)->bounds == target; }))
        << "now at " << windowNumbered(number)->bounds.x << "," << windowNumbered(number)->bounds.y << " "
        << windowNumbered(number)->bounds.width << "x" << windowNumbered(number)->bounds.height;
}

INSTANTIATE_TEST_SUITE_P(Windows, PanelOrderTest,
                         ::testing::Values(PanelKind{"managed", Qt::Tool | Qt::FramelessWindowHint},
                                           PanelKind{"decorated", Qt::Window},
                                           PanelKind{"unmanaged", Qt::ToolTip | Qt::FramelessWindowHint}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11WindowServerTest, ReportsACombinationHeldByAnotherClientAsTaken) {
    constexpr std::uint16_t controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    ASSERT_TRUE(other.grab(keysymK, controlAlt));
    const KeyCombination combination{keysymK, KeyModifier::control | KeyModifier::option};
    EXPECT_EQ(server->registerHotKey(1, combination), HotKeyStatus::taken);

    // Nothing of ours is left behind: once the other client lets go, the combination is free.
    other.ungrab(keysymK, controlAlt);
    EXPECT_EQ(server->registerHotKey(1, combination), HotKeyStatus::registered);
    EXPECT_FALSE(other.grab(keysymK, controlAlt)) << "we hold it now";
    // Hot keys are exclusive within this process too, and ids are unique.
    EXPECT_EQ(server->registerHotKey(2, combination), HotKeyStatus::taken);
    EXPECT_EQ(server->registerHotKey(1, {'j', KeyModifier::control}), HotKeyStatus::invalid);
    EXPECT_EQ(server->registerHotKey(3, {0x1234567, 0}), HotKeyStatus::invalid) << "no key makes this keysym";

    server->unregisterHotKey(1);
    EXPECT_TRUE(testsupport::spinUntil([&] { return other.grab(keysymK, controlAlt); })) << "given back";
}

TEST_F(X11WindowServerTest, DeliversAPressOfARegisteredCombination) {
    QSignalSpy presses(server.get(), &platform::WindowServer::hotKeyPressed);
    ASSERT_EQ(server->registerHotKey(7, {keysymK, KeyModifier::control | KeyModifier::option}),
              HotKeyStatus::registered);

    // Other modifiers are other combinations: by the time the press of a marker key typed after
    // them arrives (X delivers in order), nothing else has.
    constexpr std::uint32_t keysymM = 'm';
    ASSERT_EQ(server->registerHotKey(8, {keysymM, KeyModifier::control | KeyModifier::option}),
              HotKeyStatus::registered);
    other.type({keysymK});
    other.type({keysymControlL, keysymK});
    other.type({keysymControlL, keysymAltL, keysymM});
    ASSERT_TRUE(testsupport::spinUntil([&] { return !presses.isEmpty(); }));
    ASSERT_EQ(presses.size(), 1);
    EXPECT_EQ(presses.takeFirst().at(0).toUInt(), 8u) << "other modifiers are other combinations";

    other.type({keysymControlL, keysymAltL, keysymK});
    ASSERT_TRUE(testsupport::spinUntil([&] { return presses.size() == 1; }));
    EXPECT_EQ(presses.takeFirst().at(0).toUInt(), 7u);

    // Caps Lock on: still the same combination.
    other.type({keysymCapsLock});
    other.type({keysymControlL, keysymAltL, keysymK});
    other.type({keysymCapsLock});
    EXPECT_TRUE(testsupport::spinUntil([&] { return presses.size() == 1; }));
}

} // namespace
