#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/commands/DeviceTools.h"
#include "app/commands/SimulatorApps.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Task.h"

// The Status Bar window's model: the override values being edited, the simulators offered and
// the chosen one (nothing: all of them). One instance lives for the whole run; nothing is saved.
// Main thread only.
class StatusBarState {
public:
    static StatusBarState& shared();

    tasks::Observable<DeviceTools::StatusBar> settings;
    tasks::Observable<std::vector<SimulatorDevice>> devices;
    tasks::Observable<std::optional<std::string>> target;

    // Every offered simulator without a target, else those with the target's UDID.
    std::vector<SimulatorDevice> targets() const;

    // Offers `devices` and preselects `selected` (nothing: all); keeps the settings.
    void offer(std::vector<SimulatorDevice> devices, const std::optional<SimulatorDevice>& selected);

    // Apply needs a target and a time the tool accepts; Reset needs a target too.
    bool canApply() const;
    bool canReset() const;

    // Puts the clean values back into the editor; sends nothing.
    void clean();
    // Sends the edited overrides (as they are now) to the targets, then one toast.
    tasks::Task<> apply();
    // Clears the overrides on the targets, then one toast.
    tasks::Task<> reset();

    // The preview's time: an accepted ISO date as the local hour and minute, another accepted
    // time as normalised, else the text as typed.
    static std::string previewTime(const DeviceTools::StatusBar& settings);
    // "battery.100", ".75", ".50", ".25" or ".0" for the level.
    static std::string batterySymbol(int level);
    // "5G", "5G+", "LTE", "4G", "3G" or nothing (Wi-Fi and none show no label).
    static std::optional<std::string> networkLabel(DeviceTools::StatusBar::Network network);
    static std::string networkTitle(DeviceTools::StatusBar::Network network);
    static std::string batteryTitle(DeviceTools::StatusBar::Battery battery);
};
