/*
 * Fills the AI agents submenu and carries out two of its actions. agentsMenu reads the server's
 * state once, for the check mark and subtitle, while the handlers act on the server when they are
 * chosen. Those that need the controller hold it weakly and do nothing once it is gone. Both
 * toggleAgents and copyClaudeCodeCommand can change the server's enabled state, and each ends with
 * a toast.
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

namespace {

constexpr const char* applicationName = "Marrowind";

} // namespace

void StatusMenuController::agentsMenu(Menu& menu) {
    auto self = weakSelf();
    auto& server = services_.server;
    auto& allow =
        menu.addAction("Allow AI Agents", "sparkles", TileColor::purple,
                       AgentsSetup::menuSubtitle(server.isEnabled().get(), server.isServedElsewhere().get(),
                                                 server.connectionCount().get(), server.problem().get()),
                       [self] {
                           if (auto alive = self.lock())
                               (*alive)->toggleAgents();
                       });
    allow.checked = server.isEnabled().get();
    // A copy of the intent is captured, so this handler needs no controller; an empty intent makes
    // the row do nothing.
    auto showWindow = intents_.showAgentsWindow;
    menu.addAction("AI Agents Settings…", "gearshape", TileColor::gray,
                   "Setup for Claude Code, Codex, Cursor, VS Code…", [showWindow] {
                       if (showWindow)
                           showWindow();
                   });
    menu.addSeparator();
    menu.addAction("Copy Claude Code Command", "terminal", TileColor::orange, "claude mcp add quayline …",
                   [self] {
                       if (auto alive = self.lock())
                           (*alive)->copyClaudeCodeCommand(MCPServer::bridgeToolURL().string());
                   });
}

void StatusMenuController::toggleAgents() {
    auto& server = services_.server;
    server.setEnabled(!server.isEnabled().get());
    // The state is read again after the change, so the toast tells what the server now reports and
    // not what was asked for.
    showToast(server.isEnabled().get() ? std::string("AI agents can use ") + applicationName
                                       : "AI agents turned off",
              std::nullopt, "sparkles", false);
}

void StatusMenuController::copyClaudeCodeCommand(const std::string& path) {
    if (intents_.copyToClipboard)
        intents_.copyToClipboard(
            AgentsSetup::snippet(AgentsSetup::Client::claudeCode, path, AgentsSetup::serverName));
    // Enables the server only when it is off. Unlike toggleAgents, choosing this row repeatedly
    // cannot turn agents off.
    if (!services_.server.isEnabled().get())
        services_.server.setEnabled(true);
    showToast("Copied", "AI agents are allowed; run it in Terminal.", "doc.on.clipboard", false);
}
