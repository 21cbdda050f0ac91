/*
 * Fills menus with the rows around app data and starts the jobs behind them. The builders append
 * to the Menu they are given, and the rows' handlers hold copies of the app, install, device or
 * snapshot, because a click comes long after the builder has returned. For a connected device, a
 * click on save or restore asks first, then shows a progress toast and starts a task. Snapshot
 * lists are passed in by the caller, and a list not read yet is kept apart from an empty one where
 * the menu must say so. refreshDeviceAppDataMenu() relies on the row order that
 * deviceAppDataMenu() creates.
 */
#include "app/menu/AppDataItems.h"

#include <algorithm>

#include "app/cleaner/Cleanup.h"
#include "app/cleaner/SpaceSaved.h"
#include "app/commands/AppDataLocation.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/Toast.h"
#include "app/flows/AppSnapshotFlow.h"
#include "app/flows/RunOnTargets.h"
#include "app/menu/Confirmations.h"
#include "app/menu/CopyRowView.h"
#include "app/snapshots/DeviceAppData.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/locale/LocaleDates.h"
#include "platform/tasks/MainThread.h"

namespace AppDataItems {

namespace {

// Starts a task and lets it run on its own.
void start(tasks::Task<> task) {
    (void)task;
}

// Sets the common fields and leaves the rest at their defaults. Callers that need more, such as
// `enabled` or `indentation`, set it through the reference that Menu::add() returns.
MenuItem actionItem(const std::string& title, std::optional<std::string> symbol,
                    std::optional<std::string> subtitle, std::function<void()> handler) {
    MenuItem item;
    item.title = title;
    item.symbol = std::move(symbol);
    item.subtitle = std::move(subtitle);
    item.handler = std::move(handler);
    return item;
}

// Only appends an "s", so the noun must have a regular plural: 0 gives "0 items", 1 gives "1 item"
// and 3 gives "3 items".
std::string plural(std::size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The title is the row's text form, while makeView creates the view with the same values. Two
// names give "Installed On: A | B", and a missing team gives "Team ID: None (not copyable)". The
// closure copies its values because the view is made later.
MenuItem copyRow(const std::string& title, std::vector<std::string> values, bool copyable,
                 const std::string& symbol) {
    MenuItem item;
    item.kind = MenuItem::Kind::view;
    std::string shown;
    for (const auto& value : values)
        shown += (shown.empty() ? "" : " | ") + value;
    item.title = title + ": " + shown + (copyable ? "" : " (not copyable)");
    item.makeView = [title, values, copyable, symbol] {
        return new CopyRowView(title, values, copyable, symbol);
    };
    return item;
}

} // namespace

std::string dateText(std::chrono::system_clock::time_point date) {
    return platform::abbreviatedDateTime(date);
}

std::string addedItemsTitle(std::size_t count) {
    return "Added " + plural(count, "item");
}

// Returning nothing instead of "0 snapshots" leaves the menu row without a subtitle.
std::optional<std::string> deviceSnapshotCountText(std::size_t count) {
    if (count == 0)
        return std::nullopt;
    return plural(count, "snapshot");
}

void addMedia(const SimulatorDevice& simulator) {
    dialogs::OpenPanelRequest request;
    request.message = "Choose photos, videos, or vCard contacts to add to " + simulator.name + ".";
    request.allowsMultiple = true;
    // Image, movie and vCard files, in that order.
    request.allowedExtensions = {"png",  "jpg", "jpeg", "heic", "heif", "gif", "tiff", "tif",  "bmp",
                                 "webp", "mov", "mp4",  "m4v",  "avi",  "3gp", "vcf",  "vcard"};
    const auto chosen = dialogs::DialogPort::shared().runOpenPanel(request);
    // Without a choice there is neither a run nor a toast.
    if (!chosen)
        return;
    const auto files = *chosen;
    // The handler holds its own copy of the paths, so it does not depend on this function's
    // locals. The success title is worked out now from the number of chosen files.
    start(flows::runOnTargets(
        {simulator}, [files](const std::string& udid) { return DeviceTools::addMedia(files, udid); },
        addedItemsTitle(files.size())));
}

// The parameters are taken by value because the coroutine goes on after its caller has returned,
// when references to the caller's objects could dangle.
tasks::Task<> restoreSnapshotJob(AppSnapshot snapshot, SimulatorApp app, SimulatorInstall install) {
    // A failure is caught inside the background work and returned as text, with nothing meaning
    // success. An exception passing out of the co_await would skip both the toast and the clearing
    // of the busy flag below.
    const auto error = co_await tasks::background([snapshot, app, install]() -> std::optional<std::string> {
        try {
            SnapshotStore::restore(snapshot, app, install);
            return std::nullopt;
        } catch (const std::exception& failure) {
            return std::string(failure.what());
        }
    });
    if (error)
        showToast("Couldn’t restore", *error, "exclamationmark.triangle", true);
    else
        showToast("Restored “" + snapshot.name + "”", app.name + " on " + install.deviceName,
                  "arrow.uturn.backward.circle", false);
    // Reached after success and after a reported failure alike. The flag was set before this job
    // began, so nothing else in this function would release it.
    Cleanup::shared().isWorking = false;
}

void fillAppDataSnapshotsMenu(Menu& menu, const SimulatorApp& app, const SnapshotList& listed) {
    // With one install the item saves at once, with several a submenu asks which one, and with
    // none the item stays visible but disabled.
    if (app.installs.size() < 2) {
        auto& save = menu.add(actionItem("Save Snapshot…", "plus.circle", std::nullopt, [app] {
            // The check keeps front() from being called on an empty list, whatever the item's
            // enabled state.
            if (!app.installs.empty())
                flows::saveAppSnapshot(app, app.installs.front());
        }));
        save.enabled = app.installs.size() == 1;
    } else {
        Menu& save = menu.addSubmenu("Save Snapshot", "plus.circle", std::nullopt);
        addSaveSnapshotItems(save, app);
    }
    // A list not read yet shows this note, while a list read and found empty shows neither note
    // nor "Saved" header. Both become an empty vector below, so the loop needs no case of its own.
    if (!listed) {
        menu.addSeparator();
        menu.addInfo("Reading the saved snapshots…", "clock.arrow.circlepath");
    }
    const auto snapshots = listed.value_or(std::vector<AppSnapshot>{});
    if (!snapshots.empty()) {
        menu.addSeparator();
        menu.addHeader("Saved");
    }
    for (const auto& snapshot : snapshots) {
        Menu& submenu = menu.addSubmenu(snapshot.name, "clock.arrow.circlepath", std::nullopt);
        // items.back() is the row addSubmenu() has just appended, so the subtitle must be set
        // before anything else is added to `menu`. Filling `submenu` does not disturb it.
        menu.items.back().subtitle =
            dateText(snapshot.created) + " · " + snapshot.deviceName + " · " + sizeText(snapshot.size);
        fillSnapshotMenu(submenu, snapshot, app);
    }
    menu.addSeparator();
    menu.addInfo("A snapshot holds the app’s documents, settings,\ncaches, and app group data. Keychain "
                 "isn’t included.",
                 "info.circle");
}

void addSaveSnapshotItems(Menu& menu, const SimulatorApp& app) {
    for (const auto& install : app.installs)
        menu.add(actionItem("From " + install.deviceName + "…", "iphone", std::nullopt,
                            [app, install] { flows::saveAppSnapshot(app, install); }));
}

// A restore item is made for each current install, not just for the simulator the snapshot came
// from. A single install needs no name and reads "Restore…". With no installs a note takes the
// place of these items, but the snapshot can still be deleted.
void fillSnapshotMenu(Menu& menu, const AppSnapshot& snapshot, const SimulatorApp& app) {
    for (const auto& install : app.installs) {
        const std::string title =
            app.installs.size() == 1 ? std::string("Restore…") : "Restore to " + install.deviceName + "…";
        menu.add(actionItem(title, "arrow.uturn.backward.circle", std::nullopt, [snapshot, app, install] {
            Confirmations::confirmRestoreSnapshot(snapshot, app, install);
        }));
    }
    if (app.installs.empty())
        menu.addInfo("Start the app’s simulator to restore", "info.circle");
    menu.addSeparator();
    menu.add(actionItem("Delete Snapshot…", "trash", std::nullopt,
                        [snapshot] { Confirmations::confirmDeleteSnapshot(snapshot); }));
}

void deviceAppDataMenu(Menu& menu, const PhysicalDevice& device, const std::vector<DeviceApp>& apps,
                       const DeviceSnapshotLister& listing) {
    if (apps.empty()) {
        menu.addInfo("Apps you run from Xcode show up here.", "info.circle");
        return;
    }
    // Adds exactly one row per app, in the order of `apps`. refreshDeviceAppDataMenu() pairs rows
    // and apps by position, so a header or separator added here would break it.
    for (const auto& app : apps) {
        const auto listed = listing(app.id);
        Menu& submenu = menu.addSubmenu(app.name, "app", std::nullopt);
        // A list not read yet and an empty one both leave the subtitle out.
        menu.items.back().subtitle = listed ? deviceSnapshotCountText(listed->size()) : std::nullopt;
        deviceAppItems(submenu, app, device, listed.value_or(std::vector<DeviceSnapshot>{}));
    }
}

void refreshDeviceAppDataMenu(Menu& menu, const PhysicalDevice& device, const std::vector<DeviceApp>& apps,
                              const DeviceSnapshotLister& listing) {
    // One submenu row per app, as deviceAppDataMenu() made them.
    if (apps.empty() || menu.items.size() != apps.size())
        return;
    // Row and app are matched by index alone, which is why the caller must pass the apps in the
    // order used to build the menu.
    for (std::size_t index = 0; index < apps.size(); ++index) {
        const auto& app = apps[index];
        auto& row = menu.items[index];
        // An equal count does not prove that the rows are submenus: a menu holding just the "no
        // apps" note has one row, as does a menu for one app.
        if (!row.submenu)
            continue;
        const auto listed = listing(app.id);
        Menu fresh(app.name);
        deviceAppItems(fresh, app, device, listed.value_or(std::vector<DeviceSnapshot>{}));
        // The new items are built in a scratch menu and compared by their text dumps, since the
        // handlers are std::function objects and cannot be compared with each other.
        if (dumpMenu(fresh) != dumpMenu(*row.submenu)) {
            // Only the items are replaced. The Menu object stays the same, so whatever holds it,
            // and its redraw callback, remain valid. The callback may be unset, hence the check.
            row.submenu->items = std::move(fresh.items);
            if (row.submenu->redraw)
                row.submenu->redraw();
        }
        // The count sits on the parent's row, outside the submenu's items, so it is compared
        // separately and reported through the parent's itemChanged. Going from 2 to 3 snapshots
        // changes both the items and this subtitle.
        const auto subtitle = listed ? deviceSnapshotCountText(listed->size()) : std::nullopt;
        if (subtitle != row.subtitle) {
            row.subtitle = subtitle;
            if (menu.itemChanged)
                menu.itemChanged(index);
        }
    }
}

void deviceAppItems(Menu& menu, const DeviceApp& app, const PhysicalDevice& device,
                    const std::vector<DeviceSnapshot>& snapshots) {
    menu.add(actionItem("Save Snapshot…", "clock.arrow.circlepath", std::nullopt,
                        [app, device] { saveDeviceSnapshot(app, device); }));
    menu.add(actionItem("Download", "arrow.down.circle", "To your Downloads folder",
                        [app, device] { downloadDeviceData(app, device); }));
    // Save and Download are offered regardless. Returning here avoids a "Snapshots" header with
    // nothing under it.
    if (snapshots.empty())
        return;
    menu.addSeparator();
    menu.addHeader("Snapshots");
    for (const auto& snapshot : snapshots) {
        Menu& submenu = menu.addSubmenu(snapshot.name, "doc.on.doc", std::nullopt);
        menu.items.back().subtitle = dateText(snapshot.date) + " · " + sizeText(snapshot.size);
        deviceSnapshotActions(submenu, snapshot, app, device);
    }
}

void deviceSnapshotActions(Menu& menu, const DeviceSnapshot& snapshot, const DeviceApp& app,
                           const PhysicalDevice& device) {
    menu.add(actionItem("Restore…", "arrow.uturn.backward.circle", std::nullopt,
                        [snapshot, app, device] { restoreDeviceSnapshot(snapshot, app, device); }));
    menu.add(actionItem("Delete Snapshot…", "trash", std::nullopt,
                        [snapshot, device] { DeviceAppData::deleteSnapshot(snapshot, device.name); }));
}

void saveDeviceSnapshot(const DeviceApp& app, const PhysicalDevice& device) {
    const auto name = DeviceAppData::askSnapshotName(app, device);
    // Without a name nothing starts, and no toast claims that a save is under way.
    if (!name)
        return;
    showToast("Saving snapshot…", std::nullopt, "clock.arrow.circlepath", false);
    start(DeviceAppData::saveSnapshot(*name, app, device));
}

void downloadDeviceData(const DeviceApp& app, const PhysicalDevice& device) {
    showToast("Downloading " + app.name + "’s data…", std::nullopt, "arrow.down.circle", false);
    start(DeviceAppData::downloadContainer(app, device));
}

void restoreDeviceSnapshot(const DeviceSnapshot& snapshot, const DeviceApp& app,
                           const PhysicalDevice& device) {
    // The question comes before the toast and the task, so declining leaves the device's data
    // untouched.
    if (!DeviceAppData::confirmRestore(snapshot, app, device))
        return;
    showToast("Restoring…", std::nullopt, "arrow.uturn.backward.circle", false);
    start(DeviceAppData::restoreSnapshot(snapshot, app, device));
}

void addAppDataLocations(Menu& menu, const SimulatorApp& app) {
    for (std::size_t index = 0; index < app.installs.size(); ++index) {
        const auto& install = app.installs[index];
        // Two installs give header, folders, separator, header, folders. A single install lists
        // its folders directly, as there is nothing to tell apart.
        if (app.installs.size() > 1) {
            if (index > 0)
                menu.addSeparator();
            menu.addHeader(install.deviceName);
        }
        for (const auto& location : AppDataLocation::locations(install, app.id)) {
            std::error_code error;
            // A location without a path counts as missing and the disk is not asked. The
            // error_code overload reports a failed lookup as false instead of throwing while the
            // menu is being built.
            const bool exists = location.url && std::filesystem::exists(*location.url, error);
            // A missing folder keeps its row, disabled, so the list has the same shape for each
            // install.
            auto& item = menu.add(
                actionItem(location.title, location.symbol, std::nullopt, [location] { location.open(); }));
            item.indentation = location.indented ? 1 : 0;
            item.enabled = exists;
            if (!exists)
                item.subtitle = "Not created yet";
        }
    }
}

std::optional<std::string> snapshotCountSubtitle(const SnapshotList& snapshots) {
    const auto count = snapshots ? snapshots->size() : 0;
    if (count == 0)
        return std::nullopt;
    return std::to_string(count) + " saved";
}

std::string entitlementsTitle(std::size_t count) {
    return plural(count, "Entitlement");
}

void addAppInfo(Menu& menu, const SimulatorApp& app) {
    menu.addSeparator();
    menu.addHeader("App Info");
    menu.add(copyRow("Bundle ID", {app.id}, true, "tag"));
    if (app.version)
        menu.add(copyRow("Version", {*app.version}, true, "number"));
    // Everything below needs an install: the details are loaded from the first one, and the last
    // row lists the simulators' names. Without one the section ends after the bundle ID and
    // version.
    if (app.installs.empty())
        return;
    const auto details = AppDetails::load(app.installs.front());
    // "None" is a placeholder, so the row is marked not copyable to keep it from being pasted as a
    // team ID.
    menu.add(copyRow("Team ID", {details.teamID.value_or("None")}, details.teamID.has_value(),
                     "person.text.rectangle"));
    for (const auto& group : details.appGroups)
        menu.add(copyRow("App Group", {group}, true, "square.stack.3d.up"));
    for (const auto& group : details.keychainGroups)
        menu.add(copyRow("Keychain Group", {group}, true, "key"));
    if (!details.entitlements.empty()) {
        Menu& entitlements =
            menu.addSubmenu(entitlementsTitle(details.entitlements.size()), "checkmark.shield", std::nullopt);
        addEntitlementRows(entitlements, details.entitlements);
    }
    std::vector<std::string> names;
    for (const auto& install : app.installs)
        names.push_back(install.deviceName);
    menu.add(copyRow("Installed On", names, true, "iphone"));
}

void addEntitlementRows(Menu& menu, const std::vector<AppDetails::Entitlement>& entitlements) {
    for (std::size_t index = 0; index < entitlements.size(); ++index) {
        if (index > 0)
            menu.addSeparator();
        // A copy rather than a reference, because makeView runs later. addAppInfo() passes a list
        // owned by its local `details`, which is gone by then.
        const auto entitlement = entitlements[index];
        MenuItem item;
        item.kind = MenuItem::Kind::view;
        item.title = entitlement.name + ": " + EntitlementRowView::copyTextOf(entitlement);
        item.makeView = [entitlement] { return new EntitlementRowView(entitlement); };
        menu.add(std::move(item));
    }
}

} // namespace AppDataItems
