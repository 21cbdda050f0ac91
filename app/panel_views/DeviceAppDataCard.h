#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/PhysicalDevices.h"
#include "app/panel_views/PanelControls.h"
#include "app/snapshots/DeviceSnapshotStore.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

class QVBoxLayout;

namespace PanelViews {

struct SnapshotRowState {
    std::string id;
    std::string title;
    std::string subtitle; // date and time · byte count
    bool isLast = false;
    bool operator==(const SnapshotRowState&) const = default;
};

struct DeviceAppDataCardState {
    // No app listed: one row with this subtitle (and a spinner while loading).
    std::optional<std::string> emptySubtitle;
    bool emptySpinner = false;
    std::string appValue;                                     // the picked app's name, "Choose" without one
    std::vector<std::pair<std::string, std::string>> appMenu; // name, bundle identifier
    bool appRowSpinner = false;
    bool actionsEnabled = true; // save, download and the snapshot rows
    bool downloadSpinner = false;
    bool downloadIsLast = true;
    std::vector<SnapshotRowState> snapshots;
    bool operator==(const DeviceAppDataCardState&) const = default;
};

// The app the card acts on: the picked one while it is listed, else the first.
std::optional<DeviceApp> selectedDeviceApp(const std::vector<DeviceApp>& apps,
                                           const std::optional<std::string>& appID);
// "Dec 16, 2026, 2:05 PM · 1.2 MB": the localized date and time and the file-style byte count.
std::string snapshotSubtitle(const DeviceSnapshot& snapshot);
DeviceAppDataCardState buildDeviceAppDataCard(const std::vector<DeviceApp>& apps,
                                              const std::optional<std::string>& appID,
                                              const std::vector<DeviceSnapshot>& snapshots, bool isLoading,
                                              const std::optional<std::string>& working);
std::string dump(const DeviceAppDataCardState& state);

} // namespace PanelViews

// What the card's rows do: the device app-data actions with their questions, their work with its
// busy guard and their toasts. Tests replace members; an empty member makes its row do nothing.
// Main thread.
struct DeviceAppDataActions {
    // The snapshot's name, or nothing when the user cancels.
    std::function<std::optional<std::string>(const DeviceApp&, const PhysicalDevice&)> askSnapshotName;
    std::function<tasks::Task<>(std::string name, DeviceApp, PhysicalDevice)> saveSnapshot;
    std::function<tasks::Task<>(DeviceApp, PhysicalDevice)> downloadContainer;
    std::function<bool(const DeviceSnapshot&, const DeviceApp&, const PhysicalDevice&)> confirmRestore;
    std::function<tasks::Task<>(DeviceSnapshot, DeviceApp, PhysicalDevice)> restoreSnapshot;
    // Asks, deletes and reports; returns when done.
    std::function<void(const DeviceSnapshot&, const std::string& deviceName)> deleteSnapshot;

    static DeviceAppDataActions& shared();
};

// The first card of a connected device's section: the device's apps whose data can be read, and
// for the picked one saving a snapshot, downloading its data and restoring or deleting a saved
// snapshot. Runs one of its own actions at a time. The app list is read again when the device
// changes; a list that arrives after the device changed is dropped. Main thread only.
class DeviceAppDataCard final : public QWidget {
public:
    explicit DeviceAppDataCard(PhysicalDevice device, QWidget* parent = nullptr);
    ~DeviceAppDataCard() override;

    void setDevice(const PhysicalDevice& device);
    const PanelViews::DeviceAppDataCardState& state() const { return state_; }
    const std::vector<DeviceApp>& apps() const { return apps_; }
    bool isLoading() const { return isLoading_; }
    // The most recent app list read (to wait for it).
    tasks::Task<> appsLoaded() const { return load_; }
    // The most recent action's work (to wait for it).
    tasks::Task<> work() const { return work_; }

    void pickApp(const std::string& appID);
    void saveSnapshot();
    void download();
    void restore(const DeviceSnapshot& snapshot);
    void remove(const DeviceSnapshot& snapshot);

private:
    tasks::Task<> loadApps();
    // Lists the picked app's snapshots on the background pool and shows them when they come.
    void reloadSnapshots();
    tasks::Task<> readSnapshots();
    void run(const std::string& status, tasks::Task<> work);
    tasks::Task<> finish(tasks::Task<> work);
    void refresh();
    void drawContent();

    PhysicalDevice device_;
    std::vector<DeviceApp> apps_;
    std::optional<std::string> appID_;
    std::vector<DeviceSnapshot> snapshots_;
    bool isLoading_ = true;
    std::optional<std::string> working_;
    PanelViews::DeviceAppDataCardState state_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    // The card's state with the snapshots its rows act on.
    DrawnState<std::pair<PanelViews::DeviceAppDataCardState, std::vector<DeviceSnapshot>>> drawing_{
        this, [this] { drawContent(); }};
    tasks::Task<> load_;
    tasks::Task<> work_;
    tasks::Task<> snapshotsLoad_;
    tasks::Owner owner_;
};
