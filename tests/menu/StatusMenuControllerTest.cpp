// The status menu's builders on a stand-in state: golden text dumps of the top level and the opened
// submenus, items fired against the stand-in's call log, lazy filling and the agents' items.
#include <cmath>
#include <fstream>

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include "app/agent_server/AgentsSetup.h"
#include "app/agent_server/MCP.h"
#include "app/capture/ScreenRecorder.h"
#include "app/cleaner/Cleanup.h"
#include "app/cleaner/SpaceSaved.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/menu/AgentsWindow.h"
#include "app/menu/AppDataItems.h"
#include "app/menu/MenuRenderer.h"
#include "app/menu/StatusItem.h"
#include "app/menu/StatusMenuController.h"
#include "app/menu/SwitchToggle.h"
#include "app/snapshots/DeviceSnapshotStore.h"
#include "app/snapshots/SnapshotListings.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/dialogs_qt/QtDialogPort.h"
#include "platform/system/Defaults.h"
#include "tests/menu/MenuWorld.h"
#include "tests/support/ModalWindows.h"
#include "tests/support/ScriptedDialogPort.h"

using namespace menutests;

namespace {

// Builds the status menu on the models of a MenuWorld and checks it as text, as fired items and as
// drawn widgets. A test sets up the models, makes a controller, calls rebuildMenu() and then
// reaches rows through open() and item(). Window requests land in the fixture's own members
// through the intents, and tool commands in a call log. Much of the work ends in the background,
// so tests run the event loop with spinUntil() before they look. The recorder, the cleanup flag
// and the snapshot listings are shared by the process, so tests that leave them busy must set them
// back.
class StatusMenuControllerTest : public ::testing::Test {
protected:
    StatusMenuController makeController() { return StatusMenuController(world.services(), intents()); }

    // The callbacks write to this fixture through the captured pointer, so a controller made with
    // them must not outlive the test. The tests keep theirs in local variables.
    MenuIntents intents() {
        MenuIntents result;
        result.quit = [this] { ++quits; };
        result.showAbout = [this] { ++abouts; };
        result.showAgentsWindow = [this] { ++agentWindows; };
        // Keeps both the offered devices and the selected one, since the window is meant to list
        // several simulators with one of them chosen.
        result.showStatusBarWindow = [this](std::vector<SimulatorDevice> devices,
                                            std::optional<SimulatorDevice> selected) {
            statusBarDevices = devices;
            statusBarSelection = selected;
        };
        result.copyToClipboard = [this](const std::string& text) { clipboard = text; };
        result.showDeepLinkWindow = [this](const SimulatorApp& app) {
            windows.push_back("deep link " + app.id);
        };
        result.showPushWindow = [this](const SimulatorApp& app) { windows.push_back("push " + app.id); };
        result.showDevicePushWindow = [this](const PhysicalDevice& device) {
            windows.push_back("device push " + device.name);
        };
        // With an app the entry ends in its identifier, as in "storage cleaner com.example.shop";
        // without one it is the bare "storage cleaner". The two ways into the cleaner can thus be
        // told apart.
        result.showStorageCleaner = [this](std::optional<SimulatorApp> app) {
            windows.push_back("storage cleaner" + (app ? " " + app->id : std::string()));
        };
        // Addresses are noted, not opened, so a test can fire a settings link without leaving the
        // test process.
        result.openURL = [this](const std::string& address) { windows.push_back(address); };
        result.openHost = [this] { windows.push_back("host"); };
        return result;
    }

    // Opens the submenu at `path` (titles from the top), filling lazy ones on the way.
    static Menu& open(Menu& top, const std::vector<std::string>& path) {
        Menu* menu = &top;
        for (const auto& title : path) {
            Menu* next = menu->submenuNamed(title);
            // A missing title throws instead of giving null, so a failing test names it. The test
            // of confirmed actions also catches this error to try again until a row has arrived.
            if (!next)
                throw std::runtime_error("no submenu " + title);
            // Must come before the next title is looked up: a lazy submenu has no items until it
            // is told that it opens.
            next->willOpen();
            menu = next;
        }
        return *menu;
    }

    // Looks for the exact title among the direct items of this menu, where find() also reaches
    // into submenus. The first match wins, which matters for titles used in several menus, such as
    // Reset Status Bar. The reference points into the menu's items, so it must not be used after
    // they are replaced.
    static MenuItem& item(Menu& menu, const std::string& title) {
        for (auto& candidate : menu.items)
            if (candidate.title == title)
                return candidate;
        throw std::runtime_error("no item " + title);
    }

    MenuWorld world;
    int quits = 0, abouts = 0, agentWindows = 0;
    std::vector<SimulatorDevice> statusBarDevices;
    std::optional<SimulatorDevice> statusBarSelection;
    std::string clipboard;
    std::vector<std::string> windows;
};

} // namespace

TEST_F(StatusMenuControllerTest, TopLevelMenuListsAppsByFocusedSimulatorDevicesAndActions) {
    auto controller = makeController();
    controller.rebuildMenu();
    // Comparing the whole text catches a changed title, subtitle, order or check mark at once.
    // Indentation shows the nesting, the text after a dash is the subtitle, and ⏎ marks a line
    // break within a title. Rows marked lazy have no content yet, while submenus such as Connected
    // and Clear Data are filled during the build.
    EXPECT_EQ(dumpMenu(*controller.menu()), R"(## Quick Repeat
[arrow.clockwise] Send Push “Order shipped” — Repeat for Shop on iPhone A {⌃⌥⌘R}
---
## iPhone B
> [app icon] Shop (lazy)
---
## Other Apps
> [app icon] Notes (lazy)
---
## Devices
> [iphone.gen3 on blue] Simulators (3)
  > [applewatch on gray] Watch C (lazy)
  > [iphone on gray] iPhone A (lazy)
  > [iphone on gray] iPhone B (lazy)
> [cable.connector on green] Connected (1)
  ## Screen
  [camera.fill on blue] Take Screenshot — With device frame · ⌃⌥S in Simulator
  [doc.on.clipboard.fill on blue] Copy Screenshot — To the clipboard · ⌃⌥C in Simulator
  [record.circle on red] Record Screen — With device frame · ⌃⌥V in Simulator
  > [slider.horizontal.3 on blue] Screenshot Options
    ✓ Device Frame — Around the screen, like the real device
    ✓ Clean Status Bar — 9:41, full battery and signal
    ✓ Copy to Clipboard
    ---
    [folder] Screenshot Folder: Desktop…
    [arrow.up.forward.app] Show Screenshots in Finder
  ---
  ## Status Bar
  [menubar.rectangle on gray] Clean (9:41, Full Battery)
  [menubar.rectangle on gray] Low Battery
  [menubar.rectangle on gray] No Service
  [menubar.rectangle on gray] Charging
  [arrow.counterclockwise on gray] Reset Status Bar
  ---
  ## Tools
  [link on green] Open URL…
  [bell.badge.fill on red] Send Push Notification… — Through APNs with your .p8 key
  [play.fill on green] Launch App with Arguments…
  > [folder.fill on cyan] App Data
    (i) [info.circle] Apps you run from Xcode show up here.
  ---
  ## Device
  [checkmark.seal.fill on blue] Install Configuration Profile… — Trust a proxy certificate, and more
---
## Clean Up
[internaldrive on indigo] Storage Cleaner…
> [trash on orange] Clear Data
  ## Quick Clean
  [hammer] Clean DerivedData… — ~/Library/Developer/Xcode/DerivedData
  [shippingbox] Clean Swift Package Manager… — SwiftPM cache and SourcePackages
  [book.closed] Clean Documentation Cache… — Downloaded docs, Xcode gets them again
  [doc.text.magnifyingglass] Clean Old Logs… — Older than 30 days, or of deleted simulators
  ---
  [xmark.app] Clean All and Restart Xcode… — Quits Xcode, cleans DerivedData and packages, reopens it
---
✓ [sidebar.right on teal] Show Side Panel — Next to Simulator’s window · ⌃⌥P there
> [macbook.and.iphone on teal] Simulator App
  [macbook.and.iphone] Open Simulator
  ---
  ✓ [sidebar.right] Show Side Panel — Next to Simulator’s window
  ✓ [scope] Follow Focused Device — Now: iPhone B
  ---
  ## While Simulator Is in Front
  (i) [keyboard] ⌃⌥N   Cycle Network Speed
  (i) [keyboard] ⌃⌥S   Take Screenshot
  (i) [keyboard] ⌃⌥C   Copy Screenshot
  (i) [keyboard] ⌃⌥V   Start or Stop Screen Recording
  (i) [keyboard] ⌃⌥R   Repeat Last Deep Link or Push
  (i) [keyboard] ⌃⌥P   Show or Hide Side Panel
  (i) [keyboard] ⌃⌥D   Clean DerivedData
  (i) [keyboard] ⌃⌘Z   Shake Gesture
  (i) [keyboard] ⌃⌘A   Switch Light and Dark Appearance
  (i) [keyboard] ⌃⌘M   Simulate Memory Warning
> [nosign on red] Blocked Hosts
  (i) [info.circle] Block a host to test how apps handle⏎a backend that’s down.
  ---
  [plus] Add Host…
  (i) [info.circle] Simulator apps get “connection refused” for⏎these hosts and their subdomains.
> [sparkles on purple] AI Agents (MCP)
  [sparkles on purple] Allow AI Agents — Screenshots, recordings, permissions, deep links…
  [gearshape on gray] AI Agents Settings… — Setup for Claude Code, Codex, Cursor, VS Code…
  ---
  [terminal on orange] Copy Claude Code Command — claude mcp add quayline …
---
[questionmark on gray] Network Setup Guide…
[info on gray] About Marrowind
[arrow.down on gray] Check for Updates…
[power] Quit Marrowind {⌘Q}
)");
}

TEST_F(StatusMenuControllerTest, OpenedSubmenusOfAnAppAndOfSimulators) {
    auto controller = makeController();
    controller.rebuildMenu();
    // The app's snapshot listing is read in the background as the menu is made.
    ASSERT_TRUE(testsupport::spinUntil(
        [] { return SnapshotListings::shared().simulator("com.example.shop").has_value(); }));
    // No rebuild follows in this test, so the reference stays good for the three openings below.
    auto& menu = *controller.menu();
    // One opening fills the app's submenu along with the submenus inside it. Shop is installed on
    // two simulators, hence a data section for each and "On 2 simulators" on the launch row.
    // Folders that do not exist yet stay listed but disabled. The marks of a permission row stand
    // for Grant, Revoke and Reset, in the order given by the note below them.
    EXPECT_EQ(dumpMenu(open(menu, {"Shop"})),
              R"([sidebar.right on teal] Show in Side Panel — Next to Simulator’s window
> [network on blue] Network — No Limit
  ✓ [network] No Limit — No throttling
  [wifi] Wi-Fi — ↓ 40 Mbps  ↑ 33 Mbps · 2 ms RTT
  [antenna.radiowaves.left.and.right] 5G — ↓ 200 Mbps  ↑ 50 Mbps · 20 ms RTT
  [antenna.radiowaves.left.and.right] LTE — ↓ 50 Mbps  ↑ 10 Mbps · 115 ms RTT
  [cellularbars] 3G — ↓ 780 Kbps  ↑ 330 Kbps · 200 ms RTT
  [cellularbars] Edge — ↓ 240 Kbps  ↑ 200 Kbps · 840 ms RTT
  [tortoise] Very Slow — ↓ 50 Kbps  ↑ 20 Kbps · 1000 ms RTT · 5% loss
  [wifi.slash] Off — 100% packet loss
  ---
  ## Flaky Network
  [arrow.up.arrow.down.square] Elevator — LTE 10 s → No signal 6 s
  [tram] Commuter Train — LTE 12 s → Edge 6 s → Tunnel 5 s → 3G 8 s
  [wifi.exclamationmark] Spotty Wi-Fi — Wi-Fi 7 s → Stall 2 s → Congested 4 s
  [bolt.horizontal] Dropping Connection — Wi-Fi 15 s → Offline 3 s
  ---
  (i) [info.circle] Only this app’s own traffic is throttled.⏎Safari, web views, and background⏎downloads aren’t included.
---
[link on green] Open URL…
[bell.badge.fill on red] Send Push Notification…
---
> [folder.fill on cyan] App Data
  ## iPhone A
  [person.crop.square] User Data Sandbox
  ⇥ [folder] Application Support — Not created yet [disabled]
  ⇥ [folder] Caches
  ⇥ [folder] Documents
  ⇥ [folder] Library
  ⇥ [folder] Temp
  ⇥ [doc.text] User Defaults — Not created yet [disabled]
  ---
  ## iPhone B
  [person.crop.square] User Data Sandbox
  ⇥ [folder] Application Support — Not created yet [disabled]
  ⇥ [folder] Caches
  ⇥ [folder] Documents
  ⇥ [folder] Library
  ⇥ [folder] Temp
  ⇥ [doc.text] User Defaults — Not created yet [disabled]
> [clock.arrow.circlepath on purple] App Data Snapshots
  > [plus.circle] Save Snapshot
    [iphone] From iPhone A…
    [iphone] From iPhone B…
  ---
  (i) [info.circle] A snapshot holds the app’s documents, settings,⏎caches, and app group data. Keychain isn’t included.
> [key.fill on gray] Keychain
  [key.slash] Delete Keychain Items on iPhone A… — No items [disabled]
  [key.slash] Delete Keychain Items on iPhone B… — No items [disabled]
  ---
  (i) [info.circle] Only items in this app’s own access group are⏎deleted. Shared keychain groups are kept.
> [hand.raised.fill on indigo] Permissions
  <row> All Permissions ○ ○ ○
  ---
  <row> Calendar ○ ○ ●
  <row> Camera ○ ○ ●
  <row> Contacts (Limited) ○ ○ ○
  <row> Contacts ○ ○ ●
  <row> Location (While Using) ○ ○ ●
  <row> Location (Always) ○ ○ ●
  <row> Photos (Add Only) ○ ○ ●
  <row> Photos ○ ○ ●
  <row> Media Library ○ ○ ●
  <row> Microphone ○ ○ ●
  <row> Motion & Fitness ○ ○ ●
  <row> Reminders ○ ○ ●
  <row> Siri ○ ○ ●
  <row> Notifications ○ ○ ● «Restarts the simulator to apply it»
  ---
  (i) [info.circle] Grant · Revoke · Reset (ask again).⏎Some changes restart the app.
> [trash.fill on orange] Clean Up
  ## Xcode Build Data
  [hammer] Clean DerivedData… — No build data found [disabled]
  [shippingbox] Clean Swift Package Manager… — No build data found [disabled]
  ---
  [xmark.app] Clean All and Restart Xcode… — No build data found [disabled]
  ---
  ## Archives
  [archivebox] Archives… — Review and remove this app’s archives
  ---
  ## Simulator
  [eraser] Erase App Data in Simulator… — On 2 simulators
---
[play.fill on green] Launch — On 2 simulators
[stop.fill on gray] Terminate — On 2 simulators
[xmark on red] Uninstall…
---
## App Info
<row> Bundle ID: com.example.shop
<row> Version: 1.0 (1)
<row> Team ID: None (not copyable)
<row> Installed On: iPhone A | iPhone B
)");
    // Simulators is filled with the top level, but iPhone A inside it is lazy, so the path has to
    // open both.
    EXPECT_EQ(dumpMenu(open(menu, {"Simulators", "iPhone A"})), R"(## Screen
[camera.fill on blue] Take Screenshot — With device frame · ⌃⌥S in Simulator
[doc.on.clipboard.fill on blue] Copy Screenshot — To the clipboard · ⌃⌥C in Simulator
[record.circle on red] Record Screen — With device frame · ⌃⌥V in Simulator
> [slider.horizontal.3 on blue] Screenshot Options
  ✓ Device Frame — Around the screen, like the real device
  ✓ Clean Status Bar — 9:41, full battery and signal
  ✓ Copy to Clipboard
  ---
  [folder] Screenshot Folder: Desktop…
  [arrow.up.forward.app] Show Screenshots in Finder
---
## Status Bar
[slider.horizontal.3 on gray] Customize Status Bar… — Time, network, signal, battery
[sparkles on gray] Clean Status Bar — 9:41, full battery and signal
[arrow.counterclockwise on gray] Reset Status Bar
---
## Simulate
[iphone.radiowaves.left.and.right on orange] Shake Gesture — Like shaking the device
[tortoise.fill on green] Slow Animations
[memorychip.fill on red] Simulate Memory Warning
---
## Media
[photo.stack.fill on pink] Add Sample Media — 5 photos, a video, and 7 contacts
[plus on pink] Add Photos, Videos, or Contacts…
---
## Keychain
[checkmark.seal.fill on blue] Add Root Certificate… — Trust Proxyman, Charles, or mitmproxy
[key.slash on red] Reset Entire Keychain… — Every app’s items
---
[globe on teal] Language & Region…
)");
    // A watch gets the Screen section and a note in place of the status bar, simulation, media and
    // keychain tools.
    EXPECT_EQ(dumpMenu(open(menu, {"Simulators", "Watch C"})), R"(## Screen
[camera.fill on blue] Take Screenshot — With device frame · ⌃⌥S in Simulator
[doc.on.clipboard.fill on blue] Copy Screenshot — To the clipboard · ⌃⌥C in Simulator
[record.circle on red] Record Screen — With device frame · ⌃⌥V in Simulator
> [slider.horizontal.3 on blue] Screenshot Options
  ✓ Device Frame — Around the screen, like the real device
  ✓ Clean Status Bar — 9:41, full battery and signal
  ✓ Copy to Clipboard
  ---
  [folder] Screenshot Folder: Desktop…
  [arrow.up.forward.app] Show Screenshots in Finder
---
(i) [info.circle] The other tools are for iPhone and iPad simulators.
)");
}

TEST_F(StatusMenuControllerTest, FiringItemsRunsTheirCommandsAndToasts) {
    auto controller = makeController();
    controller.rebuildMenu();
    auto& menu = *controller.menu();
    // Opening starts a read in the background. The wait after it keeps a command of that read from
    // landing in the log of the first row, which is compared in full.
    auto& simulator = open(menu, {"Simulators", "iPhone A"});
    // The slow-animation state is read as the submenu opens.
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller.slowAnimations.count(world.first) == 1; }));
    auto& shop = open(menu, {"Shop"});
    auto& connected = open(menu, {"Connected"});
    const std::string a = world.first, b = world.second, d = world.deviceID;
    const std::string slow = "com.apple.UIKit.SimulatorSlowMotionAnimationState";
    // The arguments come from a default StatusBar, not from a written-out list, so the expected
    // command follows a change of those defaults.
    auto clean = std::vector<std::string>{"simctl", "status_bar", a, "override"};
    for (const auto& word : DeviceTools::StatusBar{}.overrideArguments())
        clean.push_back(word);
    using Argv = std::vector<std::string>;
    // The calls are the complete log in order, so an extra or missing command fails as well. The
    // toast is the newest one shown.
    struct Row {
        Menu* menu;
        const char* item;
        std::vector<Argv> calls;
        ToastContent toast;
    };
    // Slow Animations asks the simulator for its state at the click, then sets the opposite and
    // posts the change: the state read here is off, so "1" is written. Launch and Terminate send
    // one command to each simulator but show a single toast that counts them. Rows of the
    // connected device go through devicectl instead of simctl.
    const std::vector<Row> rows = {
        {&simulator,
         "Shake Gesture",
         {{"simctl", "notify_post", a, "com.apple.UIKit.SimulatorShake"}},
         {"Shake sent", "iPhone A", "checkmark", false}},
        {&simulator, "Clean Status Bar", {clean}, {"Status bar cleaned", "iPhone A", "checkmark", false}},
        {&simulator,
         "Reset Status Bar",
         {{"simctl", "status_bar", a, "clear"}},
         {"Status bar reset", "iPhone A", "checkmark", false}},
        {&simulator,
         "Slow Animations",
         {{"simctl", "notify_get_state", a, slow},
          {"simctl", "notify_set_state", a, slow, "1"},
          {"simctl", "notify_post", a, slow}},
         {"Slow animations on", std::nullopt, "tortoise", false}},
        {&shop,
         "Launch",
         {{"simctl", "launch", a, "com.example.shop"}, {"simctl", "launch", b, "com.example.shop"}},
         {"Launched Shop", "2 simulators", "checkmark", false}},
        {&shop,
         "Terminate",
         {{"simctl", "terminate", a, "com.example.shop"}, {"simctl", "terminate", b, "com.example.shop"}},
         {"Terminated Shop", "2 simulators", "checkmark", false}},
        {&connected,
         "Low Battery",
         {{"devicectl", "device", "simulate", "statusBar", "preset", "--device", d, "low-battery", "-q"}},
         {"Low Battery", std::nullopt, "checkmark.circle", false}},
        {&connected,
         "Reset Status Bar",
         {{"devicectl", "device", "simulate", "statusBar", "clear", "--device", d, "-q"}},
         {"Status bar reset", std::nullopt, "checkmark.circle", false}},
    };
    for (const auto& row : rows) {
        // Drops the commands of earlier rows and of the openings, so that the log holds what this
        // item ran.
        standin::clearCalls();
        // Toasts pile up over the rows. Noting their number first keeps the wait from ending on
        // the toast of the row before.
        const auto before = world.toasts.shown.size();
        // Firing returns before the commands have ended. The toast is the sign that they have,
        // which is why the log is read after it.
        item(*row.menu, row.item).fire();
        ASSERT_TRUE(testsupport::spinUntil([&] { return world.toasts.shown.size() > before; })) << row.item;
        EXPECT_EQ(world.toasts.shown.back(), row.toast) << row.item;
        EXPECT_EQ(standin::callArguments(), row.calls) << row.item;
    }
}

TEST_F(StatusMenuControllerTest, LazySubmenusFillOncePerBuildAndOnlyWhileTheirFillerIsKept) {
    auto controller = makeController();
    controller.rebuildMenu();
    // The submenu exists from the build on, but its rows do not.
    Menu& shop = *controller.menu()->submenuNamed("Shop");
    EXPECT_TRUE(shop.items.empty());
    shop.willOpen();
    const auto filled = shop.items.size();
    EXPECT_GT(filled, 0u);
    // A second opening must not add the rows again, so the count has to stay the same.
    shop.willOpen();
    EXPECT_EQ(shop.items.size(), filled);

    // The reference taken above belongs to the earlier build and is not used from here on.
    controller.rebuildMenu();
    Menu& rebuilt = *controller.menu()->submenuNamed("Shop");
    EXPECT_TRUE(rebuilt.items.empty()) << "a new build starts unfilled";
    controller.lazyFillers.clear(); // nobody keeps the fillers any more
    // The submenu does not keep its own filler alive. Opening it once the controller has dropped
    // the filler leaves it empty and does not fail.
    rebuilt.willOpen();
    EXPECT_TRUE(rebuilt.items.empty());
}

TEST_F(StatusMenuControllerTest, EmptyStateShowsHintsAndNoConnectedItem) {
    // Set before the controller is made, so the first build already sees no apps, no simulators,
    // no devices and no history.
    world.simulators.apps.set({});
    world.simulators.devices.set({});
    world.devices.devices.set({});
    world.actions.history.set({});
    auto controller = makeController();
    controller.rebuildMenu();
    const auto dump = dumpMenu(*controller.menu());
    // Cuts the dump at the first separator followed by a checked row at the left edge, which is
    // Show Side Panel. Nested checked rows are indented and do not match. The count behind
    // Simulators is gone too, not shown as zero.
    EXPECT_EQ(dump.substr(0, dump.find("---\n✓")), R"(## Simulator Apps
(i) [info.circle] Start a simulator to see its apps
---
## Devices
> [iphone.gen3 on blue] Simulators
  (i) [info.circle] Start a simulator in Simulator first.
---
## Clean Up
[internaldrive on indigo] Storage Cleaner…
> [trash on orange] Clear Data
  ## Quick Clean
  [hammer] Clean DerivedData… — ~/Library/Developer/Xcode/DerivedData
  [shippingbox] Clean Swift Package Manager… — SwiftPM cache and SourcePackages
  [book.closed] Clean Documentation Cache… — Downloaded docs, Xcode gets them again
  [doc.text.magnifyingglass] Clean Old Logs… — Older than 30 days, or of deleted simulators
  ---
  [xmark.app] Clean All and Restart Xcode… — Quits Xcode, cleans DerivedData and packages, reopens it
)");
}

// Age alone must hide the action: the history still has its entry.
TEST_F(StatusMenuControllerTest, OldRepeatableActionsAreNotOffered) {
    auto history = world.actions.history.get();
    // 1801 seconds are half an hour and one second, and an action of that age is no longer
    // offered.
    history.front().date = std::chrono::system_clock::now() - std::chrono::seconds(1801);
    world.actions.history.set(history);
    auto controller = makeController();
    controller.rebuildMenu();
    EXPECT_EQ(controller.menu()->find("Quick Repeat"), nullptr);
    // Searching backwards from position 0 can match at the very start alone, so this says that the
    // menu begins with the app section, with no separator left over above it.
    EXPECT_NE(dumpMenu(*controller.menu()).rfind("## iPhone B", 0), std::string::npos);
}

TEST_F(StatusMenuControllerTest, AgentsAndPanelItemsActAndShowState) {
    auto controller = makeController();
    controller.rebuildMenu();
    auto& agents = open(*controller.menu(), {"AI Agents (MCP)"});

    // This one item does two things, copying the command and turning the server on, because the
    // copied command would be of no use while agents are refused.
    item(agents, "Copy Claude Code Command").fire();
    // The expected command is made by the same helper with the current path of the bridge tool, so
    // the test does not depend on where it is built.
    EXPECT_EQ(clipboard, AgentsSetup::snippet(AgentsSetup::Client::claudeCode,
                                              MCPServer::bridgeToolURL().string(), "quayline"));
    EXPECT_TRUE(world.server.isEnabled().get()) << "copying the command allows agents";
    EXPECT_EQ(world.toasts.shown.back(), (ToastContent{"Copied", "AI agents are allowed; run it in Terminal.",
                                                       "doc.on.clipboard", false}));

    // The check mark is set as the menu is built, so the new server state shows after another
    // build.
    controller.rebuildMenu();
    auto& again = open(*controller.menu(), {"AI Agents (MCP)"});
    EXPECT_TRUE(again.items.front().checked);
    // The item is checked now, so firing it turns agents off again.
    item(again, "Allow AI Agents").fire();
    EXPECT_FALSE(world.server.isEnabled().get());
    EXPECT_EQ(world.toasts.shown.back().title, "AI agents turned off");
    // The settings window is asked for through the intents, which count it. It does not depend on
    // agents being allowed: they were just turned off.
    item(again, "AI Agents Settings…").fire();
    EXPECT_EQ(agentWindows, 1);
    world.server.stop();

    // Show Side Panel flips the stored setting each time.
    EXPECT_TRUE(world.selection.isEnabled());
    // The panel starts enabled, so the first choice turns it off.
    item(*controller.menu(), "Show Side Panel").fire();
    EXPECT_FALSE(world.selection.isEnabled());
    // The stored value is checked besides the model, to show that the choice was written and not
    // just held in memory.
    EXPECT_EQ(platform::Defaults::shared().boolValue("deviceHubPanel.enabled"), false);
    // A new build reads the setting as off, and firing its unchecked item must turn the panel on
    // again.
    controller.rebuildMenu();
    EXPECT_FALSE(controller.menu()->find("Show Side Panel")->checked);
    controller.menu()->find("Show Side Panel")->fire();
    EXPECT_EQ(platform::Defaults::shared().boolValue("deviceHubPanel.enabled"), true);
}

TEST_F(StatusMenuControllerTest, CustomizeStatusBarOffersTheIPhonesWithThisOneSelected) {
    auto controller = makeController();
    controller.rebuildMenu();
    // The window is opened from the submenu of one simulator but is given the list of iPhones, so
    // the one it was opened from has to be passed along as the selection.
    item(open(*controller.menu(), {"Simulators", "iPhone A"}), "Customize Status Bar…").fire();
    ASSERT_EQ(statusBarDevices.size(), 2u) << "the watch is left out";
    EXPECT_EQ(statusBarDevices[0].name, "iPhone A");
    EXPECT_EQ(statusBarDevices[1].name, "iPhone B");
    ASSERT_TRUE(statusBarSelection);
    EXPECT_EQ(statusBarSelection->udid, world.first);
}

// Each of the three items ends somewhere the test can see: the update item in an alert, the other
// two in the intents.
TEST_F(StatusMenuControllerTest, UpdatesAreNotSetUpAndQuitAndAboutReachTheApplication) {
    dialogs::ScriptedDialogPort port;
    // Declared after the port and therefore destroyed before it, so the port is still alive when
    // it stops being the one in use.
    dialogs::ScopedDialogPort scoped(port);
    auto controller = makeController();
    controller.rebuildMenu();
    controller.menu()->find("Check for Updates…")->fire();
    ASSERT_EQ(port.alerts.size(), 1u);
    EXPECT_EQ(port.alerts[0].message, "Updates aren’t set up yet");
    EXPECT_EQ(port.alerts[0].informativeText, "This build has no update signing key (SUPublicEDKey).");
    // Both items just raise a counter here, so firing Quit does not end the test process.
    controller.menu()->find("About Marrowind")->fire();
    controller.menu()->find("Quit Marrowind")->fire();
    EXPECT_EQ(abouts, 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(StatusMenuControllerTest, StopRecordingLeadsTheMenuAndItsTimeIsRefreshed) {
    ScreenRecorder::Session session;
    session.deviceID = world.first;
    session.name = "iPhone A";
    // Five seconds back makes the first build show 0:05.
    session.started = std::chrono::system_clock::now() - std::chrono::seconds(5);
    ScreenRecorder::shared().session.set(session);
    auto controller = makeController();
    controller.rebuildMenu();
    // Refers to the first row of this build and is not used after the menu is built again.
    const auto& first = controller.menu()->items.front();
    EXPECT_EQ(first.title, "Stop Recording");
    EXPECT_EQ(first.tile, TileColor::red);
    EXPECT_EQ(first.subtitle, "iPhone A · 0:05 · ⌃⌥V");
    // The separator sets the item apart from the usual first section, which follows from the third
    // row on.
    EXPECT_EQ(controller.menu()->items[1].kind, MenuItem::Kind::separator);

    std::vector<std::size_t> changed;
    // Collects the index of each row reported as changed. Exactly one entry, 0, means that a
    // refresh touches the recording row once and leaves the others alone.
    controller.menu()->itemChanged = [&](std::size_t index) { changed.push_back(index); };
    // Moves the start back in place of waiting: 5 + 60 = 65 seconds, shown as 1:05. The refresh
    // writes this into the existing row, with no new build.
    session.started -= std::chrono::seconds(60);
    ScreenRecorder::shared().session.set(session);
    EXPECT_TRUE(controller.refreshRecordingItem());
    EXPECT_EQ(controller.menu()->items.front().subtitle, "iPhone A · 1:05 · ⌃⌥V");
    EXPECT_EQ(changed, std::vector<std::size_t>{0});

    // Stopped elsewhere: the subtitle keeps its last text; the next build has no item.
    ScreenRecorder::shared().session.set(std::nullopt);
    // With no session there is nothing to count, and the refresh says so by returning false.
    EXPECT_FALSE(controller.refreshRecordingItem());
    EXPECT_EQ(controller.menu()->items.front().subtitle, "iPhone A · 1:05 · ⌃⌥V");
    controller.rebuildMenu();
    // The answer follows the latest build, so it turns false here, after rebuildMenu(), although
    // the recording ended earlier.
    EXPECT_FALSE(controller.hasStopRecordingItem());
    EXPECT_EQ(controller.menu()->find("Stop Recording"), nullptr);
}

TEST_F(StatusMenuControllerTest, BlockedHostsCountEnabledRulesAndAddHostsThroughTheDialog) {
    dialogs::ScriptedDialogPort port;
    dialogs::ScopedDialogPort scoped(port);
    // Two of the three rules are on, so the row shows a count of 2 while its submenu lists all
    // three.
    world.network.hostRules.set(
        {{"api.example.com", true}, {"cdn.example.com", false}, {"auth.example.com", true}});
    auto controller = makeController();
    controller.rebuildMenu();
    const auto* blocked = controller.menu()->find("Blocked Hosts");
    ASSERT_NE(blocked, nullptr);
    EXPECT_EQ(blocked->count, "2") << "disabled rules do not count";
    // The hosts keep the order of the stored rules, with cdn before auth. A rule that is on offers
    // Stop Blocking, one that is off offers Block, and both can be removed.
    EXPECT_EQ(dumpMenu(*blocked->submenu), R"(> [nosign] api.example.com — Blocked
  [checkmark.circle] Stop Blocking
  [trash] Remove
> [circle.dashed] cdn.example.com — Off
  [nosign] Block
  [trash] Remove
> [nosign] auth.example.com — Blocked
  [checkmark.circle] Stop Blocking
  [trash] Remove
---
[plus] Add Host…
(i) [info.circle] Simulator apps get “connection refused” for⏎these hosts and their subdomains.
)");

    // The dialog's check refuses local addresses and keeps the dialog open; Block adds the host.
    port.alertAnswers.push_back({0, {"https://Status.Example.org/health"}});
    // The queued answer presses button 0, which is Block, with the address typed into the field.
    controller.menu()->find("Add Host…")->fire();
    ASSERT_EQ(port.alerts.size(), 1u);
    EXPECT_EQ(port.alerts[0].message, "Block a host");
    EXPECT_EQ(port.alerts[0].buttons, (std::vector<std::string>{"Block", "Cancel"}));
    // The check travels with the alert, so the test can call it with texts of its own without
    // opening the dialog again.
    ASSERT_TRUE(port.alerts[0].validate);
    EXPECT_EQ(
        port.alerts[0].validate({"localhost:8080"}),
        "Local addresses can’t be blocked: simulator traffic to your Mac doesn’t go through the network "
        "extension. Stop the local server instead.");
    // No text means no objection. This host already has a rule, and the check still lets it pass.
    EXPECT_EQ(port.alerts[0].validate({"api.example.com"}), std::nullopt);
    // The model applies the change through its worker, then stores the rules.
    ASSERT_TRUE(testsupport::spinUntil([&] { return world.network.hostRules.get().size() == 4; }));
    EXPECT_EQ(world.network.hostRules.get().back(), (NetworkModel::HostRule{"status.example.org", true}));
    // Cancel changes nothing.
    const auto rules = world.network.hostRules.get();
    // No new answer is queued for this second question, so it ends without pressing Block.
    controller.menu()->find("Add Host…")->fire();
    EXPECT_EQ(world.network.hostRules.get(), rules);

    // While a change is applied the rules and Add Host are disabled and "Applying…" shows.
    world.network.isBusy.set(true);
    // Whether rows are enabled is decided during the build, so the busy state shows in a new menu.
    controller.rebuildMenu();
    EXPECT_FALSE(controller.menu()->find("Add Host…")->enabled);
    EXPECT_FALSE(controller.menu()->find("api.example.com")->enabled);
    EXPECT_NE(dumpMenu(*controller.menu()).find("[trash on orange] Clear Data"), std::string::npos);
    EXPECT_NE(controller.menu()->find("Applying…"), nullptr);
}

// In the real window, a refused host shows its error under the field and the alert grows: the
// explanation above the field and the error both show whole. Return is refused like Block.
TEST_F(StatusMenuControllerTest, TheBlockHostAlertGrowsToShowItsErrorWhole) {
    // The real port opens a real window here, because sizes and visible text cannot be checked on
    // a scripted alert.
    dialogs::QtDialogPort port;
    dialogs::ScopedDialogPort scoped(port);
    auto controller = makeController();
    controller.rebuildMenu();
    struct Step {
        const char* typed;
        const char* error; // nullptr: the alert closes
    };
    // Three refusals and one accepted host. A field of spaces counts as empty, and the last name
    // begins with "localhost" but is an ordinary host, so the check must not go by that prefix.
    const std::vector<Step> steps = {
        {"localhost:8080",
         "Local addresses can’t be blocked: simulator traffic to your Mac doesn’t go through "
         "the network extension. Stop the local server instead."},
        {"two words", "That isn’t a host name. Try api.example.com, a URL, or an IP address."},
        {"   ", "Enter a host name."},
        {"localhost-api.example.com", nullptr},
    };
    // These three live outside the callback because it is called again and again while the alert
    // is open, and must remember how far it has come.
    std::size_t step = 0;
    bool pressed = false;
    std::vector<std::string> problems;
    // Firing blocks until the alert closes, so the steps have to run from a callback inside the
    // modal loop.
    const bool answered = testsupport::answerModal(
        [&] { controller.menu()->find("Add Host…")->fire(); },
        [&](QWidget* window) {
            auto* field = window->findChild<QLineEdit*>();
            auto* error = window->findChild<QLabel*>(QStringLiteral("alertError"));
            // Returning false asks for another call, which covers the time before the alert is on
            // screen.
            if (field == nullptr || error == nullptr || !window->isVisible())
                return false;
            // Checking and typing are spread over two calls: a press is looked at on the next
            // call, which gives the window time to lay itself out anew in between.
            if (pressed) {
                // Checks what the last press left, once the window has settled.
                const auto& last = steps[step - 1];
                // The expected error is not null here, since the step without one ends the
                // callback before another check could follow.
                if (error->text().toStdString() != last.error)
                    problems.push_back(std::string("no error for ") + last.typed);
                // A label can hold the right text and still be hidden, so this is checked on its
                // own.
                if (error->isHidden())
                    problems.push_back(std::string("error hidden for ") + last.typed);
                // Collects labels whose text does not fit. This is what fails if the alert does
                // not grow with the error.
                if (const auto cut = testsupport::cutLabels(window); !cut.isEmpty())
                    problems.push_back(std::string("cut after ") + last.typed + ": " +
                                       cut.join(" | ").toStdString());
                if (field->y() + field->height() > error->y())
                    problems.push_back("the error is not below the field");
                pressed = false;
            }
            // Replaces the whole field, so the refused text of the step before does not mix with
            // this one.
            field->setText(QString::fromUtf8(steps[step].typed));
            QTest::keyClick(field, Qt::Key_Return);
            pressed = true;
            // Reads the current step and then moves on. It returns true at the accepted host,
            // which ends the run with the counter at 4, the number of steps.
            return steps[step++].error == nullptr;
        });
    ASSERT_TRUE(answered) << "no Qt window came up";
    // Shows that the run got through the whole list and did not end early because an error let the
    // alert close.
    EXPECT_EQ(step, steps.size());
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
    // The alert closes before the rule is stored, so the test waits for the rule to appear.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !world.network.hostRules.get().empty(); }));
    EXPECT_EQ(world.network.hostRules.get().back(),
              (NetworkModel::HostRule{"localhost-api.example.com", true}));
}

TEST_F(StatusMenuControllerTest, NetworkStatusRowsShowTheFirstCaseThatApplies) {
    // Makes a new controller on each call, because the status rows are chosen during the build.
    auto rows = [&] {
        auto controller = makeController();
        controller.rebuildMenu();
        const auto dump = dumpMenu(*controller.menu());
        // The last row of Clear Data is the line before the part wanted here. The app submenus,
        // one of which has a row with the same symbol, are still unfilled and cannot be found
        // first.
        const auto start = dump.find("  [xmark.app]");
        const auto end = dump.find("✓ [sidebar.right on teal]");
        // Starts behind the line break of that row and stops at the side panel row. With nothing
        // to report, a lone separator is left between the two.
        return dump.substr(dump.find('\n', start) + 1, end - dump.find('\n', start) - 1);
    };
    // The states are added one after another and none is cleared, so each step shows which one
    // wins: applying hides the error, and waiting for approval hides both.
    EXPECT_EQ(rows(), "---\n");
    world.network.lastError.set("The extension stopped.");
    EXPECT_EQ(rows(), "---\n(i) [exclamationmark.triangle] The extension stopped.\n---\n");
    world.network.isBusy.set(true);
    EXPECT_EQ(rows(), "---\n(i) [hourglass] Applying…\n---\n");
    world.network.awaitingApproval.set(true);
    EXPECT_EQ(rows(),
              "---\n(i) [exclamationmark.shield] Allow the extension in System Settings to continue.\n"
              "[gear] Open Network Extensions Settings…\n---\n");
    auto controller = makeController();
    controller.rebuildMenu();
    // The settings address goes out through the intents and is found as the newest entry.
    controller.menu()->find("Open Network Extensions Settings…")->fire();
    EXPECT_EQ(windows.back(), "x-apple.systempreferences:com.apple.LoginItems-Settings.extension");
}

TEST_F(StatusMenuControllerTest, AppAndDeviceItemsReachTheirWindowsAndModels) {
    auto controller = makeController();
    controller.rebuildMenu();
    auto& menu = *controller.menu();
    auto& shop = open(menu, {"Shop"});
    item(shop, "Open URL…").fire();
    item(shop, "Send Push Notification…").fire();
    // Clean Up was filled together with Shop, so it can be used without being opened itself.
    item(*shop.submenuNamed("Clean Up"), "Archives…").fire();
    // The same title under a device leads to another window, the one for pushes to real devices.
    item(open(menu, {"Connected"}), "Send Push Notification…").fire();
    item(menu, "Storage Cleaner…").fire();
    // One list holds the requests in the order they were made, so it also shows that no item
    // opened a second window.
    EXPECT_EQ(windows, (std::vector<std::string>{"deep link com.example.shop", "push com.example.shop",
                                                 "storage cleaner com.example.shop",
                                                 "device push Jo’s iPhone", "storage cleaner"}));

    // A profile row sets the app's profile; the next opening shows it checked and in the subtitle.
    item(*shop.submenuNamed("Network"), "Edge").fire();
    // The choice is applied in the background, and the map stays empty until that is done.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !world.network.choice.get().empty(); }));
    controller.rebuildMenu();
    auto& again = open(*controller.menu(), {"Shop"});
    EXPECT_EQ(item(again, "Network").subtitle, "Edge");
    // The row takes over the symbol of the chosen profile, the same one that Edge has in the list.
    EXPECT_EQ(item(again, "Network").symbol, "cellularbars");
    EXPECT_TRUE(item(*again.submenuNamed("Network"), "Edge").checked);
    EXPECT_FALSE(item(*again.submenuNamed("Network"), "No Limit").checked);

    // Show in Side Panel picks the install on the tracker's current device and brings the host up.
    windows.clear();
    // Turned off first, to show that the item turns the panel on by itself.
    world.selection.setEnabled(false);
    item(again, "Show in Side Panel").fire();
    // Shop is installed on two simulators. The expected one is whatever the tracker calls current,
    // not simply the first install.
    EXPECT_EQ(world.selection.deviceOverride.get(), world.tracker.currentUDID());
    EXPECT_TRUE(world.selection.isEnabled());
    EXPECT_EQ(windows, std::vector<std::string>{"host"});

    // The setup guide opens as a tour on the Edge profile, from its first page.
    world.guide.mode.set(SetupGuide::Mode::live);
    // Mode and phase are set to something else beforehand, so the checks below prove that the item
    // resets them.
    world.guide.phase.set(SetupGuide::Phase::allowProxy);
    controller.menu()->find("Network Setup Guide…")->fire();
    EXPECT_EQ(world.guide.mode.get(), SetupGuide::Mode::tour);
    EXPECT_EQ(world.guide.profile.get().id, "edge");
    EXPECT_EQ(world.guide.phase.get(), SetupGuide::Phase::intro);
}

namespace {

// The row whose text begins with `title`, in a drawn menu.
QAction* drawnRow(QMenu* menu, const std::string& title) {
    // A null menu gives no row, so the submenu of an action can be passed on without checking it
    // first. Rows are matched by their beginning because the drawn text has the subtitle behind a
    // tab, as in "Field", a tab and "1 snapshot".
    if (menu != nullptr)
        for (auto* action : menu->actions())
            if (action->text().startsWith(QString::fromStdString(title)))
                return action;
    return nullptr;
}

} // namespace

// A snapshot saved from the device card since the menu last opened: the menu is built from the
// listing read then, and the device app's submenu, drawn and not shown, shows the snapshot once
// this opening's read ends. A read that ends after the next build or after the controller is
// gone touches nothing.
TEST_F(StatusMenuControllerTest, DeviceSnapshotRowsShowTheListingOnceItsReadEnds) {
    const DeviceApp field{"com.example.field", "Field", {}, {}};
    world.devices.apps.set({{world.deviceID, {field}}});
    const auto device = world.devices.devices.get().front();
    auto& listings = SnapshotListings::shared();
    // Held in an optional so that the test can destroy the controller while reads are still under
    // way.
    std::optional<StatusMenuController> controller;
    controller.emplace(world.services(), intents());
    controller->rebuildMenu();
    // An empty listing differs from a missing one: this waits until the first read has ended and
    // found nothing.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return listings.lastDeviceListing(field.id) == std::vector<DeviceSnapshot>{}; }));

    // Saved behind the back of the listing, which still says that there are no snapshots when the
    // next menu is built.
    const auto saved = DeviceSnapshotStore::save("Before lunch", field, device);
    controller->rebuildMenu();
    QMenu drawn;
    MenuRenderer::render(*controller->menu(), drawn);
    // The drawn rows are looked up before App Data is opened, so the pointers belong to what was
    // drawn from the old listing.
    QAction* dataRow = drawnRow(drawnRow(&drawn, "Connected")->menu(), "App Data");
    ASSERT_NE(dataRow, nullptr);
    QAction* fieldRow = drawnRow(dataRow->menu(), "Field");
    ASSERT_NE(fieldRow, nullptr);
    // Kept so that the later check can show that this very submenu was filled anew and not
    // replaced by another.
    QMenu* fieldMenu = fieldRow->menu();

    // Opening App Data starts the read that will find the new snapshot.
    auto& appData = open(*controller->menu(), {"Connected", "App Data"});
    ASSERT_TRUE(testsupport::spinUntil([&] { return appData.find("Before lunch") != nullptr; }))
        << dumpMenu(appData);
    // Date and size come from the saved snapshot itself, so the expected text holds at any time of
    // day and for any size.
    EXPECT_EQ(dumpMenu(*appData.submenuNamed("Field")), R"([clock.arrow.circlepath] Save Snapshot…
[arrow.down.circle] Download — To your Downloads folder
---
## Snapshots
> [doc.on.doc] Before lunch — )" + AppDataItems::dateText(saved.date) +
                                                            " · " + sizeText(saved.size) + R"(
  [arrow.uturn.backward.circle] Restore…
  [trash] Delete Snapshot…
)");
    EXPECT_EQ(item(appData, "Field").subtitle, "1 snapshot");
    EXPECT_EQ(fieldRow->text(), "Field\t1 snapshot") << "the drawn row follows";
    QAction* snapshotRow = drawnRow(fieldMenu, "Before lunch");
    ASSERT_NE(snapshotRow, nullptr) << "the same drawn submenu shows the snapshot";
    ASSERT_NE(snapshotRow->menu(), nullptr);
    EXPECT_NE(drawnRow(snapshotRow->menu(), "Restore…"), nullptr);

    // Reads that end after the next build, or once the controller is gone, find no menu to show.
    const auto second = DeviceSnapshotStore::save("After lunch", field, device);
    // The build and the reset follow each other without letting the event loop run, so results
    // that arrive later find their menu replaced and then their controller gone.
    controller->rebuildMenu();
    controller.reset();
    // Runs the event loop until the late read has ended, so that a result touching the vanished
    // menu would do so within this test.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return listings.lastDeviceListing(field.id) == DeviceSnapshotStore::snapshots(field.id); }));
    EXPECT_EQ(DeviceSnapshotStore::snapshots(field.id).size(), 2u);
}

// A menu action's question lets the event loop run on: the menu may be rebuilt, or its controller
// go, before the answer. What was confirmed is still done, with what the question named.
TEST_F(StatusMenuControllerTest, ConfirmedActionsAreDoneWhenTheMenuWentDuringTheQuestion) {
    const DeviceApp field{"com.example.field", "Field", {}, {}};
    world.devices.apps.set({{world.deviceID, {field}}});
    const auto device = world.devices.devices.get().front();
    // A file in the documents of the device app. Its text tells whether a restore took place.
    const auto state = world.home.path() / "Library/Developer/CoreSimulator/DeviceAppData" / world.deviceID /
                       field.id / "Documents/state.txt";
    // Takes either kind of snapshot list, as device and simulator snapshots come from different
    // stores but both have a name.
    const auto hasName = [](const auto& snapshots, const std::string& name) {
        return std::any_of(snapshots.begin(), snapshots.end(),
                           [&](const auto& snapshot) { return snapshot.name == name; });
    };
    // Each case gives the way to the item, its title, the text typed into the question and a check
    // that the confirmed work was done. The cases that go through "Before" need the snapshot made
    // at the start of each round.
    const struct {
        std::vector<std::string> path;
        std::string item;
        std::string typed;
        std::function<bool()> done;
    } cases[] = {
        {{"Blocked Hosts"},
         "Add Host…",
         "blocked.example.org",
         [&] {
             const auto rules = world.network.hostRules.get();
             return std::find(rules.begin(), rules.end(),
                              NetworkModel::HostRule{"blocked.example.org", true}) != rules.end();
         }},
        {{"Connected", "App Data", "Field"},
         "Save Snapshot…",
         "Kept",
         [&] { return hasName(DeviceSnapshotStore::snapshots(field.id), "Kept"); }},
        {{"Connected", "App Data", "Field", "Before"},
         "Restore…",
         "",
         [&] { return testsupport::readText(state) == "saved"; }},
        {{"Connected", "App Data", "Field", "Before"},
         "Delete Snapshot…",
         "",
         [&] { return !hasName(DeviceSnapshotStore::snapshots(field.id), "Before"); }},
        {{"Shop", "App Data Snapshots", "Save Snapshot"},
         "From iPhone A…",
         "Kept",
         [&] { return hasName(SnapshotStore::snapshots("com.example.shop"), "Kept"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // Each case starts from one saved device snapshot, "Before", and data changed since.
        for (const auto& snapshot : DeviceSnapshotStore::snapshots(field.id))
            DeviceSnapshotStore::deleteSnapshot(snapshot);
        // The order matters: the snapshot must hold "saved" and the file must then say "changed",
        // or a restore would have no visible effect.
        testsupport::writeText(state, "saved");
        DeviceSnapshotStore::save("Before", field, device);
        testsupport::writeText(state, "changed");
        // The flag is shared by the process and disables items while it is set, so each case
        // starts with it cleared.
        Cleanup::shared().isWorking = false;
        // A new port for each case starts with no alerts, which lets the check below expect
        // exactly one.
        dialogs::ScriptedDialogPort port;
        dialogs::ScopedDialogPort scoped(port);
        auto controller = std::make_unique<StatusMenuController>(world.services(), intents());
        controller->rebuildMenu();
        // Device snapshot rows show the listing read last: the menu is built again once it is this
        // case's.
        const auto current = DeviceSnapshotStore::snapshots(field.id);
        // The listing must equal what is on disk now. One left from the previous case could still
        // show rows for snapshots that were just deleted.
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return SnapshotListings::shared().lastDeviceListing(field.id) == current; }));
        controller->rebuildMenu();
        MenuItem* chosen = nullptr;
        // Some rows arrive once a background read has ended, and the walk throws while one is
        // missing. Each attempt opens the path again from the top.
        ASSERT_TRUE(testsupport::spinUntil([&] {
            try {
                chosen = &item(open(*controller->menu(), c.path), c.item);
            } catch (const std::runtime_error&) {
                chosen = nullptr;
            }
            return chosen != nullptr;
        }));

        // Destroys the controller while the question is open, the moment this test is about. The
        // chosen item came from that controller's menu and is not used again after it has been
        // fired.
        port.whileShown = [&] { controller.reset(); };
        // Button 0 confirms. The text is empty for the questions about restoring and deleting.
        port.alertAnswers.push_back({0, {c.typed}});
        chosen->fire();
        // Proves that the question was really shown, since the controller goes away nowhere else
        // in this round.
        EXPECT_EQ(controller, nullptr);
        EXPECT_EQ(port.alerts.size(), 1u);
        // Waits for the cleanup flag as well as the result, so that work of this case does not run
        // on into the next. A failure is reported without ending the loop.
        EXPECT_TRUE(testsupport::spinUntil([&] { return !Cleanup::shared().isWorking && c.done(); }));
    }
}

TEST_F(StatusMenuControllerTest, StatusItemToolTipSaysWhatRunsWithRecordingFirst) {
    EXPECT_EQ(StatusItem::toolTip(world.network), "Marrowind");
    world.network.hostRules.set({{"api.example.com", true}});
    // The enabled rule has to make the network count as active, or the tool tip below would have
    // nothing to show.
    ASSERT_TRUE(world.network.isActive());
    EXPECT_EQ(StatusItem::toolTip(world.network), "Marrowind · " + world.network.summary());
    // Guards the check above, which an empty summary would pass without saying anything.
    EXPECT_NE(world.network.summary(), "");
    ScreenRecorder::Session session;
    session.deviceID = world.first;
    session.name = "iPhone A";
    ScreenRecorder::shared().session.set(session);
    // The rule is still on, so this shows that a recording takes the place of the network summary
    // and is not added to it.
    EXPECT_EQ(StatusItem::toolTip(world.network), "Marrowind · Recording iPhone A");
    ScreenRecorder::shared().session.set(std::nullopt);
    // Asks for digits, a dot and digits, so the test need not change with each version.
    EXPECT_TRUE(StatusItem::aboutText().contains(QRegularExpression(QStringLiteral("Version \\d+\\.\\d+"))))
        << "the About panel shows the version";
}

TEST_F(StatusMenuControllerTest, WhileACleanupRunsQuickCleansAndEraseAreDisabled) {
    // Sets the flag alone, with no cleanup running, since the menu goes by this flag.
    Cleanup::shared().isWorking = true;
    auto controller = makeController();
    controller.rebuildMenu();
    auto& clear = open(*controller.menu(), {"Clear Data"});
    // Headings and separators are passed over; the rows that can be chosen must all be disabled.
    for (const auto& row : clear.items)
        if (row.kind == MenuItem::Kind::action)
            EXPECT_FALSE(row.enabled) << row.title;
    EXPECT_EQ(clear.items.back().title, "Cleaning…");
    auto& cleanUp = open(*controller.menu(), {"Shop", "Clean Up"});
    // Erasing waits for the cleanup to end, while Archives stays enabled, as it does no more than
    // open the storage window.
    EXPECT_FALSE(item(cleanUp, "Erase App Data in Simulator…").enabled);
    EXPECT_TRUE(item(cleanUp, "Archives…").enabled);
    // Cleared for the tests that follow, and then the menu is built again because the rows of the
    // old one stay disabled.
    Cleanup::shared().isWorking = false;
    controller.rebuildMenu();
    EXPECT_TRUE(item(open(*controller.menu(), {"Clear Data"}), "Clean Old Logs…").enabled);
}

TEST_F(StatusMenuControllerTest, AddSampleMediaMakesTheFilesAndAddsThemInOneRun) {
    auto controller = makeController();
    controller.rebuildMenu();
    // Marks where the new toasts begin, so that an earlier one cannot end the wait.
    const auto before = world.toasts.shown.size();
    item(open(*controller.menu(), {"Simulators", "iPhone A"}), "Add Sample Media").fire();
    // Looks through the toasts shown since the item was fired. One with the tortoise symbol does
    // not end the wait.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        for (auto i = before; i < world.toasts.shown.size(); ++i)
            if (world.toasts.shown[i].symbol != "tortoise")
                return true;
        return false;
    }));
    EXPECT_EQ(world.toasts.shown.back(),
              (ToastContent{"Added sample media", "Photos, a video, and contacts on iPhone A", "photo.stack",
                            false}));
    const auto calls = standin::callArguments();
    // Other commands may be in the log, so the run is found by its second word. The size is
    // checked first, as a call may have a single word.
    const auto added = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
        return call.size() > 1 && call[1] == "addmedia";
    });
    ASSERT_NE(added, calls.end());
    // Three words for simctl, addmedia and the device, then seven files: five photos, one movie
    // and one contacts file, ten in all. Separate runs would give shorter calls.
    EXPECT_EQ(added->size(), 3u + 7u) << "five photos, the movie and the contacts in one run";
}

TEST_F(StatusMenuControllerTest, AppsKnownOnlyByTheirNetworkChoiceFollowByNameAsNotRunning) {
    auto choice = world.network.choice.get();
    // Zeta and Alpha are entered against the alphabet to show that they get sorted. Shop is known
    // from the simulators as well and must not be listed twice.
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"com.example.zeta", "Zeta"}, {"com.example.alpha", "Alpha"}, {"com.example.shop", "Shop"}}) {
        SimulatorApp app;
        app.id = id;
        app.name = name;
        // The remembered app names a simulator, although the app is not among those found there.
        // The check on its devices below shows that this old list is not passed on.
        app.devices = {world.first};
        choice[id] = NetworkModel::AppNetwork{app, "edge"};
    }
    world.network.choice.set(choice);
    auto controller = makeController();
    const auto apps = controller.menuApps();
    std::vector<std::string> names;
    for (const auto& app : apps)
        names.push_back(app.name);
    // The apps found on simulators come first, Notes and Shop, followed by the remembered ones by
    // name, Alpha and Zeta.
    EXPECT_EQ(names, (std::vector<std::string>{"Notes", "Shop", "Alpha", "Zeta"}));
    EXPECT_TRUE(apps[2].devices.empty());
    controller.rebuildMenu();
    EXPECT_EQ(controller.menu()->find("Zeta")->subtitle, "Simulator not running");
    EXPECT_EQ(controller.menu()->find("Shop")->subtitle, std::nullopt);
}

// The AI Agents window's help and status texts are readable: drawn in the palette's secondary
// text colour, with at least 3:1 contrast against the window.
TEST_F(StatusMenuControllerTest, AgentsWindowHelpTextsHaveEnoughContrast) {
    AgentsWindow window(world.server);
    // The window is not shown in this test, so it is given its preferred size by hand before it is
    // drawn into a picture.
    window.resize(window.sizeHint());
    // Relative luminance as WCAG defines it: each sRGB channel is made linear and then weighted,
    // so black gives 0 and white gives 1.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const QImage picture = window.grab().toImage();
    const QColor background = window.palette().color(QPalette::Window);
    int checked = 0;
    for (auto* label : window.findChildren<QLabel*>()) {
        // Asks whether the label would show once the window is shown, because in a window that is
        // not shown isVisible() is false for every label. The command box is left out, as it is
        // not a help text.
        if (label->text().isEmpty() || !label->isVisibleTo(&window) || label == window.snippetLabel())
            continue;
        // The darkest pixel of the label is its text.
        const QRect area(label->mapTo(&window, QPoint(0, 0)), label->size());
        // Starts at white. A label that draws nothing dark then gets a contrast of about 1 on a
        // white window and fails.
        double darkest = 1;
        for (int y = area.top(); y <= area.bottom() && y < picture.height(); ++y)
            for (int x = area.left(); x <= area.right() && x < picture.width(); ++x)
                darkest = std::min(darkest, luminance(picture.pixelColor(x, y)));
        // The 0.05 is part of the WCAG formula. On a white background, text with a luminance of
        // 0.3 gives 1.05 / 0.35 = 3, right at the limit.
        const double contrast = (luminance(background) + 0.05) / (darkest + 0.05);
        EXPECT_GE(contrast, 3.0) << label->text().left(40).toStdString();
        ++checked;
    }
    // Keeps the test from passing when the filter above skips every label.
    EXPECT_GE(checked, 2);
}

// The AI Agents window's header icon fills its 42-point frame: purple from edge to edge, the
// sparkles white in the middle.
TEST_F(StatusMenuControllerTest, AgentsWindowHeaderIconFillsItsFrame) {
    AgentsWindow window(world.server);
    window.resize(window.sizeHint());
    window.show();
    auto* icon = window.findChild<QLabel*>("agentsIcon");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size(), QSize(42, 42));
    const QImage picture = icon->grab().toImage();
    // Takes positions in the icon's own 42-point frame and scales them to picture pixels, so the
    // test also holds on a high-density screen.
    const auto at = [&](int x, int y) {
        return picture.pixelColor(QPoint(x, y) * picture.devicePixelRatio());
    };
    // Loose limits that allow for a gradient or smoothed edges but still tell purple from a grey
    // or white window.
    const auto isPurple = [](const QColor& c) { return c.red() > 150 && c.blue() > 190 && c.green() < 130; };
    // The middle of each side, three points in from the edge: positions run from 0 to 41, so 38 is
    // as far from the right as 3 is from the left. The corners are left out, as they may be
    // rounded.
    for (const QPoint point : {QPoint(3, 21), QPoint(38, 21), QPoint(21, 3), QPoint(21, 38)})
        EXPECT_TRUE(isPurple(at(point.x(), point.y())))
            << point.x() << "," << point.y() << " " << at(point.x(), point.y()).name().toStdString();
    // Counts almost white pixels in the middle 18 by 18 points, 324 in all. Twenty are enough to
    // show that the symbol is there without fixing its shape.
    int white = 0;
    for (int y = 12; y < 30; ++y)
        for (int x = 12; x < 30; ++x)
            white += at(x, y).lightness() > 235 ? 1 : 0;
    EXPECT_GE(white, 20);
}

// The AI Agents window allows agents with a switch: a click or the space bar flips it and the
// server with it; it is drawn as a rounded track, in the accent colour with its knob at the right
// while on, grey with its knob at the left while off; it takes the focus by tab, and an assistive
// tool reads its label and whether it is on.
TEST_F(StatusMenuControllerTest, AgentsWindowAllowsAgentsWithASwitch) {
    AgentsWindow window(world.server);
    window.resize(window.sizeHint());
    window.show();
    SwitchToggle* toggle = window.allowToggle();
    ASSERT_NE(toggle, nullptr);
    // The steps below flip the switch in turn, so they need the server to start off.
    ASSERT_FALSE(world.server.isEnabled().get());
    EXPECT_TRUE(toggle->focusPolicy() & Qt::TabFocus);
    // This is the interface an assistive tool would read, so name and state are checked there and
    // not on the widget alone.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Allow AI agents to use Marrowind");
    EXPECT_TRUE(accessible->state().checkable);

    const QColor accent = toggle->palette().color(QPalette::Highlight);
    // Adds up the differences of the three channels, which forgives smoothing: (0, 122, 255) and
    // (10, 130, 250) differ by 23 and count as the same colour.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <
               40;
    };
    // The limit on lightness keeps the white knob from counting as grey.
    const auto isGrey = [](const QColor& c) {
        return std::abs(c.red() - c.green()) < 10 && std::abs(c.green() - c.blue()) < 10 &&
               c.lightness() < 235;
    };
    // What the switch shows: "on", "off", or what is wrong with it.
    const auto drawn = [&]() -> std::string {
        // Drawn anew on each call, so the result is what the switch looks like now.
        const QImage picture = toggle->grab().toImage();
        const auto at = [&](int x, int y) {
            return picture.pixelColor(QPoint(x, y) * picture.devicePixelRatio());
        };
        const QRect track = toggle->trackRect();
        const int y = track.center().y();
        // Half the track height is the distance from an end to the centre of the knob when it
        // rests there, so the two samples hit the knob on one side and the bare track on the
        // other.
        const int inset = track.height() / 2;
        const QColor left = at(track.left() + inset, y), right = at(track.right() - inset, y);
        const QColor leftEnd = at(track.left() + 3, y), rightEnd = at(track.right() - 3, y);
        // The corner of the track's rectangle lies outside a rounded track, so the window must
        // show through there. The accent colour or another grey means that the corners are square.
        const QColor corner = at(track.left(), track.top());
        if (near(corner, accent) ||
            (isGrey(corner) && !near(corner, window.palette().color(QPalette::Window))))
            return "square corners " + corner.name().toStdString();
        // The left end is sampled too, close to the edge, so a track that is coloured in part does
        // not pass as on.
        if (right.lightness() > 245 && near(left, accent) && near(leftEnd, accent))
            return "on";
        if (left.lightness() > 245 && isGrey(right) && isGrey(rightEnd))
            return "off";
        // Neither state fits, so the sampled colours are returned and the failed comparison prints
        // them.
        return "knob " + left.name().toStdString() + " / " + right.name().toStdString() + ", ends " +
               leftEnd.name().toStdString() + " / " + rightEnd.name().toStdString();
    };
    EXPECT_EQ(drawn(), "off");

    // Clicks on the track itself, as the widget may be larger than its drawn switch.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->trackRect().center());
    EXPECT_TRUE(world.server.isEnabled().get());
    EXPECT_TRUE(toggle->isChecked());
    // The state is asked for again after each change, since the value read before does not follow
    // the switch.
    EXPECT_TRUE(accessible->state().checked);
    EXPECT_EQ(drawn(), "on");

    toggle->setFocus(Qt::TabFocusReason);
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_FALSE(world.server.isEnabled().get());
    EXPECT_FALSE(accessible->state().checked);
    EXPECT_EQ(drawn(), "off");
    // Leaves the server on, so the change made from outside below has something to turn off.
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_TRUE(world.server.isEnabled().get());
    EXPECT_EQ(drawn(), "on");

    // The server's own changes move the switch too.
    world.server.setEnabled(false);
    // Nobody touched the switch this time: it has to follow the server by listening to it.
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(drawn(), "off");
}

// A socket path that cannot be served (its folder is a file, deep in a long home folder, one of
// whose folder names is longer than a line): the AI Agents window shows the whole problem and
// grows so that the command box below it stays whole, and the menu says briefly that agents
// cannot connect, not that another copy serves them.
TEST_F(StatusMenuControllerTest, APathThatCannotBeServedIsToldWholeInTheWindowAndBrieflyInTheMenu) {
    // The name of sixty letters has no place to break, which makes wrapping the message harder
    // than ordinary words would.
    auto deep = world.home.path();
    for (const std::string& folder :
         {std::string("Projects"), std::string("Client Work"), std::string(60, 'd'),
          std::string("release-candidate"), std::string("home folders")})
        deep /= folder;
    // Set before the window is made and until the test ends, so that window, server and menu agree
    // on one home folder.
    testsupport::ScopedVariable home("HOME", deep.string());
    std::unique_ptr<QWidget> window(AgentsWindow::makeWindow(world.server));
    auto* view = window->findChild<AgentsWindow*>();
    ASSERT_NE(view, nullptr);
    window->show();
    // Every text at the height it needs, inside the window.
    const auto whole = [&] {
        // A label is whole when it is at least as high as its text needs at the present width and
        // its lower edge, in window coordinates, is still inside the window.
        for (QLabel* label : {view->statusLabel(), view->snippetLabel()})
            if (label->height() < label->heightForWidth(label->width()) ||
                label->mapTo(window.get(), QPoint(0, label->height())).y() > window->height())
                return false;
        return true;
    };
    // The layout may need several rounds to settle. The height noted next is the measure for
    // growing and shrinking, so it must not be taken too early.
    ASSERT_TRUE(testsupport::spinUntil(whole));
    const int before = window->height();

    // Puts a file where the socket's folder should be, so the folder cannot be made and the server
    // has no place for its socket.
    testsupport::writeText(MCP::socketURL().parent_path(), "not a folder");
    world.server.setEnabled(true);
    const auto problem = world.server.problem().get();
    ASSERT_NE(problem.find(MCP::socketURL().string()), std::string::npos) << problem;
    // Makes sure that the text needs at least three lines. A shorter one might fit without
    // growing, and the checks below would prove little.
    ASSERT_GE(view->statusLabel()->heightForWidth(view->statusLabel()->width()),
              3 * view->statusLabel()->fontMetrics().height())
        << "the problem wraps over several lines";
    EXPECT_TRUE(testsupport::spinUntil(whole))
        << "status " << view->statusLabel()->height() << " of "
        << view->statusLabel()->heightForWidth(view->statusLabel()->width());
    EXPECT_GT(window->height(), before);
    // Saves a picture for looking at when the variable names a folder; the result of the test does
    // not depend on it.
    if (const char* folder = std::getenv("TDW_MENU_SCREENSHOT_DIR"))
        window->grab().save(QString::fromUtf8(folder) + "/agents-window-problem.png");

    auto controller = makeController();
    controller.rebuildMenu();
    // The short text takes the place of the usual list of what agents can do, as the full path
    // would be too long for a menu row.
    EXPECT_EQ(item(open(*controller.menu(), {"AI Agents (MCP)"}), "Allow AI Agents").subtitle,
              "Agents can’t connect");

    // Once the path can be served, the window shrinks back to its texts.
    world.server.setEnabled(false);
    // Asks for exactly the earlier height, so the window may neither stay tall nor cut off a text
    // on its way back.
    EXPECT_TRUE(testsupport::spinUntil([&] { return whole() && window->height() == before; }));
}
