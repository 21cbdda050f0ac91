/*
 * Asks for a snapshot's name, claims the shared busy flag and copies an app's data off the main
 * thread, then toasts the outcome. The two functions share that flag: the first takes it and the
 * second gives it back, so code that starts the save directly must hold the flag already.
 * Cancelling the dialog or finding the flag taken ends the flow before the save starts.
 */
#include "app/flows/AppSnapshotFlow.h"

#include <chrono>
#include <optional>

#include "app/cleaner/Cleanup.h"
#include "app/cleaner/SpaceSaved.h"
#include "app/commands/Toast.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/locale/LocaleDates.h"
#include "platform/tasks/MainThread.h"

namespace flows {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

void saveAppSnapshot(SimulatorApp app, SimulatorInstall install) {
    dialogs::AlertRequest request;
    request.message = "Save a snapshot of " + app.name;
    request.informativeText = "The app is stopped while its data on " + install.deviceName + " is copied.";
    dialogs::AlertField field;
    field.value = "Snapshot " + platform::abbreviatedDateTime(std::chrono::system_clock::now());
    field.width = 280;
    request.fields = {field};
    request.focus = 0;
    request.buttons = {"Save", "Cancel"};
    const auto answer = dialogs::DialogPort::shared().runAlert(request);
    if (answer.button != 0)
        return;
    // Blank input falls back to "Snapshot", while "  Before login " is saved as "Before login".
    std::string name = trimmed(answer.values.empty() ? std::string() : answer.values.front());
    if (name.empty())
        name = "Snapshot";
    // The busy check comes after the dialog: a cleanup may have started while it was open.
    if (!Cleanup::shared().takeBusyFlag())
        return;
    // Runs on its own; it clears the busy flag when it ends.
    (void)runSnapshotSave(std::move(name), std::move(app), std::move(install));
}

tasks::Task<> runSnapshotSave(std::string name, SimulatorApp app, SimulatorInstall install) {
    struct Outcome {
        std::optional<AppSnapshot> snapshot;
        std::string error;
    };
    // The lambda holds its own copies, so the worker shares no strings with the coroutine.
    const auto outcome = co_await tasks::background([name, app, install]() -> Outcome {
        try {
            return {SnapshotStore::save(name, app, install), {}};
        } catch (const std::exception& error) {
            // A std::exception is turned into text here; leaving the coroutine instead, it would
            // skip the line that clears the busy flag.
            return {std::nullopt, SnapshotStore::errorDescription(error)};
        }
    });
    if (outcome.snapshot)
        showToast("Saved “" + outcome.snapshot->name + "”", sizeText(outcome.snapshot->size),
                  "clock.arrow.circlepath", false);
    else
        showToast("Couldn’t save the snapshot", outcome.error, "exclamationmark.triangle", true);
    Cleanup::shared().isWorking = false;
}

} // namespace flows
