#include "app/menu/StatusMenuController.h"
#include "platform/tasks/MainThread.h"

#include <chrono>

#include "app/agent_server/AgentsSetup.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/Toast.h"
#include "app/flows/DeviceDialogs.h"
#include "app/flows/RunOnTargets.h"
#include "app/menu/PermissionRowView.h"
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
                        MCPServer::shared(),     SimulatorActions::shared(), Permissions::shared()};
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
    return services_.simulatorApps.apps.get();
}

void StatusMenuController::rebuildMenu() {
    lazyFillers.clear();
    menu_ = std::make_shared<Menu>();
    Menu& menu = *menu_;
    auto self = weakSelf();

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
    Menu& agents = menu.addSubmenu("AI Agents (MCP)", "sparkles", TileColor::purple);
    agentsMenu(agents);

    menu.addSeparator();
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
    menu.addSeparator();
    Menu& permissions = menu.addSubmenu("Permissions", "hand.raised.fill", TileColor::indigo);
    menu.items.back().enabled = enabled;
    fillPermissionsMenu(permissions, app);
    menu.addSeparator();
    addRunItems(menu, app);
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
}

void StatusMenuController::simulatorMenu(Menu& menu, const SimulatorDevice& simulator,
                                         const std::vector<SimulatorDevice>& devices) {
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
    menu.addHeader("Keychain");
    menu.addAction("Add Root Certificate…", "checkmark.seal.fill", TileColor::blue,
                   "Trust Proxyman, Charles, or mitmproxy",
                   [simulator] { start(flows::trustRootCertificate(simulator)); });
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
    if (device.capabilities.count("com.apple.coredevice.feature.simulateStatusBar")) {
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
        menu.addSeparator();
    }
    menu.addHeader("Tools");
    menu.addAction("Open URL…", "link", TileColor::green, std::nullopt,
                   [device] { start(flows::openURLOnDevice(device)); });
    menu.addAction("Launch App with Arguments…", "play.fill", TileColor::green, std::nullopt,
                   [device] { start(flows::launchAppOnDevice(device)); });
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
    const auto focused = selection.tracker.currentSimulator();
    std::optional<std::string> udid;
    for (const auto& install : app.installs)
        if (focused && install.udid == focused->udid)
            udid = install.udid;
    if (!udid && !app.installs.empty())
        udid = app.installs.front().udid;
    if (udid)
        selection.deviceOverride.set(udid);
    selection.selectApp(app);
    selection.setCollapsed(false);
    selection.setEnabled(true);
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
