/*
 * Builds the simulator part of the status menu: one row per device, each with a submenu of tools
 * filled on demand. fillSimulatorsMenu adds the rows and gives each a filler that calls
 * simulatorMenu. The actions copy the device they act on, so they don't rely on the menu staying
 * alive, and most hand their work to start(), which doesn't wait for it. The controller's
 * slowAnimations map keeps the last known state per UDID: simulatorMenu reads it for a first check
 * mark, and both its background query and toggleSlowAnimations write it.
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
#include "app/flows/SampleMediaFlow.h"
#include "app/menu/AppDataItems.h"
#include "app/menu/Confirmations.h"
#include "app/menu/PermissionRowView.h"
#include "app/menu/QuickCleans.h"
#include "app/menu/ScreenItems.h"
#include "app/menu/StatusMenuParts.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/updater/Updater.h"

using namespace status_menu;

namespace {

// iOS and any platform string not listed here get the iPhone symbol, so an unknown platform still
// has an icon.
std::string platformSymbol(const std::string& platform) {
    if (platform == "watchOS")
        return "applewatch";
    if (platform == "tvOS")
        return "appletv";
    if (platform == "xrOS")
        return "visionpro";
    return "iphone";
}

} // namespace

void StatusMenuController::fillSimulatorsMenu(Menu& menu) {
    // This is a copy. Each filler captures it again, so a submenu filled later works with the
    // devices known when this menu was built.
    const auto devices = services_.simulatorApps.devices.get();
    const std::string host = DeviceHubTracker::hostDisplayName();
    if (devices.empty()) {
        menu.addInfo("Start a simulator in " + host + " first.", "info.circle");
        return;
    }
    const auto& tracker = services_.selection.tracker;
    // Stays empty unless titles can be read and a window frame is known. Without it every row is
    // gray and has no subtitle.
    std::optional<std::string> focused;
    if (tracker.canReadTitles.get() && tracker.windowFrame.get())
        focused = tracker.focusedUDID.get();
    // Fillers and actions may run after the controller has gone, so they hold a weak reference and
    // do nothing when it no longer locks.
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

void StatusMenuController::simulatorMenu(Menu& menu, const SimulatorDevice& simulator,
                                         const std::vector<SimulatorDevice>& devices) {
    ScreenItems::addScreenSection(menu, simulator.udid, simulator.name, std::nullopt, intents_.revealFolder);
    menu.addSeparator();
    // Simulators of other platforms stop here, with the screen section above and a line saying why
    // the rest is absent.
    if (simulator.platform != "iOS") {
        menu.addInfo("The other tools are for iPhone and iPad simulators.", "info.circle");
        return;
    }
    auto self = weakSelf();
    // run() takes a list of targets, so the single device is wrapped once and copied into the
    // actions below.
    const auto one = std::vector<SimulatorDevice>{simulator};
    const std::string udid = simulator.udid;
    menu.addHeader("Status Bar");
    auto showWindow = intents_.showStatusBarWindow;
    menu.addAction("Customize Status Bar…", "slider.horizontal.3", TileColor::gray,
                   "Time, network, signal, battery", [showWindow, devices, simulator] {
                       std::vector<SimulatorDevice> phones;
                       // The window is offered the iOS devices only, even though the captured list
                       // holds every platform. The intent may be unset, hence the test before the
                       // call.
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
    // Without an entry for this UDID the item keeps its default mark until the query below
    // answers. The reference is used here, before more items are added; the later update goes
    // through the index instead.
    if (auto known = slowAnimations.find(udid); known != slowAnimations.end())
        slow.checked = known->second;
    // What this program last knew first, then what the simulator reports.
    const std::size_t slowIndex = menu.items.size() - 1;
    // The query may finish after the menu is gone, so the menu is found again through a weak
    // pointer. That works only for a menu owned by a shared_ptr, as the submenus made in
    // fillSimulatorsMenu are.
    std::weak_ptr<Menu> weakMenu = menu.weak_from_this();
    // The lambda has no captures on purpose: parameters are copied into the coroutine's frame,
    // while captures would sit in the closure, a temporary destroyed at the end of this statement,
    // before the coroutine resumes.
    [](std::weak_ptr<StatusMenuController*> self, std::weak_ptr<Menu> weakMenu, std::size_t index,
       std::string udid) -> tasks::Task<> {
        const bool on = co_await tasks::background([udid] { return DeviceTools::slowAnimations(udid); });
        // Stored even if the menu has closed, so the next one starts with the right mark.
        if (auto alive = self.lock())
            (*alive)->slowAnimations[udid] = on;
        // The menu may have been refilled with fewer items in the meantime, so the index is
        // checked before use.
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
    // The action keeps a plain pointer, so the catalogue must outlive this menu item.
    auto* catalogue = &services_.simulatorApps;
    menu.addAction("Language & Region…", "globe", TileColor::teal, std::nullopt, [catalogue, simulator] {
        // Collected when the action runs rather than when the menu is built, so apps installed in
        // between are included.
        std::vector<std::string> bundleIDs;
        for (const auto& app : catalogue->apps.get())
            if (std::find(app.devices.begin(), app.devices.end(), simulator.udid) != app.devices.end())
                bundleIDs.push_back(app.id);
        start(flows::changeLanguage(simulator, bundleIDs));
    });
}

// Flips the setting from what the simulator reports, not from the slowAnimations map, so a change
// made elsewhere is respected. The device is taken by value because the coroutine uses it after
// suspending.
tasks::Task<> StatusMenuController::toggleSlowAnimations(SimulatorDevice simulator) {
    auto self = weakSelf();
    const std::string udid = simulator.udid;
    // Reads and writes in one background job. The result is the new state, or nullopt if the write
    // failed, in which case the map keeps its old entry.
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
    // The controller may have gone during the wait, so the map is reached through the weak
    // reference. The toast below needs only locals and shows either way.
    if (auto alive = self.lock())
        (*alive)->slowAnimations[udid] = *result;
    showToast(*result ? "Slow animations on" : "Slow animations off", std::nullopt, "tortoise", false);
}

// Takes no controller state, which is why the menu action can call it without holding a reference
// to the controller.
tasks::Task<> StatusMenuController::addSampleMedia(SimulatorDevice simulator) {
    co_await flows::addSampleMedia(std::move(simulator));
}
