#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QWidget>

#include "app/commands/SimulatorApps.h"
#include "app/panel_views/PanelControls.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Owner.h"

class DeviceHubSelection;
class QHBoxLayout;

namespace PanelViews {

struct AppMenuEntry {
    std::string title; // the app's name, " (running)" when it runs
    std::string appID;
    bool operator==(const AppMenuEntry&) const = default;
};

// The strip above the app's sections: icon, name (a menu of the simulator's apps when it has two or
// more) and one status line.
struct AppHeaderState {
    bool showsIcon = false;
    std::string title;
    bool hasMenu = false;
    std::vector<AppMenuEntry> menu;
    std::optional<std::string> status;
    bool operator==(const AppHeaderState&) const = default;
};

AppHeaderState buildAppHeader(const std::optional<SimulatorApp>& app, const std::vector<SimulatorApp>& apps,
                              const std::set<std::string>& runningAppIDs);
std::string dump(const AppHeaderState& state);

} // namespace PanelViews

// Draws buildAppHeader() over the selection and redraws whenever what it shows changes (the
// selected app, the simulator's apps, the running set). Choosing an app in the menu selects it for the
// simulator. Main thread only; the selection and the catalogue outlive it.
class AppHeader final : public QWidget {
public:
    AppHeader(DeviceHubSelection& selection, SimulatorApps& simulators, QWidget* parent = nullptr);
    ~AppHeader() override;

    const PanelViews::AppHeaderState& state() const { return state_; }
    void choose(const std::string& appID);
    void refresh();

private:
    void read();
    void draw();
    void drawContent();

    DeviceHubSelection& selection_;
    SimulatorApps& simulators_;
    std::optional<SimulatorApp> app_;
    PanelViews::AppHeaderState state_;
    QWidget* content_ = nullptr;
    QHBoxLayout* layout_;
    // The header's state with the app whose icon it shows.
    DrawnState<std::pair<PanelViews::AppHeaderState, std::optional<SimulatorApp>>> drawing_{
        this, [this] { drawContent(); }};
    tasks::Follower follower_;
};
