/*
 * Fills a clean-up submenu, either for everything or for one app. Each quick-clean target becomes
 * an action whose text and state are worked out while the menu is built; with an app given, rows
 * for its archives and its simulator data follow. The actions hold copies of what they need, so
 * they work without the controller. Nothing here updates a built menu: a cleaning that starts
 * later shows at the next build.
 */
#include "app/menu/StatusMenuController.h"
#include "platform/tasks/MainThread.h"

#include <chrono>

#include "app/agent_server/AgentsSetup.h"
#include "app/capture/ScreenRecorder.h"
#include "app/cleaner/Cleanup.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/SimulatorKeychain.h"
#include "app/commands/Toast.h"
#include "app/flows/DeviceDialogs.h"
#include "app/flows/RunOnTargets.h"
#include "app/menu/AppDataItems.h"
#include "app/menu/Confirmations.h"
#include "app/menu/PermissionRowView.h"
#include "app/menu/QuickCleans.h"
#include "app/menu/ScreenItems.h"
#include "app/menu/StatusMenuParts.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/updater/Updater.h"

using namespace status_menu;

void StatusMenuController::cleanUpMenu(Menu& menu, const std::optional<SimulatorApp>& app) {
    auto& cleanup = Cleanup::shared();
    menu.addHeader(app ? "Xcode Build Data" : "Quick Clean");
    for (const auto& target : QuickCleans::targets()) {
        // The skip comes before the separator check, so a target left out for one app takes its
        // separator with it.
        if (app && !target.forOneApp)
            continue;
        if (target.afterSeparator)
            menu.addSeparator();
        const bool hasData = QuickCleans::hasData(app);
        const auto id = target.id;
        auto& item =
            menu.addAction(target.title, target.symbol, std::nullopt,
                           hasData ? QuickCleans::subtitle(id, app) : std::string("No build data found"),
                           [id, app] { QuickCleans::clean(id, app); });
        // A target without data stays listed but disabled, its subtitle giving the reason. Running
        // work disables the others as well.
        item.enabled = hasData && !cleanup.isWorking;
    }
    if (app) {
        menu.addSeparator();
        menu.addHeader("Archives");
        auto showCleaner = intents_.showStorageCleaner;
        // Copied because the action runs after this call has returned, when the caller's optional
        // may be gone.
        const auto filter = *app;
        menu.addAction("Archives…", "archivebox", std::nullopt, "Review and remove this app’s archives",
                       [showCleaner, filter] {
                           if (showCleaner)
                               showCleaner(filter);
                       });
        menu.addSeparator();
        menu.addHeader("Simulator");
        const auto installs = app->installs.size();
        // One install shows its simulator's name, three show "On 3 simulators". None shows
        // "Simulator not running", and the row is then disabled below.
        const std::string subtitle = installs == 1  ? app->installs.front().deviceName
                                     : installs > 1 ? "On " + std::to_string(installs) + " simulators"
                                                    : std::string("Simulator not running");
        const SimulatorApp erased = *app;
        auto& erase = menu.addAction("Erase App Data in Simulator…", "eraser", std::nullopt, subtitle,
                                     [erased] { (void)Cleanup::shared().eraseData(erased, true); });
        erase.enabled = installs > 0 && !cleanup.isWorking;
    }
    if (cleanup.isWorking)
        menu.addInfo("Cleaning…", "hourglass");
}
