#include <chrono>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agent_server/JSONLine.h"
#include "app/agent_server/MCP.h"
#include "app/agent_server/MCPServer.h"
#include "platform/tasks/Clock.h"
#include "tests/agent_server/FuzzCorpus.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const char* unreachable =
    "Marrowind isn’t reachable. Open it and turn on AI Agents (MCP) in its menu bar menu.";

// quayline-mcp as a child process, with the socket path and launcher folder given.
class Bridge {
public:
    Bridge(const std::filesystem::path& socket, const std::filesystem::path& toolDir) {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TDW_MCP_SOCKET", QString::fromStdString(socket.string()));
        environment.insert("TDW_TOOL_DIR", QString::fromStdString(toolDir.string()));
        process.setProcessEnvironment(environment);
        process.start(QString::fromStdString((testsupport::toolDirectory() / "quayline-mcp").string()), {});
        EXPECT_TRUE(process.waitForStarted());
        clock.start();
    }
    ~Bridge() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    void send(const std::string& text) { process.write(text.data(), static_cast<qint64>(text.size())); }
    void endInput() { process.closeWriteChannel(); }
    // Waits for the end (spinning the event loop, which may run the server) and answers the
    // lines written to standard output.
    std::vector<std::string> finish(std::chrono::milliseconds timeout = 15s) {
        EXPECT_TRUE(testsupport::spinUntil([&] { return process.state() == QProcess::NotRunning; }, timeout));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_TRUE(process.readAllStandardError().isEmpty());
        std::vector<std::string> lines;
        const auto output = process.readAllStandardOutput().toStdString();
        std::size_t start = 0;
        for (auto end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
            lines.push_back(output.substr(start, end - start));
            start = end + 1;
        }
        EXPECT_EQ(start, output.size()) << "output ends with a whole line";
        return lines;
    }
    qint64 elapsed() const { return clock.elapsed(); }

    QProcess process;
    QElapsedTimer clock;
};

// A launcher that records its arguments and starts nothing.
std::filesystem::path recordingLauncher(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const auto script = dir / "open";
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> \"" << (dir / "calls").string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return dir / "calls";
}

// The one-letter state of process `pid` from /proc ("S" sleeping, "Z" ended), or "gone".
std::string processState(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? "gone" : stat.substr(close + 2, 1);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(Bridge, ForwardsLinesAndEndsOnceEveryAnswerHasArrived) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    ToolRegistry tools;
    MCPServer server(tools);
    server.start();
    ASSERT_TRUE(server.isListening());
    const auto calls = recordingLauncher(home.path() / "tools");

    Bridge bridge(MCP::socketURL(), home.path() / "tools");
    // A request, a notification and a response (neither counted), an empty line (dropped), and a
    // line that is not JSON (counted: the server answers it).
    bridge.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                "\n"
                R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                "\n"
                R"({"jsonrpc":"2.0","id":9,"result":{}})"
                "\n\n"
                "not json\n"
                R"({"id":"two","method":"ping"})");
    bridge.endInput();
    const auto lines = bridge.finish();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(json::parse(lines[0]), json::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    EXPECT_EQ(json::parse(lines[1])["error"]["code"], -32700);
    EXPECT_EQ(json::parse(lines[2])["id"], "two");
    // Had it counted the notification or the response it would wait a minute for their answers.
    EXPECT_LT(bridge.elapsed(), 5000);
    EXPECT_FALSE(std::filesystem::exists(calls)) << "no launch while the socket answers";
}

TEST(Bridge, EndsWhenTheApplicationClosesTheConnection) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    tasks::ManualClock clock;
    tasks::ScopedClock scoped(clock);
    ToolRegistry tools;
    MCPServer server(tools);
    server.start();
    Bridge bridge(MCP::socketURL(), home.path() / "tools");
    bridge.send(R"({"id":1,"method":"ping"})"
                "\n");
    ASSERT_TRUE(testsupport::spinUntil([&] { return bridge.process.bytesAvailable() > 0; }));
    server.stop(); // standard input stays open
    EXPECT_EQ(bridge.finish().size(), 1u);
}

// One test, since the running-application check sees every process of this user: the launch case
// needs no Tidewright running, the other case starts one.
TEST(Bridge, LaunchesTheApplicationOrAnswersThatItIsUnreachable) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const auto tools = home.path() / "tools";
    const auto calls = recordingLauncher(tools);

    // A program named Tidewright of this user, running for another home.
    const auto fake = home.path() / "Tidewright";
    std::filesystem::copy_file("/bin/sleep", fake);
    QProcess elsewhere;
    auto otherHome = QProcessEnvironment::systemEnvironment();
    otherHome.insert("HOME", QString::fromStdString((home.path() / "other").string()));
    elsewhere.setProcessEnvironment(otherHome);
    elsewhere.start(QString::fromStdString(fake.string()), {"30"});
    ASSERT_TRUE(elsewhere.waitForStarted());

    // Not running for this home (whatever copies run for other homes): the launcher is run once;
    // the bridge connects on one of its next attempts.
    {
        ToolRegistry registry;
        MCPServer server(registry);
        Bridge bridge(MCP::socketURL(), tools);
        bridge.send(R"({"id":3,"method":"ping"})"
                    "\n");
        bridge.endInput();
        ASSERT_TRUE(testsupport::spinUntil([&] { return std::filesystem::exists(calls); }));
        server.start();
        const auto lines = bridge.finish();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(json::parse(lines[0])["id"], 3);
        EXPECT_EQ(readFile(calls), "-g -b com.corvantel.RezororeruZaz\n");
        std::filesystem::remove(calls);
    }

    // Running (a program named Tidewright of this user) with no socket: unreachable at once, no
    // launch; a socket path of 104 bytes is never tried.
    elsewhere.kill();
    elsewhere.waitForFinished();
    QProcess app;
    app.start(QString::fromStdString(fake.string()), {"30"});
    ASSERT_TRUE(app.waitForStarted());
    const auto longPath = home.path() / std::string(104 - home.path().native().size() - 1, 's');
    ASSERT_EQ(longPath.native().size(), 104u);

    Bridge bridge(longPath, tools);
    bridge.send(R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})"
                "\n"
                R"({"jsonrpc":"2.0","id":null,"method":"ping"})"
                "\n"
                R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                "\n"
                R"({ "id" : [1, "a b"] , "method":"ping"})"
                "\n"
                "not json\n"
                "[1]\n"
                "\n"
                R"({"id":"x\/y","method":"ping"})");
    bridge.endInput();
    const auto lines = bridge.finish();
    app.kill();
    app.waitForFinished();
    ASSERT_EQ(lines.size(), 4u);
    const auto answer = [](json id) {
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", unreachable}}}};
    };
    EXPECT_EQ(json::parse(lines[0]), answer(7));
    EXPECT_EQ(json::parse(lines[1]), answer(nullptr));
    EXPECT_EQ(json::parse(lines[2]), answer(json::array({1, "a b"})));
    EXPECT_EQ(lines[2].find(' '), lines[2].find("a b") + 1) << "compact: " << lines[2];
    EXPECT_EQ(json::parse(lines[3]), answer("x/y"));
    EXPECT_LT(bridge.elapsed(), 5000);
    EXPECT_FALSE(std::filesystem::exists(calls));
}

// A line that is not JSON expects an answer (the server's -32700): after the end of input the
// bridge must wait for it. The server here answers only once the bridge has taken the end of its
// input, so a bridge that did not count the line would end first and print nothing.
TEST(Bridge, WaitsForTheAnswerToALineThatIsNotJSON) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    ToolRegistry tools;
    MCPServer server(tools);
    server.start();
    Bridge bridge(MCP::socketURL(), home.path() / "tools");
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 1; }));

    // From here on the event loop (and with it the server) does not run until the bridge sleeps.
    bridge.send("not json\n");
    ASSERT_TRUE(bridge.process.waitForBytesWritten(5000));
    bridge.endInput();
    const auto pid = bridge.process.processId();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // With its input closed the bridge's poll cannot sleep until it has taken the end of input.
    for (auto state = processState(pid); state != "S" && state != "Z" && state != "gone";
         state = processState(pid)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the bridge neither sleeps nor ends";
        std::this_thread::sleep_for(1ms);
    }
    const auto lines = bridge.finish();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0])["error"]["code"], -32700);
}

// The hostile corpus (the server fuzz test's first lines) through the bridge: every line is forwarded, the
// answers come back unchanged and by the rules, and the bridge ends as soon as the last is in (counting one
// line too many would make it wait a minute; one too few would end it before the last answer).
TEST(Bridge, RelaysTheHostileCorpusAndEndsOnceEveryAnswerIsIn) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    ToolRegistry tools;
    MCPServer server(tools);
    server.start();
    const auto lines = fuzz::corpus(fuzz::corpusSize(4000));
    std::size_t expected = 0;
    std::string input;
    for (const auto& line : lines) {
        expected += JSONLine::expectsAnswer(line) ? 1 : 0;
        input += line + "\n";
    }
    Bridge bridge(MCP::socketURL(), home.path() / "tools");
    bridge.send(input);
    bridge.endInput();
    const auto answers = bridge.finish(50s);
    EXPECT_LT(bridge.elapsed(), 50000);
    ASSERT_EQ(answers.size(), expected);
    for (const auto& answer : answers)
        ASSERT_EQ(fuzz::replyProblem(answer), "") << answer.substr(0, 300);
    EXPECT_EQ(server.connectionCount().get(), 0);
}
