// The network setup as a user does it, with the mouse only, on a real X server: choosing 3G for a
// simulator app (the panel's picker calls NetworkModel::setProfile) opens the setup guide; clicks
// (xdotool) go to the guide's Continue and Open System Settings, to the Allow switch of the stand-in
// system's System Settings window and to Allow in its proxy question (both separate programs);
// the stand-in system then runs the real TidewrightNetworkExtension, and a client in the app's
// bundle downloads at 3G's rate through it.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/network/NetworkModel.h"
#include "app/network/ProxyController.h"
#include "app/network/SetupGuide.h"
#include "app/network/ui/SetupGuideWidget.h"
#include "platform/netsetup/StandInExtensionManager.h"
#include "platform/netsetup/StandInProxyPreferences.h"
#include "platform/netsetup/StandInState.h"
#include "platform/netsetup/StandInWindows.h"
#include "platform/system/Environment.h"
#include "platform/system/Home.h"
#include "platform/tasks/MainThread.h"
#include "tests/agents/AgentWorld.h"
#include "tests/extension/NetworkNamespace.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/x11/XTestClient.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using testsupport::runProgram;

// Whether the guide's window shows its step as not allowed yet.
bool showsNotYet(QWidget& widget) {
    for (auto* label : widget.findChildren<QLabel*>())
        if (label->isVisible() && label->text() == QStringLiteral("Not allowed yet"))
            return true;
    return false;
}

void clickAt(int x, int y) {
    ASSERT_EQ(runProgram("/usr/bin/xdotool", {"mousemove", std::to_string(x), std::to_string(y)}).status, 0);
    ASSERT_EQ(runProgram("/usr/bin/xdotool", {"click", "1"}).status, 0);
}

// The setup guide's real window, as the application installs it.
class GuideWindow final : public SetupGuideWindow {
public:
    explicit GuideWindow(SetupGuide& guide)
        : widget(new SetupGuideWidget(guide)) {}
    ~GuideWindow() override { delete widget; }
    bool isVisible() const override { return widget->isVisible(); }
    void present() override {
        widget->move(40, 150);
        widget->show();
        widget->raise();
        widget->activateWindow();
    }
    void close() override { widget->hide(); }
    SetupGuideWidget* widget;
};

constexpr std::size_t downloadBytes = 300'000; // about 3 s at 3G's 97,500 bytes a second

class NetworkSetupX11 : public ::testing::Test, protected agentfixtures::AgentWorld {
protected:
    void SetUp() override {
        REQUIRE_NAMESPACE(ns);
        ASSERT_TRUE(platform::environmentValue("DISPLAY")) << "runs under scripts/with-xserver";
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
                asio::write(
                    socket,
                    asio::buffer("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(downloadBytes) +
                                 "\r\n\r\n" + std::string(downloadBytes, 'x')),
                    error);
            }
        });
        url = "http://" + ns.remoteAddress() + ":" + std::to_string(listener->local_endpoint().port()) + "/";
        hooks = platform::homeDirectory() / "window-hooks";
        fs::create_directories(hooks);
        platform::setEnvironmentValue("TDW_STANDIN_WINDOW_HOOKS", hooks.string());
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
        guide = std::make_unique<SetupGuide>([this] { return controller->setupStatus(); },
                                             [this](SetupGuide& g) {
                                                 auto made = std::make_unique<GuideWindow>(g);
                                                 guideWindow = made.get();
                                                 return made;
                                             });
        model = std::make_unique<NetworkModel>(simulators, *controller, *guide, &frontEnd.port);
    }

    void TearDown() override {
        platform::setEnvironmentValue("TDW_APPLICATIONS_DIR", std::nullopt);
        platform::setEnvironmentValue("TDW_STANDIN_WINDOW_HOOKS", std::nullopt);
        // A save that a failed test left waiting on the proxy question ends now, not in five minutes.
        if (netsetup::standin::read()["proxyQuestion"] == true)
            netsetup::standin::update([](json& state) { state["proxyAllowed"] = false; });
        model.reset();
        guide.reset();
        // Ends the tasks that wait on the controller (a status probe of the guide's poll, say).
        controller.reset();
        if (ns.ready()) {
            for (const auto* name : {"system-settings.json", "proxy-question.json"})
                if (auto pid = published(name).value("pid", 0L); pid > 0)
                    kill(static_cast<pid_t>(pid), SIGTERM);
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
        // Background work that reads the stand-in system ends before its preferences go; what it
        // hands back to the main loop lands here, not in the next test.
        EXPECT_TRUE(tasks::waitForBackgroundWork(60000));
        testsupport::drainMainQueue();
    }

    // What a stand-in window published of its controls (ControlHooks.h).
    json published(const std::string& file) const {
        std::ifstream in(hooks / file);
        auto parsed = json::parse(in, nullptr, false);
        return parsed.is_object() ? parsed : json::object();
    }
    // Clicks a control of a stand-in window once the window shows it.
    void clickControl(const std::string& file, const std::string& control) {
        json where;
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                where = published(file)[control];
                return where.is_array();
            },
            60s))
            << control << " of " << file << " shows";
        clickAt(where[0].get<int>(), where[1].get<int>());
    }
    // Clicks a button of the setup guide's window.
    void clickGuideButton(const QString& title) {
        QPushButton* button = nullptr;
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                button = nullptr;
                for (auto* candidate : guideWindow->widget->findChildren<QPushButton*>())
                    if (candidate->text() == title && candidate->isVisible() && candidate->isEnabled())
                        button = candidate;
                return button != nullptr;
            },
            60s))
            << "the guide shows " << title.toStdString();
        // Let the window manager place the window before its position is read.
        testsupport::spinFor(300ms);
        const auto centre = button->mapToGlobal(button->rect().center());
        clickAt(centre.x(), centre.y());
    }

    tasks::SystemClock realClock;
    tasks::ScopedClock useRealClock{realClock};
    netexttest::NetworkNamespace ns;
    asio::io_context remoteLoop;
    std::unique_ptr<asio::ip::tcp::acceptor> listener;
    std::thread remoteThread;
    std::string url;
    fs::path client;
    fs::path hooks;
    netsetup::StandInExtensionManager extensions;
    netsetup::StandInProxyPreferences preferences;
    std::unique_ptr<ProxyController> controller;
    GuideWindow* guideWindow = nullptr;
    std::unique_ptr<SetupGuide> guide;
    std::unique_ptr<NetworkModel> model;
};

} // namespace

TEST_F(NetworkSetupX11, ThreeGChosenAndClickedThroughShapesTheAppsTraffic) {
    const auto app = simulators.apps()[0];
    model->setProfile(*netplan::NetworkProfile::profile("3g"), app);
    ASSERT_TRUE(testsupport::spinUntil([&] { return guideWindow && guideWindow->isVisible(); }));

    clickGuideButton(QStringLiteral("Continue"));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return guide->phase.get() == SetupGuide::Phase::approveExtension; }));
    // The waiting activation opened System Settings; the guide's button brings it forward.
    clickGuideButton(QStringLiteral("Open System Settings"));
    clickControl("system-settings.json", "allowSwitch");
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return guide->phase.get() == SetupGuide::Phase::allowProxy; }, 60s))
        << "the switch allowed the extension";
    EXPECT_EQ(netsetup::standin::read()["extension"], "enabled");

    clickControl("proxy-question.json", "allowButton");
    ASSERT_TRUE(testsupport::spinUntil([&] { return model->profile(app).id == "3g"; }, 180s));
    ASSERT_TRUE(testsupport::spinUntil([&] { return guide->isConfirmed(SetupGuide::Phase::done); }, 30s));
    EXPECT_EQ(guide->phase.get(), SetupGuide::Phase::done);
    clickGuideButton(QStringLiteral("Done"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !guideWindow->isVisible(); }));
    // The question closed itself once answered.
    const long questionPid = published("proxy-question.json").value("pid", 0L);
    EXPECT_TRUE(testsupport::spinUntil([&] { return kill(static_cast<pid_t>(questionPid), 0) != 0; }, 30s));

    // 3G is 780 kbit/s down: 97,500 bytes a second, never faster. A loaded machine may go slower,
    // though not by a factor of four: a relay that holds the traffic far below the profile's rate
    // shapes it wrong. How fast it goes beyond that is for the benchmarks to measure.
    const auto port = netsetup::standin::read()["tunnel"].value("socksPort", 0);
    ASSERT_NE(port, 0);
    const auto run =
        runProgram(client.string(), {"-s", "-o", "/dev/null", "--max-time", "60", "--socks5-hostname",
                                     "127.0.0.1:" + std::to_string(port), "-w",
                                     "%{size_download} %{time_pretransfer} %{time_total}", url});
    ASSERT_EQ(run.status, 0);
    double size = 0, first = 0, total = 0;
    std::sscanf(run.out.c_str(), "%lf %lf %lf", &size, &first, &total);
    EXPECT_EQ(size, static_cast<double>(downloadBytes));
    // The answer's 100 ms delay is not transfer time.
    const double rate = size / (total - first - 0.1);
    RecordProperty("threeGBytesPerSecond", std::to_string(rate));
    EXPECT_LE(rate, 97'500 * 1.02);
    EXPECT_GE(rate, 97'500 / 4.0);
}

// How a proxy question goes away unanswered.
enum class QuestionEnd { closedByTheUser, processKilled };

class ProxyQuestionGone : public NetworkSetupX11, public ::testing::WithParamInterface<QuestionEnd> {
protected:
    // Chooses 3G, starts the setup, approves the extension and answers the question that the
    // proxy question's window shows, as published.
    json askProxyQuestion() {
        const auto app = simulators.apps()[0];
        model->setProfile(*netplan::NetworkProfile::profile("3g"), app);
        EXPECT_TRUE(testsupport::spinUntil([&] { return guideWindow && guideWindow->isVisible(); }));
        clickGuideButton(QStringLiteral("Continue"));
        EXPECT_TRUE(testsupport::spinUntil(
            [&] { return guide->phase.get() == SetupGuide::Phase::approveExtension; }));
        netsetup::standin::update([](json& state) { state["extension"] = "enabled"; });
        EXPECT_TRUE(
            testsupport::spinUntil([&] { return guide->phase.get() == SetupGuide::Phase::allowProxy; }, 60s));
        json question;
        EXPECT_TRUE(testsupport::spinUntil(
            [&] {
                question = published("proxy-question.json");
                return question.contains("window") && question.contains("allowButton");
            },
            60s))
            << "the proxy question shows";
        return question;
    }
};

// The proxy question closed with the window manager's close button, or its process killed, goes
// unanswered: the save that asked fails at once (not when its five minutes run out) and says so,
// the guide offers "Try Again" without a spinner that waits, and trying again asks once more.
TEST_P(ProxyQuestionGone, FailsTheSaveAtOnceAndTheGuideOffersTryAgain) {
    const auto question = askProxyQuestion();
    ASSERT_FALSE(HasFailure());
    const long firstPid = question.value("pid", 0L);
    testsupport::XTestClient user;
    const auto questionWindow = question["window"].get<std::uint32_t>();
    if (GetParam() == QuestionEnd::processKilled)
        kill(static_cast<pid_t>(firstPid), SIGKILL);
    // The window manager takes a close request only once it manages the window: asked again each
    // second until the question is answered.
    auto asked = std::chrono::steady_clock::time_point{};
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            if (guide->primaryTitle() == "Try Again")
                return true;
            if (GetParam() == QuestionEnd::closedByTheUser && std::chrono::steady_clock::now() - asked > 1s) {
                user.closeWindow(questionWindow);
                asked = std::chrono::steady_clock::now();
            }
            return false;
        },
        30s))
        << "the guide still waits on a question nobody sees";
    EXPECT_EQ(guide->error.get(), "The proxy question was closed without an answer.");
    // Nothing waits on the user any more: no spinner beside the warning.
    EXPECT_TRUE(testsupport::spinUntil([&] {
        for (auto* spinner : guideWindow->widget->findChildren<QWidget*>(QStringLiteral("spinner")))
            if (spinner->isVisible())
                return false;
        return showsNotYet(*guideWindow->widget);
    }));
    EXPECT_TRUE(testsupport::spinUntil([&] { return kill(static_cast<pid_t>(firstPid), 0) != 0; }, 30s));
    const auto state = netsetup::standin::read();
    EXPECT_EQ(state["proxyQuestion"], false);
    EXPECT_TRUE(state["configurations"].empty());

    clickGuideButton(QStringLiteral("Try Again"));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const auto again = published("proxy-question.json");
            return again.value("pid", 0L) != firstPid && again.contains("allowButton");
        },
        60s))
        << "trying again asks again";
    clickControl("proxy-question.json", "allowButton");
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return model->profile(simulators.apps()[0]).id == "3g"; }, 180s));
}

INSTANTIATE_TEST_SUITE_P(Ends, ProxyQuestionGone,
                         ::testing::Values(QuestionEnd::closedByTheUser, QuestionEnd::processKilled),
                         [](const auto& info) {
                             return info.param == QuestionEnd::closedByTheUser ? "ClosedByTheUser"
                                                                               : "ProcessKilled";
                         });

// The quit path's step for the network ends a change that waits on the proxy question: the
// question's window goes, the stand-in system no longer asks, and the save that asked no longer
// holds the background work that the quit waits for.
TEST_F(ProxyQuestionGone, QuittingWhileTheQuestionShowsClosesIt) {
    const auto question = askProxyQuestion();
    ASSERT_FALSE(HasFailure());
    const long pid = question.value("pid", 0L);

    model->endWork();
    EXPECT_TRUE(testsupport::spinUntil([&] { return kill(static_cast<pid_t>(pid), 0) != 0; }, 10s))
        << "the question outlives the quit";
    EXPECT_EQ(netsetup::standin::read()["proxyQuestion"], false);
    EXPECT_TRUE(tasks::waitForBackgroundWork(10000)) << "the save still waits on the question";
    EXPECT_TRUE(netsetup::standin::read()["configurations"].empty());
}

// The stand-in System Settings lets the user allow only an extension that has asked: the switch
// is off and disabled until an activation waits for approval.
TEST(StandInSystemSettingsX11, TheAllowSwitchWaitsUntilTheExtensionAsks) {
    ASSERT_TRUE(platform::environmentValue("DISPLAY")) << "runs under scripts/with-xserver";
    testsupport::TemporaryHome home;
    const fs::path hooks = home.path() / "window-hooks";
    fs::create_directories(hooks);
    testsupport::ScopedVariable hookFolder("TDW_STANDIN_WINDOW_HOOKS", hooks.string());
    auto published = [&] {
        std::ifstream in(hooks / "system-settings.json");
        auto parsed = json::parse(in, nullptr, false);
        return parsed.is_object() ? parsed : json::object();
    };
    ASSERT_TRUE(netsetup::standin::showSystemSettings());
    ASSERT_TRUE(testsupport::spinUntil([&] { return published().contains("window"); }, 60s));
    const long pid = published().value("pid", 0L);
    EXPECT_FALSE(published().contains("allowSwitch")) << "a switch for an extension that never asked";

    netsetup::standin::update([](json& state) { state["extension"] = "awaitingApproval"; });
    json where;
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            where = published()["allowSwitch"];
            return where.is_array();
        },
        60s))
        << "the switch stays disabled for an extension that asks";
    if (where.is_array()) {
        clickAt(where[0].get<int>(), where[1].get<int>());
        EXPECT_TRUE(
            testsupport::spinUntil([&] { return netsetup::standin::read()["extension"] == "enabled"; }, 30s));
    }
    kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(testsupport::spinUntil([&] { return kill(static_cast<pid_t>(pid), 0) != 0; }, 30s));
}
