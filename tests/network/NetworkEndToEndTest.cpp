// End to end: an agent asks for Edge for a stand-in simulator app; the setup guide takes the
// change; the user (the `netsetup` command) approves the extension and allows the proxy; the stand-in
// system runs the real TidewrightNetworkExtension as the tunnel; a client placed in the app's
// install folder then downloads at Edge's rate through it. Blocking the remote host makes the
// same client fail, and Tidewright's --reset-setup removes the whole setup. A tunnel that dies is
// started again with the plan in force.

#include <chrono>
#include <csignal>
#include <cstdlib>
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
#include <gtest/gtest.h>

#include "app/agent_server/ToolRegistry.h"
#include "app/agents/MCPNetworkTools.h"
#include "app/network/NetworkModel.h"
#include "app/network/ProxyController.h"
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
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using testsupport::runProgram;

// A guide window that only remembers whether it shows.
class GuideWindow final : public SetupGuideWindow {
public:
    explicit GuideWindow(bool& visible)
        : visible_(visible) {}
    bool isVisible() const override { return visible_; }
    void present() override { visible_ = true; }
    void close() override { visible_ = false; }

private:
    bool& visible_;
};

constexpr std::size_t downloadBytes = 150'000; // 5 s at Edge's 30,000 bytes a second

class NetworkEndToEndTest : public ::testing::Test, protected agentfixtures::AgentWorld {
protected:
    void SetUp() override {
        REQUIRE_NAMESPACE(ns);
        // The remote host answers every HTTP request with `downloadBytes` bytes.
        ns.inside([&] {
            listener = std::make_unique<asio::ip::tcp::acceptor>(
                remoteLoop, asio::ip::tcp::endpoint(asio::ip::make_address(ns.remoteAddress()), 0));
        });
        remoteThread = std::thread([this] {
            while (true) {
                std::error_code error;
                auto socket = listener->accept(error);
                if (error)
                    return;
                asio::streambuf request;
                asio::read_until(socket, request, "\r\n\r\n", error);
                const std::string body(downloadBytes, 'x');
                asio::write(socket,
                            asio::buffer("HTTP/1.0 200 OK\r\nContent-Length: " +
                                         std::to_string(downloadBytes) + "\r\n\r\n" + body),
                            error);
            }
        });
        url = "http://" + ns.remoteAddress() + ":" + std::to_string(listener->local_endpoint().port()) + "/";

        // The application runs from the applications folder as far as the activation check goes.
        platform::setEnvironmentValue("TDW_APPLICATIONS_DIR", netsetup::applicationBundlePath());
        const auto udid = testsupport::standin::bootedSimulator("iPhone 16");
        testsupport::standin::installApp(
            udid, {.bundleIdentifier = "com.example.Shop", .name = "Shop", .displayName = "Shop"});
        ASSERT_TRUE(scanSimulators());
        ASSERT_EQ(simulators.apps().size(), 1u);
        client = simulators.apps()[0].installs[0].bundle / "ShopClient";
        fs::copy_file("/usr/bin/curl", client);

        controller = std::make_unique<ProxyController>(
            extensions, preferences, netsetup::applicationBundlePath(), netsetup::applicationsRoot());
        guide = std::make_unique<SetupGuide>(
            [this] { return controller->setupStatus(); },
            [this](SetupGuide&) { return std::make_unique<GuideWindow>(guideVisible); });
        model = std::make_unique<NetworkModel>(simulators, *controller, *guide, &frontEnd.port);
        MCPTools::registerNetworkAndInstallTools(registry, context,
                                                 [this]() -> NetworkModel& { return *model; });
    }

    void TearDown() override {
        platform::setEnvironmentValue("TDW_APPLICATIONS_DIR", std::nullopt);
        model.reset();
        guide.reset();
        if (ns.ready()) {
            const long pid = netsetup::standin::read()["tunnel"].value("pid", 0L);
            if (netsetup::standin::isExtensionProcess(pid)) {
                kill(static_cast<pid_t>(pid), SIGTERM);
                testsupport::spinUntil([&] { return !netsetup::standin::isExtensionProcess(pid); }, 10s);
            }
        }
        if (listener) {
            shutdown(listener->native_handle(), SHUT_RDWR);
            if (remoteThread.joinable())
                remoteThread.join();
        }
    }

    std::string call(const std::string& tool, json arguments) {
        auto task = registry.call(tool, std::move(arguments));
        EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
        return task.result().content[0]["text"].get<std::string>();
    }
    int netsetup(const std::string& verb) {
        return runProgram(testsupport::toolDirectory() / "netsetup", {verb}).status;
    }
    // The client downloads through the tunnel's SOCKS front: its exit status and the measured rate.
    std::pair<int, double> download() {
        const auto port = netsetup::standin::read()["tunnel"].value("socksPort", 0);
        auto run = runProgram(client, {"-s", "-o", "/dev/null", "--max-time", "60", "--socks5",
                                       "127.0.0.1:" + std::to_string(port), "-w",
                                       "%{size_download} %{time_pretransfer} %{time_total}", url});
        double size = 0, first = 0, total = 0;
        std::sscanf(run.out.c_str(), "%lf %lf %lf", &size, &first, &total);
        // Bytes over the time from the request to the last byte, less the delays Edge adds to the
        // request (440 ms up) and the answer (400 ms down). Load can only make this slower.
        const double paced = total - first - 0.84;
        return {run.status, paced > 0 ? size / paced : 0};
    }

    // The stand-in system, the guide and the controller wait on real time.
    tasks::SystemClock realClock;
    tasks::ScopedClock useRealClock{realClock};
    netexttest::NetworkNamespace ns;
    asio::io_context remoteLoop;
    std::unique_ptr<asio::ip::tcp::acceptor> listener;
    std::thread remoteThread;
    std::string url;
    fs::path client;
    netsetup::StandInExtensionManager extensions;
    netsetup::StandInProxyPreferences preferences;
    std::unique_ptr<ProxyController> controller;
    bool guideVisible = false;
    std::unique_ptr<SetupGuide> guide;
    std::unique_ptr<NetworkModel> model;
    ToolRegistry registry;
};

} // namespace

TEST_F(NetworkEndToEndTest, AnAgentsEdgeChoiceShapesTheAppsTrafficAndABlockRefusesTheHost) {
    EXPECT_EQ(
        call("set_network", {{"bundle_id", "com.example.Shop"}, {"profile", "edge"}}),
        "Shop’s network is set to Edge. The first time, macOS asks the user to allow the network extension.");
    // No configuration yet: the guide takes the change.
    ASSERT_TRUE(testsupport::spinUntil([&] { return guideVisible && model->guideTarget.get().has_value(); }));
    EXPECT_EQ(guide->primaryTitle(), "Continue");
    guide->advance();
    ASSERT_TRUE(testsupport::spinUntil([&] { return model->awaitingApproval.get(); }));
    EXPECT_EQ(guide->phase.get(), SetupGuide::Phase::approveExtension);
    ASSERT_EQ(netsetup("approve"), 0);
    ASSERT_TRUE(testsupport::spinUntil([&] { return netsetup::standin::read()["proxyQuestion"] == true; }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return guide->phase.get() == SetupGuide::Phase::allowProxy; }));
    ASSERT_EQ(netsetup("allow"), 0);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return model->profile(simulators.apps()[0]).id == "edge"; }, 180s));
    ASSERT_TRUE(testsupport::spinUntil([&] { return guide->isConfirmed(SetupGuide::Phase::done); }));
    EXPECT_EQ(guide->phase.get(), SetupGuide::Phase::done);
    EXPECT_FALSE(model->guideTarget.get());
    const auto mode = fs::status(netsetup::standin::stateFolder() / "state.json").permissions();
    EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Edge is 240 kbit/s down: 30,000 bytes a second. Shaping never goes faster than asked; a
    // loaded machine may go slower, though not by a factor of four: a relay that holds the traffic
    // far below the profile's rate shapes it wrong. How fast it goes beyond that is for the
    // benchmarks to measure.
    const auto [status, rate] = download();
    ASSERT_EQ(status, 0);
    RecordProperty("edgeBytesPerSecond", std::to_string(rate));
    EXPECT_LE(rate, 30'000 * 1.02);
    EXPECT_GE(rate, 30'000 / 4.0);

    // The extension dies: the apply worker sees the tunnel ended and starts it again with the plan
    // in force, so the app is shaped again without another network change.
    const long first = netsetup::standin::read()["tunnel"].value("pid", 0L);
    ASSERT_TRUE(netsetup::standin::isExtensionProcess(first));
    ASSERT_EQ(kill(static_cast<pid_t>(first), SIGKILL), 0);
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const auto tunnel = netsetup::standin::read()["tunnel"];
            const long pid = tunnel.value("pid", 0L);
            return pid != first && tunnel.value("state", "") == "connected" &&
                   netsetup::standin::isExtensionProcess(pid);
        },
        120s))
        << "the tunnel runs again";
    const auto [againStatus, againRate] = download();
    ASSERT_EQ(againStatus, 0);
    EXPECT_LE(againRate, 30'000 * 1.02);
    EXPECT_GE(againRate, 30'000 / 4.0);
    EXPECT_TRUE(frontEnd.port.alerts.empty());

    // Two quick blocks leave the host blocked; the client is then refused.
    const auto host = ns.remoteAddress();
    EXPECT_EQ(call("block_host", {{"host", host}}), host + " is blocked for simulator apps.");
    EXPECT_EQ(call("block_host", {{"host", host}}), host + " is blocked for simulator apps.");
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return !model->hasWorker() && model->hostRules.get() == NetworkModel::Rules{{host, true}};
    }));
    EXPECT_NE(download().first, 0);

    // The launch option removes the setup: the tunnel stops, the configuration and extension go.
    const auto tidewright = testsupport::toolDirectory() / "Tidewright";
    const auto reset = runProgram(tidewright, {"--reset-setup"}, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(reset.out, "Setup reset. Launch the app again to see the setup guide.\n");
    EXPECT_EQ(reset.status, 0);
    const auto state = netsetup::standin::read();
    EXPECT_TRUE(state["configurations"].empty());
    EXPECT_EQ(state["extension"], "absent");
    EXPECT_FALSE(netsetup::standin::isExtensionProcess(state["tunnel"].value("pid", 0L)));
}
