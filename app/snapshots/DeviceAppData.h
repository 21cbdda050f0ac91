#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/PhysicalDevices.h"
#include "app/snapshots/DeviceSnapshotStore.h"
#include "platform/tasks/Task.h"

// The user-facing actions on a device app's data: save, restore and delete snapshots and download
// the whole data container into ~/Downloads. They ask through the dialog port, take the busy flag
// Cleanup::shared().isWorking (refusing with the "Please wait" toast while another long job
// runs), report every result as a toast, and do the device work in background tasks.
// Main thread. The callers pair askSnapshotName with saveSnapshot and confirmRestore with
// restoreSnapshot; deleteSnapshot asks by itself and downloadContainer asks nothing.
namespace DeviceAppData {

// The name for a new snapshot: nothing when cancelled; the field's text without the spaces and
// tabs at its ends, or "Snapshot" when nothing is left.
std::optional<std::string> askSnapshotName(const DeviceApp& app, const PhysicalDevice& device);
tasks::Task<> saveSnapshot(std::string name, DeviceApp app, PhysicalDevice device);

// True when the user chose "Restore".
bool confirmRestore(const DeviceSnapshot& snapshot, const DeviceApp& app, const PhysicalDevice& device);
tasks::Task<> restoreSnapshot(DeviceSnapshot snapshot, DeviceApp app, PhysicalDevice device);

// Asks, then deletes the saved copy on this Mac (on the main thread: it is file work only).
void deleteSnapshot(const DeviceSnapshot& snapshot, const std::string& deviceName);

// Copies the container into the first free "<app name> Data <time stamp>[ n]" in ~/Downloads and
// shows it in the file manager; a failure is a toast.
tasks::Task<> downloadContainer(DeviceApp app, PhysicalDevice device);

// The folder a download made at `date` goes to: ~/Downloads/"<app name> Data <time stamp>",
// with " 2", " 3", … added while an item of that name exists.
std::filesystem::path downloadTarget(const std::string& appName, std::chrono::system_clock::time_point date);

// A moment in the user’s locale with its abbreviated date style and shortened time style
// (platform::abbreviatedDateTime): "Dec 16, 2026, 2:05 PM", "16.12.2026, 14:05".
std::string abbreviatedDateTime(std::chrono::system_clock::time_point date);

} // namespace DeviceAppData
