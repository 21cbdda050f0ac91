/*
 * Starts and stops screen recordings through the one shared ScreenRecorder, whose session is the
 * state that links the two tools. Starting resolves the target, asks for confirmation where a
 * connected device needs it, refuses if the recorder is busy, and then polls until the recorder
 * has left its starting phase. Stopping takes the session that is running, whichever device it
 * belongs to, and waits until the file is saved.
 */
#include "app/agents/MCPRecordingTools.h"

#include <chrono>

#include "app/agent_server/MCP.h"
#include "app/agents/MCPSafety.h"
#include "app/agents/MCPTargets.h"
#include "app/capture/ScreenRecorder.h"
#include "platform/tasks/Clock.h"

namespace MCPTools {

namespace {

const std::string screenRecordingCapability = "com.apple.coredevice.feature.screenrecording";

} // namespace

tasks::Task<MCPToolResult> startRecording(AgentContext& context, Arguments arguments) {
    const auto target = co_await resolveTarget(context, arguments);
    co_await confirmIfConnectedDevice(context.frontEnd, target, "record the screen of");
    // Stays empty for a simulator; start() receives it next to the identifier and name.
    std::optional<PhysicalDevice> device;
    if (!target.isSimulator()) {
        device = std::get<PhysicalDevice>(target.device);
        // Empty capabilities have not been fetched yet: the recorder is asked all the same.
        if (!device->capabilities.empty() && device->capabilities.count(screenRecordingCapability) == 0)
            throw MCPToolError(device->name + " can’t record its screen: " +
                               "Its iOS version doesn’t offer screen recording to Xcode’s device tools.");
    }
    // The three checks and start() run without a co_await between them, so no other main-thread
    // task can begin a recording in the gap.
    auto& recorder = ScreenRecorder::shared();
    if (const auto& running = recorder.session())
        throw MCPToolError(running->name + " is being recorded already. Call stop_recording first.");
    if (recorder.isSaving())
        throw MCPToolError("The last recording is still being saved. Try again in a moment.");
    if (recorder.isStarting())
        throw MCPToolError("A recording is starting already. Try again in a moment.");

    recorder.start(target.identifier(), target.name(), device);
    // At most 480 checks a quarter second apart: two minutes.
    for (int check = 0; check < 480; ++check) {
        // Once starting is over, the remaining checks pass without sleeping, so the loop ends at
        // once. A start that takes one second costs about four sleeps.
        if (!recorder.isStarting())
            continue;
        try {
            co_await tasks::sleep(std::chrono::milliseconds(250));
        } catch (const tasks::Cancelled&) {
            // A sleep cut short still counts as a check.
        }
    }
    // The end of the starting phase doesn't prove success, so a session must exist and belong to
    // this target.
    if (const auto& running = recorder.session(); running && running->deviceID == target.identifier())
        co_return MCP::textResult("Recording " + running->name + ". Call stop_recording to finish.");
    if (recorder.isStarting())
        throw MCPToolError("The recording of " + target.name() +
                           " is still starting after 2 minutes. Check with list_devices or try "
                           "stop_recording later.");
    throw MCPToolError("The recording of " + target.name() + " didn’t start" +
                       (target.isSimulator() ? "." : ". Is the device unlocked and connected?"));
}

tasks::Task<MCPToolResult> stopRecording() {
    auto& recorder = ScreenRecorder::shared();
    // Fetched before stop() because its name and start time are needed for the messages
    // afterwards.
    const auto running = recorder.session();
    if (!running)
        throw MCPToolError("Nothing is being recorded.");
    // Measured before stopping, so the time spent saving isn't counted. The cast drops fractions:
    // 12.9 seconds are reported as 12.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - running->started)
            .count();
    auto saving = recorder.stop();
    // An invalid task can't be awaited; here it means that stop() found nothing to stop.
    if (!saving.isValid())
        throw MCPToolError("Nothing is being recorded.");
    const auto saved = co_await saving;
    if (!saved) {
        // The saving task yields just a path or nothing, so the reason is fetched from the
        // recorder, and the message does without it if there is none.
        const auto why = recorder.lastSaveFailure();
        throw MCPToolError("The recording of " + running->name + " couldn’t be saved" +
                           (why ? ": " + *why : "."));
    }
    co_return MCP::textResult("Saved the " + std::to_string(seconds) + "-second recording of " +
                              running->name + " to " + saved->string());
}

void registerRecordingTools(ToolRegistry& registry, AgentContext& context) {
    registry.add("start_recording",
                 [&context](Arguments arguments) { return startRecording(context, std::move(arguments)); });
    // Arguments are ignored, as there is at most the recorder's one session to stop.
    registry.add("stop_recording", [](Arguments) { return stopRecording(); });
}

} // namespace MCPTools
