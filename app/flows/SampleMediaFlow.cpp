#include "app/flows/SampleMediaFlow.h"

#include "app/commands/DeviceTools.h"
#include "app/commands/Toast.h"
#include "app/snapshots/SampleMedia.h"
#include "platform/tasks/MainThread.h"

namespace flows {

tasks::Task<> addSampleMedia(SimulatorDevice simulator) {
    const std::string udid = simulator.udid;
    const bool added = co_await tasks::background([udid] {
        try {
            return DeviceTools::addMedia(SampleMedia::prepare(), udid);
        } catch (const std::exception&) {
            return false;
        }
    });
    if (added)
        showToast("Added sample media", "Photos, a video, and contacts on " + simulator.name, "photo.stack",
                  false);
    else
        showToast("Couldn’t add sample media", std::nullopt, "exclamationmark.triangle", true);
}

} // namespace flows
