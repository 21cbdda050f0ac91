#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "app/panel_views/PanelControls.h"
#include "app/panel_views/PanelViewState.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

class DeviceHubSelection;
class LanguageSection;
class PhysicalDevices;
class ScreenRecorder;
class SimulatorApps;
class QVBoxLayout;

// The top of the side panel: the selected device's name (a picker when there are two or more
// devices), the host-window shortcuts, the collapse button and the tool row, with the
// Accessibility note below. It draws buildSimulatorBar() of its inputs, which its follower reads:
// whenever one of them changes it draws the new state when it differs from the drawn one, never
// while a menu of the bar is open (then once it has closed). The language section below the
// tool row is updated in place.
//
// The slow-animation state is read from the simulator whenever the selected device changes; a
// read that finishes after the selection moved on is dropped, so the tool never shows the previous
// device's state. Main thread only.
class SimulatorBar final : public QWidget {
public:
    SimulatorBar(DeviceHubSelection& selection, SimulatorApps& simulators, PhysicalDevices& devices,
                 QWidget* parent = nullptr);
    ~SimulatorBar() override;

    PanelViews::SimulatorBarInputs inputs() const;
    const PanelViews::SimulatorBarState& state() const { return state_; }
    bool slowAnimations() const { return slowAnimations_; }
    bool showsLanguage() const { return showsLanguage_; }
    // The language section while it is open, else null.
    LanguageSection* languageSection() const { return language_; }

    // The tools' actions.
    void run(PanelViews::Tool tool);
    void pickDevice(const std::string& deviceID);
    // Runs the shortcut table's row `index` (the shortcuts menu).
    void runShortcut(std::size_t index);
    tasks::Task<> toggleSlowAnimations();
    // Runs a connected device's command in background work and toasts `title`, or "Didn’t work on"
    // with the name of the device the command ran on.
    tasks::Task<> runDeviceTool(std::string title, std::string symbol, std::function<bool()> operation);
    // The status-bar menu's entry `index` (the presets, then "Reset Status Bar") for the device
    // selected now.
    tasks::Task<> chooseStatusBarEntry(std::size_t index);
    // Asks for photos, videos or contacts and adds them to the selected simulator.
    tasks::Task<> addMedia();
    // The most recent slow-animation read (to wait for it).
    tasks::Task<> slowAnimationRead() const { return slowRead_; }

    void refresh();

private:
    void selectionMayHaveChanged();
    tasks::Task<> readSlowAnimations(std::string udid);
    void rebuild();
    void followLanguageSection();
    void placeLanguageSection();

    DeviceHubSelection& selection_;
    SimulatorApps& simulators_;
    PhysicalDevices& devices_;
    ScreenRecorder& recorder_;
    bool slowAnimations_ = false;
    bool showsLanguage_ = false;
    std::optional<std::string> lastUDID_;
    bool readOnce_ = false;
    PanelViews::SimulatorBarState state_;
    QVBoxLayout* layout_;
    DrawnState<PanelViews::SimulatorBarState> drawing_{this, [this] { rebuild(); }};
    QWidget* content_ = nullptr;
    LanguageSection* language_ = nullptr;
    tasks::Task<> slowRead_;
    tasks::Follower follower_;
    tasks::Owner owner_;
};

// Runs a simulator-only action on the selected simulator and reports it: refusals for a connected
// device, no simulator or another platform; otherwise the action's message, or "Didn’t work on"
// with the name of the simulator it ran on. Main thread.
tasks::Task<> runOnSimulator(DeviceHubSelection& selection, const std::string& symbol,
                             std::function<std::optional<std::string>(const SimulatorDevice&)> action);
