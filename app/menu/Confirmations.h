#pragma once

#include <string>

#include "app/commands/SimulatorApps.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/dialogs/DialogPort.h"

// The questions before the status menu deletes or replaces data on a simulator. Each is a warning
// alert naming what is lost, with the destructive button first and "Cancel" second; only the first
// button goes on. Uninstall, restore and snapshot deletion are long jobs: they test the busy flag
// Cleanup::shared().isWorking after the answer (never before), refuse with "Please wait" while it
// is set, and otherwise set it for the work, which clears it. The keychain resets neither test nor
// set it. Main thread only.
namespace Confirmations {

// The alert of each question, as shown.
dialogs::AlertRequest resetKeychainAlert(const SimulatorDevice& simulator);
dialogs::AlertRequest uninstallAlert(const SimulatorApp& app);
dialogs::AlertRequest deleteKeychainItemsAlert(const SimulatorApp& app, const SimulatorInstall& install,
                                               long long count);
dialogs::AlertRequest restoreSnapshotAlert(const AppSnapshot& snapshot, const SimulatorApp& app,
                                           const SimulatorInstall& install);
dialogs::AlertRequest deleteSnapshotAlert(const AppSnapshot& snapshot);

void confirmResetKeychain(const SimulatorDevice& simulator);
void confirmUninstall(const SimulatorApp& app);
void confirmDeleteKeychainItems(const SimulatorApp& app, const SimulatorInstall& install, long long count);
void confirmRestoreSnapshot(const AppSnapshot& snapshot, const SimulatorApp& app,
                            const SimulatorInstall& install);
void confirmDeleteSnapshot(const AppSnapshot& snapshot);

// Uninstalls the app from each simulator in turn, refreshes `apps`, toasts and clears the busy
// flag. Entered with the flag set.
tasks::Task<> uninstallJob(SimulatorApp app, std::vector<SimulatorDevice> devices, SimulatorApps& apps);

// The catalogue the uninstall job refreshes: the shared one unless set (tests).
void setCatalogue(SimulatorApps* apps);

} // namespace Confirmations
