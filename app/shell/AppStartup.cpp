#include "app/shell/AppStartup.h"

#include <csignal>

#include <QApplication>
#include <QTimer>

#include "app/agents/AgentStartup.h"
#include "app/commands/SimulatorApps.h"
#include "app/commands/SystemHelpers.h"
#include "app/commands/ui/ToastPanel.h"
#include "app/panel/DeviceHubPanel.h"
#include "app/panel/DeviceHubTracker.h"
#include "app/panel/DockPresence.h"
#include "app/panel/HotKey.h"
#include "app/shell/AppAgentHost.h"
#include "platform/dialogs_qt/QtDialogPort.h"

bool performStartup(const std::vector<std::string>& arguments) {
    (void)arguments;
    // Writes to a closed socket or pipe answer EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (isRunningTests())
        return false;
    ToastPanel::install();
    dialogs::QtDialogPort::install();
    // The catalogue starts its refresh loop on first use.
    SimulatorApps::shared();
    DockPresence::start();
    // Made first, so ⌃⌥⌘R holds hot-key id 1.
    HotKey::repeatLastAction();
    DeviceHubTracker::shared().start();
    HotKey::startRetryTimer();
    // Also starts the connected-device poll.
    DeviceHubPanel::shared().start();
    agents::registerTools(ToolRegistry::shared(), AppAgentHost::shared());
    // Serves agents only while "mcp.enabled" is on.
    agents::startAgentServer();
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
