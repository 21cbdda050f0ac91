// Prints how quickly a network choice takes effect, median of 10 each:
//  - from the "set_network" call (Edge, setup already approved, tunnel stopped) to the first byte
//    a simulator app's client receives through the newly started extension;
//  - from NetworkModel::setProfile (the menu's and the panel's path) with the tunnel running to the
//    new plan in force (the extension took the provider message and the choice is applied).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include "app/agent_server/ToolRegistry.h"
#include "app/agents/MCPNetworkTools.h"
#include "app/network/NetworkModel.h"
#include "app/network/SetupGuide.h"
#include "platform/netsetup/StandInExtensionManager.h"
#include "platform/netsetup/StandInProxyPreferences.h"
#include "platform/netsetup/StandInState.h"
#include "platform/system/Environment.h"
#include "tests/agents/AgentWorld.h"
#include "tests/extension/NetworkNamespace.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Forks and runs the program directly, without a shell, with its input and output on /dev/null,
// and blocks until it ends. The result is the exit status, 127 if execv could not start the
// program, or -1 if a signal ended it, so callers can treat 0 alone as success.
int runQuiet(const fs::path& program, const std::vector<std::string>& arguments) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // execv wants mutable char pointers and a closing null; the strings themselves stay owned
        // by the caller, which is waiting, and argv[0] is the program's own path.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and the stdio flush that
        // belong to the parent and that the child merely copied.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Shows nothing: present() just sets the flag that main waits for before it advances the guide.
class Window final : public SetupGuideWindow {
public:
    bool visible = false;
    bool isVisible() const override { return visible; }
    void present() override { visible = true; }
    void close() override { visible = false; }
};

// Needs at least ten values and is meant for exactly ten: it averages the fifth and sixth in
// sorted order, so 1 to 10 gives 5.5. Taking the vector by value leaves the caller's order alone.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return (values[4] + values[5]) / 2;
}

// Members are built in declaration order and destroyed in reverse, so realClock has to stay above
// useRealClock, which refers to it.
struct Bench : agentfixtures::AgentWorld {
    tasks::SystemClock realClock;
    tasks::ScopedClock useRealClock{realClock};
};

} // namespace

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    // A write to a peer that has already closed then comes back as an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    if (!platform::environmentValue("TDW_TOOL_DIR"))
        platform::setEnvironmentValue("TDW_TOOL_DIR", TDW_BENCH_TOOL_DIR);
    // Has to come before ensureApplication(), because Qt picks its platform plugin when the
    // application object is created. A platform chosen by the caller is kept.
    if (!platform::environmentValue("QT_QPA_PLATFORM")) {
        platform::setEnvironmentValue("DISPLAY", std::nullopt);
        platform::setEnvironmentValue("QT_QPA_PLATFORM", "offscreen");
    }
    testsupport::ensureApplication();
    netexttest::NetworkNamespace ns;
    if (!ns.ready()) {
        std::fprintf(stderr, "network namespaces are not available here: %s\n", ns.failure().c_str());
        return 1;
    }
    Bench world;
    // A remote host that answers every connection with one byte.
    asio::io_context loop;
    // A pointer, because the acceptor must be constructed inside ns.inside(): a socket belongs to
    // the network namespace it was created in, even when another thread uses it later. Port 0 lets
    // the kernel choose; the URL below reads the choice back.
    std::unique_ptr<asio::ip::tcp::acceptor> listener;
    ns.inside([&] {
        listener = std::make_unique<asio::ip::tcp::acceptor>(
            loop, asio::ip::tcp::endpoint(asio::ip::make_address(ns.remoteAddress()), 0));
    });
    std::thread remote([&] {
        // Serves one connection at a time. Errors while reading or writing cost only that
        // connection; a failed accept ends the thread, which is how main stops it.
        while (true) {
            std::error_code error;
            auto socket = listener->accept(error);
            if (error)
                return;
            asio::streambuf request;
            asio::read_until(socket, request, "\r\n\r\n", error);
            asio::write(socket, asio::buffer(std::string("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx")),
                        error);
        }
    });
    const auto url =
        "http://" + ns.remoteAddress() + ":" + std::to_string(listener->local_endpoint().port()) + "/";
    // A concrete port instead of 0, since the client must be told where to connect. The range is
    // 20000 to 39999: process id 45678 gives 25678.
    const auto socksPort = std::to_string(20000 + getpid() % 20000);
    platform::setEnvironmentValue("TDW_NETEXT_SOCKS_PORT", socksPort);
    platform::setEnvironmentValue("TDW_APPLICATIONS_DIR", netsetup::applicationBundlePath());
    // The user approved everything before.
    netsetup::standin::update([](nlohmann::json& state) {
        state["extension"] = "enabled";
        state["proxyAllowed"] = true;
    });
    const auto udid = testsupport::standin::bootedSimulator("iPhone 16");
    testsupport::standin::installApp(
        udid, {.bundleIdentifier = "com.example.Shop", .name = "Shop", .displayName = "Shop"});
    world.scanSimulators();
    const auto app = world.simulators.apps().at(0);
    const auto client = app.installs.at(0).bundle / "ShopClient";
    // The requests come from a copy of curl inside the app's own bundle, so the running executable
    // lies within the install.
    fs::copy_file("/usr/bin/curl", client);

    netsetup::StandInExtensionManager extensions;
    netsetup::StandInProxyPreferences preferences;
    ProxyController controller(extensions, preferences, netsetup::applicationBundlePath(),
                               netsetup::applicationsRoot());
    Window* window = nullptr;
    SetupGuide guide([&] { return controller.setupStatus(); },
                     [&](SetupGuide&) {
                         auto made = std::make_unique<Window>();
                         window = made.get();
                         return made;
                     });
    NetworkModel model(world.simulators, controller, guide, &world.frontEnd.port);
    ToolRegistry registry;
    MCPTools::registerNetworkAndInstallTools(registry, world.context,
                                             [&]() -> NetworkModel& { return model; });
    const auto edge = *netplan::NetworkProfile::profile("edge");
    const auto threeG = *netplan::NetworkProfile::profile("3g");
    const auto unlimited = *netplan::NetworkProfile::profile("unlimited");
    // Waits for both conditions: the model must report the profile and have no worker left, so a
    // choice still being carried out does not count.
    auto applied = [&](const std::string& id) {
        return testsupport::spinUntil([&] { return model.profile(app).id == id && !model.hasWorker(); },
                                      120s);
    };

    // The first choice goes through the guide and saves the configuration.
    registry.call("set_network", {{"bundle_id", app.id}, {"profile", "edge"}});
    testsupport::spinUntil([&] { return window && window->visible; });
    guide.advance();
    if (!applied("edge")) {
        std::fprintf(stderr, "the first choice did not take effect\n");
        return 1;
    }
    std::vector<double> firstByte, inForce;
    for (int i = 0; i < 10; ++i) {
        model.setProfile(unlimited, app); // stops the tunnel
        applied("unlimited");
        // The next start would not be a fresh one while the old extension process lives, so the
        // clock waits until the recorded process is gone. A missing pid reads as 0.
        testsupport::spinUntil([&] {
            return !netsetup::standin::isExtensionProcess(
                netsetup::standin::read()["tunnel"].value("pid", 0L));
        });
        const auto start = Clock::now();
        std::atomic<bool> done{false};
        Clock::time_point received;
        // The client starts before the tool call and retries every 5 ms, because its connections
        // fail until the tunnel listens. The time is taken once curl has exited successfully, so
        // it includes the client's own start and up to one retry pause.
        std::thread fetch([&] {
            while (runQuiet(client, {"-s", "-o", "/dev/null", "--max-time", "5", "--socks5",
                                     "127.0.0.1:" + socksPort, url}) != 0)
                std::this_thread::sleep_for(5ms);
            received = Clock::now();
            done = true;
        });
        registry.call("set_network", {{"bundle_id", app.id}, {"profile", "edge"}});
        testsupport::spinUntil([&] { return done.load(); }, 120s);
        // The join also makes the plain variable received readable here.
        fetch.join();
        firstByte.push_back(std::chrono::duration<double, std::milli>(received - start).count());
        // Outside the measured time; it lets the change settle before the next round or the
        // running-tunnel requests, which rely on Edge being in force.
        applied("edge");
    }
    // The same request through the running tunnel: the profile's delays, the client's own start
    // and the relay's work, without starting anything.
    std::vector<double> runningFirstByte;
    for (int i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        while (runQuiet(client, {"-s", "-o", "/dev/null", "--max-time", "5", "--socks5",
                                 "127.0.0.1:" + socksPort, url}) != 0)
            std::this_thread::sleep_for(5ms);
        runningFirstByte.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    for (int i = 0; i < 10; ++i) {
        // Edge is in force on entry, so even rounds pick 3g and odd ones edge, making each round a
        // real change.
        const auto& next = i % 2 == 0 ? threeG : edge;
        const auto start = Clock::now();
        model.setProfile(next, app);
        applied(next.id);
        inForce.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // Edge delays the way up and the way down once for the connection and once for the request.
    double delays = 0;
    // Takes the slowest phase: 100 ms up and 150 ms down would count as 2 * 250 = 500 ms.
    for (const auto& phase : edge.phases)
        delays = std::max(
            delays, 2.0 * static_cast<double>(phase.conditions.upDelayMs + phase.conditions.downDelayMs));
    const double started = median(firstByte), running = median(runningFirstByte);
    std::printf("set_network call to the first byte through a newly started tunnel: %.1f ms (median of 10)\n",
                started);
    std::printf("  the same request through the running tunnel: %.1f ms; Edge's own delays: %.0f ms\n",
                running, delays);
    std::printf("  beyond Edge's delays: %.1f ms; starting the tunnel adds %.1f ms to the running tunnel's "
                "request (goal: under 200 ms)\n",
                started - delays, started - running);
    // Unlike the figures above, this one involves no client request, so no profile delay is
    // subtracted.
    std::printf(
        "NetworkModel.setProfile to the new plan in force in the running extension: %.1f ms (median of 10)\n",
        median(inForce));
    model.setProfile(unlimited, app);
    applied("unlimited");
    // Shutting down the listening socket wakes the blocked accept with an error on Linux, so the
    // thread returns and the join can finish.
    shutdown(listener->native_handle(), SHUT_RDWR);
    remote.join();
    return 0;
}
