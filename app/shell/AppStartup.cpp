#include "app/shell/AppStartup.h"

#include <algorithm>
#include <csignal>

#include <QApplication>
#include <QTimer>

#include "app/agent_server/MCPServer.h"
#include "app/agents/AgentStartup.h"
#include "app/commands/SimulatorApps.h"
#include "app/commands/SystemHelpers.h"
#include "app/commands/ui/ToastPanel.h"
#include "app/network/NetworkModel.h"
#include "app/network/SetupReset.h"
#include "app/network/ui/SetupGuideWidget.h"
#include "app/panel/DeviceHubPanel.h"
#include "app/panel/HotKey.h"
#include "app/panel_views/DeviceHubPanelView.h"
#include "app/shell/AppAgentFrontEnd.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/DeviceHubTracker.h"
#include "app/tracking/ui/DockPresence.h"
#include "platform/dialogs_qt/QtDialogPort.h"

bool performStartup(const std::vector<std::string>& arguments) {
    // Writes to a closed socket or pipe answer EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), "--reset-setup") !=
        arguments.end()) {
        // Nothing else starts: the reset runs, prints its line and quits.
        resetSetupAndExit([](int code) { QCoreApplication::exit(code); });
        return false;
    }
    if (isRunningTests())
        return false;
    ToastPanel::install();
    dialogs::QtDialogPort::install();
    DeviceHubPanel::setRootViewFactory([](QWidget* parent) -> QWidget* {
        return new DeviceHubPanelView(DeviceHubSelection::shared(), false, parent);
    });
    // The catalogue starts its refresh loop on first use.
    SimulatorApps::shared();
    // The network model re-adopts a plan still running in the extension.
    SetupGuideWidget::install();
    NetworkModel::shared();
    DockPresence::start();
    // Made first, so ⌃⌥⌘R holds hot-key id 1.
    HotKey::repeatLastAction();
    DeviceHubTracker::shared().start();
    HotKey::startRetryTimer();
    // Also starts the connected-device poll.
    DeviceHubPanel::shared().start();
    agents::registerTools(ToolRegistry::shared(), appAgentContext());
    // Serves agents only while "mcp.enabled" is on.
    if (MCPServer::shared().isEnabled().get())
        MCPServer::shared().start();
    return true;
}

int runTidewright(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tidewright"));
    QApplication::setQuitOnLastWindowClosed(false);
    std::vector<std::string> arguments(argv, argv + argc);
    QTimer::singleShot(0, &app, [arguments] { performStartup(arguments); });
    return app.exec();
}
