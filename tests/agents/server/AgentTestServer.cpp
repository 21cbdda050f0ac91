// Runs the real agent server for tests and benchmarks, in the home folder $HOME names (the caller
// gives a scratch one). Prints the socket path on one line once it serves, and runs until its
// standard input ends. With "--app" the tools act through the application's own host (the
// catalogue, the side panel and the command layer, over the stand-in tools); otherwise through a
// fixed fake host.
#include <csignal>
#include <cstdio>

#include <cstring>

#include <QApplication>
#include <QSocketNotifier>
#include <unistd.h>

#include "app/agents/AgentStartup.h"
#include "app/agents/MCP.h"
#include "app/agents/MCPServer.h"
#include "app/commands/SimulatorApps.h"
#include "app/shell/AppAgentHost.h"
#include "platform/system/Defaults.h"
#include "tests/agents/FakeAgentHost.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // A test server shows no windows.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const bool appHost = argc > 1 && std::strcmp(argv[1], "--app") == 0;

    static FakeAgentHost host;
    host.simulators = {{"5A1F0C2E-1111-4E8B-9C6D-0123456789AB", "iPhone 16", "iOS"},
                       {"5A1F0C2E-2222-4E8B-9C6D-0123456789AB", "iPad Air", "iOS"}};
    host.panelUDID = host.simulators[0].udid;
    if (appHost) {
        agents::registerTools(ToolRegistry::shared(), AppAgentHost::shared());
        // Serve once the catalogue has read the simulators.
        auto first = SimulatorApps::shared().refresh();
        while (!first.isDone())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    } else {
        agents::registerTools(ToolRegistry::shared(), host);
    }

    platform::Defaults::shared().set("mcp.enabled", platform::PlistValue(true));
    agents::startAgentServer();
    if (!MCPServer::shared().isListening()) {
        std::fprintf(stderr, "agents_test_server: could not serve at %s\n", MCP::socketURL().c_str());
        return 1;
    }
    std::printf("%s\n", MCP::socketURL().c_str());
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0)
            QCoreApplication::quit();
    });
    return app.exec();
}
