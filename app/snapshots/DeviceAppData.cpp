/*
 * Puts dialogs, the shared busy flag and toasts around the work that DeviceSnapshotStore does.
 * Saving, restoring and downloading take the busy flag first and return at once when it is
 * refused. They then run the slow device work through tasks::background, report the result and
 * only after that give the flag back. Deleting asks first and takes the flag after the answer, so
 * its open dialog doesn't hold up other jobs.
 */
#include "app/snapshots/DeviceAppData.h"

#include "app/capture/Screenshots.h"
#include "app/cleaner/Cleanup.h"
#include "app/cleaner/SpaceSaved.h"
#include "app/commands/SystemHelpers.h"
#include "app/commands/Toast.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/locale/LocaleDates.h"
#include "platform/opener/Opener.h"
#include "platform/tasks/MainThread.h"

namespace fs = std::filesystem;

namespace DeviceAppData {

namespace {

// Only for a caller whose takeBusyFlag() answered true; after a refusal it would end the hold of
// the job that is still running.
void clearBusyFlag() {
    Cleanup::shared().isWorking = false;
}

// For " a b " the first kept index is 1 and the last is 3, so 3 - 1 + 1 = 3 characters remain: "a
// b". Text of blanks alone has no first index and gives an empty string.
std::string trimmedSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string inQuotes(const std::string& name) {
    return "“" + name + "”";
}

} // namespace

std::string abbreviatedDateTime(std::chrono::system_clock::time_point date) {
    return platform::abbreviatedDateTime(date);
}

std::optional<std::string> askSnapshotName(const DeviceApp& app, const PhysicalDevice& device) {
    dialogs::AlertRequest request;
    request.style = dialogs::AlertRequest::Style::warning;
    request.message = "Save a snapshot of " + app.name;
    request.informativeText = "Copies the app’s documents, settings, and caches from " + device.name + ".";
    dialogs::AlertField field;
    field.value = "Snapshot " + abbreviatedDateTime(std::chrono::system_clock::now());
    field.width = 280;
    request.fields.push_back(field);
    request.focus = 0;
    request.buttons = {"Save", "Cancel"};
    const auto answer = dialogs::DialogPort::shared().runAlert(request);
    // Buttons are answered by their index in the list above, so everything but 0, "Save", counts
    // as cancelled.
    if (answer.button != 0)
        return std::nullopt;
    // An answer that carries no field values falls back to the proposed name. A field that the
    // user emptied is a value of its own and becomes "Snapshot" below.
    const auto name = trimmedSpacesAndTabs(answer.values.empty() ? field.value : answer.values.front());
    return name.empty() ? "Snapshot" : name;
}

// The arguments are taken by value because the coroutine is suspended during the copy and uses
// them afterwards, when a caller's references might be gone.
tasks::Task<> saveSnapshot(std::string name, DeviceApp app, PhysicalDevice device) {
    if (!Cleanup::shared().takeBusyFlag())
        co_return;
    struct Outcome {
        std::optional<DeviceSnapshot> snapshot;
        std::string error;
    };
    // Errors become text inside the background task, so the wait ends normally and the code after
    // it can show the toast and clear the flag.
    const auto outcome = co_await tasks::background([name, app, device]() -> Outcome {
        try {
            return {DeviceSnapshotStore::save(name, app, device), ""};
        } catch (const std::exception& error) {
            return {std::nullopt, SnapshotStore::errorDescription(error)};
        }
    });
    if (outcome.snapshot)
        showToast("Saved " + inQuotes(outcome.snapshot->name), sizeText(outcome.snapshot->size),
                  "clock.arrow.circlepath", false);
    else
        showToast("Couldn’t save the snapshot", outcome.error, "exclamationmark.triangle", true);
    clearBusyFlag();
}

bool confirmRestore(const DeviceSnapshot& snapshot, const DeviceApp& app, const PhysicalDevice& device) {
    dialogs::AlertRequest request;
    request.style = dialogs::AlertRequest::Style::warning;
    request.message = "Restore " + inQuotes(snapshot.name) + "?";
    request.informativeText =
        app.name + " is stopped and its current data on " + device.name +
        " is replaced with the snapshot. Its current data can’t be recovered unless you "
        "save a snapshot first.";
    request.buttons = {"Restore", "Cancel"};
    request.destructive = true;
    return dialogs::DialogPort::shared().runAlert(request).button == 0;
}

tasks::Task<> restoreSnapshot(DeviceSnapshot snapshot, DeviceApp app, PhysicalDevice device) {
    if (!Cleanup::shared().takeBusyFlag())
        co_return;
    // The refusal travels beside the outcome because restore() answers notStarted in that case
    // too.
    struct Result {
        DeviceSnapshotStore::RestoreOutcome outcome;
        std::string refusal;
    };
    const auto result = co_await tasks::background([snapshot, app, device] {
        Result result;
        result.outcome = DeviceSnapshotStore::restore(snapshot, app, device, &result.refusal);
        return result;
    });
    using Outcome = DeviceSnapshotStore::RestoreOutcome;
    // Has to come before the switch: a refusal also carries notStarted, whose toast would ask
    // whether the device is unlocked and connected.
    if (!result.refusal.empty()) {
        // Refused for a folder of ours: the device was never asked, so it is not blamed.
        showToast("Couldn’t restore the snapshot", result.refusal, "arrow.uturn.backward.circle", true);
        clearBusyFlag();
        co_return;
    }
    switch (result.outcome) {
    case Outcome::restored:
        showToast("Restored " + inQuotes(snapshot.name), "Open " + app.name + " to see it.",
                  "arrow.uturn.backward.circle", false);
        break;
    // The snapshot could not be pushed completely, but pushing the backup made just before
    // succeeded.
    case Outcome::rolledBack:
        showToast("Couldn’t restore the snapshot", app.name + "’s data was put back as it was.",
                  "arrow.uturn.backward.circle", true);
        break;
    case Outcome::notStarted:
        showToast("Couldn’t restore the snapshot",
                  "Nothing was changed. Is " + device.name + " unlocked and connected?",
                  "arrow.uturn.backward.circle", true);
        break;
    // Neither the snapshot nor the backup went through completely, so the app's data may be a mix
    // of items from both.
    case Outcome::failed:
        showToast("Restore failed partway",
                  "Restore the snapshot again, or reinstall " + app.name + " from Xcode.",
                  "exclamationmark.triangle", true);
        break;
    }
    clearBusyFlag();
}

void deleteSnapshot(const DeviceSnapshot& snapshot, const std::string& deviceName) {
    dialogs::AlertRequest request;
    request.style = dialogs::AlertRequest::Style::warning;
    request.message = "Delete " + inQuotes(snapshot.name) + "?";
    request.informativeText =
        "The saved copy on this Mac is deleted. The app’s data on " + deviceName + " isn’t affected.";
    request.buttons = {"Delete", "Cancel"};
    request.destructive = true;
    if (dialogs::DialogPort::shared().runAlert(request).button != 0)
        return;
    // The flag covers the removal alone, and a refusal here leaves the snapshot in place although
    // the user has confirmed.
    if (!Cleanup::shared().takeBusyFlag())
        return;
    try {
        DeviceSnapshotStore::deleteSnapshot(snapshot);
        showToast("Deleted " + inQuotes(snapshot.name), std::nullopt, "trash", false);
    } catch (const std::exception& error) {
        showToast("Couldn’t delete the snapshot", std::string(error.what()), "exclamationmark.triangle",
                  true);
    }
    clearBusyFlag();
}

// Only looks for a free name and creates nothing; downloadContainer() makes the Downloads folder
// if need be.
fs::path downloadTarget(const std::string& appName, std::chrono::system_clock::time_point date) {
    const auto base = Screenshots::sanitizedDeviceName(appName) + " Data " + Screenshots::timestamp(date);
    const auto downloads = homeDirectory() / "Downloads";
    auto target = downloads / base;
    // The item without a number counts as the first, so numbering starts at 2. If the plain name
    // and the one ending in " 2" both exist, the loop tries " 3" next and stops there.
    for (int n = 2; itemExists(target); ++n)
        target = downloads / (base + " " + std::to_string(n));
    return target;
}

tasks::Task<> downloadContainer(DeviceApp app, PhysicalDevice device) {
    if (!Cleanup::shared().takeBusyFlag())
        co_return;
    // Fixed once before the background work, so that the folder shown at the end is the one copied
    // to, whatever the clock says by then.
    const auto target = downloadTarget(app.name, std::chrono::system_clock::now());
    const bool copied = co_await tasks::background([app, id = device.id, target] {
        std::error_code ignored;
        // An error here needs no report of its own: without the folder nothing arrives at the
        // target, and copyContainer() answers false.
        fs::create_directories(target.parent_path(), ignored);
        return DeviceSnapshotStore::copyContainer(app, id, target);
    });
    if (copied)
        platform::sharedOpener().reveal(target);
    else
        showToast("Couldn’t download the app’s data", std::nullopt, "arrow.down.circle", true);
    clearBusyFlag();
}

} // namespace DeviceAppData
