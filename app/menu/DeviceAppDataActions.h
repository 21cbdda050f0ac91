#pragma once

#include <optional>
#include <string>

#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/PhysicalDevices.h"
#include "app/snapshots/DeviceSnapshotStore.h"
#include "platform/tasks/Task.h"

// What the status menu's device App Data items do with an app's data on a connected device: the
// questions, the busy guard (Cleanup::shared().isWorking, tested before save, restore and download
// and after the delete question) and the toasts around DeviceSnapshotStore. Main thread only;
// the store's device work runs in background work.
namespace MenuDeviceAppData {

// The name for a new snapshot, trimmed of spaces and tabs ("Snapshot" when blank); nothing on Cancel.
std::optional<std::string> askSnapshotName(const DeviceApp& app, const PhysicalDevice& device);
tasks::Task<> saveSnapshot(std::string name, DeviceApp app, PhysicalDevice device);
bool confirmRestore(const DeviceSnapshot& snapshot, const DeviceApp& app, const PhysicalDevice& device);
tasks::Task<> restoreSnapshot(DeviceSnapshot snapshot, DeviceApp app, PhysicalDevice device);
void deleteSnapshot(const DeviceSnapshot& snapshot, const std::string& deviceName);
// Copies the app's data container into a new "<app> Data <time stamp>" folder in ~/Downloads and
// shows it in the file manager.
tasks::Task<> downloadContainer(DeviceApp app, PhysicalDevice device);

} // namespace MenuDeviceAppData
