/*
 * Creates the sample media files and hands them to one simulator. The blocking step folds success,
 * refusal and a preparation error into one outcome, and the coroutine runs it in the background
 * and turns that outcome into a toast.
 */
#include "app/flows/SampleMediaFlow.h"

#include <filesystem>
#include <vector>

#include "app/commands/DeviceTools.h"
#include "app/commands/Toast.h"
#include "app/snapshots/SampleMedia.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/tasks/MainThread.h"

namespace flows {

SampleMediaOutcome prepareAndAddSampleMedia(const std::string& udid) {
    std::vector<std::filesystem::path> files;
    try {
        files = SampleMedia::prepare();
    } catch (const std::exception& error) {
        // An exception while preparing ends here as a reason, before anything is sent to the
        // simulator.
        return {false, SnapshotStore::errorDescription(error)};
    }
    return {DeviceTools::addMedia(files, udid), std::nullopt};
}

tasks::Task<> addSampleMedia(SimulatorDevice simulator) {
    const auto outcome =
        co_await tasks::background([udid = simulator.udid] { return prepareAndAddSampleMedia(udid); });
    if (outcome.added)
        showToast("Added sample media", "Photos, a video, and contacts on " + simulator.name, "photo.stack",
                  false);
    else
        showToast("Couldn’t add sample media", outcome.reason, "exclamationmark.triangle", true);
}

} // namespace flows
