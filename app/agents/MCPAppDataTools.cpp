/*
 * Five coroutine handlers share one course: find the simulator and, except for sample media, the
 * app; do the slow work in tasks::background; then show a toast and answer with text. A refusal is
 * thrown as MCPToolError, which ToolRegistry::call() turns into an error result. Restoring,
 * deleting keychain items and uninstalling ask the user first. Saving and restoring snapshots also
 * hold the application's busy flag, so they cannot overlap each other or other work that respects
 * it.
 */
#include "app/agents/MCPAppDataTools.h"

#include <QString>

#include "app/agent_server/MCP.h"
#include "app/agents/MCPArguments.h"
#include "app/agents/MCPSafety.h"
#include "app/agents/MCPTargets.h"
#include "app/cleaner/Cleanup.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/SimulatorApps.h"
#include "app/commands/SimulatorKeychain.h"
#include "app/flows/SampleMediaFlow.h"
#include "app/snapshots/DeviceAppData.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/tasks/MainThread.h"

namespace MCPTools {

namespace {

// A snapshot job's hold on the busy flag, taken on the main thread with no suspension between the
// test and the setting, and given back on the main thread whatever the job's end.
class BusyHold {
public:
    // Throws when the flag is already set. A constructor that throws never gets its destructor
    // run, so a refused job cannot clear the flag that belongs to the running one.
    explicit BusyHold(AgentFrontEnd& frontEnd) {
        if (Cleanup::shared().isWorking) {
            frontEnd.showToast("Please wait",
                               "Another task is still running: a cleanup, snapshot, or download.",
                               "hourglass", true);
            throw MCPToolError("Another cleanup, snapshot, or download is running. Try again shortly.");
        }
        Cleanup::shared().isWorking = true;
    }
    // Copying is deleted because the copy's destructor would clear the flag while the first holder
    // is still working.
    ~BusyHold() { Cleanup::shared().isWorking = false; }
    BusyHold(const BusyHold&) = delete;
    BusyHold& operator=(const BusyHold&) = delete;
};

// What a step that may throw gives back: its value, or the error it threw.
template <typename T> struct Outcome {
    // Empty exactly when `error` is set, so callers test `error` before they read it.
    std::optional<T> value;
    std::exception_ptr error;
};

// Bundle and group identifiers become folder names: only one safe component each.
void requireSafeIdentifiers(const SimulatorApp& app, const SimulatorInstall& install) {
    if (!SnapshotStore::isSafeComponent(app.id))
        throw MCPToolError("The bundle ID " + app.id + " can’t name a folder, so it has no snapshots.");
    // One unsuitable group refuses the whole app, so a snapshot is never made or restored with
    // some of its groups left out.
    for (const auto& [group, _] : install.groupContainers)
        if (!SnapshotStore::isSafeComponent(group))
            throw MCPToolError("The app group " + group + " can’t name a folder, so " + app.name +
                               " can’t be saved or restored.");
}

std::string inQuotes(const std::string& text) {
    return "“" + text + "”";
}

// The app's install on the simulator that resolveApp() found it on.
SimulatorInstall installOn(const SimulatorApp& app, const SimulatorDevice& simulator) {
    // An app can be installed on several simulators, each with its own containers; the UDID picks
    // the right one, as names need not be unique.
    for (const auto& install : app.installs)
        if (install.udid == simulator.udid)
            return install;
    throw MCPToolError(app.name + " isn’t installed on " + simulator.name + ".");
}

} // namespace

// `arguments` is taken by value so that it lives in the coroutine's frame across suspensions.
// `context` is only a reference and must outlive the call.
tasks::Task<MCPToolResult> addSampleMedia(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    requirePhone(simulator);
    const auto outcome =
        co_await tasks::background([udid = simulator.udid] { return flows::prepareAndAddSampleMedia(udid); });
    // The reason is optional; without one the message ends after the simulator's name.
    if (!outcome.added)
        throw MCPToolError("Couldn’t add the sample media to " + simulator.name + "." +
                           (outcome.reason ? " " + *outcome.reason : std::string()));
    context.frontEnd.showToast("Agent added sample media", simulator.name, "photo.stack", false);
    co_return MCP::textResult("Added sample photos, a video, and contacts to " + simulator.name + ".");
}

tasks::Task<MCPToolResult> saveSnapshot(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    const auto app = co_await resolveApp(context, arguments, simulator);
    const auto install = installOn(app, simulator);
    requireSafeIdentifiers(app, install);
    // The name is optional. A missing, non-string or empty value, such as {"name": 5}, is not an
    // error but falls back to "Agent snapshot " and the current date and time.
    const auto member = arguments.find("name");
    const std::string name =
        member != arguments.end() && member->is_string() && !member->get<std::string>().empty()
            ? member->get<std::string>()
            : "Agent snapshot " + DeviceAppData::abbreviatedDateTime(std::chrono::system_clock::now());
    // Taken after the lookups, so waiting for those does not block other jobs, and kept until the
    // coroutine ends, whether by its answer or by an exception.
    const BusyHold hold(context.frontEnd);
    // The lambda owns copies of all it uses, and errors come back as data in the Outcome, to be
    // rethrown by the coroutine.
    const auto outcome = co_await tasks::background([name, app, install]() -> Outcome<AppSnapshot> {
        try {
            return {SnapshotStore::save(name, app, install), nullptr};
        } catch (const std::exception& error) {
            // The file system's own message, without the library's wording and both paths.
            return {std::nullopt,
                    std::make_exception_ptr(MCPToolError(SnapshotStore::errorDescription(error)))};
        } catch (...) {
            // Something not derived from std::exception has no message to extract, so it is passed
            // on unchanged.
            return {std::nullopt, std::current_exception()};
        }
    });
    // Has to come before `outcome.value` is read, which is empty after a failure.
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    const auto& snapshot = *outcome.value;
    context.frontEnd.showToast("Agent saved " + inQuotes(snapshot.name), app.name + " on " + simulator.name,
                               "clock.arrow.circlepath", false);
    // The answer includes the ID because restore_snapshot asks for the ID, not the name.
    co_return MCP::textResult("Saved snapshot " + inQuotes(snapshot.name) + " (snapshot_id " + snapshot.id +
                              ") of " + app.name + " on " + simulator.name + ".");
}

tasks::Task<MCPToolResult> restoreSnapshot(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    const auto app = co_await resolveApp(context, arguments, simulator);
    const auto install = installOn(app, simulator);
    const auto wanted = requiredString(arguments, "snapshot_id");
    requireSafeIdentifiers(app, install);
    std::optional<AppSnapshot> found;
    // Only this app's snapshots are searched, so the ID of another app's snapshot is reported as
    // not found and cannot be restored over this one.
    const auto snapshots = co_await tasks::background([id = app.id] { return SnapshotStore::snapshots(id); });
    // IDs are compared without regard to case, so an agent may send "AB12" for "ab12"; the first
    // match is used.
    for (const auto& snapshot : snapshots)
        if (QString::fromStdString(snapshot.id)
                .compare(QString::fromStdString(wanted), Qt::CaseInsensitive) == 0) {
            found = snapshot;
            break;
        }
    if (!found)
        throw MCPToolError("No snapshot " + wanted + " for " + app.name + ". See list_snapshots.");
    // Asked only once the snapshot is known to exist, and before the busy flag is taken, so an
    // unanswered question does not block other jobs. If another job has started by the time the
    // user agrees, BusyHold refuses the restore.
    co_await MCPSafety::confirmSerialised(
        context.frontEnd,
        "restore the snapshot " + inQuotes(found->name) + " of " + app.name + " on " + simulator.name,
        app.name + "’s current data on " + simulator.name + " is replaced and can’t be recovered.", false);
    const BusyHold hold(context.frontEnd);
    // A null pointer means success. Unlike saveSnapshot(), this keeps the original exception, so
    // its own what() text reaches the agent.
    const auto error = co_await tasks::background([snapshot = *found, app, install]() -> std::exception_ptr {
        try {
            SnapshotStore::restore(snapshot, app, install);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
    if (error)
        std::rethrow_exception(error);
    context.frontEnd.showToast("Agent restored " + inQuotes(found->name), app.name + " on " + simulator.name,
                               "clock.arrow.circlepath", false);
    co_return MCP::textResult("Restored " + inQuotes(found->name) + " to " + app.name + " on " +
                              simulator.name + ".");
}

tasks::Task<MCPToolResult> deleteKeychainItems(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    const auto app = co_await resolveApp(context, arguments, simulator);
    // The result is not examined: once this resumes normally the deletion goes ahead, so a refusal
    // has to arrive as an exception.
    co_await MCPSafety::confirmSerialised(context.frontEnd,
                                          "delete " + app.name + "’s keychain items on " + simulator.name,
                                          "Saved passwords, tokens, and keys of the app are removed.", false);
    // The work reports only success or failure, so the error below can name the app but give no
    // cause.
    const bool deleted = co_await tasks::background(
        [bundleID = app.id, udid = simulator.udid] { return DeviceTools::clearKeychain(bundleID, udid); });
    if (!deleted)
        throw MCPToolError("Couldn’t delete " + app.name + "’s keychain items.");
    context.frontEnd.showToast("Agent deleted " + app.name + "’s keychain items", simulator.name, "key",
                               false);
    co_return MCP::textResult("Deleted " + app.name + "’s keychain items on " + simulator.name + ".");
}

tasks::Task<MCPToolResult> uninstallApp(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    const auto app = co_await resolveApp(context, arguments, simulator);
    co_await MCPSafety::confirmSerialised(context.frontEnd,
                                          "uninstall " + app.name + " from " + simulator.name,
                                          "The app and its data are removed from this simulator.", false);
    const bool removed = co_await tasks::background(
        [bundleID = app.id, udid = simulator.udid] { return DeviceTools::uninstall(bundleID, udid); });
    // Thrown before the refresh and the toast, so a failed removal announces nothing.
    if (!removed)
        throw MCPToolError("Couldn’t uninstall " + app.name + ".");
    // The app lists, list_apps included, stop showing it before the agent hears back.
    co_await context.simulators.refresh();
    // `app` and `simulator` are local copies, so their names are still usable although the
    // refreshed lists may no longer hold the app.
    context.frontEnd.showToast("Agent uninstalled " + app.name, simulator.name, "trash", false);
    co_return MCP::textResult("Uninstalled " + app.name + " from " + simulator.name + ".");
}

// The lambdas are plain functions that start a coroutine: the arguments move into its frame, and
// `context` is captured by reference, so it must outlive the registry's use. Each name needs a row
// in the catalogue, and registering it a second time throws std::logic_error.
void registerAppDataTools(ToolRegistry& registry, AgentContext& context) {
    registry.add("add_sample_media",
                 [&context](Arguments arguments) { return addSampleMedia(context, std::move(arguments)); });
    registry.add("save_snapshot",
                 [&context](Arguments arguments) { return saveSnapshot(context, std::move(arguments)); });
    registry.add("restore_snapshot",
                 [&context](Arguments arguments) { return restoreSnapshot(context, std::move(arguments)); });
    registry.add("delete_keychain_items", [&context](Arguments arguments) {
        return deleteKeychainItems(context, std::move(arguments));
    });
    registry.add("uninstall_app",
                 [&context](Arguments arguments) { return uninstallApp(context, std::move(arguments)); });
}

} // namespace MCPTools
