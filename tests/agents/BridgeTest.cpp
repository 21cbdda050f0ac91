#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agent_server/JSONLine.h"
#include "app/agent_server/LineFramer.h"
#include "app/agent_server/MCP.h"
#include "app/agent_server/MCPServer.h"
#include "platform/system/ApplicationLock.h"
#include "platform/system/DataArea.h"
#include "platform/system/FileLock.h"
#include "platform/system/Home.h"
#include "platform/system/UnixSocketAddress.h"
#include "platform/tasks/Clock.h"
#include "tests/agent_server/FuzzCorpus.h"
#include "tests/support/OtherUserListener.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const char* unreachable =
    "Marrowind isn’t reachable. Open it and turn on AI Agents (MCP) in its menu bar menu.";

// quayline-mcp as a child process, with the socket path and launcher folder given.
class Bridge {
public:
    // Without `socket` the bridge finds the socket from $HOME. With `nonBlocking` its standard input
    // and output are non-blocking, as a parent that shares its own with it may leave them.
    Bridge(const std::optional<std::filesystem::path>& socket, const std::filesystem::path& toolDir,
           bool nonBlocking = false) {
        auto environment = QProcessEnvironment::systemEnvironment();
        if (socket)
            environment.insert("TDW_MCP_SOCKET", QString::fromStdString(socket->string()));
        else
            environment.remove("TDW_MCP_SOCKET");
        environment.insert("TDW_TOOL_DIR", QString::fromStdString(toolDir.string()));
        process.setProcessEnvironment(environment);
        if (nonBlocking)
            process.setChildProcessModifier([] {
                for (const int fd : {STDIN_FILENO, STDOUT_FILENO})
                    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            });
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
    // lines written to standard output; what it wrote to standard error is kept in `told`.
    std::vector<std::string> finish(std::chrono::milliseconds timeout = 15s, bool tells = false) {
        const auto pid = process.processId();
        EXPECT_TRUE(testsupport::spinUntil(
            [&] {
                peakMemory = std::max(peakMemory, memoryPeak(pid));
                return process.state() == QProcess::NotRunning;
            },
            timeout));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        told = process.readAllStandardError().toStdString();
        if (!tells)
            EXPECT_EQ(told, "");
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

    // The most memory the process has held so far (VmHWM), in KiB; 0 once it has ended.
    static long memoryPeak(qint64 pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("VmHWM:"))
                return std::stol(line.substr(6));
        return 0;
    }

    QProcess process;
    QElapsedTimer clock;
    std::string told;
    long peakMemory = 0; // KiB, as seen while finish() waited
};

// A launcher that records its arguments and starts nothing.
std::filesystem::path recordingLauncher(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const auto script = dir / "open";
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> \"" << (dir / "calls").string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return dir / "calls";
}

// Whether process `pid`'s main thread sleeps in a timed wait (or the process has ended): where the
// bridge waits for answers once it has taken the end of its input.
bool sleepsOrEnded(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z')
        return true;
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    syscall >> number;
    return number == SYS_clock_nanosleep || number == SYS_nanosleep;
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

// The application runs for a home folder while its lock there is held (here by the test itself).
TEST(Bridge, LaunchesTheApplicationOrAnswersThatItIsUnreachable) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const auto tools = home.path() / "tools";
    const auto calls = recordingLauncher(tools);
    const auto holdApplicationLock = [](const std::filesystem::path& forHome) {
        const testsupport::ScopedVariable variable("HOME", forHome.string());
        auto lock = platform::homeLock(platform::applicationLockName, platform::FileLock::Kind::exclusive);
        EXPECT_TRUE(lock.held()) << lock.refusal();
        return lock;
    };

    // A copy running for another home.
    auto elsewhere = holdApplicationLock(home.path() / "other");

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

    // Running with no socket: unreachable at once, no launch (also for a path too long for the
    // address field: it is tried through its folder).
    const auto app = holdApplicationLock(home.path());
    const auto longPath = home.path() / std::string(120, 's');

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

// Unreachable, a request line over the 4 MiB the bridge keeps of a line is still answered by its
// id, wherever the bridge's reads of standard input happen to fall: the line whole at once, its id
// split between two writes, its line feed alone, or a cut just past the limit. A notification that
// long gets nothing, and the lines after each are answered in turn.
TEST(Bridge, AnswersALineOverTheLimitByItsIdWhenUnreachable) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const auto tools = home.path() / "tools";
    const auto calls = recordingLauncher(tools);
    // Running (its lock held for this home) without serving agents.
    const auto app = platform::homeLock(platform::applicationLockName, platform::FileLock::Kind::exclusive);
    ASSERT_TRUE(app.held()) << app.refusal();

    const std::string pad(LineFramer::maximumLine + 100 * 1024, 'x');
    const auto request = [&](const std::string& id) {
        return R"({"jsonrpc":"2.0","id":)" + id +
               R"(,"method":"tools/call","params":{"name":"x","arguments":{"pad":")" + pad + "\"}}}";
    };
    const auto answer = [](json id) {
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", unreachable}}}};
    };
    struct Row {
        std::string name;
        std::vector<std::string> writes;
        std::optional<json> id;
    };
    const auto line = request("41");
    const auto named = request(R"("long\/2")");
    const auto nested = request(R"({"a":[1,{"b":null}]})");
    // Its "id" last, after members, strings and escapes that would mislead a careless reader.
    const auto late =
        R"({"jsonrpc":"2.0","method":"tools/call","params":{"id":1,"name":"x","arguments":{"pad":")" + pad +
        R"(\"}],{\\","list":[{"id":2},"id",{"id":{"id":3}}],"q":"\"id\":4"}},"id" : "late"})";
    const std::string notification =
        R"({"jsonrpc":"2.0","method":"notifications/x","params":{"pad":")" + pad + "\"}}";
    const std::vector<Row> rows = {
        {"whole at once", {line + "\n"}, json(41)},
        {"id split between writes", {named.substr(0, 25), named.substr(25) + "\n"}, json("long/2")},
        {"line feed alone", {nested, "\n"}, json::parse(R"({"a":[1,{"b":null}]})")},
        {"cut just past the limit",
         {line.substr(0, LineFramer::maximumLine + 1), line.substr(LineFramer::maximumLine + 1) + "\n"},
         json(41)},
        {"id after the limit", {late + "\n"}, json("late")},
        {"notification", {notification + "\n"}, std::nullopt},
    };

    Bridge bridge(home.path() / "no-socket-here", tools);
    std::size_t expected = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        for (const auto& bytes : row.writes) {
            bridge.send(bytes);
            while (bridge.process.bytesToWrite() > 0)
                ASSERT_TRUE(bridge.process.waitForBytesWritten(10000)) << row.name;
            testsupport::spinFor(50ms); // the bridge reads what it has so far
        }
        bridge.send(R"({"jsonrpc":"2.0","id":"after )" + row.name + "\"}\n");
        expected += row.id ? 2 : 1;
        ASSERT_TRUE(testsupport::spinUntil([&] {
            return static_cast<std::size_t>(bridge.process.peek(1024 * 1024).count('\n')) >= expected;
        })) << row.name;
    }
    bridge.endInput();
    const auto lines = bridge.finish();
    ASSERT_EQ(lines.size(), expected);
    std::size_t at = 0;
    for (const auto& row : rows) {
        if (row.id)
            EXPECT_EQ(json::parse(lines[at++]), answer(*row.id)) << row.name;
        EXPECT_EQ(json::parse(lines[at++]), answer("after " + row.name)) << row.name;
    }
    EXPECT_FALSE(std::filesystem::exists(calls)) << "running: no launch";
}

// A wait that runs out says what it waited for, one line each: the turn to start the application
// (its lock file, held by another bridge), then the socket that the application it started never
// served. The request is answered all the same.
TEST(Bridge, SaysWhatAWaitThatRanOutWaitedFor) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const auto tools = home.path() / "tools";
    const auto calls = recordingLauncher(tools);
    const auto turn = platform::homeLock("quayline-mcp.lock", platform::FileLock::Kind::exclusive);
    ASSERT_TRUE(turn.held()) << turn.refusal();
    const auto socket = home.path() / "mcp.sock";

    Bridge bridge(socket, tools);
    bridge.send(R"({"jsonrpc":"2.0","id":5,"method":"ping"})"
                "\n");
    bridge.endInput();
    const auto lines = bridge.finish(120s, true);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0]),
              (json{{"jsonrpc", "2.0"}, {"id", 5}, {"error", {{"code", -32000}, {"message", unreachable}}}}));
    EXPECT_EQ(readFile(calls), "-g -b com.corvantel.RezororeruZaz\n");
    const auto firstEnd = bridge.told.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << bridge.told;
    const auto waitedForTurn = bridge.told.substr(0, firstEnd);
    const auto waitedForSocket = bridge.told.substr(firstEnd + 1);
    EXPECT_NE(waitedForTurn.find((platform::homeLockFolder() / "").string()), std::string::npos)
        << waitedForTurn;
    EXPECT_NE(waitedForTurn.find("quayline-mcp.lock"), std::string::npos) << waitedForTurn;
    EXPECT_NE(waitedForSocket.find(socket.string()), std::string::npos) << waitedForSocket;
    EXPECT_EQ(std::count(waitedForSocket.begin(), waitedForSocket.end(), '\n'), 1) << bridge.told;
}

// A socket that another user's program answers is not relayed to: each request gets the bridge's
// own answer that the application is unreachable, at once and without a launch, and standard error
// says why.
TEST(Bridge, DoesNotRelayToAnotherUsersSocket) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const auto tools = home.path() / "tools";
    const auto calls = recordingLauncher(tools);
    testsupport::ReachableFolder reachable;
    OtherUserListener other(reachable.path());
    ASSERT_TRUE(other.listening());

    Bridge bridge(other.socketPath(), tools);
    bridge.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                "\n"
                R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                "\n");
    bridge.endInput();
    const auto lines = bridge.finish(15s, true);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0]),
              (json{{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", -32000}, {"message", unreachable}}}}));
    EXPECT_NE(bridge.told.find(other.socketPath().string()), std::string::npos) << bridge.told;
    EXPECT_NE(bridge.told.find("another user"), std::string::npos) << bridge.told;
    EXPECT_LT(bridge.elapsed(), 5000);
    EXPECT_FALSE(std::filesystem::exists(calls)) << "no launch";
}

namespace {

// A stand-in for the application on a real socket, on a thread of its own: it accepts one
// connection, reads in chunks of 1 to 20,000 bytes until `requests` lines have come, then answers
// each by its id in order (the answer to the line at `bigAnswerAt` carries 200 KB), written in
// chunks of 1 to 20,000 bytes, and keeps the connection open until the bridge closes it. Every
// wait has a time limit, so a stalled bridge fails the test rather than hanging it.
class ChunkingServer {
public:
    ChunkingServer(const std::filesystem::path& path, int requests, int bigAnswerAt, unsigned seed)
        : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        EXPECT_EQ(UnixSocketAddress(path.native()).bind(listener_), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        thread_ = std::thread([=, this] { serve(requests, bigAnswerAt, seed); });
    }
    ~ChunkingServer() {
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    // Once the exchange is over: what went wrong on the server's side, or "".
    std::string problem() {
        if (thread_.joinable())
            thread_.join();
        return problem_;
    }

private:
    static bool ready(int fd, short events) {
        pollfd entry{fd, events, 0};
        return ::poll(&entry, 1, 30000) == 1;
    }
    void serve(int requests, int bigAnswerAt, unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::size_t> chunk(1, 20000);
        if (!ready(listener_, POLLIN)) {
            problem_ = "no connection";
            return;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        std::string input;
        std::vector<char> buffer(20000);
        while (std::count(input.begin(), input.end(), '\n') < requests) {
            const auto count = ready(fd, POLLIN) ? ::recv(fd, buffer.data(), chunk(random), 0) : -1;
            if (count <= 0) {
                problem_ = "the requests stopped after " + std::to_string(input.size()) + " bytes";
                ::close(fd);
                return;
            }
            input.append(buffer.data(), static_cast<std::size_t>(count));
        }
        std::string output;
        int index = 0;
        for (std::size_t start = 0, end; (end = input.find('\n', start)) != std::string::npos;
             start = end + 1) {
            json answer = {{"jsonrpc", "2.0"},
                           {"id", json::parse(input.substr(start, end - start))["id"]},
                           {"result", json::object()}};
            if (index++ == bigAnswerAt)
                answer["result"]["pad"] = std::string(200 * 1024, 'y');
            output += answer.dump() + "\n";
        }
        for (std::size_t done = 0; done < output.size();) {
            const auto count = ready(fd, POLLOUT)
                                   ? ::send(fd, output.data() + done,
                                            std::min(chunk(random), output.size() - done), MSG_NOSIGNAL)
                                   : -1;
            if (count <= 0) {
                problem_ = "the answers stopped after " + std::to_string(done) + " bytes";
                break;
            }
            done += static_cast<std::size_t>(count);
        }
        while (ready(fd, POLLIN) && ::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
        }
        ::close(fd);
    }

    int listener_;
    std::thread thread_;
    std::string problem_;
};

} // namespace

// 300 pipelined requests, one of 300 KB, written in uneven pieces and standard input closed after
// the last, to an application that answers only once it has read them all, reading and writing in
// chunks of 1 to 20,000 bytes, one answer of 200 KB: every answer comes out whole and in order, and
// the bridge ends. Its standard streams are plain, or non-blocking as a parent that shares its own
// may leave them: then a read finding no input yet is no end of input, and a full output is no
// closed one.
TEST(Bridge, RelaysAPipelineToAnApplicationThatReadsAndWritesInUnevenChunks) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    constexpr int requests = 300;
    for (const bool nonBlocking : {false, true})
        for (const unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(nonBlocking ? "non-blocking" : "blocking") + " streams, seed " +
                         std::to_string(seed));
            std::mt19937 random(seed);
            const int bigRequestAt = static_cast<int>(random() % requests);
            const int bigAnswerAt = static_cast<int>(random() % requests);
            const auto socket = home.path() / ("s" + std::to_string(seed) + (nonBlocking ? "n" : "b"));
            ChunkingServer server(socket, requests, bigAnswerAt, seed);
            std::string input;
            for (int i = 0; i < requests; ++i) {
                json request = {{"jsonrpc", "2.0"}, {"id", i}, {"method", "ping"}};
                if (i == bigRequestAt)
                    request["params"] = {{"pad", std::string(300 * 1024, 'x')}};
                input += request.dump() + "\n";
            }
            Bridge bridge(socket, home.path() / "tools", nonBlocking);
            std::uniform_int_distribution<std::size_t> piece(1, 40000);
            for (std::size_t done = 0; done < input.size();) {
                const auto size = std::min(piece(random), input.size() - done);
                bridge.send(input.substr(done, size));
                done += size;
                while (bridge.process.bytesToWrite() > 0)
                    ASSERT_TRUE(bridge.process.waitForBytesWritten(30000))
                        << "the bridge reads no more input";
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
            }
            bridge.endInput();
            // Standard output is not read for a while: the answers fill its pipe meanwhile.
            std::this_thread::sleep_for(300ms);
            const auto lines = bridge.finish(40s);
            EXPECT_EQ(server.problem(), "");
            ASSERT_EQ(lines.size(), static_cast<std::size_t>(requests));
            for (int i = 0; i < requests; ++i) {
                const auto answer = json::parse(lines[static_cast<std::size_t>(i)]);
                ASSERT_EQ(answer["id"], i);
                ASSERT_EQ(answer["result"].size(), i == bigAnswerAt ? 1u : 0u);
            }
        }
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
    // The bridge sleeps only in its wait for answers, after the end of its input.
    while (!sleepsOrEnded(pid)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the bridge neither waits nor ends";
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

// Many requests written at once, far more than the sockets and pipes hold, while the agent reads
// the answers as they come: every request is answered, in order, and the bridge holds little.
TEST(Bridge, RelaysALongPipelinedBurstInOrder) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    ToolRegistry tools;
    MCPServer server(tools);
    server.start();
    for (const int requests : {20000, 100000}) {
        SCOPED_TRACE(requests);
        // Every other request an "initialize": its answer (about 600 bytes) is far longer than the
        // request, so the answers fill the sockets while the requests still flow.
        std::string input;
        for (int i = 0; i < requests; ++i)
            input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":")" +
                     (i % 2 == 1 ? "initialize" : "ping") + "\"}\n";
        Bridge bridge(MCP::socketURL(), home.path() / "tools");
        bridge.send(input);
        bridge.endInput();
        const auto answers = bridge.finish(180s);
        ASSERT_EQ(answers.size(), static_cast<std::size_t>(requests));
        for (int i = 0; i < requests; ++i) {
            const auto answer = json::parse(answers[static_cast<std::size_t>(i)]);
            ASSERT_EQ(answer["id"], i);
            ASSERT_TRUE(answer.contains("result")) << answer;
        }
        // Sanitized, the bridge alone takes some tens of MiB; it holds no more than one read of
        // the input (4 MiB) or of the answers (40 MiB) at a time.
        EXPECT_GT(bridge.peakMemory, 0);
        EXPECT_LT(bridge.peakMemory, 128 * 1024) << "KiB";
    }
}

// The socket's path may be too long for the address field (a home in a long temporary folder):
// the bridge reaches it all the same, named by TDW_MCP_SOCKET or found from the home folder.
TEST(Bridge, ReachesASocketWhosePathIsLongerThanTheAddressField) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    testsupport::ScopedVariable deepHome("HOME", (home.path() / std::string(120, 'd')).string());
    std::filesystem::create_directory(platform::homeDirectory());
    ASSERT_GT(MCP::socketURL().native().size(), sizeof(sockaddr_un::sun_path));
    ToolRegistry tools;
    MCPServer server(tools);
    server.start();
    ASSERT_TRUE(server.isListening());
    const auto calls = recordingLauncher(home.path() / "tools");
    for (const auto& socket : {std::optional(MCP::socketURL()), std::optional<std::filesystem::path>()}) {
        Bridge bridge(socket, home.path() / "tools");
        bridge.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                    "\n");
        bridge.endInput();
        const auto lines = bridge.finish();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(json::parse(lines[0]), json::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    }
    EXPECT_FALSE(std::filesystem::exists(calls)) << "connected: no launch";
}
