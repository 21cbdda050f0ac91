// The SOCKS flow front of the app-proxy host under slow lookups, loopback destinations and
// clients that never finish their handshake: real sockets, the host on a loop thread of its own.

#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "platform/appproxy/ControlClient.h"
#include "platform/appproxy/NetworkExtension.h"
#include "platform/appproxy/Socks.h"
#include "tests/support/TestSupport.h"

using namespace appproxy;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

// Puts `settings` in force on start; records the flows it is offered and takes UDP ones,
// reading their datagrams.
class FrontProvider final : public AppProxyProvider {
public:
    // Filled in before the loop thread starts and only read after that, so it needs no lock.
    NetworkSettings settings;
    // Guards the two lists below: the host's loop thread adds to them while the test thread reads
    // them.
    std::mutex lock;
    std::vector<std::string> offeredHosts;
    std::vector<Datagram> datagrams;

    // The host's completion is handed on, so the start is answered once the settings are in force.
    void startProxy(const nlohmann::json&, Completion done) override {
        setTunnelNetworkSettings(settings, std::move(done));
    }
    void stopProxy(std::function<void()> done) override { done(); }
    void handleAppMessage(const std::string&, std::function<void()> done) override { done(); }
    bool handleNewFlow(const std::shared_ptr<AppProxyFlow>& flow) override {
        std::lock_guard guard(lock);
        // The cast tells the two kinds of flow apart; whatever is not TCP is taken to be UDP. TCP
        // flows are recorded and declined, and the host then connects them itself, which is why
        // the echo tests still get their bytes back.
        if (auto tcpFlow = std::dynamic_pointer_cast<AppProxyTCPFlow>(flow)) {
            offeredHosts.push_back(tcpFlow->remoteEndpoint.host);
            return false;
        }
        auto udpFlow = std::static_pointer_cast<AppProxyUDPFlow>(flow);
        offeredHosts.push_back("udp");
        // Reading goes on in a coroutine because this call has to return its answer to the host at
        // once. The captured pointer keeps the flow alive for as long as it is read.
        asio::co_spawn(
            executor,
            [this, udpFlow]() -> asio::awaitable<void> {
                co_await udpFlow->open();
                while (true) {
                    auto read = co_await udpFlow->readDatagrams();
                    // An empty batch means that the flow has ended.
                    if (read.empty())
                        co_return;
                    // Taken after the read and released at the end of each pass, so it is not held
                    // while the coroutine is suspended. Held across the next read, it would block
                    // hosts() and the next offered flow.
                    std::lock_guard guard(lock);
                    datagrams.insert(datagrams.end(), read.begin(), read.end());
                }
            },
            asio::detached);
        return true;
    }
    // Front sets this to the host's own loop before the thread starts, so datagrams are read on
    // the same thread as everything else in the host.
    asio::any_io_executor executor;
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> hosts() {
        std::lock_guard guard(lock);
        return offeredHosts;
    }
    std::size_t datagramCount() {
        std::lock_guard guard(lock);
        return datagrams.size();
    }
};

// A lookup the test holds until it lets go.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    // Stays true once released: later calls of pass() go straight through.
    bool open = false;
    // Counts arrivals and is never lowered, so waitForSomeone() also succeeds when the lookup got
    // there first.
    int waiting = 0;
    void pass() {
        std::unique_lock guard(lock);
        ++waiting;
        // One condition variable serves both directions: this wakes the test in waitForSomeone(),
        // and release() wakes the lookups held here.
        changed.notify_all();
        changed.wait(guard, [this] { return open; });
    }
    bool waitForSomeone() {
        std::unique_lock guard(lock);
        // The limit turns a lookup that is never made into a failed test instead of a hang.
        return changed.wait_for(guard, std::chrono::seconds(20), [this] { return waiting > 0; });
    }
    void release() {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
};

// Runs a host with its loop thread and starts it through the control socket, as the application
// would. Members are destroyed in reverse order, so the loop outlives the host and the home folder
// goes last.
struct Front {
    testsupport::TemporaryHome home;
    asio::io_context loop;
    FrontProvider provider;
    std::unique_ptr<ProxyHost> host;
    std::thread thread;
    std::uint16_t port = 0;

    Front(NetworkSettings settings, ProxyHost::Options options) {
        provider.settings = std::move(settings);
        provider.executor = loop.get_executor();
        // The caller's socket path and port are replaced: each test gets a socket in its own home
        // folder and a port the system picks, so tests can't collide.
        options.controlSocket = home.path() / "control.sock";
        options.socksPort = 0;
        host = std::make_unique<ProxyHost>(loop, provider, options);
        // Called before the thread exists, so the control socket can be connected to by the time
        // the client below needs it.
        host->run();
        thread = std::thread([this] {
            // Keeps run() from returning while the host has nothing to do.
            auto work = asio::make_work_guard(loop);
            loop.run();
        });
        // Blocks until the host has answered, so the port is known when the constructor ends. The
        // client is a temporary, and the front goes on serving after it is gone.
        auto answer = ControlClient(home.path() / "control.sock").start(nlohmann::json::object());
        EXPECT_TRUE(answer.ok) << answer.error;
        // A failed start leaves 0 here. The check above can only record the failure, since a fatal
        // assertion can't be used in a constructor.
        port = answer.socksPort.value_or(0);
    }
    ~Front() {
        // The order matters: the loop is stopped and its thread joined before the host is
        // destroyed, so no handler can run on a host that is half gone.
        loop.stop();
        thread.join();
        host.reset();
    }
};

NetworkSettings allButLoopback() {
    NetworkSettings settings;
    settings.includedNetworkRules = {NetworkRule{std::nullopt, 0}};
    settings.excludedNetworkRules = {NetworkRule{"127.0.0.0", 8}, NetworkRule{"::1", 128}};
    return settings;
}

NetworkSettings everything() {
    NetworkSettings settings;
    // Without exclusions even loopback flows go the full way through the owner lookup and the
    // provider, so a local echo server can stand at the far end.
    settings.includedNetworkRules = {NetworkRule{std::nullopt, 0}};
    return settings;
}

// Waits up to `seconds` for `fd` to become readable.
bool readable(int fd, int milliseconds) {
    pollfd waiting{fd, POLLIN, 0};
    // A closed connection also counts as readable, which the tests use to notice that the front
    // hung up. A timeout of 0 only looks at the present state; timeouts and errors both give
    // false.
    return poll(&waiting, 1, milliseconds) == 1;
}

// A TCP echo server on 127.0.0.1 with a thread of its own.
struct EchoServer {
    asio::io_context io;
    tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
    // The UDP twin of the echo server, on a port of its own.
    udp::socket datagrams{io, {asio::ip::address_v4::loopback(), 0}};
    std::thread thread;
    EchoServer() {
        asio::co_spawn(
            io,
            [this]() -> asio::awaitable<void> {
                while (true) {
                    // Each connection gets its own coroutine, which shares ownership of the
                    // socket, so one idle client doesn't hold up the next accept.
                    auto socket =
                        std::make_shared<tcp::socket>(co_await acceptor.async_accept(asio::use_awaitable));
                    asio::co_spawn(
                        io,
                        [socket]() -> asio::awaitable<void> {
                            std::array<char, 4096> buffer{};
                            while (true) {
                                // The endless loop ends by exception: when the client closes, the
                                // read throws, the coroutine finishes and the detached completion
                                // drops the error.
                                auto size = co_await socket->async_read_some(asio::buffer(buffer),
                                                                             asio::use_awaitable);
                                // The whole chunk is written before the next read, so the buffer
                                // is not overwritten while it is still being sent.
                                co_await asio::async_write(*socket, asio::buffer(buffer.data(), size),
                                                           asio::use_awaitable);
                            }
                        },
                        asio::detached);
                }
            },
            asio::detached);
        asio::co_spawn(
            io,
            [this]() -> asio::awaitable<void> {
                std::array<char, 2048> buffer{};
                while (true) {
                    udp::endpoint from;
                    auto size = co_await datagrams.async_receive_from(asio::buffer(buffer), from,
                                                                      asio::use_awaitable);
                    co_await datagrams.async_send_to(asio::buffer(buffer.data(), size), from,
                                                     asio::use_awaitable);
                }
            },
            asio::detached);
        // Started after both coroutines are spawned: they give run() its work, so it needs no work
        // guard and doesn't return at once.
        thread = std::thread([this] { io.run(); });
    }
    ~EchoServer() {
        io.stop();
        thread.join();
    }
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

// Sends the SOCKS greeting and a request for `endpoint` (a name when `asName`); answers the
// reply code, or -1 when none came within 20 s.
int socksConnect(tcp::socket& socket, std::uint16_t front, const FlowEndpoint& endpoint,
                 bool asName = false) {
    socket.connect({asio::ip::address_v4::loopback(), front});
    // Version 5, one method offered, and that method is 0, no authentication.
    std::vector<std::uint8_t> hello{5, 1, 0};
    asio::write(socket, asio::buffer(hello));
    std::vector<std::uint8_t> request{5, 1, 0};
    std::vector<std::uint8_t> address;
    if (asName) {
        // Type 3 is a name: a length byte, the name, then the port with its high byte first.
        // "slow.test" on port 8080 gives 3, 9, the nine letters, 31, 144. The length has to fit
        // one byte, so names may have at most 255 characters.
        address = {3, static_cast<std::uint8_t>(endpoint.host.size())};
        address.insert(address.end(), endpoint.host.begin(), endpoint.host.end());
        address.push_back(static_cast<std::uint8_t>(endpoint.port >> 8));
        address.push_back(static_cast<std::uint8_t>(endpoint.port));
    } else {
        address = socks::encodeAddress(endpoint);
    }
    request.insert(request.end(), address.begin(), address.end());
    // Sent without waiting for the method choice, so the front must keep bytes that arrive ahead
    // of their turn.
    asio::write(socket, asio::buffer(request));
    std::array<std::uint8_t, 2> choice{};
    std::array<std::uint8_t, 4> head{};
    // The reads below block without a limit of their own, so each stage is preceded by a bounded
    // wait.
    if (!readable(socket.native_handle(), 20000))
        return -1;
    std::error_code error;
    asio::read(socket, asio::buffer(choice), error);
    if (error || !readable(socket.native_handle(), 20000))
        return -1;
    asio::read(socket, asio::buffer(head), error);
    if (error)
        return -1;
    // Type 1 is IPv4, with 4 address bytes and 2 for the port; anything else is taken as IPv6, 16
    // + 2. These bytes must be read even though nobody uses them, or echoes() would take them for
    // the echoed data.
    std::size_t rest = head[3] == 1 ? 6 : 18;
    std::vector<std::uint8_t> bound(rest);
    asio::read(socket, asio::buffer(bound), error);
    // The second byte of the reply is its code, 0 for success.
    return error ? -1 : head[1];
}

bool echoes(tcp::socket& socket) {
    std::string ping = "ping";
    // The socket must have come through socksConnect with its reply fully read, so that the next
    // four bytes are the echo.
    asio::write(socket, asio::buffer(ping));
    if (!readable(socket.native_handle(), 20000))
        return false;
    std::array<char, 4> back{};
    std::error_code error;
    asio::read(socket, asio::buffer(back), error);
    return !error && std::string(back.data(), 4) == ping;
}

} // namespace

TEST(ProxyHostFront, LoopbackInAnySpellingIsNeverOffered) {
    EchoServer echo;
    ProxyHost::Options options;
    // Answers in place of the system's resolver, so the test depends on no real name service.
    // "loop.test" can be recognised as loopback only from the address it resolves to, not from its
    // spelling.
    options.nameLookup = [](const std::string& name,
                            std::error_code& error) -> std::vector<asio::ip::address> {
        if (name == "loop.test")
            return {asio::ip::make_address("127.0.0.1")};
        if (name == "LOCALHOST" || name == "localhost")
            return {asio::ip::make_address("127.0.0.1")};
        error = asio::error::host_not_found;
        return {};
    };
    Front front(allButLoopback(), options);
    struct Row {
        const char* host;
        bool asName;
    };
    for (const auto& row : {Row{"LOCALHOST", true}, Row{"loop.test", true}, Row{"::ffff:127.0.0.1", false},
                            Row{"127.0.0.1", false}}) {
        asio::io_context io;
        tcp::socket socket(io);
        // Success and the echo show that the host made the connection itself, since the provider
        // is not asked.
        ASSERT_EQ(socksConnect(socket, front.port, {row.host, echo.port()}, row.asName), 0) << row.host;
        EXPECT_TRUE(echoes(socket)) << row.host;
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(front.provider.hosts().empty()) << front.provider.hosts().front();

    // A destination that is not loopback is offered.
    asio::io_context io;
    tcp::socket socket(io);
    // The reply code is ignored: the address is from a range reserved for documentation, and only
    // the offer to the provider matters.
    socksConnect(socket, front.port, {"192.0.2.1", 9});
    EXPECT_EQ(front.provider.hosts(), std::vector<std::string>{"192.0.2.1"});
}

TEST(ProxyHostFront, ASlowLookupHoldsBackOnlyItsOwnFlow) {
    EchoServer echo;
    // Declared before the front, so they outlive the host whose lookups hold references to them.
    Gate slowName, slowOwner;
    // Atomic because owner lookups of different flows may run at the same time.
    std::atomic<int> ownerCalls{0};
    ProxyHost::Options options;
    options.nameLookup = [&](const std::string& name, std::error_code&) -> std::vector<asio::ip::address> {
        if (name == "slow.test")
            slowName.pass();
        return {asio::ip::make_address("127.0.0.1")};
    };
    options.ownerLookup = [&](const tcp::endpoint&, const tcp::endpoint&) -> std::optional<AuditToken> {
        // Only the first owner lookup is held. Flows without a known owner still go through.
        if (ownerCalls++ == 0)
            slowOwner.pass();
        return std::nullopt;
    };
    Front front(everything(), options);

    // One flow waits for its owner, another for its name.
    asio::io_context io;
    tcp::socket heldByOwner(io), heldByName(io);
    std::thread first([&] { socksConnect(heldByOwner, front.port, {"127.0.0.1", echo.port()}); });
    // Waiting here before the second flow starts makes sure that the one held owner lookup belongs
    // to heldByOwner.
    ASSERT_TRUE(slowOwner.waitForSomeone());
    std::thread second([&] { socksConnect(heldByName, front.port, {"slow.test", echo.port()}, true); });
    ASSERT_TRUE(slowName.waitForSomeone());

    // Others go through meanwhile, by address and by name.
    for (auto [host, asName] : {std::pair{"127.0.0.1", false}, std::pair{"fast.test", true}}) {
        tcp::socket socket(io);
        // If a held lookup blocked the loop or the other lookups, this would give up after 20 s
        // with -1.
        EXPECT_EQ(socksConnect(socket, front.port, {host, echo.port()}, asName), 0) << host;
        EXPECT_TRUE(echoes(socket)) << host;
    }
    slowOwner.release();
    slowName.release();
    // The threads use the sockets until they end, so both are joined before the sockets are
    // touched here.
    first.join();
    second.join();
    // The threads drop their reply codes, so these echoes are the proof that the held flows were
    // completed after all.
    EXPECT_TRUE(echoes(heldByOwner));
    EXPECT_TRUE(echoes(heldByName));
}

TEST(ProxyHostFront, SilentClientsAreClosed) {
    ProxyHost::Options options;
    // Short enough to run out well within the 20 s wait below.
    options.handshakeTimeout = 0.3;
    Front front(everything(), options);
    asio::io_context io;
    tcp::socket silent(io);
    silent.connect({asio::ip::address_v4::loopback(), front.port});
    ASSERT_TRUE(readable(silent.native_handle(), 20000)) << "the silent client was never closed";
    std::array<char, 1> byte{};
    std::error_code error;
    // Being readable could also mean that data arrived; the error shows that the connection was
    // closed.
    silent.read_some(asio::buffer(byte), error);
    EXPECT_TRUE(error) << "the front closes a client that never finished its handshake";
}

TEST(ProxyHostFront, ANewClientIsServedAtOnceHoweverManyHandshakesAreIdle) {
    EchoServer echo;
    ProxyHost::Options options;
    // Far longer than the test runs, so an idle connection that closes was pushed out by newer
    // ones and did not time out.
    options.handshakeTimeout = 600;
    Front front(everything(), options);
    // The counts below rest on this limit; a changed default should fail here and not further
    // down.
    ASSERT_EQ(options.maxHandshakes, 256u);
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> idle;
    // With the client that follows there are 301 handshakes for 256 places, so 45 must go: idle[0]
    // to idle[44]. The 255 from idle[45] to idle[299] and the client remain.
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<tcp::socket>(io));
        idle.back()->connect({asio::ip::address_v4::loopback(), front.port});
    }
    tcp::socket client(io);
    ASSERT_EQ(socksConnect(client, front.port, {"127.0.0.1", echo.port()}), 0)
        << "the new client got no answer while idle handshakes were open";
    EXPECT_TRUE(echoes(client));
    // The 45 that waited longest made way for the 256 newer ones.
    for (std::size_t i = 0; i < 45; ++i) {
        // The host closes them on its own thread, so the test waits for it instead of checking at
        // once.
        ASSERT_TRUE(readable(idle[i]->native_handle(), 20000)) << "idle handshake " << i << " was left open";
        std::array<char, 1> byte{};
        std::error_code error;
        idle[i]->read_some(asio::buffer(byte), error);
        EXPECT_TRUE(error) << i;
    }
    EXPECT_FALSE(readable(idle.back()->native_handle(), 0)) << "the newest idle handshake stays open";
}

TEST(ProxyHostFront, DatagramsToExcludedDestinationsGoAroundTheProvider) {
    EchoServer echo;
    Front front(allButLoopback(), {});
    asio::io_context io;
    // Has to stay open to the end: in SOCKS a UDP association lasts only as long as the TCP
    // connection that asked for it.
    tcp::socket control(io);
    control.connect({asio::ip::address_v4::loopback(), front.port});
    // Greeting and request in one write. Command 3 asks for a UDP association, and the IPv4
    // address and port of zeros leave the sender's address open.
    std::vector<std::uint8_t> hello{5, 1, 0, 5, 3, 0, 1, 0, 0, 0, 0, 0, 0};
    asio::write(control, asio::buffer(hello));
    // Two bytes of method choice and ten of reply: version, code, reserved, type 1, four address
    // bytes and two port bytes. That puts the code at index 3 and the relay's port at 10 and 11.
    std::array<std::uint8_t, 12> reply{};
    ASSERT_TRUE(readable(control.native_handle(), 20000));
    asio::read(control, asio::buffer(reply));
    ASSERT_EQ(reply[3], 0);
    // The port comes high byte first: 156 and 64 make 156 * 256 + 64 = 40000.
    udp::endpoint relay(asio::ip::address_v4::loopback(),
                        static_cast<std::uint16_t>(reply[10] << 8 | reply[11]));
    // The association is offered once as a whole, before any destination is known, so exclusions
    // have to be applied to each datagram later on.
    ASSERT_EQ(front.provider.hosts(), std::vector<std::string>{"udp"}) << "the association is offered";

    udp::socket app(io, {asio::ip::address_v4::loopback(), 0});
    for (auto* host : {"127.0.0.1", "::ffff:127.0.0.1"}) {
        // Each datagram carries its destination in a header of its own, followed by the payload.
        auto packet = socks::datagramHeader({host, echo.datagrams.local_endpoint().port()});
        packet.insert(packet.end(), {'h', 'i'});
        app.send_to(asio::buffer(packet), relay);
        ASSERT_TRUE(readable(app.native_handle(), 20000)) << host << ": no answer";
        std::array<std::uint8_t, 64> answer{};
        auto size = app.receive(asio::buffer(answer));
        // The answer has a header in front too, so only its last two bytes are compared.
        EXPECT_EQ(std::string(answer.begin() + static_cast<long>(size) - 2,
                              answer.begin() + static_cast<long>(size)),
                  "hi")
            << host;
    }
    EXPECT_EQ(front.provider.datagramCount(), 0u) << "loopback datagrams never reach the provider";

    auto packet = socks::datagramHeader({"192.0.2.1", 9});
    packet.push_back('x');
    app.send_to(asio::buffer(packet), relay);
    // No answer is expected here, so the wait for one serves as a 10 ms pause: at most 2000 of
    // them, 20 s in all, while the loop thread hands the datagram over.
    for (int i = 0; i < 2000 && front.provider.datagramCount() == 0; ++i)
        readable(app.native_handle(), 10);
    EXPECT_EQ(front.provider.datagramCount(), 1u) << "other datagrams do";
}
