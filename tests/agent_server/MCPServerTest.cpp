#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <functional>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/agent_server/AgentsSetup.h"
#include "app/agent_server/LineFramer.h"
#include "app/agent_server/MCP.h"
#include "app/agent_server/MCPServer.h"
#include "app/agent_server/MCPToolCatalogue.h"
#include "platform/system/Defaults.h"
#include "platform/system/Home.h"
#include "platform/system/UnixSocketAddress.h"
#include "platform/tasks/Clock.h"
#include "tests/agent_server/SocketClient.h"
#include "tests/support/OtherUserListener.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A scratch home, a clock the test steps, and an event loop.
class MCPServerTest : public ::testing::Test {
protected:
    MCPServerTest() { testsupport::ensureApplication(); }

    testsupport::TemporaryHome home;
    tasks::ManualClock clock;
    tasks::ScopedClock scopedClock{clock};
    ToolRegistry tools;

    std::filesystem::path path() const { return MCP::socketURL(); }
    std::optional<ino_t> inode() const {
        struct stat status {};
        if (::lstat(path().c_str(), &status) != 0)
            return std::nullopt;
        return status.st_ino;
    }
    void tick() {
        clock.advance(5s);
        testsupport::spinFor(20ms);
    }
};

std::string ping(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
}
json pong(int id) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object()}};
}

// A listening socket of "another program", bound at a temporary name and renamed over `path`.
int listenElsewhere(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto temp = path.string() + ".other";
    EXPECT_EQ(UnixSocketAddress(temp).bind(fd), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    EXPECT_EQ(::rename(temp.c_str(), path.c_str()), 0);
    return fd;
}

// The server's accepted connections in this process: sockets that do not listen, named after the
// listener's bound name (`path`, or the temporary name it was bound under before the rename; a
// long one through its folder's descriptor, so only the file name is compared).
std::vector<int> servedDescriptors(const std::filesystem::path& path) {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_un address{};
        socklen_t length = sizeof(address);
        int listening = 0;
        socklen_t size = sizeof(listening);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sun_family == AF_UNIX &&
            std::filesystem::path(address.sun_path)
                .filename()
                .native()
                .starts_with(path.filename().native()) &&
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening == 0)
            found.push_back(fd);
    }
    std::sort(found.begin(), found.end());
    return found;
}

int lowestFreeDescriptor() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

// Opens /dev/null into every free descriptor number below `fd`, so the next one made is `fd`;
// answers them for closing.
std::vector<int> takeDescriptorsBelow(int fd) {
    std::vector<int> taken;
    for (int next = lowestFreeDescriptor(); next < fd; next = lowestFreeDescriptor())
        taken.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(lowestFreeDescriptor(), fd);
    return taken;
}

} // namespace

TEST_F(MCPServerTest, AnswersEveryLineOfEveryConnection) {
    MCPServer server(tools);
    server.start();
    ASSERT_TRUE(server.isListening());
    struct stat status {};
    ASSERT_EQ(::lstat(path().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(path().string() + "." + std::to_string(::getpid())));

    SocketClient client(path());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 1; }));

    client.send(ping(1) + "\n" + ping(2) + "\n");
    auto lines = client.lines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::parse(lines[0]), pong(1));
    EXPECT_EQ(json::parse(lines[1]), pong(2));

    // One request over several writes is handled once, when its line feed arrives; a lone line
    // feed and an empty line get nothing; a carriage return before the line feed is kept.
    const auto request = ping(3);
    client.send(request.substr(0, 10));
    testsupport::spinFor(30ms);
    client.send(request.substr(10) + "\r");
    testsupport::spinFor(30ms);
    EXPECT_TRUE(client.lines(1, 100ms).empty());
    client.send("\n\n\n   \n");
    lines = client.lines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::parse(lines[0]), pong(3));
    EXPECT_EQ(json::parse(lines[1])["error"]["code"], -32700);
    EXPECT_TRUE(client.lines(1, 100ms).empty());

    SocketClient second(path());
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 2; }));
    client.close();
    EXPECT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 1; }));

    server.stop();
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_TRUE(second.closedByServer());
    EXPECT_EQ(server.connectionCount().get(), 0);
}

TEST_F(MCPServerTest, DropsTheReplyOfAClientThatLeftAndNeverSendsItToTheNextOne) {
    tools.add("list_apps", [](MCPTools::Arguments) -> tasks::Task<MCPToolResult> {
        co_await tasks::sleep(1s);
        co_return MCP::textResult("late");
    });
    MCPServer server(tools);
    server.start();
    // The next client's socket is made now, so that its number is not the one freed below.
    const int nextFD = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto first = std::make_unique<SocketClient>(path());
    first->send(R"({"id":1,"method":"tools/call","params":{"name":"list_apps"}})"
                "\n");
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 1; }));
    const auto served = servedDescriptors(path());
    ASSERT_EQ(served.size(), 1u);
    const int oldFD = served[0];
    first.reset();
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 0; }));

    // Every lower number is taken, so the server's next accepted connection gets the same one.
    const auto holes = takeDescriptorsBelow(oldFD);
    SocketClient next(path(), nextFD);
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 1; }));
    ASSERT_EQ(servedDescriptors(path()), std::vector<int>{oldFD});
    for (const int fd : holes)
        ::close(fd);

    clock.advance(1s);
    next.send(ping(9) + "\n");
    const auto lines = next.lines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0]), pong(9));
    EXPECT_TRUE(next.lines(1, 100ms).empty());
}

// A burst in one write to a client that reads is answered in full and in order, even when the
// replies far exceed the backlog allowed for unsent bytes: only bytes the socket refuses count.
TEST_F(MCPServerTest, AnswersABurstInOneWriteInFull) {
    for (const std::string& name : MCPTools::catalogueNames())
        if (MCPTools::catalogueDefinition(name))
            tools.add(name, [](MCPTools::Arguments) -> tasks::Task<MCPToolResult> {
                co_return MCP::textResult("");
            });
    // The replies are far more than the backlog allowed for bytes the socket has not taken.
    ASSERT_GT(tools.listResult()->size() * 2000, MCPServer::defaultMaximumBacklog);
    MCPServer server(tools);
    server.start();
    SocketClient client(path());
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 1; }));
    std::string burst;
    for (int i = 0; i < 2000; ++i)
        burst += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/list"})" + "\n";
    client.send(burst);
    const auto lines = client.lines(2000, 120s);
    ASSERT_EQ(lines.size(), 2000u);
    for (int i = 0; i < 2000; ++i) {
        const auto reply = json::parse(lines[i]);
        ASSERT_EQ(reply["id"], i);
        ASSERT_GT(reply["result"]["tools"].size(), 20u);
    }
    EXPECT_EQ(server.connectionCount().get(), 1);
}

// A client that sends its requests and then shuts down its writing side (as a relay does at the
// end of its input) still reads: it gets the reply to every request, those far beyond what the
// socket holds and that of a tool call still running at the end of its input, and only then the
// end of the stream.
TEST_F(MCPServerTest, AClientThatShutsDownItsWritingSideGetsEveryReplyAndThenTheEnd) {
    bool called = false;
    for (const std::string& name : MCPTools::catalogueNames())
        if (MCPTools::catalogueDefinition(name))
            tools.add(name, [&called](MCPTools::Arguments) -> tasks::Task<MCPToolResult> {
                called = true;
                co_await tasks::sleep(1s);
                co_return MCP::textResult("late");
            });
    MCPServer server(tools);
    server.start();
    SocketClient client(path());
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 1; }));
    std::string burst;
    for (int i = 0; i < 1000; ++i)
        burst += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/list"})" + "\n";
    burst += R"({"jsonrpc":"2.0","id":1000,"method":"tools/call","params":{"name":"list_apps"}})"
             "\n";
    client.send(burst);
    ASSERT_EQ(::shutdown(client.fd(), SHUT_WR), 0);

    auto lines = client.lines(1000, 120s);
    ASSERT_EQ(lines.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(json::parse(lines[i])["id"], i);
    ASSERT_TRUE(testsupport::spinUntil([&] { return called; }));
    EXPECT_FALSE(client.closedByServer(100ms)) << "open while the call runs";
    EXPECT_EQ(server.connectionCount().get(), 1);

    clock.advance(1s);
    lines = client.lines(1);
    ASSERT_EQ(lines.size(), 1u);
    const auto reply = json::parse(lines[0]);
    EXPECT_EQ(reply["id"], 1000);
    EXPECT_EQ(reply["result"]["content"][0]["text"], "late");
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(client.buffered(), "");
    EXPECT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 0; }));
}

// A client that stops reading is no longer read either: its requests wait in its own socket, the
// server's memory holds no more than a bounded backlog, other clients are served, and once it
// reads again it gets every reply, in order.
TEST_F(MCPServerTest, AClientThatStopsReadingWaitsAndThenGetsEveryReply) {
    MCPServer server(tools);
    server.start();
    SocketClient reader(path()), slow(path());
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 2; }));
    // Send without blocking until the socket takes no more while the server runs its loop.
    std::string pending;
    int next = 0, sent = 0;
    std::size_t stalls = 0;
    while (stalls < 50) {
        if (pending.empty())
            pending = ping(next++) + "\n";
        const auto count = ::send(slow.fd(), pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count > 0) {
            pending.erase(0, static_cast<std::size_t>(count));
            if (pending.empty())
                ++sent;
            stalls = 0;
        } else {
            ++stalls;
            testsupport::spinFor(5ms);
        }
    }
    ASSERT_GT(sent, 20000); // far more replies than the socket holds
    reader.send(ping(1) + "\n");
    auto lines = reader.lines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0]), pong(1));

    // Taking the replies lets the server read on; the partial last request is completed after.
    lines = slow.lines(static_cast<std::size_t>(sent), 60s);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(sent));
    for (int i = 0; i < sent; ++i)
        ASSERT_EQ(json::parse(lines[i]), pong(i));
    if (!pending.empty()) {
        slow.send(pending);
        lines = slow.lines(1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(json::parse(lines[0]), pong(next - 1));
    }
    EXPECT_EQ(server.connectionCount().get(), 2);
}

// Sends "initialize" requests (whose replies are ten times longer) without reading and without
// blocking, while the server runs its loop, until the socket has taken nothing for a while: the
// server has stopped reading this client. Answers how many requests went out whole.
int sendUntilTheServerStopsReading(SocketClient& client) {
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
                                "\n";
    std::size_t offset = 0;
    int sent = 0;
    for (int stalls = 0; stalls < 50;) {
        const auto count = ::send(client.fd(), request.data() + offset, request.size() - offset,
                                  MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count > 0) {
            offset += static_cast<std::size_t>(count);
            if (offset == request.size()) {
                offset = 0;
                ++sent;
            }
            stalls = 0;
        } else {
            ++stalls;
            testsupport::spinFor(5ms);
        }
    }
    return sent;
}

// A client that writes on without reading makes the server stop reading it once its replies pile
// up; were that all, both would wait for ever. Once none of its replies has been taken for the
// stall limit (30 s in the product, 2 s here) it is closed without a further word, and its next
// write fails instead of blocking. A client that takes its replies, however slowly, stays.
TEST_F(MCPServerTest, ClosesAClientWhoseRepliesWaitUntakenTooLong) {
    MCPServer server(tools, MCPServer::defaultMaximumBacklog, 2s);
    server.start();
    SocketClient stuck(path()), slow(path());
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 2; }));
    const int stuckSent = sendUntilTheServerStopsReading(stuck);
    const int slowSent = sendUntilTheServerStopsReading(slow);
    // About 2 MiB of requests' worth of replies: more than the server lets wait before it pauses.
    ASSERT_GT(stuckSent, 2000);
    ASSERT_GT(slowSent, 2000);

    clock.advance(1500ms);
    testsupport::spinFor(20ms);
    EXPECT_EQ(server.connectionCount().get(), 2) << "not before the limit";
    // The slow client takes what its socket holds: the server writes on, and the limit starts over.
    ASSERT_EQ(slow.lines(1).size(), 1u);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        int queued = 0;
        return ::ioctl(slow.fd(), FIONREAD, &queued) == 0 && queued > 0;
    })) << "the server writes on to the client that read";
    clock.advance(1500ms);
    testsupport::spinFor(20ms);

    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 1; }));
    EXPECT_TRUE(stuck.closedByServer());
    const std::string more = R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                             "\n";
    EXPECT_EQ(::send(stuck.fd(), more.data(), more.size(), MSG_NOSIGNAL), -1)
        << "a write fails, never blocks";
    // What it did get is replies only: no word about the close.
    std::string_view received = stuck.buffered();
    for (auto end = received.find('\n'); end != std::string_view::npos; end = received.find('\n')) {
        ASSERT_TRUE(json::parse(received.substr(0, end)).contains("result"));
        received.remove_prefix(end + 1);
    }

    // The slow client reads on and gets every reply.
    const auto lines = slow.lines(static_cast<std::size_t>(slowSent - 1), 60s);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(slowSent - 1));
    for (const auto& line : lines)
        ASSERT_TRUE(json::parse(line).contains("result")) << line;
    EXPECT_EQ(server.connectionCount().get(), 1);
}

// A line of 3 MiB is read off the main thread: a ping on another connection is answered while
// it is read, and the long line still gets its one reply, before the line after it.
TEST_F(MCPServerTest, ALongLineDoesNotHoldOtherClients) {
    MCPServer server(tools);
    server.start();
    SocketClient big(path()), other(path());
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 2; }));
    std::string line = R"({"jsonrpc":"2.0","id":"big","method":"ping","params":{"pad":[)";
    const std::string piece = "\"" + std::string(100, 'x') + "\",";
    while (line.size() < 3u * 1024 * 1024)
        line += piece;
    line += "0]}}\n";
    big.send(line + ping(2) + "\n");
    // The server has read every byte of it before the other client asks.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            int unread = 0;
            return ::ioctl(big.fd(), SIOCOUTQ, &unread) == 0 && unread == 0;
        },
        60s));
    other.send(ping(1) + "\n");
    auto lines = other.lines(1, 60s);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0]), pong(1));
    // The ping came back before the long line's reply: the long line did not hold the loop.
    char peek = 0;
    EXPECT_LT(::recv(big.fd(), &peek, 1, MSG_PEEK | MSG_DONTWAIT), 1);
    lines = big.lines(2, 60s);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::parse(lines[0]), (json{{"jsonrpc", "2.0"}, {"id", "big"}, {"result", json::object()}}));
    EXPECT_EQ(json::parse(lines[1]), pong(2));
}

// A line may hold up to LineFramer::maximumLine bytes. Past that, complete or still coming, the
// client gets one error (id null) after the replies before it and is closed; the server stops
// reading it at the limit, so it never holds more.
TEST_F(MCPServerTest, RefusesALineBeyondTheLimitAndClosesItsClient) {
    MCPServer server(tools);
    server.start();
    const auto padded = [](int id, std::size_t size) {
        std::string line = R"({"id":)" + std::to_string(id) + R"(,"method":"ping","params":{"pad":")";
        line += std::string(size - line.size() - 3, 'x');
        return line + "\"}}";
    };
    const auto refusal = json{{"jsonrpc", "2.0"},
                              {"id", nullptr},
                              {"error", {{"code", -32600}, {"message", LineFramer::tooLongMessage}}}};
    struct Case {
        const char* name;
        bool complete; // the long line ends with a line feed (and a ping follows it)
    };
    for (const auto& row : {Case{"complete", true}, Case{"endless", false}}) {
        SCOPED_TRACE(row.name);
        SocketClient client(path());
        ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 1; }));
        const auto longest = padded(2, LineFramer::maximumLine);
        ASSERT_EQ(longest.size(), LineFramer::maximumLine);
        client.send(ping(1) + "\n" + longest + "\n");
        auto lines = client.lines(2, 60s);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(json::parse(lines[0]), pong(1));
        EXPECT_EQ(json::parse(lines[1]), pong(2));

        // Sends until the server closes the connection, 64 MiB at most.
        std::string bytes = padded(3, LineFramer::maximumLine + 1);
        if (row.complete)
            bytes += "\n" + ping(4) + "\n";
        std::size_t sent = 0;
        bool refused = false;
        const std::string filler(1024 * 1024, 'x');
        while (!refused && sent < 64u * 1024 * 1024) {
            const std::string_view chunk = bytes.empty() ? std::string_view(filler) : std::string_view(bytes);
            const auto count = ::send(client.fd(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (count > 0) {
                sent += static_cast<std::size_t>(count);
                if (!bytes.empty())
                    bytes.erase(0, static_cast<std::size_t>(count));
                else if (row.complete)
                    break; // all sent: the server's answer decides
            } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                testsupport::spinFor(2ms);
            } else {
                refused = true; // EPIPE or ECONNRESET: the server has closed
            }
        }
        lines = client.lines(1, 60s);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(json::parse(lines[0]), refusal);
        EXPECT_TRUE(client.closedByServer(60s));
        EXPECT_TRUE(client.buffered().empty()) << "nothing after the error, no pong(4)";
        if (!row.complete) {
            EXPECT_TRUE(refused);
            // The limit, one read, and what the two sockets' buffers hold.
            EXPECT_LT(sent, LineFramer::maximumLine + 8u * 1024 * 1024);
        }
        EXPECT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 0; }));
    }
}

// A burst of lines whose handling takes long is answered in slices: a ping that arrives on another
// connection while the burst is handled is answered before the burst is done. Each call here takes
// 1 ms; the first sends the other client's ping.
TEST_F(MCPServerTest, ABurstLetsAnotherClientInBeforeItIsDone) {
    int calls = 0;
    int otherFD = -1;
    tools.add("list_apps", [&](MCPTools::Arguments) -> tasks::Task<MCPToolResult> {
        if (calls++ == 0) {
            const auto line = ping(1) + "\n";
            EXPECT_EQ(::send(otherFD, line.data(), line.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(line.size()));
        }
        const auto until = std::chrono::steady_clock::now() + 1ms;
        while (std::chrono::steady_clock::now() < until) {
        }
        co_return MCP::textResult("");
    });
    MCPServer server(tools);
    server.start();
    SocketClient burst(path()), other(path());
    otherFD = other.fd();
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 2; }));
    // One read's worth: without slices it is handled in one go.
    constexpr int count = 500;
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += R"({"id":)" + std::to_string(i) +
                 R"(,"method":"tools/call","params":{"name":"list_apps"}})" + "\n";
    ASSERT_LT(lines.size(), LineFramer::readChunk);
    burst.send(lines);
    const auto pong1 = other.lines(1, 60s);
    ASSERT_EQ(pong1.size(), 1u);
    EXPECT_EQ(json::parse(pong1[0]), pong(1));
    // What the burst's client holds at this moment, read without running the loop.
    std::string received;
    char chunk[65536];
    for (ssize_t n; (n = ::recv(burst.fd(), chunk, sizeof(chunk), MSG_DONTWAIT)) > 0;)
        received.append(chunk, static_cast<std::size_t>(n));
    EXPECT_LT(std::count(received.begin(), received.end(), '\n'), count);
    EXPECT_LT(calls, count);
    // The rest follows, all in order.
    std::size_t index = 0;
    for (std::size_t start = 0, end; (end = received.find('\n', start)) != std::string::npos; start = end + 1)
        ASSERT_EQ(json::parse(received.substr(start, end - start))["id"], index++);
    const auto rest = burst.lines(count - index, 60s);
    ASSERT_EQ(index + rest.size(), static_cast<std::size_t>(count));
    for (const auto& line : rest)
        ASSERT_EQ(json::parse(line)["id"], index++);
}

TEST_F(MCPServerTest, BacksOffWhileOutOfDescriptorsAndAcceptsAfterwards) {
    MCPServer server(tools);
    server.start();
    const int clientFD = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const UnixSocketAddress address(path().native());
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // No descriptor is left for the server's accept.
    const auto holes = takeDescriptorsBelow(lowestFreeDescriptor());
    rlimit tight = original;
    tight.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    SocketClient client(address, clientFD);
    ASSERT_TRUE(client.connected());
    // The refused accept pauses accepting on the clock (a retry at once would spin a core while the
    // connection waits), so nothing is accepted until the back-off is over, even with room again.
    ASSERT_TRUE(testsupport::spinUntil([&] { return clock.pending() == 2; }));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    for (const int fd : holes)
        ::close(fd);
    testsupport::spinFor(50ms);
    EXPECT_EQ(server.connectionCount().get(), 0);
    clock.advance(MCPServer::acceptBackOff);
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 1; }));
    client.send(ping(2) + "\n");
    const auto lines = client.lines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0]), pong(2));
}

TEST_F(MCPServerTest, AFailedWriteClosesTheClient) {
    MCPServer server(tools);
    server.start();
    SocketClient client(path());
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 1; }));
    // The client stops reading, so the server's write of the reply fails.
    ::shutdown(client.fd(), SHUT_RD);
    client.send(ping(1) + "\n");
    EXPECT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 0; }));
}

TEST_F(MCPServerTest, RefusesPeersOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    MCPServer server(tools);
    server.start();
    const auto socketPath = path();
    const pid_t child = ::fork();
    if (child == 0) {
        // Another user (nobody) by its effective id, while the file-system id stays ours so the
        // socket file's mode lets the connection through: the server must still refuse it.
        if (::seteuid(65534) != 0)
            ::_exit(3);
        ::setfsuid(0);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (UnixSocketAddress(socketPath.native()).connect(fd) != 0)
            ::_exit(4);
        const std::string line = ping(1) + "\n";
        (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        char byte;
        const auto count = ::read(fd, &byte, 1);
        // Closed without an answer: the end of the stream, or a reset since our line was unread.
        ::_exit(count == 0 || (count < 0 && errno == ECONNRESET) ? 0 : 1);
    }
    int status = -1;
    ASSERT_TRUE(testsupport::spinUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(server.connectionCount().get(), 0);
}

// The socket's folder is a link to a folder in which another user's program listens: that
// program is no copy of ours serving agents. The path is not servable, and that is told as for any
// other path that cannot be served; the watch keeps it so.
TEST_F(MCPServerTest, DoesNotTakeAnotherUsersSocketForACopyServingAgents) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    testsupport::ReachableFolder reachable;
    OtherUserListener other(reachable.path());
    ASSERT_TRUE(other.listening());
    std::filesystem::create_directories(path().parent_path().parent_path());
    std::filesystem::create_directory_symlink(other.folder(), path().parent_path());
    int error = 0;
    EXPECT_EQ(MCPServer::probe(path(), error), MCPServer::Probe::failed);
    EXPECT_EQ(error, EPERM);

    MCPServer server(tools);
    testing::internal::CaptureStderr();
    server.setEnabled(true);
    const auto told = testing::internal::GetCapturedStderr();
    const auto problem =
        "Agents can’t connect: " + path().string() + " can’t be served (" + std::strerror(EPERM) + ").";
    EXPECT_FALSE(server.isListening());
    EXPECT_EQ(server.problem().get(), problem);
    EXPECT_EQ(told, "Tidewright: " + problem + "\n");
    EXPECT_EQ(AgentsSetup::statusText(true, server.isServedElsewhere().get(), 0, server.problem().get()),
              problem);
    tick();
    EXPECT_FALSE(server.isListening());
    EXPECT_EQ(server.problem().get(), problem);
    server.setEnabled(false);
}

TEST_F(MCPServerTest, TwoCopiesTakeOverFromEachOther) {
    MCPServer first(tools), second(tools);
    first.start();
    second.start();
    EXPECT_TRUE(first.isListening());
    EXPECT_FALSE(second.isListening());
    EXPECT_TRUE(second.isServedElsewhere().get());
    const auto firstInode = inode();

    // The serving copy stops: its file goes, and the waiting copy binds on its next tick.
    first.stop();
    EXPECT_FALSE(std::filesystem::exists(path()));
    tick();
    EXPECT_TRUE(second.isListening());
    EXPECT_FALSE(second.isServedElsewhere().get());
    ASSERT_TRUE(inode());

    // The first comes back and waits; stopping it again leaves the other copy's file alone.
    first.start();
    EXPECT_TRUE(first.isServedElsewhere().get());
    first.stop();
    EXPECT_FALSE(first.isServedElsewhere().get());
    EXPECT_TRUE(std::filesystem::exists(path()));
    SocketClient client(path());
    client.send(ping(4) + "\n");
    EXPECT_EQ(client.lines(1).size(), 1u);
    (void)firstInode;
}

TEST_F(MCPServerTest, BindsOverAStaleSocketFile) {
    // A copy that crashed left its socket file behind: nothing answers there.
    std::filesystem::create_directories(path().parent_path());
    ::close(listenElsewhere(path()));
    ASSERT_TRUE(std::filesystem::exists(path()));
    EXPECT_EQ(MCPServer::probe(path()), MCPServer::Probe::free);
    MCPServer server(tools);
    server.start();
    EXPECT_TRUE(server.isListening());
    EXPECT_FALSE(server.isServedElsewhere().get());
}

namespace {

// A process that binds a Unix socket in `folder` under the name `nameFor` gives for its own id,
// as a copy does before it renames the socket into place, and then waits to be ended.
struct BoundInChild {
    pid_t pid = -1;
    std::filesystem::path path;

    BoundInChild(const std::filesystem::path& folder, const std::function<std::string(pid_t)>& nameFor) {
        // Bound under a name of the test's, then given its name: after the fork the child only
        // makes system calls.
        static int made = 0;
        const auto staging = folder / ("staging-" + std::to_string(made++));
        const UnixSocketAddress address(staging.native());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int ready[2];
        if (fd < 0 || ::pipe2(ready, O_CLOEXEC) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            if (address.bind(fd) != 0)
                ::_exit(1);
            (void)!::write(ready[1], "b", 1);
            for (;;)
                ::pause();
        }
        ::close(fd);
        ::close(ready[1]);
        char byte = 0;
        if (::read(ready[0], &byte, 1) == 1 &&
            ::rename(staging.c_str(), (folder / nameFor(pid)).c_str()) == 0)
            path = folder / nameFor(pid);
        ::close(ready[0]);
    }
    // Killed between its bind and its rename.
    void kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~BoundInChild() { kill(); }
};

} // namespace

// A copy killed between the bind and the rename of its socket leaves it under its temporary name;
// the next start removes such names, and only those: of this socket, this user's, sockets, of a
// process that no longer runs.
TEST_F(MCPServerTest, RemovesTheTemporaryNamesOfCopiesKilledBeforeTheirRename) {
    namespace fs = std::filesystem;
    const auto folder = path().parent_path();
    fs::create_directories(folder);
    const auto name = path().filename().string();
    const auto temporary = [&](const std::string& base, int counter) {
        return [base, counter](pid_t pid) {
            return base + "." + std::to_string(pid) + "-" + std::to_string(counter) + ".new";
        };
    };
    BoundInChild killed(folder, temporary(name, 0));
    ASSERT_FALSE(killed.path.empty());
    const pid_t gone = killed.pid;
    killed.kill();
    BoundInChild running(folder, temporary(name, 0));
    ASSERT_FALSE(running.path.empty());
    // The same names, made by this test for the process that is gone.
    const auto boundHere = [&](const std::string& leaf) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(UnixSocketAddress((folder / leaf).native()).bind(fd), 0);
        ::close(fd);
        return folder / leaf;
    };
    const auto notASocket = folder / temporary(name, 1)(gone);
    testsupport::writeText(notASocket, "");
    struct Row {
        const char* name;
        fs::path path;
        bool removed;
    };
    std::vector<Row> rows{
        {"the socket of a copy killed before its rename", killed.path, true},
        {"the socket of a copy that still runs", running.path, false},
        {"a file that is no socket", notASocket, false},
        {"another socket's temporary name", boundHere(temporary("other.sock", 0)(gone)), false},
    };
    if (::geteuid() == 0) {
        const auto others = boundHere(temporary(name, 2)(gone));
        ASSERT_EQ(::lchown(others.c_str(), OtherUserListener::otherUser, OtherUserListener::otherUser), 0);
        rows.push_back({"another user's socket", others, false});
    }

    MCPServer server(tools);
    server.start();
    EXPECT_TRUE(server.isListening());
    for (const auto& row : rows)
        EXPECT_EQ(!fs::exists(fs::symlink_status(row.path)), row.removed) << row.name;
    server.stop();
    running.kill();
    for (const auto& row : rows)
        fs::remove(row.path);
}

TEST_F(MCPServerTest, RebindsWhenItsFileIsDeletedOrReplaced) {
    MCPServer server(tools);
    server.start();
    SocketClient client(path());
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 1; }));

    // Deleted: within one watch interval the server binds a new file; clients are closed.
    std::filesystem::remove(path());
    tick();
    EXPECT_TRUE(server.isListening());
    EXPECT_TRUE(std::filesystem::exists(path()));
    EXPECT_TRUE(client.closedByServer());
    SocketClient again(path());
    again.send(ping(1) + "\n");
    EXPECT_EQ(again.lines(1).size(), 1u);

    // Replaced by another program's socket that answers: the server lets go and waits, without
    // removing that file.
    const int other = listenElsewhere(path());
    const auto otherInode = inode();
    tick();
    EXPECT_FALSE(server.isListening());
    EXPECT_TRUE(server.isServedElsewhere().get());
    EXPECT_EQ(inode(), otherInode);
    EXPECT_TRUE(again.closedByServer());

    // The other program ends (its file stays, stale): the next tick takes the path back.
    ::close(other);
    tick();
    EXPECT_TRUE(server.isListening());
    EXPECT_NE(inode(), otherInode);
}

TEST_F(MCPServerTest, FollowsTheEnabledSetting) {
    auto& defaults = platform::Defaults::shared();
    {
        MCPServer server(tools);
        EXPECT_FALSE(server.isEnabled().get());
        server.setEnabled(true);
        EXPECT_EQ(defaults.boolValue("mcp.enabled"), true);
        EXPECT_TRUE(server.isListening());
        server.setEnabled(false);
        EXPECT_EQ(defaults.boolValue("mcp.enabled"), false);
        EXPECT_FALSE(server.isListening());
        EXPECT_FALSE(std::filesystem::exists(path()));
        EXPECT_EQ(clock.pending(), 0u) << "no watch timer while off";
    }
    defaults.set("mcp.enabled", platform::PlistValue(true));
    MCPServer server(tools);
    EXPECT_TRUE(server.isEnabled().get());
}

// The socket's path may be longer than the address field holds (a home in a long temporary
// folder): the server binds it through its folder, and the file is "mcp.sock" at that very path,
// with mode 0600, which clients reach the same way.
TEST_F(MCPServerTest, ServesAtAPathLongerThanTheAddressField) {
    testsupport::ScopedVariable deepHome("HOME", (home.path() / std::string(120, 'd')).string());
    std::filesystem::create_directory(platform::homeDirectory());
    ASSERT_GT(path().native().size(), sizeof(sockaddr_un::sun_path));
    MCPServer server(tools);
    server.start();
    ASSERT_TRUE(server.isListening());
    EXPECT_EQ(server.problem().get(), "");
    EXPECT_FALSE(server.isServedElsewhere().get());
    struct stat status {};
    ASSERT_EQ(::lstat(path().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path().parent_path()), {}), 1)
        << "no temporary name left beside it";
    EXPECT_EQ(MCPServer::probe(path()), MCPServer::Probe::answered);

    SocketClient client(path());
    client.send(ping(1) + "\n");
    const auto lines = client.lines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0]), pong(1));
    server.stop();
    EXPECT_FALSE(std::filesystem::exists(path()));
}

// The socket's folder is swapped for a link to another folder after it was opened and checked,
// just before the bind: the socket is made in the folder that was checked, with mode 0600, and
// nothing lands in the link's target. The path, now through a link, is then let go and not served.
TEST_F(MCPServerTest, MakesItsSocketInTheFolderItCheckedThoughItIsSwappedForALink) {
    namespace fs = std::filesystem;
    const auto folder = path().parent_path();
    fs::create_directories(folder);
    const fs::path checked = folder.string() + ".checked";
    const auto target = home.path() / "elsewhere";
    fs::create_directories(target);
    MCPServer server(tools);
    int binds = 0;
    server.setBeforeBind([&] {
        if (binds++ > 0)
            return;
        fs::rename(folder, checked);
        fs::create_directory_symlink(target, folder);
    });
    server.start();
    ASSERT_EQ(binds, 1);
    EXPECT_TRUE(fs::is_empty(target)) << "nothing in the link's target";
    ASSERT_TRUE(server.isListening());
    struct stat status {};
    ASSERT_EQ(::lstat((checked / path().filename()).c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(checked), {}), 1) << "no temporary name left";

    tick();
    EXPECT_FALSE(server.isListening());
    EXPECT_FALSE(fs::exists(checked / path().filename())) << "its own socket removed where it was made";
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_NE(server.problem().get().find(folder.string() + "” is a link"), std::string::npos)
        << server.problem().get();
    server.stop();
}

// A path that cannot be served (here its folder is a file) is told, once per problem: the server's
// problem names the path and the reason, the window's status line shows it, and standard error
// has it. Once the path is usable, the watch serves it and the problem clears.
TEST_F(MCPServerTest, TellsWhyItsPathCannotBeServed) {
    for (const auto& homeFolder : {home.path(), home.path() / std::string(120, 'd')}) {
        testsupport::ScopedVariable scopedHome("HOME", homeFolder.string());
        SCOPED_TRACE(path().string());
        const auto folder = path().parent_path();
        std::filesystem::create_directories(folder.parent_path());
        testsupport::writeText(folder, "not a folder");
        MCPServer server(tools);
        testing::internal::CaptureStderr();
        server.setEnabled(true);
        const auto told = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(server.isListening());
        const auto problem = server.problem().get();
        EXPECT_NE(problem.find(path().string()), std::string::npos) << problem;
        EXPECT_NE(problem.find(std::strerror(ENOTDIR)), std::string::npos) << problem;
        EXPECT_EQ(told, "Tidewright: " + problem + "\n");
        EXPECT_EQ(AgentsSetup::statusText(true, server.isServedElsewhere().get(), 0, problem), problem);

        testing::internal::CaptureStderr();
        tick();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "told once";

        std::filesystem::remove(folder);
        tick();
        EXPECT_TRUE(server.isListening());
        EXPECT_EQ(server.problem().get(), "");
        EXPECT_FALSE(server.isServedElsewhere().get());
        server.setEnabled(false);
    }
}

TEST(MCPServerProbe, FailsForAPathThatDoesNotFit) {
    // Even through its folder the address cannot hold a file name this long.
    const std::filesystem::path longName = "/tmp/" + std::string(100, 'x');
    EXPECT_EQ(MCPServer::probe(longName), MCPServer::Probe::failed);
    EXPECT_EQ(MCPServer::probe("/tmp/no-such-dir-for-probe/mcp.sock"), MCPServer::Probe::free);
    EXPECT_EQ(MCPServer::probe("/tmp/no-such-dir-for-probe/" + std::string(100, 'y') + "/mcp.sock"),
              MCPServer::Probe::free);
}
