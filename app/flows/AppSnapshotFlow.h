#pragma once

#include <string>

#include "app/commands/SimulatorApps.h"
#include "platform/tasks/Task.h"

namespace flows {

// Saving a snapshot of a simulator app's data, as the status menu and the side panel start it:
// the name question ("Save a snapshot of <app>"), then the busy check, then the save of
// runSnapshotSave(). Takes the app and the install by value: the save is for the app and the
// simulator the question named, whatever the asker shows by the time it is answered. Main thread.
void saveAppSnapshot(SimulatorApp app, SimulatorInstall install);

// Saves off the main thread while the busy flag Cleanup::shared().isWorking is already set,
// toasts the outcome and clears the flag.
tasks::Task<> runSnapshotSave(std::string name, SimulatorApp app, SimulatorInstall install);

} // namespace flows
