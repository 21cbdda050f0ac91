#pragma once

#include <vector>

#include "app/commands/SimulatorApps.h"
#include "platform/tasks/Task.h"

// What the status menu's submenu families share.
namespace status_menu {

// Starts a task and lets it run on its own; its failure is logged by the task layer.
inline void start(tasks::Task<> task) {
    (void)task;
}

inline std::vector<SimulatorDevice> targetsOf(const SimulatorApp& app) {
    std::vector<SimulatorDevice> targets;
    for (const auto& install : app.installs)
        targets.push_back(SimulatorDevice{install.udid, install.deviceName, std::nullopt, "iOS"});
    return targets;
}

} // namespace status_menu
