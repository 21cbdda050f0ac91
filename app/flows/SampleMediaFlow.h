#pragma once

#include <optional>
#include <string>

#include "app/commands/SimulatorApps.h"
#include "platform/tasks/Task.h"

namespace flows {

// What adding the sample media came to: whether the files were added, and when they couldn't be
// made, why (a refused folder is named, with what is wrong with it). A simulator that doesn't
// take them gives no reason.
struct SampleMediaOutcome {
    bool added = false;
    std::optional<std::string> reason;
};

// Makes sure the generated sample photos, video and contacts exist and adds them to the simulator
// `udid` in one call. The one way every front end adds them, so that each tells the same reason.
// Blocks: background only.
SampleMediaOutcome prepareAndAddSampleMedia(const std::string& udid);

// prepareAndAddSampleMedia() for `simulator` in background work, then toasts "Added sample media"
// or "Couldn’t add sample media" with the reason. Started from the status menu and the side panel;
// main thread; the task ends after the toast.
tasks::Task<> addSampleMedia(SimulatorDevice simulator);

} // namespace flows
