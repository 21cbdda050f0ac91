// The control client against the app-proxy host on its real Unix socket, and against peers that
// misbehave in the ways a crashed or foreign program would.

#include <atomic>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "platform/appproxy/ControlClient.h"
#include "platform/appproxy/NetworkExtension.h"
#include "platform/system/UnixSocketAddress.h"
#include "tests/support/TestSupport.h"

using namespace appproxy;
using namespace std::chrono_literals;

namespace {

// A provider that puts settings in force on start (so the host opens its flow front) unless
// told to fail, and records what it was handed. Called on the host's loop thread.
class RecordingProvider final : public AppProxyProvider {
public:
    std::mutex lock;
    std::vector<nlohmann::json> configurations;
    std::vector<std::string> messages;
    int stops = 0;
    std::optional<std::string> failStartWith;

    void startProxy(const nlohmann::json& configuration, Completion done) override {
        {
            std::lock_guard guard(lock);
            configurations.push_back(configuration);
        }
        if (failStartWith)
            return done(failStartWith);
        NetworkSettings settings;
        settings.includedNetworkRules = {NetworkRule{std::nullopt, 0}};
        setTunnelNetworkSettings(settings, std::move(done));
    }
    void stopProxy(std::function<void()> done) override {
        {
            std::lock_guard guard(lock);
            ++stops;
        }
        done();
    }
    void handleAppMessage(const std::string& message, std::function<void()> done) override {
        {
            std::lock_guard guard(lock);
            messages.push_back(message);
        }
        done();
    }
    bool handleNewFlow(const std::shared_ptr<AppProxyFlow>&) override { return false; }
};

// The host on a loop thread of its own, listening in the test's home folder.
struct HostOnThread {
    asio::io_context loop;
    RecordingProvider provider;
    std::filesystem::path socket;
    std::unique_ptr<ProxyHost> host;
    std::thread thread;

    explicit HostOnThread(std::filesystem::path path)
        : socket(std::move(path)) {
        host = std::make_unique<ProxyHost>(loop, provider, ProxyHost::Options{socket, 0});
        host->run();
        thread = std::thread([this] {
            auto work = asio::make_work_guard(loop);
            loop.run();
        });
    }
    ~HostOnThread() {
        loop.stop();
        thread.join();
        host.reset();
    }
};

bool acceptsConnections(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code error;
    socket.connect({asio::ip::address_v4::loopback(), port}, error);
    return !error;
}

// A Unix socket listener that lets `behave` handle each accepted connection on its own thread.
class FakePeer {
public:
    FakePeer(const std::filesystem::path& path, std::function<void(int)> behave)
        : behave_(std::move(behave)) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(UnixSocketAddress(path.native()).bind(listener_), 0) << path;
        EXPECT_EQ(listen(listener_, 4), 0);
        thread_ = std::thread([this] {
            while (true) {
                int fd = accept(listener_, nullptr, nullptr);
                if (fd < 0)
                    return;
                behave_(fd);
                close(fd);
            }
        });
    }
    ~FakePeer() {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }

    // Reads up to and including the first newline.
    static std::string readLine(int fd) {
        std::string line;
        char c;
        while (read(fd, &c, 1) == 1) {
            line += c;
            if (c == '\n')
                break;
        }
        return line;
    }

private:
    std::function<void(int)> behave_;
    int listener_ = -1;
    std::thread thread_;
};

} // namespace

TEST(ControlClient, StartsMessagesAndStopsTheHostOverItsSocket) {
    testsupport::TemporaryHome home;
    HostOnThread host(home.path() / "control.sock");
    ControlClient client(host.socket, 10s);

    auto started = client.start(control::configurationWithPlan("{\"rules\":[]}"));
    ASSERT_TRUE(started.ok) << started.error;
    ASSERT_TRUE(started.socksPort);
    EXPECT_NE(*started.socksPort, 0);
    EXPECT_TRUE(acceptsConnections(*started.socksPort)) << "the answer names the flow front's real port";

    // Text that JSON can't carry is refused before anything is sent, and the channel stays usable.
    auto unwritable = client.sendMessage("\xff\xfe");
    EXPECT_FALSE(unwritable.ok);
    EXPECT_NE(unwritable.error.find("can't be written"), std::string::npos) << unwritable.error;

    auto messaged = client.sendMessage("{\"rules\":[],\n\"blockedHosts\":[]}");
    EXPECT_TRUE(messaged.ok) << messaged.error;
    EXPECT_FALSE(messaged.socksPort);

    auto stopped = client.stop();
    EXPECT_TRUE(stopped.ok) << stopped.error;
    EXPECT_FALSE(acceptsConnections(*started.socksPort)) << "the front closes with the stop";

    // The provider got exactly what was sent, over one connection kept between requests.
    std::lock_guard guard(host.provider.lock);
    ASSERT_EQ(host.provider.configurations.size(), 1u);
    EXPECT_EQ(host.provider.configurations[0], nlohmann::json({{"plan", "{\"rules\":[]}"}}));
    EXPECT_EQ(host.provider.messages, std::vector<std::string>{"{\"rules\":[],\n\"blockedHosts\":[]}"});
    EXPECT_EQ(host.provider.stops, 1);
}

TEST(ControlClient, TheProvidersRefusalComesBackAsItsText) {
    testsupport::TemporaryHome home;
    HostOnThread host(home.path() / "control.sock");
    host.provider.failStartWith = "The plan is not readable";
    ControlClient client(host.socket, 10s);

    auto refused = client.start(control::configurationWithPlan("not json"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "The plan is not readable");
    EXPECT_FALSE(refused.socksPort);
    // The connection stays usable after a refusal.
    EXPECT_TRUE(client.stop().ok);
}

TEST(ControlClient, FailuresOfThePeerBecomeErrorTextsAndTheNextRequestConnectsAgain) {
    struct Row {
        const char* name;
        std::function<void(int)> behave; // nullptr: no socket at all
        const char* error;               // part of the error text
    };
    const Row rows[] = {
        {"no socket", nullptr, "The network extension is not running"},
        {"hangs up", [](int fd) { FakePeer::readLine(fd); },
         "closed the control connection before answering"},
        {"garbles",
         [](int fd) {
             FakePeer::readLine(fd);
             (void)!write(fd, "socksPort=1080\n", 15);
         },
         "answer is not readable: socksPort=1080"},
        {"half a line then hangs up",
         [](int fd) {
             FakePeer::readLine(fd);
             (void)!write(fd, "{\"ok\":tr", 8);
         },
         "closed the control connection before answering"},
        {"never answers",
         [](int fd) {
             FakePeer::readLine(fd);
             // Holds the connection until the client gives up and closes it.
             char c;
             while (read(fd, &c, 1) > 0) {
             }
         },
         "did not answer within 300 ms"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TemporaryHome home;
        auto path = home.path() / "control.sock";
        std::atomic<int> connections = 0;
        std::optional<FakePeer> peer;
        if (row.behave)
            peer.emplace(path, [&](int fd) {
                if (++connections == 1)
                    return row.behave(fd);
                // Every later connection is answered properly.
                FakePeer::readLine(fd);
                (void)!write(fd, "{\"ok\":true}\n", 12);
            });
        ControlClient client(path, 300ms);
        auto started = std::chrono::steady_clock::now();
        auto answer = client.start(control::configurationWithPlan("{}"));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        EXPECT_FALSE(answer.ok);
        EXPECT_NE(answer.error.find(row.error), std::string::npos) << answer.error;
        if (peer) {
            auto again = client.stop();
            EXPECT_TRUE(again.ok) << again.error;
            EXPECT_EQ(connections, 2);
        }
    }
}
