#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/AppDetails.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "app/menu/MenuModel.h"
#include "app/snapshots/DeviceSnapshotStore.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/tasks/Task.h"

// The status menu's items around app data: media for a simulator, the snapshot items of simulator
// apps (whose name question, shared with the side panel, is flows::saveAppSnapshot), the App Data
// submenu of a connected device, an app's data folders and its App Info section. Builders read the
// disk afresh on every call; dialogs go through the dialog port; long jobs test and set the busy
// flag Cleanup::shared().isWorking only after their dialog and clear it when they end. Main thread
// only.
namespace AppDataItems {

// The abbreviated date and shortened time of the user's locale ("Dec 16, 2026, 12:30 PM",
// "16.12.2026, 12:30"), as every snapshot date is shown.
std::string dateText(std::chrono::system_clock::time_point date);
// "Added <n> item" / "Added <n> items".
std::string addedItemsTitle(std::size_t count);
// "<k> snapshot" / "<k> snapshots"; nothing for none.
std::optional<std::string> deviceSnapshotCountText(std::size_t count);

// The open panel for photos, videos and contact cards; the chosen files are added to the
// simulator with one "simctl addmedia" run and one toast.
void addMedia(const SimulatorDevice& simulator);

// Restores off the main thread while the busy flag is already set, toasts and clears it.
tasks::Task<> restoreSnapshotJob(AppSnapshot snapshot, SimulatorApp app, SimulatorInstall install);

// The snapshots a menu shows, as read (on the background pool); nothing while not read yet.
using SnapshotList = std::optional<std::vector<AppSnapshot>>;
using DeviceSnapshotLister =
    std::function<std::optional<std::vector<DeviceSnapshot>>(const std::string& bundleID)>;

// An app's "App Data Snapshots" submenu: save items, the saved snapshots (newest first) with their
// restore and delete items, and the closing note; a note in their place while not read yet.
void fillAppDataSnapshotsMenu(Menu& menu, const SimulatorApp& app, const SnapshotList& snapshots);
void addSaveSnapshotItems(Menu& menu, const SimulatorApp& app);
void fillSnapshotMenu(Menu& menu, const AppSnapshot& snapshot, const SimulatorApp& app);

// A connected device's "App Data" submenu: one submenu per app of `apps`, or a note when none.
void deviceAppDataMenu(Menu& menu, const PhysicalDevice& device, const std::vector<DeviceApp>& apps,
                       const DeviceSnapshotLister& snapshots);
// Shows `snapshots` anew in a menu that deviceAppDataMenu() made for the same device and apps:
// an app whose row or items now read differently gets them (its drawn submenu is drawn again),
// the others are left alone, so a submenu that shows the same stays open as it is.
void refreshDeviceAppDataMenu(Menu& menu, const PhysicalDevice& device, const std::vector<DeviceApp>& apps,
                              const DeviceSnapshotLister& snapshots);
// One device app's items: Save Snapshot…, Download and its saved snapshots.
void deviceAppItems(Menu& menu, const DeviceApp& app, const PhysicalDevice& device,
                    const std::vector<DeviceSnapshot>& snapshots);
// "Restore…" and "Delete Snapshot…" of one device snapshot.
void deviceSnapshotActions(Menu& menu, const DeviceSnapshot& snapshot, const DeviceApp& app,
                           const PhysicalDevice& device);
void saveDeviceSnapshot(const DeviceApp& app, const PhysicalDevice& device);
void downloadDeviceData(const DeviceApp& app, const PhysicalDevice& device);
void restoreDeviceSnapshot(const DeviceSnapshot& snapshot, const DeviceApp& app,
                           const PhysicalDevice& device);

// An app's "App Data" submenu: its data folders on each install (a header per simulator when
// there are several); folders not there yet are disabled with "Not created yet".
void addAppDataLocations(Menu& menu, const SimulatorApp& app);
// "<n> saved", or nothing when the app has no snapshots (or they are not read yet).
std::optional<std::string> snapshotCountSubtitle(const SnapshotList& snapshots);
// The "App Info" section ending an app's submenu (details read from the first install).
void addAppInfo(Menu& menu, const SimulatorApp& app);
void addEntitlementRows(Menu& menu, const std::vector<AppDetails::Entitlement>& entitlements);
// "<n> Entitlement" / "<n> Entitlements".
std::string entitlementsTitle(std::size_t count);

} // namespace AppDataItems
