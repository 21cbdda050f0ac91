#pragma once

#include "app/commands/SimulatorApps.h"
#include "platform/tasks/Task.h"

namespace flows {

// Makes sure the generated sample photos, video and contacts exist and adds them to `simulator`
// in background work, then toasts "Added sample media" or "Couldn’t add sample media" (the reason
// is not shown). Started from the status menu and the side panel; main thread; the task ends
// after the toast.
tasks::Task<> addSampleMedia(SimulatorDevice simulator);

} // namespace flows
