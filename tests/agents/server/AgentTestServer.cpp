// Runs the real agent server for tests and benchmarks, in the home folder $HOME names (the caller
// gives a scratch one). Prints the socket path on one line once it serves, and runs until its
// standard input ends. With "--app" the tools act on the application's own context (the shared
// catalogue, selection and front end, over the stand-in tools); otherwise on device lists fixed to
// two simulators, "iPhone 16" selected, that exist nowhere: tools that run a command fail.
#include <csignal>
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QSocketNotifier>
#include <unistd.h>

#include "app/agent_server/MCP.h"
#include "app/agent_server/MCPServer.h"
#include "app/agents/AgentStartup.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "app/shell/AppAgentFrontEnd.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/DeviceHubTracker.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/system/Defaults.h"
#include "platform/windows/NullWindowServer.h"

namespace {

// Shows nothing and asks nobody: every question is answered "Don’t Allow".
class SilentFrontEnd final : public AgentFrontEnd {
public:
    void showToast(const std::string&, const std::string&, const std::string&, bool) override {}
    void activateApplication() override {}
    dialogs::DialogPort& dialogs() override { return port_; }

private:
    class RefusingPort final : public dialogs::DialogPort {
    public:
        dialogs::AlertResponse runAlert(const dialogs::AlertRequest&) override { return {1, {}}; }
        std::optional<std::vector<std::filesystem::path>>
        runOpenPanel(const dialogs::OpenPanelRequest&) override {
            return std::nullopt;
        }
        std::optional<std::string> runTextPrompt(const dialogs::TextPromptRequest&) override {
            return std::nullopt;
        }
    } port_;
};

// The fixed world of the default mode: no refresh loop, no device poll, no window tracking.
struct FixedWorld {
    FixedWorld() {
        const SimulatorApps::Scan fixed{
            {},
            {{"5A1F0C2E-1111-4E8B-9C6D-0123456789AB", "iPhone 16", std::nullopt, "iOS"},
             {"5A1F0C2E-2222-4E8B-9C6D-0123456789AB", "iPad Air", std::nullopt, "iOS"}}};
        simulators.apps.set(fixed.first);
        simulators.devices.set(fixed.second);
        simulators.setScanner([fixed] { return fixed; });
        selection.deviceOverride.set(fixed.second.front().udid);
    }

    platform::NullWindowServer server;
    SimulatorApps simulators;
    PhysicalDevices devices;
    DeviceHubTracker tracker{server, simulators, devices};
    DeviceHubSelection selection{tracker, simulators, devices};
    SilentFrontEnd frontEnd;
    AgentContext context{simulators, devices, selection, frontEnd};
};

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // A test server shows no windows.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const bool appContext = argc > 1 && std::strcmp(argv[1], "--app") == 0;

    std::unique_ptr<FixedWorld> fixed;
    if (appContext) {
        agents::registerTools(ToolRegistry::shared(), appAgentContext());
        // Serve once the catalogue has read the simulators.
        auto first = SimulatorApps::shared().refresh();
        while (!first.isDone())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    } else {
        fixed = std::make_unique<FixedWorld>();
        agents::registerTools(ToolRegistry::shared(), fixed->context);
    }

    platform::Defaults::shared().set("mcp.enabled", platform::PlistValue(true));
    MCPServer::shared().start();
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
    const int status = app.exec();
    MCPServer::shared().stop();
    return status;
}
