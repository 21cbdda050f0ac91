/*
 * Sends real datagrams from an app socket through a UDPRelay to a remote host and back, and
 * compares the counts at both ends with what the link's conditions allow. The app wraps each
 * datagram in a SOCKS header and sends it to the flow's local endpoint; the relay forwards it from
 * a socket of its own, and the host's echo returns the same way. Link time comes from the manual
 * clock: settle() runs pending work with that clock standing still, runFor() moves it. A relay
 * must be started and settled before the app sends.
 */
#include "extension/UDPRelay.h"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/appproxy/Socks.h"
#include "tests/extension/RelayHarness.h"

using namespace netext;
using namespace netexttest;
using asio::ip::tcp;
using asio::ip::udp;
using netplan::LinkConditions;

namespace {

// A remote UDP host in the namespace that counts what it gets and can echo it.
struct RemoteHost {
    udp::socket socket;
    std::size_t received = 0;
    udp::endpoint lastSender;
    // Read for each datagram, so a test can switch it off after start() and before the loop runs.
    bool echo = true;

    void start() {
        asio::co_spawn(
            socket.get_executor(),
            [this]() -> asio::awaitable<void> {
                std::vector<std::uint8_t> buffer(65536);
                while (socket.is_open()) {
                    udp::endpoint sender;
                    auto [error, size] =
                        co_await socket.async_receive_from(asio::buffer(buffer), sender, tuple);
                    // The `tuple` token hands errors over as values, so a closed socket ends the
                    // loop quietly instead of throwing out of a detached coroutine.
                    if (error)
                        co_return;
                    ++received;
                    // This is the relay's outgoing socket as the host sees it. Tests send to it to
                    // make traffic the app did not ask for, and compare it to tell whether a
                    // socket was reused.
                    lastSender = sender;
                    if (echo)
                        socket.send_to(asio::buffer(buffer, size), sender);
                }
            },
            asio::detached);
    }
    std::uint16_t port() const { return socket.local_endpoint().port(); }
};

// The app: a SOCKS UDP association and its own datagram socket.
struct App {
    tcp::socket control;
    udp::socket socket;
    udp::endpoint relay;
    std::size_t received = 0;

    // `size` counts the payload alone; the header comes on top. `relay` must have been set from
    // the flow first.
    void send(const std::string& host, std::uint16_t port, std::size_t size = 10) {
        auto packet = appproxy::socks::datagramHeader({host, port});
        packet.resize(packet.size() + size, 'x');
        socket.send_to(asio::buffer(packet), relay);
    }
    void start() {
        asio::co_spawn(
            socket.get_executor(),
            [this]() -> asio::awaitable<void> {
                std::vector<std::uint8_t> buffer(65536);
                while (socket.is_open()) {
                    auto [error, size] = co_await socket.async_receive(asio::buffer(buffer), tuple);
                    if (error)
                        co_return;
                    ++received;
                }
            },
            asio::detached);
    }
};

struct UDPRelayTest : testing::Test, RelayHarness {
    void SetUp() override { REQUIRE_NAMESPACE(ns); }

    RemoteHost remote() {
        RemoteHost host{remoteUDP()};
        host.start();
        return host;
    }

    std::pair<std::shared_ptr<appproxy::AppProxyUDPFlow>, std::unique_ptr<App>> udpFlow() {
        tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        // Kept on the heap because the coroutine begun by start() holds `this`, and that address
        // has to stay valid when the pair is returned.
        auto app = std::make_unique<App>(
            App{tcp::socket(io), udp::socket(io, {asio::ip::address_v4::loopback(), 0}), {}});
        app->control.connect(acceptor.local_endpoint());
        auto flow = std::make_shared<appproxy::AppProxyUDPFlow>(
            acceptor.accept(), udp::socket(io, {asio::ip::address_v4::loopback(), 0}));
        app->relay = flow->localEndpoint();
        app->start();
        return {flow, std::move(app)};
    }

    // Lets the loop run until nothing happens, without moving the clock.
    void settle() {
        // Takes four idle rounds in a row, and one handler sets the count back to 0. The
        // millisecond of real waiting gives the kernel time to deliver datagrams that are still on
        // their way between sockets.
        for (int idle = 0; idle < 4;)
            idle = (io.poll() > 0 || io.run_for(std::chrono::milliseconds(1)) > 0) ? 0 : idle + 1;
    }
    // Lets everything run, moving the clock at most `seconds`.
    void runFor(double seconds) {
        // The condition never holds, so the drive isn't cut short by it.
        drive([] { return false; }, seconds, std::chrono::milliseconds(30));
    }
};

// No rate limits, no delays and no stall, so loss is the one reason for the link to drop a
// datagram.
LinkConditions lossy(double loss) {
    return {std::nullopt, std::nullopt, 0, 0, loss, false};
}

} // namespace

TEST_F(UDPRelayTest, DropsByLossInEachDirectionIndependently) {
    auto host = remote();
    auto [flow, app] = udpFlow();
    int draws = 0;
    auto relay = UDPRelay::start(io.get_executor(), state, link({{"Lossy", 0, lossy(0.05)}}), flow, [&] {
        ++draws;
        return UDPRelay::secureRandom();
    });
    settle();
    const int total = 2000;
    // Sending in batches of 100 with the loop run in between keeps the socket buffers from
    // overflowing; the kernel's own drops would be counted as link loss.
    for (int batch = 0; batch < total / 100; ++batch) {
        for (int i = 0; i < 100; ++i)
            app->send(ns.remoteAddress(), host.port());
        runFor(1);
    }
    // For 2000 sent, 1900 are expected with a deviation of about 9.7, so roughly 1851 to 1949
    // pass. The way down is measured against what really arrived: with 1900 echoes, 1805 give or
    // take 47.5.
    double up = static_cast<double>(host.received);
    // Binomial bounds at five standard deviations.
    EXPECT_NEAR(up, total * 0.95, 5 * std::sqrt(total * 0.05 * 0.95));
    EXPECT_NEAR(static_cast<double>(app->received), up * 0.95, 5 * std::sqrt(up * 0.05 * 0.95));
    // One draw for each datagram in each direction: with 1900 arrivals, 2000 going up and 1900
    // echoes coming down make 3900.
    EXPECT_EQ(draws, total + static_cast<int>(host.received));
    EXPECT_EQ(relay->connectionCount(), 1u);

    // No loss: every datagram passes and no number is drawn.
    auto [flow2, app2] = udpFlow();
    int draws2 = 0;
    UDPRelay::start(io.get_executor(), state, link({{"Clean", 0, lossy(0)}}), flow2, [&] {
        ++draws2;
        return 0.0;
    });
    settle();
    for (int i = 0; i < 50; ++i)
        app2->send(ns.remoteAddress(), host.port());
    runFor(1);
    EXPECT_EQ(app2->received, 50u);
    EXPECT_EQ(draws2, 0);
}

TEST_F(UDPRelayTest, StallDropsEverythingAndReadingGoesOn) {
    auto host = remote();
    auto [flow, app] = udpFlow();
    LinkConditions open{std::nullopt, std::nullopt, 1, 1, 0, false};
    LinkConditions stalled{std::nullopt, std::nullopt, 0, 0, 0, true};
    double start = clock.now();
    // The phases repeat every 10 seconds: open from 0 to 5, stalled from 5 to 10, open again from
    // 10.
    UDPRelay::start(io.get_executor(), state, link({{"Open", 5, open}, {"Stall", 5, stalled}}), flow);
    settle();
    // This first exchange also tells the host the relay's address, which the unasked datagrams
    // below need.
    app->send(ns.remoteAddress(), host.port());
    runFor(1);
    ASSERT_EQ(host.received, 1u);
    ASSERT_EQ(app->received, 1u);

    clock.advanceTo(start + 6); // stalled
    for (int i = 0; i < 3; ++i) {
        app->send(ns.remoteAddress(), host.port());
        host.socket.send_to(asio::buffer(std::string("down")), host.lastSender);
    }
    runFor(1);
    EXPECT_EQ(host.received, 1u);
    EXPECT_EQ(app->received, 1u);

    clock.advanceTo(start + 10.5); // open again: the flow is still being read
    app->send(ns.remoteAddress(), host.port());
    runFor(1);
    // Two, not five: the three datagrams sent during the stall were dropped, not held back until
    // the link opened.
    EXPECT_EQ(host.received, 2u);
    EXPECT_EQ(app->received, 2u);
}

TEST_F(UDPRelayTest, KeepsOneConnectionPerEndpoint) {
    auto first = remote();
    auto second = remote();
    auto [flow, app] = udpFlow();
    auto relay =
        UDPRelay::start(io.get_executor(), state, link({{"LTE", 0, {50000, 10000, 50, 65, 0, false}}}), flow);
    settle();
    for (int round = 0; round < 2; ++round) {
        app->send(ns.remoteAddress(), first.port());
        app->send(ns.remoteAddress(), second.port());
        runFor(1);
    }
    EXPECT_EQ(relay->connectionCount(), 2u);
    EXPECT_EQ(first.received, 2u);
    EXPECT_EQ(second.received, 2u);
    EXPECT_EQ(app->received, 4u);
    auto firstSource = first.lastSender;
    app->send(ns.remoteAddress(), first.port());
    runFor(1);
    // The same source address shows that the third datagram left through the socket of the first
    // two.
    EXPECT_EQ(first.lastSender, firstSource);

    relay->close();
    EXPECT_TRUE(state.liveRelays.empty());
}

TEST_F(UDPRelayTest, FloodFromRemoteIsCutAtTheQueueLimit) {
    auto host = remote();
    host.echo = false;
    auto [flow, app] = udpFlow();
    // 80 kbit/s: 10000 bytes a second towards the app.
    UDPRelay::start(io.get_executor(), state, link({{"Slow", 0, {80, 80, 0, 0, 0, false}}}), flow);
    settle();
    app->send(ns.remoteAddress(), host.port());
    runFor(1);
    ASSERT_EQ(host.received, 1u);
    std::vector<std::uint8_t> payload(1000, 'y');
    // Offers 1,000,000 payload bytes in all, which has to be more than the queue limit for the cut
    // to show.
    for (int batch = 0; batch < 10; ++batch) {
        for (int i = 0; i < 100; ++i)
            host.socket.send_to(asio::buffer(payload), host.lastSender);
        settle(); // no time passes: the link can't drain meanwhile
    }
    // At 10000 bytes a second, 200 seconds carry 2,000,000 bytes, twice what was sent. Whatever
    // was queued has thus arrived, and the count measures the limit and not the rate.
    runFor(200);
    EXPECT_LE(app->received, UDPRelay::maxQueuedDownlinkBytes / payload.size());
    // Leaves room for 20 datagrams, or 20000 payload bytes, below the limit.
    EXPECT_GE(app->received, UDPRelay::maxQueuedDownlinkBytes / payload.size() - 20);
}
