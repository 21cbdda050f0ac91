// One copy of Tidewright runs for a home folder: a second copy hands over to the one that runs,
// and agent bridges started together while none runs start one copy between them and are all
// answered by it. That holds whatever the data area is; a copy that can't tell whether another
// runs starts nothing, and says why. The real programs run as child processes in a scratch home.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agent_server/MCP.h"
#include "platform/system/ApplicationLock.h"
#include "platform/system/DataArea.h"
#include "platform/system/Defaults.h"
#include "platform/system/UnixSocketAddress.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The environment every program here runs with: this scratch home (inherited), the build's tools,
// no display and no test host.
QProcessEnvironment programEnvironment() {
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XCTestConfigurationFilePath", "TDW_MCP_SOCKET"})
        environment.remove(name);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TDW_TOOL_DIR", QString::fromStdString(testsupport::toolDirectory().string()));
    // Leaks are checked where the services are owned and destroyed, not at the program's end.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    return environment;
}

std::unique_ptr<QProcess> startProgram(const std::string& name) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(programEnvironment());
    process->start(QString::fromStdString((testsupport::toolDirectory() / name).string()), {});
    EXPECT_TRUE(process->waitForStarted(60000)) << name;
    return process;
}

// The home folder that process `pid` runs for (its $HOME); empty when it can't be read.
std::string homeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry.starts_with("HOME="))
            return entry.substr(5);
    return {};
}

// The running Tidewright programs of the build that run for `home`, whoever started them.
std::vector<pid_t> copiesFor(const fs::path& home) {
    std::vector<pid_t> found;
    const auto program = fs::canonical(testsupport::toolDirectory() / "Tidewright");
    std::error_code ignored;
    for (fs::directory_iterator it("/proc", ignored), end; !ignored && it != end; it.increment(ignored)) {
        const auto name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code unreadable;
        if (fs::read_symlink(it->path() / "exe", unreadable) != program)
            continue;
        // A zombie has ended already; /proc/<pid>/stat says so after the name in parentheses.
        const auto stat = testsupport::readText(it->path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
            continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (homeOf(pid) == home.string())
            found.push_back(pid);
    }
    return found;
}

// Ends, at the end of the test whatever its outcome, every Tidewright running for the home: the
// ones the open tool started are no children of the test.
class EndCopies {
public:
    explicit EndCopies(fs::path home)
        : home_(std::move(home)) {}
    ~EndCopies() {
        for (const auto pid : copiesFor(home_))
            ::kill(pid, SIGTERM);
        if (!testsupport::spinUntil([&] { return copiesFor(home_).empty(); }, 60s))
            for (const auto pid : copiesFor(home_))
                ::kill(pid, SIGKILL);
        EXPECT_TRUE(testsupport::spinUntil([&] { return copiesFor(home_).empty(); }, 30s));
    }

private:
    fs::path home_;
};

// The process that answers at the agent socket now (its id from the socket's peer credentials)
// once it has answered a ping there; 0 when none does.
pid_t servingCopy() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    pid_t pid = 0;
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                             "\n";
    ucred peer{};
    socklen_t length = sizeof peer;
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (UnixSocketAddress(MCP::socketURL().native()).connect(fd) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
        ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ping.size())) {
        std::string answer;
        char byte = 0;
        while (::recv(fd, &byte, 1, 0) == 1 && byte != '\n')
            answer += byte;
        if (json::parse(answer, nullptr, false).contains("result"))
            pid = peer.pid;
    }
    ::close(fd);
    return pid;
}

// With agents on. The application object is made first: a child process started before it would
// never be written to.
void turnAgentsOn() {
    testsupport::ensureApplication();
    platform::Defaults::shared().set("mcp.enabled", true);
    platform::Defaults::shared().flush();
}

// Runs quayline-mcp with one ping as its whole input, until it ends; what it wrote, with the
// answer to the ping expected as the only line of its standard output.
struct BridgeRun {
    json answer;
    std::string told; // standard error
};
std::unique_ptr<QProcess> startBridgeWithPing(int id) {
    auto bridge = startProgram("quayline-mcp");
    const auto request = json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}.dump() + "\n";
    bridge->write(request.data(), static_cast<qint64>(request.size()));
    bridge->closeWriteChannel();
    return bridge;
}
BridgeRun finishBridge(QProcess& bridge, int id) {
    EXPECT_TRUE(testsupport::spinUntil([&] { return bridge.state() == QProcess::NotRunning; }, 180s))
        << "bridge " << id;
    EXPECT_EQ(bridge.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bridge.exitCode(), 0);
    const auto output = bridge.readAllStandardOutput().toStdString();
    BridgeRun run{json::parse(output, nullptr, false), bridge.readAllStandardError().toStdString()};
    EXPECT_TRUE(run.answer.is_object() && run.answer.value("id", json()) == id &&
                (run.answer.contains("result") || run.answer.contains("error")))
        << "bridge " << id << " ended without an answer: " << output << run.told;
    return run;
}

} // namespace

// A second copy started while one serves hands over and ends at once, and the first goes on
// serving. Once the first has ended, a copy started next is the one that runs: the lock went with
// the process, and nothing it started holds it on.
TEST(TidewrightCopies, ASecondCopyHandsOverAndTheFirstGoesOnServing) {
    testsupport::TemporaryHome home;
    turnAgentsOn();
    EndCopies ending(home.path());

    auto first = startProgram("Tidewright");
    const auto firstPid = static_cast<pid_t>(first->processId());
    ASSERT_TRUE(testsupport::spinUntil([&] { return servingCopy() == firstPid; }, 120s));

    auto second = startProgram("Tidewright");
    ASSERT_TRUE(second->waitForFinished(60000)) << "the second copy still runs beside the first";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_NE(second->readAllStandardError().indexOf("already running"), -1);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(servingCopy(), firstPid);
    EXPECT_EQ(copiesFor(home.path()), std::vector<pid_t>{firstPid});

    ::kill(firstPid, SIGTERM);
    ASSERT_TRUE(first->waitForFinished(60000));
    auto next = startProgram("Tidewright");
    const auto nextPid = static_cast<pid_t>(next->processId());
    EXPECT_TRUE(testsupport::spinUntil([&] { return servingCopy() == nextPid; }, 120s));
    EXPECT_EQ(next->state(), QProcess::Running);
    ::kill(nextPid, SIGTERM);
    EXPECT_TRUE(next->waitForFinished(60000));
}

// Ten agent bridges started at the same moment while the application does not run (its agents
// setting on): one copy of it is started between them, and every bridge's first request gets
// that copy's answer rather than the word that the application is unreachable.
TEST(TidewrightCopies, BridgesStartedTogetherStartOneCopyAndAreAllAnswered) {
    testsupport::TemporaryHome home;
    turnAgentsOn();
    EndCopies ending(home.path());

    constexpr int bridges = 10;
    std::vector<std::unique_ptr<QProcess>> started;
    for (int i = 0; i < bridges; ++i)
        started.push_back(startProgram("quayline-mcp"));
    for (int i = 0; i < bridges; ++i) {
        const auto request = json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "ping"}}.dump() + "\n";
        started[i]->write(request.data(), static_cast<qint64>(request.size()));
        started[i]->closeWriteChannel();
    }
    for (int i = 0; i < bridges; ++i) {
        auto& bridge = *started[i];
        ASSERT_TRUE(testsupport::spinUntil([&] { return bridge.state() == QProcess::NotRunning; }, 180s));
        EXPECT_EQ(bridge.exitCode(), 0);
        const auto output = bridge.readAllStandardOutput().toStdString();
        const auto answer = json::parse(output, nullptr, false);
        EXPECT_EQ(answer, (json{{"jsonrpc", "2.0"}, {"id", i}, {"result", json::object()}}))
            << "bridge " << i << ": " << output;
    }
    // Any copy that lost the start hands over within moments; one copy is left, and it serves.
    testsupport::spinUntil([&] { return copiesFor(home.path()).size() <= 1; }, 30s);
    const auto copies = copiesFor(home.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(servingCopy(), copies[0]);
}

// Whatever the data area is, at most one copy runs for the home: three bridges one after another
// and two copies started by hand leave one, and every bridge answers its request (with at most
// one line on standard error). When the lock itself can't be used (its folder is a link), no copy
// starts at all: every bridge answers that the application is unreachable and says why, and a
// copy started by hand says why and ends.
TEST(TidewrightCopies, OneCopyAtMostWhateverTheDataAreaIs) {
    struct Row {
        const char* name;
        std::function<void(const fs::path& home, const fs::path& area)> arrange;
        bool lockUsable;
    };
    const std::vector<Row> rows = {
        {"a link to a folder of the user's own",
         [](const fs::path& home, const fs::path& area) {
             fs::create_directories(home / "elsewhere");
             fs::create_directory_symlink(home / "elsewhere", area);
         },
         true},
        {"a dangling link",
         [](const fs::path& home, const fs::path& area) {
             fs::create_directory_symlink(home / "missing", area);
         },
         true},
        {"another user's folder",
         [](const fs::path&, const fs::path& area) {
             fs::create_directories(area);
             ASSERT_EQ(::chown(area.c_str(), 65534, 65534), 0);
         },
         true},
        {"the lock's folder a link",
         [](const fs::path& home, const fs::path&) {
             fs::create_directories(home / "elsewhere");
             fs::create_directories(platform::homeLockFolder().parent_path());
             fs::create_directory_symlink(home / "elsewhere", platform::homeLockFolder());
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TemporaryHome home;
        turnAgentsOn();
        EndCopies ending(home.path());
        const auto area = platform::dataFolderPath(platform::DataFolder::area);
        fs::create_directories(area.parent_path());
        row.arrange(home.path(), area);

        for (int i = 0; i < 3; ++i) {
            auto bridge = startBridgeWithPing(i);
            const auto run = finishBridge(*bridge, i);
            EXPECT_LE(std::count(run.told.begin(), run.told.end(), '\n'), 1) << run.told;
            if (!row.lockUsable) {
                EXPECT_TRUE(run.answer.contains("error")) << run.answer;
                EXPECT_NE(run.told.find(platform::homeLockFolder().string()), std::string::npos) << run.told;
            }
            EXPECT_LE(copiesFor(home.path()).size(), 1u) << "after bridge " << i;
        }

        std::vector<std::unique_ptr<QProcess>> byHand;
        byHand.push_back(startProgram("Tidewright"));
        byHand.push_back(startProgram("Tidewright"));
        if (row.lockUsable) {
            // The one that loses hands over within moments.
            EXPECT_TRUE(testsupport::spinUntil([&] { return copiesFor(home.path()).size() == 1; }, 60s))
                << copiesFor(home.path()).size() << " copies";
        } else {
            for (auto& copy : byHand) {
                ASSERT_TRUE(copy->waitForFinished(60000)) << "started without the lock";
                EXPECT_EQ(copy->exitCode(), 1);
                const auto told = copy->readAllStandardError().toStdString();
                EXPECT_NE(told.find("can't tell whether another copy runs"), std::string::npos) << told;
                EXPECT_NE(told.find(platform::homeLockFolder().string()), std::string::npos) << told;
            }
            EXPECT_TRUE(copiesFor(home.path()).empty());
        }
        for (auto& copy : byHand) {
            if (copy->state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(copy->processId()), SIGTERM);
                EXPECT_TRUE(copy->waitForFinished(60000));
            }
        }
    }
}

// Agents that connect as the copy quits are answered all the same: every bridge started just
// after the copy was asked to quit gets an answer to its request (from a copy started anew, or the
// word that the application is unreachable), never an end without one.
TEST(TidewrightCopies, BridgesConnectingAsTheCopyQuitsAreAllAnswered) {
    testsupport::TemporaryHome home;
    turnAgentsOn();
    EndCopies ending(home.path());

    auto first = startProgram("Tidewright");
    const auto firstPid = static_cast<pid_t>(first->processId());
    ASSERT_TRUE(testsupport::spinUntil([&] { return servingCopy() == firstPid; }, 120s));

    constexpr int bridges = 20;
    ::kill(firstPid, SIGTERM);
    std::vector<std::unique_ptr<QProcess>> started;
    for (int i = 0; i < bridges; ++i)
        started.push_back(startBridgeWithPing(i));
    for (int i = 0; i < bridges; ++i)
        finishBridge(*started[i], i);
    EXPECT_TRUE(testsupport::spinUntil([&] { return first->state() == QProcess::NotRunning; }, 60s));
}
