/*
 * Builds the warning alerts shown before simulator data or a saved snapshot is destroyed, and
 * starts the work once the first button is chosen. The alert builders are separate from the
 * confirm functions, so a wording can be had without running a dialog. Each confirm function runs
 * its alert, returns on any other answer, then either starts a task it doesn’t wait for or, for
 * snapshot deletion, does the work on the spot. Where the busy flag is used, whoever finishes the
 * work must clear it, or later jobs stay refused.
 */
#include "app/menu/Confirmations.h"

#include "app/cleaner/Cleanup.h"
#include "app/commands/CommandText.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SimulatorKeychain.h"
#include "app/commands/Toast.h"
#include "app/flows/RunOnTargets.h"
#include "app/menu/AppDataItems.h"
#include "platform/tasks/MainThread.h"

namespace Confirmations {

namespace {

// Not owned; null stands for the shared list. It is read when an uninstall starts, so a later
// change doesn’t reach a running job, which keeps its reference: the object must outlive that job.
SimulatorApps* catalogue = nullptr;

// Drops the task handle, so the confirm functions return without a result and can’t tell how the
// job ended.
void start(tasks::Task<> task) {
    (void)task;
}

// Puts the action at index 0 and "Cancel" at index 1, the order that `confirmed` relies on.
dialogs::AlertRequest warning(std::string message, std::string informativeText, std::string button) {
    dialogs::AlertRequest request;
    request.style = dialogs::AlertRequest::Style::warning;
    request.message = std::move(message);
    request.informativeText = std::move(informativeText);
    request.buttons = {std::move(button), "Cancel"};
    request.destructive = true;
    return request;
}

// Any index other than 0 counts as a refusal.
bool confirmed(const dialogs::AlertRequest& request) {
    return dialogs::DialogPort::shared().runAlert(request).button == 0;
}

// Fills in a device from what an install knows. The third field stays unset and the platform is
// fixed to "iOS"; `uninstallJob` reads just the udid and the name.
SimulatorDevice deviceOf(const SimulatorInstall& install) {
    return SimulatorDevice{install.udid, install.deviceName, std::nullopt, "iOS"};
}

std::string quoted(const std::string& name) {
    return "“" + name + "”";
}

} // namespace

void setCatalogue(SimulatorApps* apps) {
    catalogue = apps;
}

dialogs::AlertRequest resetKeychainAlert(const SimulatorDevice& simulator) {
    return warning(
        "Reset the keychain of " + simulator.name + "?",
        "Every app’s passwords, tokens, keys, and certificates on this simulator are deleted for good, "
        "including added root certificates. To delete only one app’s items, use Keychain in that app’s "
        "menu.",
        "Reset Keychain");
}

// Lists every simulator that has the app, since the uninstall covers them all: installs on "A" and
// "B" give "removed from A, B".
dialogs::AlertRequest uninstallAlert(const SimulatorApp& app) {
    std::string names;
    for (const auto& install : app.installs)
        names += (names.empty() ? "" : ", ") + install.deviceName;
    return warning("Uninstall " + app.name + "?",
                   app.name + " and its data are removed from " + names + ". Snapshots you saved are kept.",
                   "Uninstall");
}

dialogs::AlertRequest deleteKeychainItemsAlert(const SimulatorApp& app, const SimulatorInstall& install,
                                               long long count) {
    // Just 1 is singular: 1 gives "1 item", 0 gives "0 items" and 3 gives "3 items".
    const std::string items = std::to_string(count) + " item" + (count == 1 ? "" : "s");
    return warning(
        "Delete " + app.name + "’s keychain items on " + install.deviceName + "?",
        items + " (passwords, tokens, keys) in " + app.name +
            "’s own access group are deleted for good, for example to test a fresh login. The app is "
            "stopped first. Other apps and shared keychain groups aren’t affected.",
        "Delete");
}

dialogs::AlertRequest restoreSnapshotAlert(const AppSnapshot& snapshot, const SimulatorApp& app,
                                           const SimulatorInstall& install) {
    return warning(
        "Restore " + quoted(snapshot.name) + " to " + install.deviceName + "?",
        app.name + " is stopped and its current documents, settings, caches, and app group data on " +
            install.deviceName +
            " are replaced. The current data can’t be recovered unless you save a snapshot of it first.",
        "Restore");
}

dialogs::AlertRequest deleteSnapshotAlert(const AppSnapshot& snapshot) {
    return warning("Delete snapshot " + quoted(snapshot.name) + "?",
                   "The saved copy is deleted. The app’s current data isn’t affected.", "Delete");
}

void confirmResetKeychain(const SimulatorDevice& simulator) {
    if (!confirmed(resetKeychainAlert(simulator)))
        return;
    start(flows::runOnTargets(
        {simulator}, [](const std::string& udid) { return DeviceTools::resetKeychain(udid); },
        "Keychain reset"));
}

// The order of the test matters: `||` stops at a refusal, so "Cancel" never takes the flag. Once
// it is taken, `uninstallJob` has to clear it, as nothing here does.
void confirmUninstall(const SimulatorApp& app) {
    if (!confirmed(uninstallAlert(app)) || !Cleanup::shared().takeBusyFlag())
        return;
    std::vector<SimulatorDevice> devices;
    for (const auto& install : app.installs)
        devices.push_back(deviceOf(install));
    start(uninstallJob(app, devices, catalogue ? *catalogue : SimulatorApps::shared()));
}

void confirmDeleteKeychainItems(const SimulatorApp& app, const SimulatorInstall& install, long long count) {
    if (!confirmed(deleteKeychainItemsAlert(app, install, count)))
        return;
    // A copy for the lambda to own, so it doesn’t depend on the `app` reference after this
    // function returns.
    const std::string bundleID = app.id;
    start(flows::runOnTargets(
        {deviceOf(install)},
        [bundleID](const std::string& udid) { return DeviceTools::clearKeychain(bundleID, udid); },
        "Deleted " + app.name + "’s keychain items"));
}

// Takes the flag after the answer and hands it over to the restore job; this function doesn’t
// clear it.
void confirmRestoreSnapshot(const AppSnapshot& snapshot, const SimulatorApp& app,
                            const SimulatorInstall& install) {
    if (!confirmed(restoreSnapshotAlert(snapshot, app, install)) || !Cleanup::shared().takeBusyFlag())
        return;
    start(AppDataItems::restoreSnapshotJob(snapshot, app, install));
}

void confirmDeleteSnapshot(const AppSnapshot& snapshot) {
    if (!confirmed(deleteSnapshotAlert(snapshot)) || !Cleanup::shared().takeBusyFlag())
        return;
    // Runs to its end before returning, unlike the other confirm functions. The catch turns a
    // failed deletion into a toast, so both outcomes go on to the line that clears the flag.
    try {
        SnapshotStore::deleteSnapshot(snapshot);
        showToast("Deleted " + quoted(snapshot.name), std::nullopt, "trash", false);
    } catch (const std::exception& error) {
        showToast("Couldn’t delete the snapshot", std::string(error.what()), "exclamationmark.triangle",
                  true);
    }
    Cleanup::shared().isWorking = false;
}

// The app and the devices come by value because the coroutine goes on after its caller has
// returned; `apps` is a reference and must stay alive until the job ends.
tasks::Task<> uninstallJob(SimulatorApp app, std::vector<SimulatorDevice> devices, SimulatorApps& apps) {
    const std::string bundleID = app.id;
    // The worker gets its own copies and collects the names of the simulators where the command
    // failed. A failure doesn’t stop the loop: with A, B and C where B fails, C is still tried and
    // the result is {B}.
    const auto failed = co_await tasks::background([devices, bundleID] {
        std::vector<std::string> names;
        for (const auto& device : devices)
            if (!runProcess(commandtext::xcrun(), {"simctl", "uninstall", device.udid, bundleID}))
                names.push_back(device.name);
        return names;
    });
    // Refreshes after failures too, since the app may be gone from some of the simulators.
    co_await apps.refresh();
    if (failed.empty()) {
        showToast("Uninstalled " + app.name, std::nullopt, "xmark.bin", false);
    } else {
        // Names just the simulators that failed; one failure among several is enough to replace
        // the success toast.
        std::string names;
        for (const auto& name : failed)
            names += (names.empty() ? "" : ", ") + name;
        showToast("Couldn’t uninstall on " + names, std::nullopt, "exclamationmark.triangle", true);
    }
    // Releases the flag that `confirmUninstall` took, after the refresh and the toast.
    Cleanup::shared().isWorking = false;
}

} // namespace Confirmations
