/*
 * Saves, restores, deletes and downloads the data of an app on a physical device, asking the user
 * where a question is needed. Saving and restoring are split in two: a function that only asks,
 * and a coroutine that does the work, so the caller must ask first and pass the answer on. Each
 * working function takes the shared busy flag before it starts, moves slow work to the background
 * where it has any, reports the result, and clears the flag as its last step. A new early return
 * after the flag is taken must clear it too.
 */
#include "app/menu/DeviceAppDataActions.h"

#include "app/capture/Screenshots.h"
#include "app/cleaner/Cleanup.h"
#include "app/cleaner/SpaceSaved.h"
#include "app/commands/SystemHelpers.h"
#include "app/commands/Toast.h"
#include "app/menu/AppDataItems.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/opener/Opener.h"
#include "platform/tasks/MainThread.h"

namespace MenuDeviceAppData {

namespace {

// True when the job may start; the flag is then set.
bool takeBusyFlag() {
    // Nothing suspends between the test and the set, so another coroutine on the same thread can’t
    // get in between and start a second job.
    auto& cleanup = Cleanup::shared();
    if (cleanup.isWorking) {
        Cleanup::showBusyRefusal();
        return false;
    }
    cleanup.isWorking = true;
    return true;
}

// Removes spaces and tabs at both ends but keeps inner ones and line breaks. "  My name\t" has its
// first kept character at 2 and its last at 8, so 7 characters are returned. Blank text leaves
// early, because `substr` would throw on `npos`.
std::string trimmedSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Also used for the save question, so the first button isn’t always a deletion. Callers go on only
// when the answer is index 0.
dialogs::AlertRequest destructive(std::string message, std::string informativeText, std::string button) {
    dialogs::AlertRequest request;
    request.style = dialogs::AlertRequest::Style::warning;
    request.message = std::move(message);
    request.informativeText = std::move(informativeText);
    request.buttons = {std::move(button), "Cancel"};
    return request;
}

} // namespace

// Nullopt means the user declined, while a blank name is accepted and becomes "Snapshot". Nothing
// is saved here and the busy flag isn’t looked at.
std::optional<std::string> askSnapshotName(const DeviceApp& app, const PhysicalDevice& device) {
    auto request =
        destructive("Save a snapshot of " + app.name,
                    "Copies the app’s documents, settings, and caches from " + device.name + ".", "Save");
    dialogs::AlertField field;
    field.value = "Snapshot " + AppDataItems::dateText(std::chrono::system_clock::now());
    request.fields = {field};
    const auto answer = dialogs::DialogPort::shared().runAlert(request);
    if (answer.button != 0)
        return std::nullopt;
    // The answer may hold no field values; that case is treated like a blank name instead of
    // calling `front()` on an empty list.
    const auto name = trimmedSpacesAndTabs(answer.values.empty() ? std::string() : answer.values.front());
    return name.empty() ? std::string("Snapshot") : name;
}

// Arguments come by value because the coroutine outlives the call. When the flag is already set,
// it ends without saving.
tasks::Task<> saveSnapshot(std::string name, DeviceApp app, PhysicalDevice device) {
    if (!takeBusyFlag())
        co_return;
    struct Outcome {
        std::optional<DeviceSnapshot> snapshot;
        std::string error;
    };
    // The exception is turned into a plain result inside the worker, so a failed save still
    // reaches the toast and the line that clears the flag.
    const auto outcome = co_await tasks::background([name, app, device]() -> Outcome {
        try {
            return {DeviceSnapshotStore::save(name, app, device), {}};
        } catch (const std::exception& error) {
            return {std::nullopt, error.what()};
        }
    });
    if (outcome.snapshot)
        showToast("Saved “" + outcome.snapshot->name + "”", sizeText(outcome.snapshot->size),
                  "clock.arrow.circlepath", false);
    else
        showToast("Couldn’t save the snapshot", outcome.error, "exclamationmark.triangle", true);
    Cleanup::shared().isWorking = false;
}

// Only asks. The busy flag is tested later, in `restoreSnapshot`, so a confirmed restore can still
// be refused.
bool confirmRestore(const DeviceSnapshot& snapshot, const DeviceApp& app, const PhysicalDevice& device) {
    const auto request =
        destructive("Restore “" + snapshot.name + "”?",
                    app.name + " is stopped and its current data on " + device.name +
                        " is replaced with the snapshot. Its current data can’t be recovered "
                        "unless you save a snapshot first.",
                    "Restore");
    return dialogs::DialogPort::shared().runAlert(request).button == 0;
}

tasks::Task<> restoreSnapshot(DeviceSnapshot snapshot, DeviceApp app, PhysicalDevice device) {
    if (!takeBusyFlag())
        co_return;
    using Outcome = DeviceSnapshotStore::RestoreOutcome;
    // An exception says nothing about how far the restore got, so it counts as `failed`, the
    // outcome whose message assumes the data may be half replaced.
    const auto outcome = co_await tasks::background([snapshot, app, device] {
        try {
            return DeviceSnapshotStore::restore(snapshot, app, device);
        } catch (const std::exception&) {
            return Outcome::failed;
        }
    });
    // The three failures differ in what is left on the device: the old data put back, nothing
    // touched, or a partial restore that the user has to repeat or end by reinstalling.
    switch (outcome) {
    case Outcome::restored:
        showToast("Restored “" + snapshot.name + "”", "Open " + app.name + " to see it.",
                  "arrow.uturn.backward.circle", false);
        break;
    case Outcome::rolledBack:
        showToast("Couldn’t restore the snapshot", app.name + "’s data was put back as it was.",
                  "arrow.uturn.backward.circle", true);
        break;
    case Outcome::notStarted:
        showToast("Couldn’t restore the snapshot",
                  "Nothing was changed. Is " + device.name + " unlocked and connected?",
                  "arrow.uturn.backward.circle", true);
        break;
    case Outcome::failed:
        showToast("Restore failed partway",
                  "Restore the snapshot again, or reinstall " + app.name + " from Xcode.",
                  "exclamationmark.triangle", true);
        break;
    }
    Cleanup::shared().isWorking = false;
}

// Asks and deletes in one call, without a background step. A cancelled question ends the test
// before the flag is taken.
void deleteSnapshot(const DeviceSnapshot& snapshot, const std::string& deviceName) {
    const auto request = destructive("Delete “" + snapshot.name + "”?",
                                     "The saved copy on this Mac is deleted. The app’s data on " +
                                         deviceName + " isn’t affected.",
                                     "Delete");
    if (dialogs::DialogPort::shared().runAlert(request).button != 0 || !takeBusyFlag())
        return;
    try {
        DeviceSnapshotStore::deleteSnapshot(snapshot);
        showToast("Deleted “" + snapshot.name + "”", std::nullopt, "trash", false);
    } catch (const std::exception& error) {
        showToast("Couldn’t delete the snapshot", std::string(error.what()), "exclamationmark.triangle",
                  true);
    }
    Cleanup::shared().isWorking = false;
}

tasks::Task<> downloadContainer(DeviceApp app, PhysicalDevice device) {
    if (!takeBusyFlag())
        co_return;
    // The app’s name becomes part of a folder name, so it is sanitized first.
    const std::string base = Screenshots::sanitizedDeviceName(app.name) + " Data " +
                             Screenshots::timestamp(std::chrono::system_clock::now());
    const auto downloads = homeDirectory() / "Downloads";
    auto target = downloads / base;
    std::error_code error;
    // Looks for a free name: "X", then "X 2", "X 3" and so on. `symlink_status` doesn’t follow
    // links, so a link to a missing target also counts as taken. With the error code nothing is
    // thrown, and a path that can’t be examined ends the search.
    for (int number = 2; std::filesystem::exists(std::filesystem::symlink_status(target, error)); ++number)
        target = downloads / (base + " " + std::to_string(number));
    const bool copied = co_await tasks::background(
        [app, device, target] { return DeviceSnapshotStore::copyContainer(app, device.id, target); });
    // Success shows no toast; revealing the copied folder is the sign that it worked.
    if (copied)
        platform::sharedOpener().reveal(target);
    else
        showToast("Couldn’t download the app’s data", std::nullopt, "arrow.down.circle", true);
    Cleanup::shared().isWorking = false;
}

} // namespace MenuDeviceAppData
