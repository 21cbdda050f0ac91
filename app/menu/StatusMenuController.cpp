/*
 * Builds the top level of the status menu from the current state of the services and carries out
 * several of its actions. A rebuild drops what belonged to the last menu, starts a new model and
 * adds the sections from top to bottom, handing each submenu to its own filler. Actions run long
 * after the build, so they hold copies of the intents, pointers to the services, or a weak handle
 * to the controller that they lock first. Counts, check marks and subtitles are those of the
 * build; only the recording's subtitle is renewed in place.
 */
#include "app/menu/StatusMenuController.h"
#include "platform/tasks/MainThread.h"

#include <chrono>

#include "app/agent_server/AgentsSetup.h"
#include "app/capture/ScreenRecorder.h"
#include "app/cleaner/Cleanup.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/SimulatorKeychain.h"
#include "app/commands/Toast.h"
#include "app/flows/DeviceDialogs.h"
#include "app/flows/RunOnTargets.h"
#include "app/menu/AppDataItems.h"
#include "app/menu/Confirmations.h"
#include "app/menu/PermissionRowView.h"
#include "app/menu/QuickCleans.h"
#include "app/menu/ScreenItems.h"
#include "app/menu/StatusMenuParts.h"
#include "app/snapshots/SnapshotListings.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/updater/Updater.h"

using namespace status_menu;

namespace {

// Not owned: the newest controller puts itself here and takes itself out when it ends.
StatusMenuController* live = nullptr;

} // namespace

// The struct is filled by position, so this order must follow the order in which the members are
// declared.
MenuServices MenuServices::shared() {
    return MenuServices{SimulatorApps::shared(), PhysicalDevices::shared(),  DeviceHubSelection::shared(),
                        MCPServer::shared(),     SimulatorActions::shared(), Permissions::shared(),
                        NetworkModel::shared(),  SetupGuide::shared()};
}

// self_ is a small shared cell holding this pointer. Actions keep only weak references to it, so
// once the controller and its cell are gone their lock fails and they do nothing. A locked cell
// keeps the pointer alive, not the controller.
StatusMenuController::StatusMenuController(MenuServices services, MenuIntents intents)
    : services_(services)
    , intents_(std::move(intents))
    , menu_(std::make_shared<Menu>())
    , self_(std::make_shared<StatusMenuController*>(this)) {
    live = this;
}

StatusMenuController::~StatusMenuController() {
    // A newer controller may have taken the place already; ending an older one must not clear it.
    if (live == this)
        live = nullptr;
}

StatusMenuController* StatusMenuController::current() {
    return live;
}

// Works on a copy of the catalogue's list, so the additions never reach the service.
std::vector<SimulatorApp> StatusMenuController::menuApps() const {
    auto apps = services_.simulatorApps.apps.get();
    // Apps with a network choice that no booted simulator has: listed after the catalogue's, by
    // name, as not running.
    std::vector<SimulatorApp> others;
    for (const auto& [id, entry] : services_.network.choice.get()) {
        const bool known =
            std::any_of(apps.begin(), apps.end(), [&](const auto& app) { return app.id == entry.app.id; });
        if (known)
            continue;
        auto app = entry.app;
        // Without devices the app can't match the focused simulator, so rebuildMenu puts it in the
        // other group.
        app.devices.clear();
        others.push_back(std::move(app));
    }
    std::stable_sort(others.begin(), others.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    apps.insert(apps.end(), others.begin(), others.end());
    return apps;
}

void StatusMenuController::rebuildMenu() {
    // The apps' snapshot listings are read now, on the background pool, so that their submenus
    // find them read when they open.
    for (const auto& app : menuApps())
        (void)SnapshotListings::shared().simulator(app.id);
    // The fillers and watches belong to the last menu's submenus, so they are dropped before the
    // new build registers its own.
    lazyFillers.clear();
    listingWatches_.clear();
    // The old model goes once no question is open: one of its items may have asked the open one.
    dialogs::afterQuestions([old = std::move(menu_)] {});
    // The move above left menu_ null. Each build makes a new object, so whoever kept the result of
    // menu() has to ask for it again.
    menu_ = std::make_shared<Menu>();
    // The index points into the old item list; it stays unset unless a recording is running.
    stopRecordingIndex_.reset();
    Menu& menu = *menu_;
    auto self = weakSelf();

    if (const auto& session = ScreenRecorder::shared().session.get()) {
        menu.addAction("Stop Recording", "stop.fill", TileColor::red,
                       ScreenItems::recordingSubtitle(*session),
                       [] { (void)ScreenRecorder::shared().stop(); });
        // An index is kept rather than a reference, since adding further items may move the
        // earlier ones. It is taken before the separator is added, while the recording's item is
        // still the last.
        stopRecordingIndex_ = menu.items.size() - 1;
        menu.addSeparator();
    }

    // Quick Repeat: the newest action of the last 30 minutes.
    const auto& history = services_.actions.history.get();
    // The empty check must come first, because front() needs an entry. The limit is exclusive: an
    // action 1799 seconds old is offered, one exactly 1800 seconds old is not. The age is judged
    // at the build, not when the item is chosen.
    if (!history.empty() &&
        std::chrono::system_clock::now() - history.front().date < std::chrono::seconds(1800)) {
        const auto& entry = history.front();
        menu.addHeader("Quick Repeat");
        // The service is captured by address, so it has to outlive the menu's actions.
        auto* actions = &services_.actions;
        auto& item = menu.addAction(entry.kind.title(), "arrow.clockwise", std::nullopt,
                                    "Repeat for " + entry.appName + " on " + entry.deviceName,
                                    [actions] { start(actions->repeatLatest()); });
        item.keyEquivalent = "⌃⌥⌘R";
        menu.addSeparator();
    }

    // The apps, those of the focused simulator first.
    const auto apps = menuApps();
    const auto focused = services_.selection.tracker.currentSimulator();
    std::vector<SimulatorApp> focusedApps, otherApps;
    // Each app goes into exactly one group. With A focused, an app on both A and B is listed once,
    // under A, and an app only on B goes to the others. Without a focused simulator all apps are
    // in the others.
    for (const auto& app : apps) {
        const bool onFocused =
            focused && std::find(app.devices.begin(), app.devices.end(), focused->udid) != app.devices.end();
        (onFocused ? focusedApps : otherApps).push_back(app);
    }
    if (apps.empty()) {
        menu.addHeader("Simulator Apps");
        menu.addInfo("Start a simulator to see its apps", "info.circle");
    }
    if (focused && !focusedApps.empty()) {
        menu.addHeader(focused->name);
        for (const auto& app : focusedApps)
            menu.add(appItem(app));
    }
    if (!otherApps.empty()) {
        // "Other Apps" makes sense only below a focused group; when the list stands alone it takes
        // the general header.
        if (!focusedApps.empty()) {
            menu.addSeparator();
            menu.addHeader("Other Apps");
        } else {
            menu.addHeader("Simulator Apps");
        }
        for (const auto& app : otherApps)
            menu.add(appItem(app));
    }

    menu.addSeparator();
    menu.addHeader("Devices");
    Menu& simulators = menu.addSubmenu("Simulators", "iphone.gen3", TileColor::blue);
    fillSimulatorsMenu(simulators);
    // The count goes on the parent's row, which is the last item of menu only until something else
    // is added there. Filling the submenu adds to a different list. The same holds for the counts
    // below.
    if (const auto count = services_.simulatorApps.devices.get().size(); count != 0)
        menu.items.back().count = std::to_string(count);
    const auto devices = services_.physicalDevices.devices.get();
    if (!devices.empty()) {
        Menu& connected = menu.addSubmenu("Connected", "cable.connector", TileColor::green);
        fillConnectedMenu(connected, devices);
        menu.items.back().count = std::to_string(devices.size());
    }

    menu.addSeparator();
    menu.addHeader("Clean Up");
    // The callback is copied into the action, so it works without the controller. An unset one is
    // skipped, as calling an empty std::function throws.
    auto showCleaner = intents_.showStorageCleaner;
    menu.addAction("Storage Cleaner…", "internaldrive", TileColor::indigo, std::nullopt, [showCleaner] {
        if (showCleaner)
            showCleaner(std::nullopt);
    });
    Menu& clearData = menu.addSubmenu("Clear Data", "trash", TileColor::orange);
    cleanUpMenu(clearData, std::nullopt);
    addNetworkStatusItems(menu);

    menu.addSeparator();
    const std::string host = DeviceHubTracker::hostDisplayName();
    auto& sidePanel = menu.addAction("Show Side Panel", "sidebar.right", TileColor::teal,
                                     "Next to " + host + "’s window · ⌃⌥P there", [self] {
                                         if (auto alive = self.lock())
                                             (*alive)->toggleSidePanel();
                                     });
    sidePanel.checked = services_.selection.isEnabled();
    Menu& hostMenu = menu.addSubmenu(host == "Simulator" ? "Simulator App" : "Vuveru Roz",
                                     "macbook.and.iphone", TileColor::teal);
    deviceHubMenu(hostMenu);
    Menu& blocked = menu.addSubmenu("Blocked Hosts", "nosign", TileColor::red);
    fillBlockedHostsMenu(blocked);
    {
        const auto& rules = services_.network.hostRules.get();
        // Only rules that are switched on count: three rules with one off show "2", and with none
        // on the row has no count.
        const auto enabled =
            std::count_if(rules.begin(), rules.end(), [](const auto& rule) { return rule.enabled; });
        if (enabled != 0)
            menu.items.back().count = std::to_string(enabled);
    }
    Menu& agents = menu.addSubmenu("AI Agents (MCP)", "sparkles", TileColor::purple);
    agentsMenu(agents);

    menu.addSeparator();
    menu.addAction("Network Setup Guide…", "questionmark", TileColor::gray, std::nullopt, [self] {
        if (auto alive = self.lock())
            (*alive)->openSetupGuide();
    });
    auto showAbout = intents_.showAbout;
    menu.addAction("About Marrowind", "info", TileColor::gray, std::nullopt, [showAbout] {
        if (showAbout)
            showAbout();
    });
    menu.addAction("Check for Updates…", "arrow.down", TileColor::gray, std::nullopt, [self] {
        if (auto alive = self.lock())
            (*alive)->checkForUpdates();
    });
    auto quit = intents_.quit;
    auto& quitItem = menu.addAction("Quit Marrowind", "power", std::nullopt, std::nullopt, [quit] {
        if (quit)
            quit();
    });
    quitItem.keyEquivalent = "⌘Q";
}

// Flips the setting as it is now, not as the check mark showed it, which dates from the build.
void StatusMenuController::toggleSidePanel() {
    services_.selection.setEnabled(!services_.selection.isEnabled());
}

// Prefers the simulator in focus when the app is installed there, and otherwise takes the app's
// first install. With installs on A and B, focus on B picks B, while focus on C picks A. An app
// without installs leaves the device override as it was.
void StatusMenuController::showInSidePanel(const SimulatorApp& app) {
    auto& selection = services_.selection;
    const auto current = selection.tracker.currentUDID();
    std::optional<std::string> udid;
    for (const auto& install : app.installs)
        if (current && install.udid == *current && !udid)
            udid = install.udid;
    if (!udid && !app.installs.empty())
        udid = app.installs.front().udid;
    if (udid)
        selection.deviceOverride.set(udid);
    // The device and the app are chosen before the panel is expanded and enabled, and the host
    // comes forward last.
    selection.selectApp(app);
    selection.setCollapsed(false);
    selection.setEnabled(true);
    if (intents_.openHost)
        intents_.openHost();
}

void StatusMenuController::checkForUpdates() {
    auto& updater = platform::Updater::shared();
    if (updater.isConfigured()) {
        updater.checkForUpdates();
        return;
    }
    dialogs::AlertRequest request;
    request.message = "Updates aren’t set up yet";
    request.informativeText =
        std::string("This build has no update signing key (") + platform::Updater::publicKeyEntry + ").";
    dialogs::DialogPort::shared().runAlert(request);
}

// The parameters are taken by value because a coroutine can outlive its caller's variables. Being
// static, it also doesn't depend on the controller staying alive.
tasks::Task<> StatusMenuController::run(std::string successTitle, std::vector<SimulatorDevice> devices,
                                        std::function<bool(const std::string&)> operation) {
    co_await flows::runOnTargets(std::move(devices), std::move(operation), std::move(successTitle));
}

bool StatusMenuController::refreshRecordingItem() {
    const auto& session = ScreenRecorder::shared().session.get();
    // The recording may have ended since the build. The index is then still set, so the session is
    // checked too, and the bounds check guards the access below.
    if (!stopRecordingIndex_ || !session || *stopRecordingIndex_ >= menu_->items.size())
        return false;
    menu_->items[*stopRecordingIndex_].subtitle = ScreenItems::recordingSubtitle(*session);
    // Tells whoever shows the menu that this one row changed, so that no rebuild is needed; with
    // no listener the model is still updated.
    if (menu_->itemChanged)
        menu_->itemChanged(*stopRecordingIndex_);
    return true;
}
