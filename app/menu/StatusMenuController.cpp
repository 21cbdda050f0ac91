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
#include "app/menu/SampleMediaSource.h"
#include "app/menu/ScreenItems.h"
#include "app/snapshots/SnapshotListings.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/updater/Updater.h"

namespace {

StatusMenuController* live = nullptr;

constexpr const char* applicationName = "Marrowind";

std::string platformSymbol(const std::string& platform) {
    if (platform == "watchOS")
        return "applewatch";
    if (platform == "tvOS")
        return "appletv";
    if (platform == "xrOS")
        return "visionpro";
    return "iphone";
}

std::string presetTitle(PhysicalDeviceTools::StatusBarPreset preset) {
    using P = PhysicalDeviceTools::StatusBarPreset;
    switch (preset) {
    case P::screenshot:
        return "Clean (9:41, Full Battery)";
    case P::lowBattery:
        return "Low Battery";
    case P::noService:
        return "No Service";
    case P::charging:
        return "Charging";
    }
    return {};
}

std::vector<SimulatorDevice> targetsOf(const SimulatorApp& app) {
    std::vector<SimulatorDevice> targets;
    for (const auto& install : app.installs)
        targets.push_back(SimulatorDevice{install.udid, install.deviceName, std::nullopt, "iOS"});
    return targets;
}

// Starts a task and lets it run on its own; its failure is logged by the task layer.
void start(tasks::Task<> task) {
    (void)task;
}

} // namespace

MenuServices MenuServices::shared() {
    return MenuServices{SimulatorApps::shared(), PhysicalDevices::shared(),  DeviceHubSelection::shared(),
                        MCPServer::shared(),     SimulatorActions::shared(), Permissions::shared(),
                        NetworkModel::shared(),  SetupGuide::shared()};
}

StatusMenuController::StatusMenuController(MenuServices services, MenuIntents intents)
    : services_(services)
    , intents_(std::move(intents))
    , menu_(std::make_shared<Menu>())
    , self_(std::make_shared<StatusMenuController*>(this)) {
    live = this;
}

StatusMenuController::~StatusMenuController() {
    if (live == this)
        live = nullptr;
}

StatusMenuController* StatusMenuController::current() {
    return live;
}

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
    lazyFillers.clear();
    menu_ = std::make_shared<Menu>();
    stopRecordingIndex_.reset();
    Menu& menu = *menu_;
    auto self = weakSelf();

    if (const auto& session = ScreenRecorder::shared().session.get()) {
        menu.addAction("Stop Recording", "stop.fill", TileColor::red,
                       ScreenItems::recordingSubtitle(*session),
                       [] { (void)ScreenRecorder::shared().stop(); });
        stopRecordingIndex_ = menu.items.size() - 1;
        menu.addSeparator();
    }

    // Quick Repeat: the newest action of the last 30 minutes.
    const auto& history = services_.actions.history.get();
    if (!history.empty() &&
        std::chrono::system_clock::now() - history.front().date < std::chrono::seconds(1800)) {
        const auto& entry = history.front();
        menu.addHeader("Quick Repeat");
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

MenuItem StatusMenuController::appItem(const SimulatorApp& app) {
    MenuItem item;
    item.kind = MenuItem::Kind::submenu;
    item.title = app.name;
    item.iconPath = app.iconPath;
    if (!item.iconPath)
        item.symbol = "app.dashed";
    if (app.devices.empty())
        item.subtitle = "Simulator not running";
    item.submenu = std::make_shared<Menu>(app.name);
    auto self = weakSelf();
    const bool running = !app.devices.empty();
    auto filler = std::make_shared<LazySubmenuFiller>([self, app, running](Menu& menu) {
        if (auto alive = self.lock())
            (*alive)->appMenu(menu, app, running);
    });
    item.submenu->filler = filler;
    lazyFillers.push_back(filler);
    return item;
}

void StatusMenuController::fillSimulatorsMenu(Menu& menu) {
    const auto devices = services_.simulatorApps.devices.get();
    const std::string host = DeviceHubTracker::hostDisplayName();
    if (devices.empty()) {
        menu.addInfo("Start a simulator in " + host + " first.", "info.circle");
        return;
    }
    const auto& tracker = services_.selection.tracker;
    std::optional<std::string> focused;
    if (tracker.canReadTitles.get() && tracker.windowFrame.get())
        focused = tracker.focusedUDID.get();
    auto self = weakSelf();
    for (const auto& device : devices) {
        const bool isFocused = focused && *focused == device.udid;
        MenuItem item;
        item.kind = MenuItem::Kind::submenu;
        item.title = device.name;
        item.symbol = platformSymbol(device.platform);
        item.tile = isFocused ? TileColor::blue : TileColor::gray;
        if (isFocused)
            item.subtitle = "In " + host;
        item.submenu = std::make_shared<Menu>(device.name);
        auto filler = std::make_shared<LazySubmenuFiller>([self, device, devices](Menu& submenu) {
            if (auto alive = self.lock())
                (*alive)->simulatorMenu(submenu, device, devices);
        });
        item.submenu->filler = filler;
        lazyFillers.push_back(filler);
        menu.add(std::move(item));
    }
}

void StatusMenuController::fillConnectedMenu(Menu& menu, const std::vector<PhysicalDevice>& devices) {
    if (devices.size() == 1) {
        connectedDeviceMenu(menu, devices.front());
        return;
    }
    for (const auto& device : devices) {
        Menu& submenu = menu.addSubmenu(device.name, "iphone", TileColor::green);
        menu.items.back().subtitle = device.model;
        connectedDeviceMenu(submenu, device);
    }
}

void StatusMenuController::appMenu(Menu& menu, const SimulatorApp& app, bool enabled) {
    auto self = weakSelf();
    const std::string host = DeviceHubTracker::hostDisplayName();
    auto& show = menu.addAction("Show in Side Panel", "sidebar.right", TileColor::teal,
                                "Next to " + host + "’s window", [self, app] {
                                    if (auto alive = self.lock())
                                        (*alive)->showInSidePanel(app);
                                });
    show.enabled = enabled;
    const auto profile = services_.network.profile(app);
    Menu& network =
        menu.addSubmenu("Network", profile.id == "unlimited" ? "network" : profile.symbol, TileColor::blue);
    menu.items.back().subtitle = profile.name;
    fillNetworkMenu(network, app);
    menu.addSeparator();
    auto showDeepLink = intents_.showDeepLinkWindow;
    auto& openURL = menu.addAction("Open URL…", "link", TileColor::green, std::nullopt, [showDeepLink, app] {
        if (showDeepLink)
            showDeepLink(app);
    });
    openURL.enabled = enabled;
    auto showPush = intents_.showPushWindow;
    auto& push = menu.addAction("Send Push Notification…", "bell.badge.fill", TileColor::red, std::nullopt,
                                [showPush, app] {
                                    if (showPush)
                                        showPush(app);
                                });
    push.enabled = enabled;
    menu.addSeparator();
    Menu& data = menu.addSubmenu("App Data", "folder.fill", TileColor::cyan);
    menu.items.back().enabled = enabled;
    AppDataItems::addAppDataLocations(data, app);
    Menu& snapshots = menu.addSubmenu("App Data Snapshots", "clock.arrow.circlepath", TileColor::purple);
    const auto listed = SnapshotListings::shared().simulator(app.id);
    menu.items.back().subtitle = AppDataItems::snapshotCountSubtitle(listed);
    AppDataItems::fillAppDataSnapshotsMenu(snapshots, app, listed);
    Menu& keychain = menu.addSubmenu("Keychain", "key.fill", TileColor::gray);
    menu.items.back().enabled = enabled;
    fillKeychainMenu(keychain, app);
    Menu& permissions = menu.addSubmenu("Permissions", "hand.raised.fill", TileColor::indigo);
    menu.items.back().enabled = enabled;
    fillPermissionsMenu(permissions, app);
    Menu& cleanUp = menu.addSubmenu("Clean Up", "trash.fill", TileColor::orange);
    cleanUpMenu(cleanUp, app);
    menu.addSeparator();
    addRunItems(menu, app);
    AppDataItems::addAppInfo(menu, app);
}

void StatusMenuController::fillNetworkMenu(Menu& menu, const SimulatorApp& app) {
    const auto current = services_.network.profile(app);
    for (const auto& profile : netplan::NetworkProfile::basic())
        menu.add(profileItem(profile, current, app));
    menu.addSeparator();
    menu.addHeader("Flaky Network");
    for (const auto& profile : netplan::NetworkProfile::scenarios())
        menu.add(profileItem(profile, current, app));
    menu.addSeparator();
    menu.addInfo(
        "Only this app’s own traffic is throttled.\nSafari, web views, and background\ndownloads aren’t "
        "included.",
        "info.circle");
}

MenuItem StatusMenuController::profileItem(const netplan::NetworkProfile& profile,
                                           const netplan::NetworkProfile& current, const SimulatorApp& app) {
    auto* network = &services_.network;
    MenuItem item;
    item.title = profile.name;
    item.symbol = profile.symbol;
    item.subtitle = profile.summary();
    item.checked = profile == current;
    item.enabled = !network->isBusy.get();
    item.handler = [network, profile, app] { network->setProfile(profile, app); };
    return item;
}

void StatusMenuController::fillKeychainMenu(Menu& menu, const SimulatorApp& app) {
    for (const auto& install : app.installs) {
        const auto count = DeviceTools::keychainItemCount(app.id, install.udid);
        const std::string title = app.installs.size() == 1
                                      ? std::string("Delete App’s Keychain Items…")
                                      : "Delete Keychain Items on " + install.deviceName + "…";
        std::string subtitle = "Keychain busy, reopen the menu to retry";
        if (count)
            subtitle = *count == 0 ? std::string("No items")
                                   : std::to_string(*count) + " item" + (*count == 1 ? "" : "s");
        auto& item = menu.addAction(title, "key.slash", std::nullopt, subtitle, [app, install, count] {
            Confirmations::confirmDeleteKeychainItems(app, install, count.value_or(0));
        });
        item.enabled = count && *count >= 1;
    }
    menu.addSeparator();
    menu.addInfo("Only items in this app’s own access group are\ndeleted. Shared keychain groups are kept.",
                 "info.circle");
}

void StatusMenuController::fillPermissionsMenu(Menu& menu, const SimulatorApp& app) {
    auto& permissions = services_.permissions;
    permissions.refresh(app);
    // One list per submenu: every row refreshes after any row acts.
    auto rows = std::make_shared<std::vector<std::weak_ptr<PermissionRowModel>>>();
    auto addRow = [&](const std::string& title, const std::string& symbol,
                      std::optional<PermissionService> service, std::optional<std::string> toolTip) {
        auto row = std::make_shared<PermissionRowModel>();
        row->title = title;
        row->symbol = symbol;
        row->state = [&permissions, app, service]() -> std::optional<PermissionAction> {
            if (!service)
                return std::nullopt;
            return permissions.state(*service, app);
        };
        row->perform = [&permissions, app, service, rows](PermissionAction action) {
            auto done = permissions.apply(action, service, app);
            refreshPermissionRows(*rows);
            done.then([rows] { refreshPermissionRows(*rows); });
        };
        rows->push_back(row);
        MenuItem item;
        item.kind = MenuItem::Kind::view;
        item.title = title + " " + row->buttonsText();
        item.toolTip = toolTip;
        item.makeView = [row] { return makePermissionRowView(row); };
        menu.add(std::move(item));
    };
    addRow("All Permissions", "hand.raised.fill", std::nullopt, std::nullopt);
    menu.addSeparator();
    for (auto service : permissions::allServices())
        addRow(permissions::title(service), permissions::symbol(service), service,
               service == PermissionService::notifications
                   ? std::optional<std::string>("Restarts the simulator to apply it")
                   : std::nullopt);
    menu.addSeparator();
    menu.addInfo("Grant · Revoke · Reset (ask again).\nSome changes restart the app.", "info.circle");
}

void StatusMenuController::addRunItems(Menu& menu, const SimulatorApp& app) {
    const auto targets = targetsOf(app);
    const std::optional<std::string> subtitle =
        targets.size() >= 2
            ? std::optional<std::string>("On " + std::to_string(targets.size()) + " simulators")
            : std::nullopt;
    const std::string id = app.id;
    auto& launch = menu.addAction("Launch", "play.fill", TileColor::green, subtitle, [targets, id, app] {
        start(run("Launched " + app.name, targets,
                  [id](const std::string& udid) { return DeviceTools::launch(id, udid); }));
    });
    launch.enabled = !targets.empty();
    auto& terminate = menu.addAction("Terminate", "stop.fill", TileColor::gray, subtitle, [targets, id, app] {
        start(run("Terminated " + app.name, targets,
                  [id](const std::string& udid) { return DeviceTools::terminate(id, udid); }));
    });
    terminate.enabled = !targets.empty();
    auto& uninstall = menu.addAction("Uninstall…", "xmark", TileColor::red, std::nullopt,
                                     [app] { Confirmations::confirmUninstall(app); });
    uninstall.enabled = !targets.empty();
}

void StatusMenuController::simulatorMenu(Menu& menu, const SimulatorDevice& simulator,
                                         const std::vector<SimulatorDevice>& devices) {
    ScreenItems::addScreenSection(menu, simulator.udid, simulator.name, std::nullopt, intents_.revealFolder);
    menu.addSeparator();
    if (simulator.platform != "iOS") {
        menu.addInfo("The other tools are for iPhone and iPad simulators.", "info.circle");
        return;
    }
    auto self = weakSelf();
    const auto one = std::vector<SimulatorDevice>{simulator};
    const std::string udid = simulator.udid;
    menu.addHeader("Status Bar");
    auto showWindow = intents_.showStatusBarWindow;
    menu.addAction("Customize Status Bar…", "slider.horizontal.3", TileColor::gray,
                   "Time, network, signal, battery", [showWindow, devices, simulator] {
                       std::vector<SimulatorDevice> phones;
                       for (const auto& device : devices)
                           if (device.platform == "iOS")
                               phones.push_back(device);
                       if (showWindow)
                           showWindow(phones, simulator);
                   });
    menu.addAction("Clean Status Bar", "sparkles", TileColor::gray, "9:41, full battery and signal", [one] {
        start(run("Status bar cleaned", one, [](const std::string& id) {
            return DeviceTools::overrideStatusBar(DeviceTools::StatusBar{}, id);
        }));
    });
    menu.addAction("Reset Status Bar", "arrow.counterclockwise", TileColor::gray, std::nullopt, [one] {
        start(run("Status bar reset", one,
                  [](const std::string& id) { return DeviceTools::clearStatusBar(id); }));
    });
    menu.addSeparator();
    menu.addHeader("Simulate");
    menu.addAction(
        "Shake Gesture", "iphone.radiowaves.left.and.right", TileColor::orange, "Like shaking the device",
        [one] {
            start(run("Shake sent", one, [](const std::string& id) { return DeviceTools::shake(id); }));
        });
    auto& slow =
        menu.addAction("Slow Animations", "tortoise.fill", TileColor::green, std::nullopt, [self, simulator] {
            if (auto alive = self.lock())
                start((*alive)->toggleSlowAnimations(simulator));
        });
    if (auto known = slowAnimations.find(udid); known != slowAnimations.end())
        slow.checked = known->second;
    // What this program last knew first, then what the simulator reports.
    const std::size_t slowIndex = menu.items.size() - 1;
    std::weak_ptr<Menu> weakMenu = menu.weak_from_this();
    [](std::weak_ptr<StatusMenuController*> self, std::weak_ptr<Menu> weakMenu, std::size_t index,
       std::string udid) -> tasks::Task<> {
        const bool on = co_await tasks::background([udid] { return DeviceTools::slowAnimations(udid); });
        if (auto alive = self.lock())
            (*alive)->slowAnimations[udid] = on;
        if (auto shown = weakMenu.lock(); shown && index < shown->items.size()) {
            shown->items[index].checked = on;
            if (shown->itemChanged)
                shown->itemChanged(index);
        }
    }(self, weakMenu, slowIndex, udid);
    menu.addAction("Simulate Memory Warning", "memorychip.fill", TileColor::red, std::nullopt, [one] {
        start(run("Memory warning sent", one,
                  [](const std::string& id) { return DeviceTools::simulateMemoryWarning(id); }));
    });
    menu.addSeparator();
    menu.addHeader("Media");
    menu.addAction("Add Sample Media", "photo.stack.fill", TileColor::pink,
                   "5 photos, a video, and 7 contacts", [simulator] { start(addSampleMedia(simulator)); });
    menu.addAction("Add Photos, Videos, or Contacts…", "plus", TileColor::pink, std::nullopt,
                   [simulator] { AppDataItems::addMedia(simulator); });
    menu.addSeparator();
    menu.addHeader("Keychain");
    menu.addAction("Add Root Certificate…", "checkmark.seal.fill", TileColor::blue,
                   "Trust Proxyman, Charles, or mitmproxy",
                   [simulator] { start(flows::trustRootCertificate(simulator)); });
    menu.addAction("Reset Entire Keychain…", "key.slash", TileColor::red, "Every app’s items",
                   [simulator] { Confirmations::confirmResetKeychain(simulator); });
    menu.addSeparator();
    auto* catalogue = &services_.simulatorApps;
    menu.addAction("Language & Region…", "globe", TileColor::teal, std::nullopt, [catalogue, simulator] {
        std::vector<std::string> bundleIDs;
        for (const auto& app : catalogue->apps.get())
            if (std::find(app.devices.begin(), app.devices.end(), simulator.udid) != app.devices.end())
                bundleIDs.push_back(app.id);
        start(flows::changeLanguage(simulator, bundleIDs));
    });
}

void StatusMenuController::connectedDeviceMenu(Menu& menu, const PhysicalDevice& device) {
    ScreenItems::addScreenSection(menu, device.id, device.name, device, intents_.revealFolder);
    if (device.capabilities.count("com.apple.coredevice.feature.simulateStatusBar")) {
        menu.addSeparator();
        menu.addHeader("Status Bar");
        for (auto preset : PhysicalDeviceTools::allStatusBarPresets) {
            const std::string id = device.id;
            menu.addAction(presetTitle(preset), "menubar.rectangle", TileColor::gray, std::nullopt,
                           [device, preset, id] {
                               start(flows::runOnDevice(presetTitle(preset), device, [preset, id] {
                                   return PhysicalDeviceTools::applyStatusBarPreset(preset, id, true);
                               }));
                           });
        }
        menu.addAction("Reset Status Bar", "arrow.counterclockwise", TileColor::gray, std::nullopt, [device] {
            const std::string id = device.id;
            start(flows::runOnDevice("Status bar reset", device,
                                     [id] { return PhysicalDeviceTools::clearStatusBar(id); }));
        });
    }
    menu.addSeparator();
    menu.addHeader("Tools");
    menu.addAction("Open URL…", "link", TileColor::green, std::nullopt,
                   [device] { start(flows::openURLOnDevice(device)); });
    auto showDevicePush = intents_.showDevicePushWindow;
    menu.addAction("Send Push Notification…", "bell.badge.fill", TileColor::red,
                   "Through APNs with your .p8 key", [showDevicePush, device] {
                       if (showDevicePush)
                           showDevicePush(device);
                   });
    menu.addAction("Launch App with Arguments…", "play.fill", TileColor::green, std::nullopt,
                   [device] { start(flows::launchAppOnDevice(device)); });
    Menu& data = menu.addSubmenu("App Data", "folder.fill", TileColor::cyan);
    const auto& allApps = services_.physicalDevices.apps.get();
    const auto apps = allApps.find(device.id);
    AppDataItems::deviceAppDataMenu(
        data, device, apps == allApps.end() ? std::vector<DeviceApp>{} : apps->second,
        [](const std::string& id) { return SnapshotListings::shared().device(id); });
    menu.addSeparator();
    menu.addHeader("Device");
    menu.addAction("Install Configuration Profile…", "checkmark.seal.fill", TileColor::blue,
                   "Trust a proxy certificate, and more",
                   [device] { start(flows::installProfileOnDevice(device)); });
}

void StatusMenuController::deviceHubMenu(Menu& menu) {
    auto self = weakSelf();
    const std::string host = DeviceHubTracker::hostDisplayName();
    menu.addAction("Open " + host, "macbook.and.iphone", std::nullopt, std::nullopt,
                   [] { DeviceHubTracker::openHost(); });
    menu.addSeparator();
    auto& show = menu.addAction("Show Side Panel", "sidebar.right", std::nullopt,
                                "Next to " + host + "’s window", [self] {
                                    if (auto alive = self.lock())
                                        (*alive)->toggleSidePanel();
                                });
    show.checked = services_.selection.isEnabled();
    auto& tracker = services_.selection.tracker;
    std::string follow = "Needs Accessibility access";
    if (tracker.canReadTitles.get()) {
        const auto current = tracker.currentSimulator();
        follow = current ? "Now: " + current->name : "No simulator in focus";
    }
    auto* trackerPointer = &tracker;
    auto& followItem = menu.addAction("Follow Focused Device", "scope", std::nullopt, follow,
                                      [trackerPointer] { trackerPointer->requestAccessibility(); });
    followItem.checked = tracker.canReadTitles.get();
    menu.addSeparator();
    menu.addHeader("While " + host + " Is in Front");
    for (const auto& shortcut : DeviceHubShortcuts::shortcutKeys())
        menu.addInfo(shortcut.keys + "   " + shortcut.title, "keyboard");
}

void StatusMenuController::agentsMenu(Menu& menu) {
    auto self = weakSelf();
    auto& server = services_.server;
    auto& allow =
        menu.addAction("Allow AI Agents", "sparkles", TileColor::purple,
                       AgentsSetup::menuSubtitle(server.isEnabled().get(), server.isServedElsewhere().get(),
                                                 server.connectionCount().get()),
                       [self] {
                           if (auto alive = self.lock())
                               (*alive)->toggleAgents();
                       });
    allow.checked = server.isEnabled().get();
    auto showWindow = intents_.showAgentsWindow;
    menu.addAction("AI Agents Settings…", "gearshape", TileColor::gray,
                   "Setup for Claude Code, Codex, Cursor, VS Code…", [showWindow] {
                       if (showWindow)
                           showWindow();
                   });
    menu.addSeparator();
    menu.addAction("Copy Claude Code Command", "terminal", TileColor::orange, "claude mcp add quayline …",
                   [self] {
                       if (auto alive = self.lock())
                           (*alive)->copyClaudeCodeCommand(MCPServer::bridgeToolURL().string());
                   });
}

void StatusMenuController::toggleSidePanel() {
    services_.selection.setEnabled(!services_.selection.isEnabled());
}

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
    selection.selectApp(app);
    selection.setCollapsed(false);
    selection.setEnabled(true);
    if (intents_.openHost)
        intents_.openHost();
}

void StatusMenuController::toggleAgents() {
    auto& server = services_.server;
    server.setEnabled(!server.isEnabled().get());
    showToast(server.isEnabled().get() ? std::string("AI agents can use ") + applicationName
                                       : "AI agents turned off",
              std::nullopt, "sparkles", false);
}

void StatusMenuController::copyClaudeCodeCommand(const std::string& path) {
    if (intents_.copyToClipboard)
        intents_.copyToClipboard(
            AgentsSetup::snippet(AgentsSetup::Client::claudeCode, path, AgentsSetup::serverName));
    if (!services_.server.isEnabled().get())
        services_.server.setEnabled(true);
    showToast("Copied", "AI agents are allowed; run it in Terminal.", "doc.on.clipboard", false);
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

tasks::Task<> StatusMenuController::run(std::string successTitle, std::vector<SimulatorDevice> devices,
                                        std::function<bool(const std::string&)> operation) {
    co_await flows::runOnTargets(std::move(devices), std::move(operation), std::move(successTitle));
}

tasks::Task<> StatusMenuController::toggleSlowAnimations(SimulatorDevice simulator) {
    auto self = weakSelf();
    const std::string udid = simulator.udid;
    const auto result = co_await tasks::background([udid]() -> std::optional<bool> {
        const bool on = !DeviceTools::slowAnimations(udid);
        if (!DeviceTools::setSlowAnimations(on, udid))
            return std::nullopt;
        return on;
    });
    if (!result) {
        showToast("Didn’t work on " + simulator.name, std::nullopt, "tortoise", true);
        co_return;
    }
    if (auto alive = self.lock())
        (*alive)->slowAnimations[udid] = *result;
    showToast(*result ? "Slow animations on" : "Slow animations off", std::nullopt, "tortoise", false);
}

void StatusMenuController::cleanUpMenu(Menu& menu, const std::optional<SimulatorApp>& app) {
    auto& cleanup = Cleanup::shared();
    menu.addHeader(app ? "Xcode Build Data" : "Quick Clean");
    for (const auto& target : QuickCleans::targets()) {
        if (app && !target.forOneApp)
            continue;
        if (target.afterSeparator)
            menu.addSeparator();
        const bool hasData = QuickCleans::hasData(app);
        const auto id = target.id;
        auto& item =
            menu.addAction(target.title, target.symbol, std::nullopt,
                           hasData ? QuickCleans::subtitle(id, app) : std::string("No build data found"),
                           [id, app] { QuickCleans::clean(id, app); });
        item.enabled = hasData && !cleanup.isWorking;
    }
    if (app) {
        menu.addSeparator();
        menu.addHeader("Archives");
        auto showCleaner = intents_.showStorageCleaner;
        const auto filter = *app;
        menu.addAction("Archives…", "archivebox", std::nullopt, "Review and remove this app’s archives",
                       [showCleaner, filter] {
                           if (showCleaner)
                               showCleaner(filter);
                       });
        menu.addSeparator();
        menu.addHeader("Simulator");
        const auto installs = app->installs.size();
        const std::string subtitle = installs == 1  ? app->installs.front().deviceName
                                     : installs > 1 ? "On " + std::to_string(installs) + " simulators"
                                                    : std::string("Simulator not running");
        const SimulatorApp erased = *app;
        auto& erase = menu.addAction("Erase App Data in Simulator…", "eraser", std::nullopt, subtitle,
                                     [erased] { (void)Cleanup::shared().eraseData(erased, true); });
        erase.enabled = installs > 0 && !cleanup.isWorking;
    }
    if (cleanup.isWorking)
        menu.addInfo("Cleaning…", "hourglass");
}

void StatusMenuController::addNetworkStatusItems(Menu& menu) {
    auto& network = services_.network;
    if (network.awaitingApproval.get()) {
        menu.addSeparator();
        menu.addInfo("Allow the extension in System Settings to continue.", "exclamationmark.shield");
        auto openURL = intents_.openURL;
        menu.addAction("Open Network Extensions Settings…", "gear", std::nullopt, std::nullopt, [openURL] {
            if (openURL)
                openURL("x-apple.systempreferences:com.apple.LoginItems-Settings.extension");
        });
    } else if (network.isBusy.get()) {
        menu.addSeparator();
        menu.addInfo("Applying…", "hourglass");
    } else if (const auto& error = network.lastError.get()) {
        menu.addSeparator();
        menu.addInfo(*error, "exclamationmark.triangle");
    }
}

void StatusMenuController::fillBlockedHostsMenu(Menu& menu) {
    auto& network = services_.network;
    const auto rules = network.hostRules.get();
    const bool busy = network.isBusy.get();
    if (rules.empty())
        menu.addInfo("Block a host to test how apps handle\na backend that’s down.", "info.circle");
    for (const auto& rule : rules) {
        Menu& submenu = menu.addSubmenu(rule.host, rule.enabled ? "nosign" : "circle.dashed", std::nullopt);
        menu.items.back().subtitle = rule.enabled ? "Blocked" : "Off";
        menu.items.back().enabled = !busy;
        addHostRuleItems(submenu, rule.host, rule.enabled);
    }
    menu.addSeparator();
    auto self = weakSelf();
    auto& add = menu.addAction("Add Host…", "plus", std::nullopt, std::nullopt, [self] {
        if (auto alive = self.lock())
            (*alive)->addBlockedHost();
    });
    add.enabled = !busy;
    menu.addInfo("Simulator apps get “connection refused” for\nthese hosts and their subdomains.",
                 "info.circle");
}

void StatusMenuController::addHostRuleItems(Menu& menu, const std::string& host, bool isEnabled) {
    auto* network = &services_.network;
    menu.addAction(isEnabled ? "Stop Blocking" : "Block", isEnabled ? "checkmark.circle" : "nosign",
                   std::nullopt, std::nullopt, [network, host] { network->toggleHost(host); });
    menu.addAction("Remove", "trash", std::nullopt, std::nullopt,
                   [network, host] { network->removeHost(host); });
}

void StatusMenuController::addBlockedHost() {
    dialogs::AlertRequest request;
    request.message = "Block a host";
    request.informativeText =
        "Simulator apps can’t connect to this host or its subdomains until you stop blocking "
        "it. Your Mac isn’t affected.";
    dialogs::AlertField field;
    field.placeholder = flows::exampleHost;
    request.fields = {field};
    request.buttons = {"Block", "Cancel"};
    request.validate = [](const std::vector<std::string>& values) {
        return flows::hostFieldError(values.empty() ? std::string() : values.front());
    };
    const auto answer = dialogs::DialogPort::shared().runAlert(request);
    if (answer.button != 0 || answer.values.empty())
        return;
    services_.network.addHost(answer.values.front());
}

void StatusMenuController::openSetupGuide() {
    auto& guide = services_.guide;
    if (guide.mode.get() != SetupGuide::Mode::tour)
        guide.mode.set(SetupGuide::Mode::tour);
    if (const auto edge = netplan::NetworkProfile::profile("edge"))
        guide.profile.set(*edge);
    guide.reset();
    guide.showWindow();
}

bool StatusMenuController::refreshRecordingItem() {
    const auto& session = ScreenRecorder::shared().session.get();
    if (!stopRecordingIndex_ || !session || *stopRecordingIndex_ >= menu_->items.size())
        return false;
    menu_->items[*stopRecordingIndex_].subtitle = ScreenItems::recordingSubtitle(*session);
    if (menu_->itemChanged)
        menu_->itemChanged(*stopRecordingIndex_);
    return true;
}

tasks::Task<> StatusMenuController::addSampleMedia(SimulatorDevice simulator) {
    const std::string udid = simulator.udid;
    const bool added = co_await tasks::background([udid] {
        const auto files = SampleMediaSource::prepare();
        return files && DeviceTools::addMedia(*files, udid);
    });
    if (added)
        showToast("Added sample media", "Photos, a video, and contacts on " + simulator.name, "photo.stack",
                  false);
    else
        showToast("Couldn’t add sample media", std::nullopt, "exclamationmark.triangle", true);
}
