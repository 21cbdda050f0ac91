/*
 * Shows the network model's state in the menu and lets the user change the blocked hosts and open
 * the setup guide. Status rows and host rows are snapshots of the model at the build, and most
 * rows that change it are disabled while it is busy. Host actions go straight to the model by host
 * name, whereas adding a host and opening the guide go through the controller's weak handle.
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

void StatusMenuController::addNetworkStatusItems(Menu& menu) {
    auto& network = services_.network;
    // At most one state is shown, in this order: waiting for approval, busy, last error. An error
    // left from earlier thus stays hidden while a new change is being applied. Each branch adds
    // its own separator, so with nothing to report the menu gets no stray line.
    if (network.awaitingApproval.get()) {
        menu.addSeparator();
        menu.addInfo("Allow the extension in System Settings to continue.", "exclamationmark.shield");
        auto openURL = intents_.openURL;
        menu.addAction("Open Network Extensions Settings…", "gear", std::nullopt, std::nullopt, [openURL] {
            if (openURL)
                openURL("x-apple.systempreferences:com.apple.LoginItems-Settings.extension");
        });
    } else if (network.isBusy.get()) {
        menu.addSeparator();
        menu.addInfo("Applying…", "hourglass");
    } else if (const auto& error = network.lastError.get()) {
        menu.addSeparator();
        menu.addInfo(*error, "exclamationmark.triangle");
    }
}

void StatusMenuController::fillBlockedHostsMenu(Menu& menu) {
    auto& network = services_.network;
    // A copy, so the rows are built from one fixed list of rules.
    const auto rules = network.hostRules.get();
    const bool busy = network.isBusy.get();
    if (rules.empty())
        menu.addInfo("Block a host to test how apps handle\na backend that’s down.", "info.circle");
    for (const auto& rule : rules) {
        Menu& submenu = menu.addSubmenu(rule.host, rule.enabled ? "nosign" : "circle.dashed", std::nullopt);
        // A rule that is switched off stays listed, so that it can be switched on again without
        // typing the host anew.
        menu.items.back().subtitle = rule.enabled ? "Blocked" : "Off";
        menu.items.back().enabled = !busy;
        addHostRuleItems(submenu, rule.host, rule.enabled);
    }
    menu.addSeparator();
    auto self = weakSelf();
    auto& add = menu.addAction("Add Host…", "plus", std::nullopt, std::nullopt, [self] {
        if (auto alive = self.lock())
            (*alive)->addBlockedHost();
    });
    add.enabled = !busy;
    menu.addInfo("Simulator apps get “connection refused” for\nthese hosts and their subdomains.",
                 "info.circle");
}

// isEnabled only picks the title and symbol. Both actions name the rule by its host rather than by
// its position, which could shift when another rule is removed.
void StatusMenuController::addHostRuleItems(Menu& menu, const std::string& host, bool isEnabled) {
    auto* network = &services_.network;
    menu.addAction(isEnabled ? "Stop Blocking" : "Block", isEnabled ? "checkmark.circle" : "nosign",
                   std::nullopt, std::nullopt, [network, host] { network->toggleHost(host); });
    menu.addAction("Remove", "trash", std::nullopt, std::nullopt,
                   [network, host] { network->removeHost(host); });
}

void StatusMenuController::addBlockedHost() {
    // The question's event loop may rebuild the menu or end this controller: the model that takes
    // the answer is reached without it.
    NetworkModel& network = services_.network;
    dialogs::AlertRequest request;
    request.message = "Block a host";
    request.informativeText =
        "Simulator apps can’t connect to this host or its subdomains until you stop blocking "
        "it. Your Mac isn’t affected.";
    dialogs::AlertField field;
    field.placeholder = flows::exampleHost;
    field.width = 230;
    request.fields = {field};
    request.focus = 0;
    request.buttons = {"Block", "Cancel"};
    // Judges the first field's text, and treats a missing field as empty text so that front() is
    // never called on an empty list.
    request.validate = [](const std::vector<std::string>& values) {
        return flows::hostFieldError(values.empty() ? std::string() : values.front());
    };
    const auto answer = dialogs::DialogPort::shared().runAlert(request);
    // Buttons are numbered in the order given above: 0 is "Block" and 1 is "Cancel". Any answer
    // but 0, or one without a value, changes nothing.
    if (answer.button != 0 || answer.values.empty())
        return;
    network.addHost(answer.values.front());
}

void StatusMenuController::openSetupGuide() {
    auto& guide = services_.guide;
    // Set only when it differs, so that reopening the guide in tour mode doesn't set the same
    // value again.
    if (guide.mode.get() != SetupGuide::Mode::tour)
        guide.mode.set(SetupGuide::Mode::tour);
    // If no profile is found under this name, the guide keeps the one it had.
    if (const auto edge = netplan::NetworkProfile::profile("edge"))
        guide.profile.set(*edge);
    // The mode and profile are in place before the reset, and the window is shown last.
    guide.reset();
    guide.showWindow();
}
