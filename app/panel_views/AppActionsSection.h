#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/commands/AppDataLocation.h"
#include "app/commands/SimulatorApps.h"
#include "app/tracking/DeviceHubSelection.h"

namespace PanelViews {

struct ActionRowState {
    std::string symbol;
    std::string title;
    bool isLast = false;
    bool operator==(const ActionRowState&) const = default;
};

// One item of the "App Data" menu; `index` is the location's place in the folder list.
struct DataFolderItem {
    std::string title; // indented entries start with an em space
    std::string symbol;
    bool isEnabled = false;
    std::size_t index = 0;
    bool operator==(const DataFolderItem&) const = default;
};

// The tools for the app the panel shows: the two action windows, the snapshot dialog and the
// app's data folders.
struct AppActionsSectionState {
    std::vector<ActionRowState> rows; // "Open URL…", "Send Push Notification…", "Save App Data Snapshot"
    std::string dataTitle = "App Data";
    std::string dataValue = "Open";
    std::vector<DataFolderItem> folders; // empty without an install on the shown simulator
};

// Checks, as it builds, whether each location exists on disk.
AppActionsSectionState buildAppActionsSection(const std::vector<AppDataLocation>& locations);
std::string dump(const AppActionsSectionState& state);

} // namespace PanelViews

// Draws the app actions section for the app the panel shows. The folder list and its existence
// checks are redone on every rebuild and whenever the App Data menu opens. Main thread only; the selection
// must outlive it.
class AppActionsSection final : public QWidget {
public:
    AppActionsSection(DeviceHubSelection& panel, QWidget* parent = nullptr);

    const PanelViews::AppActionsSectionState& state() const { return state_; }
    // The data folders of the panel's selected install, in order; empty without one.
    std::vector<AppDataLocation> locations() const;

    // The action windows for the app the panel shows when asked.
    void openURLWindow();
    void openPushWindow();
    // The snapshot question (flows::saveAppSnapshot) for the app the panel shows and its install,
    // both from one reading of the selection; nothing without an install.
    void saveSnapshot();
    void openFolder(std::size_t index);
    void refresh();

private:
    static std::vector<AppDataLocation> locations(const std::optional<DeviceHubSelection::AppTarget>& target);

    DeviceHubSelection& panel_;
    PanelViews::AppActionsSectionState state_;
    QWidget* content_ = nullptr;
};
