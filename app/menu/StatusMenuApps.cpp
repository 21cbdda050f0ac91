/*
 * Builds the submenu of one simulator app, from its row in the status menu down to the network,
 * keychain, permission and run rows. appItem creates only the row and a filler; the filler calls
 * appMenu later, and that calls the other methods here for the parts. Rows take their state from
 * the models while they are built, and their handlers own copies of the app because they run after
 * these methods have returned. Handlers that reach a model directly hold a pointer or reference to
 * it, so the models must outlive the menu.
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

// Makes the row with an empty submenu. Reading snapshots, keychain counts and permissions for
// every listed app is thereby put off until the filler runs.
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
    // Decided when the row is made and carried into the filler, so the submenu goes by the same
    // answer as the row's "Simulator not running" subtitle.
    const bool running = !app.devices.empty();
    // Holds the controller weakly: if it is gone when the filler runs, the submenu stays empty.
    auto filler = std::make_shared<LazySubmenuFiller>([self, app, running](Menu& menu) {
        if (auto alive = self.lock())
            (*alive)->appMenu(menu, app, running);
    });
    item.submenu->filler = filler;
    lazyFillers.push_back(filler);
    return item;
}

// `enabled` says whether the app has a running simulator. It turns off the side panel, URL, push,
// App Data, keychain and permission rows, while Network, snapshots and Clean Up stay available.
// The run rows at the end go by their own list of targets instead.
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
    // addSubmenu returns the new submenu and not its row, so the row is reached as the last item
    // of `menu`. This must happen before another row is added to `menu`; filling the submenu
    // itself does not disturb it. The same holds for the other items.back() lines.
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
    // One listing serves both the subtitle and the submenu, so the count agrees with the rows.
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
    // Read once, so that the basic profiles and the scenarios are compared with the same current
    // profile.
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
    // Taken while the menu is built: rows made during a running change stay disabled in this menu.
    item.enabled = !network->isBusy.get();
    item.handler = [network, profile, app] { network->setProfile(profile, app); };
    return item;
}

void StatusMenuController::fillKeychainMenu(Menu& menu, const SimulatorApp& app) {
    // One row per install, because each simulator has its own keychain count. Without installs
    // only the separator and the note remain.
    for (const auto& install : app.installs) {
        const auto count = DeviceTools::keychainItemCount(app.id, install.udid);
        const std::string title = app.installs.size() == 1
                                      ? std::string("Delete App’s Keychain Items…")
                                      : "Delete Keychain Items on " + install.deviceName + "…";
        std::string subtitle = "Keychain busy, reopen the menu to retry";
        // No count means the keychain could not be read, which keeps the busy text. Otherwise 0
        // gives "No items", 1 gives "1 item" and 3 gives "3 items".
        if (count)
            subtitle = *count == 0 ? std::string("No items")
                                   : std::to_string(*count) + " item" + (*count == 1 ? "" : "s");
        auto& item = menu.addAction(title, "key.slash", std::nullopt, subtitle, [app, install, count] {
            Confirmations::confirmDeleteKeychainItems(app, install, count.value_or(0));
        });
        // The count is tested before it is read, so both an unknown count and zero disable the
        // row. The value_or(0) above is thus not reached by choosing an enabled row.
        item.enabled = count && *count >= 1;
    }
    menu.addSeparator();
    menu.addInfo("Only items in this app’s own access group are\ndeleted. Shared keychain groups are kept.",
                 "info.circle");
}

void StatusMenuController::fillPermissionsMenu(Menu& menu, const SimulatorApp& app) {
    auto& permissions = services_.permissions;
    // Asked for before any row is made, as the rows read their state from this model.
    permissions.refresh(app);
    // One list per submenu: every row refreshes after any row acts.
    auto rows = std::make_shared<std::vector<std::weak_ptr<PermissionRowModel>>>();
    auto addRow = [&](const std::string& title, const std::string& symbol,
                      std::optional<PermissionService> service, std::optional<std::string> toolTip) {
        auto row = std::make_shared<PermissionRowModel>();
        row->title = title;
        row->symbol = symbol;
        // An empty service marks the row for all permissions, which has no single state to show.
        // The captured reference names the model itself, not the local variable, so it stays valid
        // after this method returns.
        row->state = [&permissions, app, service]() -> std::optional<PermissionAction> {
            if (!service)
                return std::nullopt;
            return permissions.state(*service, app);
        };
        // The rows are refreshed twice: at once after the change is started, and again when it has
        // finished. Each row shares the list, but the list holds the rows weakly; strong pointers
        // there would form a cycle and the rows would never be freed.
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
        // This function owns the row, which keeps it alive as long as the menu item; the shared
        // list alone would not.
        item.makeView = [row] { return makePermissionRowView(row); };
        menu.add(std::move(item));
    };
    // Passes no service, so `apply` receives an empty one for this row.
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
    // The targets are fixed while the menu is built, and the launch and terminate handlers work on
    // their own copies of this list.
    const auto targets = targetsOf(app);
    // The count is shown only when there is more than one target: three give "On 3 simulators",
    // one gives no subtitle.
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
    // Hands over the app rather than the targets, and leaves the uninstalling to the confirmation.
    auto& uninstall = menu.addAction("Uninstall…", "xmark", TileColor::red, std::nullopt,
                                     [app] { Confirmations::confirmUninstall(app); });
    uninstall.enabled = !targets.empty();
}
