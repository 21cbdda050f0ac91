// Runs the real agent server for tests and benchmarks, in the home folder $HOME names (the caller
// gives a scratch one). Prints the socket path on one line once it serves, and runs until its
// standard input ends.
#include <csignal>
#include <cstdio>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <unistd.h>

#include "app/agents/AgentStartup.h"
#include "app/agents/MCP.h"
#include "app/agents/MCPServer.h"
#include "platform/system/Defaults.h"
#include "tests/agents/FakeAgentHost.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);

    static FakeAgentHost host;
    host.simulators = {{"5A1F0C2E-1111-4E8B-9C6D-0123456789AB", "iPhone 16", "iOS"},
                       {"5A1F0C2E-2222-4E8B-9C6D-0123456789AB", "iPad Air", "iOS"}};
    host.panelUDID = host.simulators[0].udid;
    agents::registerTools(ToolRegistry::shared(), host);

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
