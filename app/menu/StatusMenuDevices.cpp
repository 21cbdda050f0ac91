/*
 * Fills the submenus for connected physical devices and for the host application whose simulator
 * is followed. A single device's items go straight into the given menu, while several get a
 * submenu each, all built by the same method. Device actions start asynchronous flows on a copy of
 * the device, as the list they are built from lives only as long as the rebuild. The App Data
 * submenu is the one part that changes after the build, through a subscription kept until the next
 * rebuild.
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

// Serves both as the item's title and as the title handed to the flow that applies the preset, so
// the two always agree.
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
    // Reached only for a value outside the cases above. The switch has no default, so that
    // compilers can warn when a new preset lacks a title.
    return {};
}

} // namespace

void StatusMenuController::fillConnectedMenu(Menu& menu, const std::vector<PhysicalDevice>& devices) {
    // One device needs no extra level. An empty list adds nothing; rebuildMenu leaves out the
    // whole submenu in that case.
    if (devices.size() == 1) {
        connectedDeviceMenu(menu, devices.front());
        return;
    }
    for (const auto& device : devices) {
        Menu& submenu = menu.addSubmenu(device.name, "iphone", TileColor::green);
        // The subtitle belongs to the row just added to menu, not to the submenu, so it is set
        // before the next device's row follows.
        menu.items.back().subtitle = device.model;
        connectedDeviceMenu(submenu, device);
    }
}

void StatusMenuController::connectedDeviceMenu(Menu& menu, const PhysicalDevice& device) {
    ScreenItems::addScreenSection(menu, device.id, device.name, device, intents_.revealFolder);
    // The section appears only for a device that reports this capability; the header and separator
    // are inside the check, so others show no empty section.
    if (device.capabilities.count("com.apple.coredevice.feature.simulateStatusBar")) {
        menu.addSeparator();
        menu.addHeader("Status Bar");
        for (auto preset : PhysicalDeviceTools::allStatusBarPresets) {
            const std::string id = device.id;
            // The device, the preset and the id are captured by value: each action must keep its
            // own after the loop has moved on.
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
    // Looked up with find, as a device whose apps haven't been read may have no entry; it then
    // counts as having no apps.
    const auto found = allApps.find(device.id);
    const auto apps = found == allApps.end() ? std::vector<DeviceApp>{} : found->second;
    // Built from the listings read before; asking reads them again, and once a read brings a
    // change the submenu shows it, whether open or not.
    AppDataItems::deviceAppDataMenu(
        data, device, apps, [](const std::string& id) { return SnapshotListings::shared().device(id); });
    // Without apps there is no listing to follow, so no watch is made. The watch holds the submenu
    // weakly: it must not keep an old menu alive, and it does nothing once that menu is gone. The
    // device and apps are copies from this build, so a later change to the app list shows only
    // after a rebuild.
    if (!apps.empty())
        listingWatches_.push_back(SnapshotListings::shared().revision().subscribe(
            [shown = std::weak_ptr<Menu>(data.shared_from_this()), device, apps] {
                if (const auto alive = shown.lock())
                    AppDataItems::refreshDeviceAppDataMenu(*alive, device, apps, [](const std::string& id) {
                        // Takes the last listing, unlike the first fill above. Asking with
                        // device() would start another read from within the notice that a read had
                        // brought a change.
                        return SnapshotListings::shared().lastDeviceListing(id);
                    });
            }));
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
    // The subtitle has three cases: window titles can't be read, they can but no simulator is in
    // focus, or the focused simulator's name, as in "Now: " and the name.
    std::string follow = "Needs Accessibility access";
    if (tracker.canReadTitles.get()) {
        const auto current = tracker.currentSimulator();
        follow = current ? "Now: " + current->name : "No simulator in focus";
    }
    // The tracker is part of the selection service and is captured by address, so that service
    // must outlive the menu.
    auto* trackerPointer = &tracker;
    auto& followItem = menu.addAction("Follow Focused Device", "scope", std::nullopt, follow,
                                      [trackerPointer] { trackerPointer->requestAccessibility(); });
    // The mark means that titles can be read, even with no simulator in focus. Choosing the item
    // asks for access in either state.
    followItem.checked = tracker.canReadTitles.get();
    menu.addSeparator();
    menu.addHeader("While " + host + " Is in Front");
    // These rows only show the keys beside their titles; they carry no action.
    for (const auto& shortcut : DeviceHubShortcuts::shortcutKeys())
        menu.addInfo(shortcut.keys + "   " + shortcut.title, "keyboard");
}
