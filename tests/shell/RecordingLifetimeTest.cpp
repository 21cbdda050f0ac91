// Tidewright itself, started as users start it, recording a stand-in simulator that an agent asked
// for: quitting stops the recording, saves the movie and ends the recorder; a kill leaves no
// recorder running, and the next start saves the movie that the recorder finished. A quit with
// every service busy (a network plan in force, a recording, a cleanup) ends cleanly.
#include <csignal>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agent_server/MCP.h"
#include "app/capture/ScreenRecorder.h"
#include "app/network/ProxyController.h"
#include "netplan/NetworkProfile.h"
#include "netplan/ThrottlePlan.h"
#include "platform/netsetup/StandInExtensionManager.h"
#include "platform/netsetup/StandInProxyPreferences.h"
#include "platform/netsetup/StandInState.h"
#include "platform/system/Defaults.h"
#include "platform/system/UnixSocketAddress.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace standin = testsupport::standin;
using namespace std::chrono_literals;

std::unique_ptr<QProcess> startTidewright() {
    auto process = std::make_unique<QProcess>();
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XCTestConfigurationFilePath"})
        environment.remove(name);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // Leaks are checked where the services are owned and destroyed, not at the program's end.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // As a shell with job control starts it: a process group of its own, which the terminal's
    // Ctrl+C and hang-up reach, every signal at its default and none blocked, whatever the test
    // runner inherited.
    process->setChildProcessModifier([] {
        ::setpgid(0, 0);
        for (int number = 1; number < NSIG; ++number)
            ::signal(number, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    });
    process->start(QString::fromStdString((testsupport::toolDirectory() / "Tidewright").string()), {});
    EXPECT_TRUE(process->waitForStarted(60000));
    return process;
}

// Calls one agent tool on the program's socket, once the program serves it; answers the reply's
// text, "error: " before it when the tool failed.
std::string callTool(const std::string& name, const nlohmann::json& arguments) {
    const std::string path = MCP::socketURL().string();
    int fd = -1;
    const bool connected = testsupport::spinUntil([&] {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (UnixSocketAddress(path).connect(fd) == 0)
            return true;
        ::close(fd);
        fd = -1;
        ::usleep(50000);
        return false;
    });
    if (!connected)
        return "no agent socket";
    const std::string request = nlohmann::json{{"jsonrpc", "2.0"},
                                               {"id", 1},
                                               {"method", "tools/call"},
                                               {"params", {{"name", name}, {"arguments", arguments}}}}
                                    .dump() +
                                "\n";
    [[maybe_unused]] const auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (received.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 200) <= 0)
            continue;
        char buffer[4096];
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    const auto reply = nlohmann::json::parse(received.substr(0, received.find('\n')), nullptr, false);
    if (!reply.contains("result"))
        return "no answer: " + received;
    const auto& result = reply["result"];
    return (result.value("isError", false) ? "error: " : "") +
           result["content"][0]["text"].get<std::string>();
}

// A file of /proc; empty once its process has gone, when reading it fails.
std::string procText(const fs::path& path) {
    try {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    } catch (const std::exception&) {
        return {};
    }
}

// The processes whose parent is `parent` and whose command line holds `word`.
std::vector<pid_t> children(pid_t parent, const std::string& word) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto text = procText(entry.path() / "stat");
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        const auto command = procText(entry.path() / "cmdline");
        if (ppid == parent && command.find(word) != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

// Gone, or a zombie nobody has reaped yet.
bool ended(pid_t pid) {
    const auto text = procText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    return close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

std::vector<fs::path> filesIn(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
        if (it->path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(it->path());
    return found;
}

class RecordingLifetime : public ::testing::Test {
protected:
    testsupport::TemporaryHome home;
    fs::path folder = home.path() / "Movies";
    fs::path temporary = home.path() / "tmp";
    std::string udid;
    pid_t recorder = -1;
    pid_t encoder = -1;

    void SetUp() override {
        testsupport::ensureApplication();
        udid = standin::bootedSimulator("Pocket Phone", "iPhone 16");
        auto& defaults = platform::Defaults::shared();
        defaults.set("screenshot.folder", folder.string());
        defaults.set("screenshot.frame", false);
        defaults.set("mcp.enabled", true);
        fs::create_directories(temporary);
    }

    // A tunnel that a failed test left running ends with it.
    void TearDown() override {
        const long pid = netsetup::standin::read()["tunnel"].value("pid", 0L);
        if (netsetup::standin::isExtensionProcess(pid)) {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            testsupport::spinUntil([&] { return !netsetup::standin::isExtensionProcess(pid); }, 10s);
        }
    }

    // Starts a recording of the simulator through the agent tool and finds its processes.
    void record(const QProcess& tidewright) {
        // Asked again until the program's first look at the simulators has found it.
        std::string reply;
        testsupport::spinUntil([&] {
            reply = callTool("start_recording", {{"device", "Pocket Phone"}});
            return reply.find("No running simulator") == std::string::npos;
        });
        ASSERT_EQ(reply, "Recording Pocket Phone. Call stop_recording to finish.");
        const auto pid = static_cast<pid_t>(tidewright.processId());
        ASSERT_TRUE(testsupport::spinUntil([&] { return children(pid, "recordVideo").size() == 1; }));
        recorder = children(pid, "recordVideo").front();
        ASSERT_TRUE(testsupport::spinUntil([&] { return children(recorder, "ffmpeg").size() == 1; }));
        encoder = children(recorder, "ffmpeg").front();
    }
};

TEST_F(RecordingLifetime, QuittingSavesTheRecordingAndEndsItsRecorder) {
    auto tidewright = startTidewright();
    record(*tidewright);
    ASSERT_TRUE(filesIn(folder, "Screen Recording").empty());

    ::kill(static_cast<pid_t>(tidewright->processId()), SIGTERM);
    ASSERT_TRUE(tidewright->waitForFinished(180000));
    EXPECT_EQ(tidewright->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tidewright->exitCode(), 0);
    // Saved before the program ended, nothing left behind, no recorder running.
    const auto saved = filesIn(folder, "Screen Recording Pocket Phone ");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].extension(), ".mov");
    EXPECT_TRUE(ScreenRecorder::isFinishedMovie(saved[0]));
    EXPECT_TRUE(filesIn(temporary, ".recording-").empty());
    EXPECT_TRUE(ended(recorder));
    EXPECT_TRUE(ended(encoder));
}

// Ctrl+C in the terminal that started the program, and the terminal closing (its hang-up comes
// from the terminal and once more from the shell), end it as the menu's Quit does: the recording
// is saved, its recorder ends and the program exits 0.
TEST_F(RecordingLifetime, CtrlCAndAClosedTerminalQuitAsTheMenuDoes) {
    struct Case {
        std::string name;
        int signal;
        int times;
    };
    for (const auto& item : std::vector<Case>{{"Ctrl+C", SIGINT, 1}, {"terminal closed", SIGHUP, 2}}) {
        SCOPED_TRACE(item.name);
        auto tidewright = startTidewright();
        record(*tidewright);
        const auto group = static_cast<pid_t>(tidewright->processId());
        for (int i = 0; i < item.times; ++i)
            ::kill(-group, item.signal);
        ASSERT_TRUE(tidewright->waitForFinished(180000));
        EXPECT_EQ(tidewright->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tidewright->exitCode(), 0);
        const auto saved = filesIn(folder, "Screen Recording Pocket Phone ");
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_TRUE(ScreenRecorder::isFinishedMovie(saved[0]));
        EXPECT_TRUE(filesIn(temporary, ".recording-").empty());
        EXPECT_TRUE(ended(recorder));
        EXPECT_TRUE(ended(encoder));
        fs::remove(saved[0]);
    }
}

// The network setup as a user finished it in an earlier session: the extension approved (the
// `netsetup` command), the proxy configuration allowed and saved, and its tunnel stopped again.
// Timed on the shared clock, the system's: a clock of its own put in place for the while would
// strand the process-wide loops that slept on it meanwhile (the simulator catalogue's refresh)
// once it went.
void finishNetworkSetup() {
    netsetup::StandInExtensionManager extensions;
    netsetup::StandInProxyPreferences preferences;
    ProxyController controller(extensions, preferences, netsetup::applicationBundlePath(),
                               netsetup::applicationsRoot());
    const auto netsetupCommand = [](const std::string& verb) {
        return testsupport::runProgram(testsupport::toolDirectory() / "netsetup", {verb}).status;
    };
    const auto finish = [](const tasks::Task<>& task) {
        ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }, 180s));
        task.result();
    };
    const auto threeG = *netplan::NetworkProfile::profile("3g");
    netplan::ThrottlePlan plan;
    plan.rules.push_back({"Shop.app", std::vector<std::string>{}, threeG.id, threeG.phases});
    plan.blockedHosts = std::vector<std::string>{};
    auto apply = controller.apply(plan);
    ASSERT_TRUE(
        testsupport::spinUntil([] { return netsetup::standin::read()["extension"] == "awaitingApproval"; }));
    ASSERT_EQ(netsetupCommand("approve"), 0);
    ASSERT_TRUE(testsupport::spinUntil([] { return netsetup::standin::read()["proxyQuestion"] == true; }));
    ASSERT_EQ(netsetupCommand("allow"), 0);
    finish(apply);
    netplan::ThrottlePlan off;
    off.blockedHosts = std::vector<std::string>{};
    finish(controller.apply(off));
    const long pid = netsetup::standin::read()["tunnel"].value("pid", 0L);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !netsetup::standin::isExtensionProcess(pid); }));
}

TEST_F(RecordingLifetime, AQuitWithAPlanInForceARecordingAndACleanupUnderWayEndsCleanly) {
    standin::installApp(udid,
                        {.bundleIdentifier = "com.example.Shop", .name = "Shop", .displayName = "Shop"});
    platform::Defaults::shared().set("mcp.destructive", std::string("allow"));
    // The extension may be activated from the build's folders, where the test and the program run.
    testsupport::ScopedVariable applications(
        "TDW_APPLICATIONS_DIR", fs::canonical(testsupport::toolDirectory()).parent_path().string());
    // Stopping the app is slow and marks itself while it runs, so the erase is still under way
    // when the quit comes.
    const auto tools = home.path() / "tools";
    const auto running = home.path() / "running";
    fs::create_directories(tools);
    fs::create_directories(running);
    for (const auto& entry : fs::directory_iterator(testsupport::toolDirectory()))
        if (entry.path().filename() != "xcrun")
            fs::create_symlink(entry.path(), tools / entry.path().filename());
    const auto xcrun = (testsupport::toolDirectory() / "xcrun").string();
    const auto mark = (running / "terminate").string();
    testsupport::writeText(tools / "xcrun", "#!/bin/sh\n[ \"$2\" = terminate ] || exec " + xcrun +
                                                " \"$@\"\ntouch " + mark + "\nsleep 4\n" + xcrun +
                                                " \"$@\"\nstatus=$?\nrm -f " + mark + "\nexit $status\n");
    fs::permissions(tools / "xcrun", fs::perms::owner_all);
    testsupport::ScopedVariable toolDirectory("TDW_TOOL_DIR", tools.string());
    finishNetworkSetup();
    if (HasFatalFailure())
        return;

    auto tidewright = startTidewright();
    // Asked again until the program's first look at the simulators has found the app.
    std::string reply;
    testsupport::spinUntil([&] {
        reply = callTool("set_network", {{"bundle_id", "com.example.Shop"}, {"profile", "3g"}});
        return reply.find("No app with bundle ID") == std::string::npos;
    });
    ASSERT_EQ(
        reply,
        "Shop’s network is set to 3G. The first time, macOS asks the user to allow the network extension.");
    // In force: the tunnel runs, and the program has taken the plan as applied and stored it.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const auto tunnel = netsetup::standin::read()["tunnel"];
            const auto stored = platform::Defaults::shared().dataValue("appProfiles");
            return tunnel.value("state", "") == "connected" &&
                   netsetup::standin::isExtensionProcess(tunnel.value("pid", 0L)) && stored &&
                   std::string(stored->begin(), stored->end()).find("\"3g\"") != std::string::npos;
        },
        180s));
    const long tunnel = netsetup::standin::read()["tunnel"].value("pid", 0L);
    record(*tidewright);
    ASSERT_EQ(callTool("erase_app_data", {{"bundle_id", "com.example.Shop"}}),
              "Erasing Shop’s data; the app starts fresh on its next launch.");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !fs::is_empty(running); }));

    ::kill(static_cast<pid_t>(tidewright->processId()), SIGTERM);
    ASSERT_TRUE(tidewright->waitForFinished(180000));
    EXPECT_EQ(tidewright->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tidewright->exitCode(), 0);
    // The quit saved the movie, stopped the tunnel and let the erase's tool call end.
    EXPECT_EQ(filesIn(folder, "Screen Recording Pocket Phone ").size(), 1u);
    EXPECT_TRUE(ended(recorder));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !netsetup::standin::isExtensionProcess(tunnel); }, 30s));
    EXPECT_TRUE(fs::is_empty(running)) << "the program ended while the erase's tool call still ran";
}

// A quit while the stand-in system asks whether the proxy configuration may be added (the user
// took that permission back after an earlier setup) is prompt, and the question ends with it.
TEST_F(RecordingLifetime, AQuitWhileTheProxyQuestionIsAskedClosesTheQuestion) {
    standin::installApp(udid,
                        {.bundleIdentifier = "com.example.Shop", .name = "Shop", .displayName = "Shop"});
    testsupport::ScopedVariable applications(
        "TDW_APPLICATIONS_DIR", fs::canonical(testsupport::toolDirectory()).parent_path().string());
    finishNetworkSetup();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(testsupport::runProgram(testsupport::toolDirectory() / "netsetup", {"deny"}).status, 0);

    auto tidewright = startTidewright();
    std::string reply;
    testsupport::spinUntil([&] {
        reply = callTool("set_network", {{"bundle_id", "com.example.Shop"}, {"profile", "3g"}});
        return reply.find("No app with bundle ID") == std::string::npos;
    });
    ASSERT_TRUE(
        testsupport::spinUntil([] { return netsetup::standin::read()["proxyQuestion"] == true; }, 120s))
        << reply;

    ::kill(static_cast<pid_t>(tidewright->processId()), SIGTERM);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(tidewright->waitForFinished(180000));
    // Far less than the 30 s the quit grants background work that won't end.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
    EXPECT_EQ(tidewright->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tidewright->exitCode(), 0);
    const auto state = netsetup::standin::read();
    EXPECT_EQ(state["proxyQuestion"], false) << "the question outlives the program";
    EXPECT_NE(state["proxyAllowed"], true);
}

// The simulator's status-bar time override, or nothing when its status bar is not overridden.
std::optional<std::string> overriddenTime(const std::string& udid) {
    const auto list = standin::check({"simctl", "status_bar", udid, "list"});
    const auto at = list.find("Time: ");
    if (at == std::string::npos)
        return std::nullopt;
    return list.substr(at + 6, list.find('\n', at) - at - 6);
}

TEST_F(RecordingLifetime, AKilledProgramLeavesNoRecorderAndTheNextStartSavesTheMovieAndClearsItsOverride) {
    struct Case {
        std::string name;
        std::optional<std::string> ownOverride; // the user's, set before the recording
    };
    for (const auto& item :
         std::vector<Case>{{"clean status bar", std::nullopt}, {"user's override", "10:10"}}) {
        SCOPED_TRACE(item.name);
        if (item.ownOverride)
            standin::check({"simctl", "status_bar", udid, "override", "--time", *item.ownOverride});
        auto tidewright = startTidewright();
        record(*tidewright);
        EXPECT_EQ(overriddenTime(udid), item.ownOverride.value_or("9:41"));
        ::kill(static_cast<pid_t>(tidewright->processId()), SIGKILL);
        ASSERT_TRUE(tidewright->waitForFinished(60000));
        EXPECT_TRUE(testsupport::spinUntil([&] { return ended(recorder) && ended(encoder); }));
        // The recorder finished its movie as it ended; it waits in the temporary folder, and the
        // status bar stays as the recording left it.
        ASSERT_EQ(filesIn(temporary, ".recording-").size(), 2u); // the movie and its log
        EXPECT_TRUE(filesIn(folder, "Screen Recording").empty());
        EXPECT_EQ(overriddenTime(udid), item.ownOverride.value_or("9:41"));

        tidewright = startTidewright();
        ASSERT_TRUE(testsupport::spinUntil([&] { return filesIn(temporary, ".recording-").empty(); }, 120s));
        // The override the recording set is cleared, the user's own is kept; the movie is saved
        // under the recording's own name.
        EXPECT_TRUE(testsupport::spinUntil([&] { return overriddenTime(udid) == item.ownOverride; }));
        EXPECT_EQ(overriddenTime(udid), item.ownOverride);
        const auto saved = filesIn(folder, "Screen Recording Pocket Phone ");
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].extension(), ".mov");
        EXPECT_TRUE(ScreenRecorder::isFinishedMovie(saved[0]));
        ::kill(static_cast<pid_t>(tidewright->processId()), SIGTERM);
        ASSERT_TRUE(tidewright->waitForFinished(60000));
        EXPECT_EQ(tidewright->exitCode(), 0);
        fs::remove(saved[0]);
        standin::check({"simctl", "status_bar", udid, "clear"});
    }
}

TEST_F(RecordingLifetime, AKillDuringAFramedSaveLeavesNoPartialMovieAfterTheNextStart) {
    platform::Defaults::shared().set("screenshot.frame", true);
    auto tidewright = startTidewright();
    record(*tidewright);
    // The stop waits for the save; the program is killed while it frames the movie. Framing a short
    // recording can take less time than a look at the folder, so the program is stopped the moment
    // its framed movie appears.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, temporary.c_str(), IN_CREATE), 0);
    auto stopping =
        std::async(std::launch::async, [] { return callTool("stop_recording", nlohmann::json::object()); });
    bool framing = false;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!framing && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0)
            continue;
        alignas(inotify_event) char events[4096];
        const auto length = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && std::string_view(event->name).starts_with("framed-")) {
                ::kill(static_cast<pid_t>(tidewright->processId()), SIGSTOP);
                framing = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    ASSERT_TRUE(framing) << "the save never began to frame the movie";
    ::kill(static_cast<pid_t>(tidewright->processId()), SIGKILL);
    ASSERT_TRUE(tidewright->waitForFinished(60000));
    stopping.wait();
    ASSERT_EQ(filesIn(temporary, "framed-").size(), 1u);
    EXPECT_FALSE(ScreenRecorder::isFinishedMovie(filesIn(temporary, "framed-").front()));

    // The next start removes the partial framed movie and saves the recording as it was.
    tidewright = startTidewright();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return filesIn(temporary, "framed-").empty() && filesIn(temporary, ".recording-").empty(); },
        120s));
    const auto saved = filesIn(folder, "Screen Recording Pocket Phone ");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(ScreenRecorder::isFinishedMovie(saved[0]));
    EXPECT_FALSE(overriddenTime(udid));
    ::kill(static_cast<pid_t>(tidewright->processId()), SIGTERM);
    ASSERT_TRUE(tidewright->waitForFinished(60000));
    EXPECT_EQ(tidewright->exitCode(), 0);
}

} // namespace
