#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "platform/tasks/MainThread.h"
#include "platform/tasks/Task.h"

namespace flows {

// Runs `operation` once per target, one after another in list order, in background work, then
// shows one toast: on success `successTitle` with the target's name (or "<n> simulators" for any
// other number of targets, 0 included) and "checkmark"; otherwise "Didn’t work on " and the
// failed targets' names joined with ", ", marked failed. Starts on the main thread; the task ends
// after the toast. The operation runs off the main thread and must not touch the models.
tasks::Task<> runOnTargets(std::vector<SimulatorDevice> targets,
                           std::function<bool(const std::string&)> operation, std::string successTitle);

// Runs `work` in background work, then toasts `title` ("checkmark.circle") or "Didn’t work on "
// and the device's name with "Is it unlocked and connected?".
tasks::Task<> runOnDevice(std::string title, PhysicalDevice device, std::function<bool()> work);

} // namespace flows
