// Runs the real agent server for tests and benchmarks, in the home folder $HOME names (the caller
// gives a scratch one). Prints the socket path on one line once it serves, and runs until its
// standard input ends. Lines on standard input play the rest of the application: "set <key>
// <text>" stores a setting, "busy" and "idle" set and clear the cleanup engine's busy flag (as a
// running cleanup does); each is answered by "ok <line>" on standard output. With "--app" the tools act on
// the application's own context (the shared catalogue, selection and front end, over the stand-in tools);
// otherwise on device lists fixed to two simulators, "iPhone 16" selected, that exist nowhere: tools that run
// a command fail. Beside it, on the same event loop, it serves the benchmark's floor at the socket path +
// ".floor" (printed on a second line): every line is answered with the same fixed reply, nothing parsed,
// nothing encoded.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QSocketNotifier>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/agent_server/MCP.h"
#include "app/agent_server/MCPServer.h"
#include "app/agents/AgentStartup.h"
#include "app/cleaner/Cleanup.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "app/shell/AppAgentFrontEnd.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/DeviceHubTracker.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/system/Defaults.h"
#include "platform/system/Environment.h"
#include "platform/system/UnixSocketAddress.h"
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
        dialogs::AlertResponse showAlert(const dialogs::AlertRequest&) override { return {1, {}}; }
        std::optional<std::vector<std::filesystem::path>>
        showOpenPanel(const dialogs::OpenPanelRequest&) override {
            return std::nullopt;
        }
        std::optional<std::string> showTextPrompt(const dialogs::TextPromptRequest&) override {
            return std::nullopt;
        }
    } port_;
};

// The user's answers to the alerts of the "--app" mode, in order, from TDW_TEST_ALERT_ANSWERS
// (button indices separated by commas, e.g. "0,1"); once they run out every alert is cancelled.
class ScriptedAnswers final : public dialogs::DialogPort {
public:
    explicit ScriptedAnswers(const std::string& script) {
        std::size_t start = 0;
        while (start < script.size()) {
            const auto end = std::min(script.find(',', start), script.size());
            answers_.push_back(std::stoul(script.substr(start, end - start)));
            start = end + 1;
        }
    }
    dialogs::AlertResponse showAlert(const dialogs::AlertRequest& request) override {
        if (answers_.empty())
            return dialogs::cancelledAlert(request);
        auto response = dialogs::cancelledAlert(request);
        response.button = answers_.front();
        answers_.erase(answers_.begin());
        return response;
    }
    std::optional<std::vector<std::filesystem::path>>
    showOpenPanel(const dialogs::OpenPanelRequest&) override {
        return std::nullopt;
    }
    std::optional<std::string> showTextPrompt(const dialogs::TextPromptRequest&) override {
        return std::nullopt;
    }

private:
    std::vector<std::size_t> answers_;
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

// The benchmark's floor: the event loop and the socket, and no work per request.
class DoNothingServer {
public:
    bool start(const std::string& path) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::unlink(path.c_str());
        if (UnixSocketAddress(path).bind(listener_) != 0 || ::listen(listener_, 16) != 0)
            return false;
        accept_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
        QObject::connect(accept_.get(), &QSocketNotifier::activated, [this] {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            auto notifier = std::make_shared<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated,
                             [this, fd, weak = std::weak_ptr(notifier)] {
                                 char chunk[65536];
                                 const auto count = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
                                 if (count <= 0) {
                                     if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
                                         if (auto notifier = weak.lock())
                                             notifier->setEnabled(false);
                                         ::close(fd);
                                     }
                                     return;
                                 }
                                 out_.clear();
                                 for (ssize_t i = 0; i < count; ++i)
                                     if (chunk[i] == '\n')
                                         out_ += R"({"id":1,"jsonrpc":"2.0","result":{}})"
                                                 "\n";
                                 (void)!::send(fd, out_.data(), out_.size(), MSG_NOSIGNAL);
                             });
            clients_.push_back(std::move(notifier));
        });
        return true;
    }

private:
    int listener_ = -1;
    std::unique_ptr<QSocketNotifier> accept_;
    std::vector<std::shared_ptr<QSocketNotifier>> clients_;
    std::string out_;
};

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // A test server shows no windows.
    if (!platform::environmentValue("QT_QPA_PLATFORM"))
        platform::setEnvironmentValue("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool appContext = argc > 1 && std::strcmp(argv[1], "--app") == 0;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const auto count = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (count <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(count));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const auto line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.rfind("set ", 0) == 0) {
                const auto space = line.find(' ', 4);
                if (space != std::string::npos)
                    platform::Defaults::shared().set(line.substr(4, space - 4),
                                                     platform::PlistValue(line.substr(space + 1)));
                // "ok" means the file holds it, for whoever reads it next.
                platform::Defaults::shared().flush();
            } else if (line == "busy" || line == "idle") {
                Cleanup::shared().isWorking = line == "busy";
            } else {
                continue;
            }
            std::printf("ok %s\n", line.c_str());
            std::fflush(stdout);
        }
    });

    std::unique_ptr<FixedWorld> fixed;
    std::unique_ptr<ScriptedAnswers> answers;
    if (appContext) {
        // The destructive policy and the user's answers, as the end-to-end test sets them.
        if (const char* policy = std::getenv("TDW_TEST_DESTRUCTIVE"))
            platform::Defaults::shared().set("mcp.destructive", platform::PlistValue(std::string(policy)));
        if (const char* script = std::getenv("TDW_TEST_ALERT_ANSWERS")) {
            answers = std::make_unique<ScriptedAnswers>(script);
            dialogs::DialogPort::setShared(answers.get());
        }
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
    DoNothingServer floor;
    const auto floorPath = MCP::socketURL().string() + ".floor";
    if (!floor.start(floorPath)) {
        std::fprintf(stderr, "agents_test_server: could not serve at %s\n", floorPath.c_str());
        return 1;
    }
    std::printf("%s\n%s\n", MCP::socketURL().c_str(), floorPath.c_str());
    std::fflush(stdout);

    const int status = app.exec();
    MCPServer::shared().stop();
    dialogs::DialogPort::setShared(nullptr);
    return status;
}
