/*
 * Runs TCP relays between real sockets, the remote ones inside a network namespace, while delays
 * and phases pass on a virtual clock. A test opens a listener, makes a flow with the app's end of
 * it, starts a relay on a link of chosen phases and reads the SOCKS answer before any payload.
 * Nothing moves by itself: the loop and the clock run only inside drive(), so each wait goes
 * through it.
 */
#include "extension/TCPRelay.h"

#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "tests/extension/RelayHarness.h"

using namespace netext;
using namespace netexttest;
using asio::ip::tcp;
using netplan::LinkConditions;
using netplan::NetworkProfile;

namespace {

struct TCPRelayTest : testing::Test, RelayHarness {
    // A skip in SetUp also keeps the test body from running, so the bodies can rely on the
    // namespace.
    void SetUp() override { REQUIRE_NAMESPACE(ns); }

    // Reads the SOCKS answer the app gets when its flow opens or fails; answers its code.
    int socksAnswer(tcp::socket& app, double* at = nullptr) {
        // A SOCKS5 reply with an IPv4 address has 10 bytes, and its second byte is the reply code:
        // 0 for success.
        std::array<std::uint8_t, 10> reply{};
        std::optional<std::error_code> done;
        asio::async_read(app, asio::buffer(reply), [&](std::error_code error, std::size_t) {
            done = error;
            if (at)
                *at = clock.now();
        });
        drive([&] { return done.has_value(); });
        if (done && *done)
            ADD_FAILURE() << "no SOCKS answer: " << done->message();
        // -1 also stands for an answer that never came within drive()'s limits, so the caller's
        // comparison fails.
        return done && !*done ? reply[1] : -1;
    }

    appproxy::FlowEndpoint remoteOf(const tcp::acceptor& listener) {
        return {ns.remoteAddress(), listener.local_endpoint().port()};
    }
};

// The term i / 251 shifts the letters by one every 251 bytes. Without it the text would repeat
// every 26 bytes and swapped blocks could go unseen; with it the text repeats every 3263 bytes.
// For example, byte 251 is (1757 + 1) % 26 = 16, a 'q', where i * 7 alone gives 'p'.
std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

} // namespace

TEST_F(TCPRelayTest, ConnectionOpensAfterOneUplinkAndOneDownlinkDelay) {
    auto listener = remoteListener();
    double readyAt = 0;
    tcp::socket remote(io);
    listener.async_accept(remote, [&](std::error_code) { readyAt = clock.now(); });
    auto [flow, app] = tcpFlow(remoteOf(listener));
    TCPRelay::start(io.get_executor(), state, link(NetworkProfile::profile("lte")->phases), flow);
    double openedAt = 0;
    ASSERT_EQ(socksAnswer(app, &openedAt), 0);
    // Accepting takes no virtual time, so what remains is lte's 65 ms up plus 50 ms down.
    EXPECT_NEAR(openedAt - readyAt, 0.115, 1e-9);

    // Under a stall the set-up waits for its end: the stalled phase adds no uplink delay, and
    // the downlink delay is the next phase's. Virtual time holds while the connection is made,
    // however long that takes for real: a first packet that the far end's link drops is sent
    // again a second later.
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "the far end answers a second late" : "the far end answers at once");
        const auto peer = "ip -n " + ns.name() + " link set " + ns.remoteInterface();
        // A real-time timer, because the kernel's resending also runs on real time; the virtual
        // clock stands still until the connection is made.
        asio::steady_timer backUp(io, std::chrono::milliseconds(50));
        if (late) {
            ASSERT_EQ(shell(peer + " down"), 0);
            backUp.async_wait([&](std::error_code) { EXPECT_EQ(shell(peer + " up"), 0); });
        }
        tcp::socket remote2(io);
        listener.async_accept(remote2, [](std::error_code) {});
        double start = clock.now();
        auto [flow2, app2] = tcpFlow(remoteOf(listener));
        TCPRelay::start(io.get_executor(), state,
                        link({{"No signal", 6, {std::nullopt, std::nullopt, 0, 0, 0, true}},
                              {"LTE", 10, NetworkProfile::profile("lte")->phases[0].conditions}}),
                        flow2);
        ASSERT_EQ(socksAnswer(app2, &openedAt), 0);
        // 6 s of stall plus the 50 ms downlink delay of LTE; the 65 ms uplink delay isn't added.
        EXPECT_NEAR(openedAt - start, 6.05, 1e-9);
    }
}

TEST_F(TCPRelayTest, RemoteEndFollowsItsDataAndRelayClosesWhenBothEnded) {
    auto listener = remoteListener();
    tcp::socket remote(io);
    Reader atRemote;
    const auto sent = pattern(300000);
    // The remote ends its sending side first and only then reads, so the end must reach the app
    // behind all 300000 bytes while the other direction stays open.
    listener.async_accept(remote, [&](std::error_code) {
        asio::async_write(remote, asio::buffer(sent), [&](std::error_code, std::size_t) {
            remote.shutdown(tcp::socket::shutdown_send);
            atRemote.start(remote);
        });
    });
    auto [flow, app] = tcpFlow(remoteOf(listener));
    auto relay = TCPRelay::start(io.get_executor(), state, link(NetworkProfile::profile("3g")->phases), flow);
    ASSERT_EQ(socksAnswer(app), 0);
    Reader atApp;
    atApp.start(app);
    double start = clock.now();
    ASSERT_TRUE(drive([&] { return atApp.finished; }));
    EXPECT_FALSE(atApp.error) << atApp.error.message();
    EXPECT_TRUE(atApp.text == sent) << "got " << atApp.text.size() << " bytes";
    // 300000 bytes at 97500 bytes/s, plus the downlink delay.
    EXPECT_GE(clock.now() - start, 300000.0 / 97500);
    // The data alone takes about 3.08 s; the extra half second leaves room for the delay.
    EXPECT_LT(clock.now() - start, 300000.0 / 97500 + 0.5);
    EXPECT_EQ(state.liveRelays.size(), 1u) << "the app has not ended its side yet";

    app.shutdown(tcp::socket::shutdown_send);
    ASSERT_TRUE(drive([&] { return atRemote.finished && state.liveRelays.empty(); }));
    EXPECT_TRUE(relay->isClosed());
}

TEST_F(TCPRelayTest, AppEndingFirstLeavesTheAnswerFlowing) {
    auto listener = remoteListener();
    tcp::socket remote(io);
    Reader atRemote;
    listener.async_accept(remote, [&](std::error_code) { atRemote.start(remote); });
    auto [flow, app] = tcpFlow(remoteOf(listener));
    auto relay =
        TCPRelay::start(io.get_executor(), state, link(NetworkProfile::profile("edge")->phases), flow);
    ASSERT_EQ(socksAnswer(app), 0);
    // Small enough for the socket's buffer, so this blocking write returns without the loop
    // running.
    asio::write(app, asio::buffer(std::string("ping")));
    app.shutdown(tcp::socket::shutdown_send);
    ASSERT_TRUE(drive([&] { return atRemote.finished; }));
    EXPECT_EQ(atRemote.text, "ping");
    // The app has only ended its sending; closing here would cut off an answer still to come.
    EXPECT_FALSE(relay->isClosed());

    Reader atApp;
    atApp.start(app);
    asio::write(remote, asio::buffer(std::string("pong")));
    remote.shutdown(tcp::socket::shutdown_send);
    ASSERT_TRUE(drive([&] { return atApp.finished && relay->isClosed(); }));
    EXPECT_EQ(atApp.text, "pong");
    EXPECT_FALSE(atApp.error) << atApp.error.message();
    EXPECT_TRUE(state.liveRelays.empty());
}

TEST_F(TCPRelayTest, FailuresReachTheApp) {
    // Nobody listens: the app's request fails as refused.
    auto listener = remoteListener();
    appproxy::FlowEndpoint closedPort = remoteOf(listener);
    // Opening and closing a listener yields a port number on which nobody listens.
    listener.close();
    auto [flow, app] = tcpFlow(closedPort);
    auto relay =
        TCPRelay::start(io.get_executor(), state, link(NetworkProfile::profile("wifi")->phases), flow);
    // 5 is the SOCKS5 reply code for a refused connection.
    EXPECT_EQ(socksAnswer(app), 0x05);
    EXPECT_TRUE(relay->isClosed());

    // The remote host resets an open connection: the app sees a reset too.
    auto listener2 = remoteListener();
    tcp::socket remote(io);
    listener2.async_accept(remote, [](std::error_code) {});
    auto [flow2, app2] = tcpFlow(remoteOf(listener2));
    auto relay2 =
        TCPRelay::start(io.get_executor(), state, link(NetworkProfile::profile("wifi")->phases), flow2);
    ASSERT_EQ(socksAnswer(app2), 0);
    Reader atApp;
    atApp.start(app2);
    // Lingering for zero seconds makes close() send a reset instead of an orderly end.
    remote.set_option(asio::socket_base::linger(true, 0));
    remote.close();
    ASSERT_TRUE(drive([&] { return atApp.finished; }));
    EXPECT_EQ(atApp.error, asio::error::connection_reset);
    EXPECT_TRUE(relay2->isClosed());
}

TEST_F(TCPRelayTest, BytesAndEndStayInOrderWhenAPhaseLowersTheDelay) {
    auto listener = remoteListener();
    tcp::socket remote(io);
    // 120000 bytes take 0.96 s at 1000 kbit/s (125000 bytes/s), longer than the first phase, so
    // pieces are sent on both sides of the change.
    const auto sent = pattern(120000);
    listener.async_accept(remote, [&](std::error_code) {
        asio::async_write(remote, asio::buffer(sent),
                          [&](std::error_code, std::size_t) { remote.shutdown(tcp::socket::shutdown_send); });
    });
    auto [flow, app] = tcpFlow(remoteOf(listener));
    // 0.6 s with a 500 ms delay, then no delay: pieces sent after the change would otherwise
    // overtake the ones still in flight.
    TCPRelay::start(
        io.get_executor(), state,
        link({{"Slow", 0.6, {1000, 1000, 500, 0, 0, false}}, {"Fast", 60, {1000, 1000, 0, 0, 0, false}}}),
        flow);
    ASSERT_EQ(socksAnswer(app), 0);
    Reader atApp;
    atApp.start(app);
    ASSERT_TRUE(drive([&] { return atApp.finished; }));
    EXPECT_FALSE(atApp.error) << atApp.error.message();
    EXPECT_EQ(atApp.text.size(), sent.size());
    EXPECT_TRUE(atApp.text == sent) << "bytes arrived out of order";
}

TEST_F(TCPRelayTest, ASideThatDoesNotReadHoldsBackItsSenderNotOurMemory) {
    struct Row {
        const char* name;
        bool towardsApp;
    };
    for (const auto row : {Row{"download to an app that does not read", true},
                           Row{"upload to a remote that does not read", false}}) {
        SCOPED_TRACE(row.name);
        auto listener = remoteListener();
        tcp::socket remote(io);
        listener.async_accept(remote, [](std::error_code) {});
        auto [flow, app] = tcpFlow(remoteOf(listener));
        // An unshaped link, whose relay would take everything the sender offers at once.
        auto relay = TCPRelay::start(io.get_executor(), state,
                                     link({{"Open", 0, {std::nullopt, std::nullopt, 0, 0, 0, false}}}), flow);
        ASSERT_EQ(socksAnswer(app), 0);
        // The options below need an open socket, and the accept may complete after the app's
        // answer.
        ASSERT_TRUE(drive([&] { return remote.is_open(); }));
        auto& sender = row.towardsApp ? remote : app;
        auto& receiver = row.towardsApp ? app : remote;
        // Far more than the kernel's buffers on the way can take (the relay's own sockets
        // grow theirs to a few megabytes).
        sender.set_option(asio::socket_base::send_buffer_size(64 * 1024));
        receiver.set_option(asio::socket_base::receive_buffer_size(64 * 1024));
        const auto sent = pattern(64 * 1024 * 1024);
        std::size_t written = 0;
        bool allWritten = false;
        // Completes only when the whole text is written or the write fails, so `allWritten`
        // staying false shows that the sender is blocked.
        asio::async_write(sender, asio::buffer(sent), [&](std::error_code, std::size_t size) {
            written = size;
            allWritten = true;
        });
        std::size_t mostHeld = 0;
        // The condition doubles as a probe: drive() calls it in each round, and it records the
        // highest amount held. Here giving up is the expected end: with the receiver idle nothing
        // moves, and drive() returns after 2 s of quiet.
        drive(
            [&] {
                mostHeld = std::max(mostHeld, relay->heldBytes());
                return allWritten;
            },
            120, std::chrono::seconds(2));
        EXPECT_FALSE(allWritten) << "the sender was never held back";
        const auto& shaper = row.towardsApp ? relay->link()->downlink : relay->link()->uplink;
        // One chunk above the limit is allowed, as a read begun below the limit can still bring a
        // whole chunk.
        EXPECT_LE(mostHeld, TCPRelay::holdLimit(shaper) + shaper.chunkSize());
        EXPECT_LT(TCPRelay::holdLimit(shaper), 1024u * 1024);
        // At 5G with its delay the bound is still a small part of a megabyte.
        LinkShaper fiveG(clock);
        fiveG.bytesPerSecond = 25e6;
        fiveG.delay = 0.01;
        EXPECT_LT(TCPRelay::holdLimit(fiveG), 1024u * 1024);

        // Once the side reads, everything arrives, in order.
        Reader reader;
        reader.start(receiver);
        // Waits for the size, not for the end, because the sender's side is still open.
        ASSERT_TRUE(drive(
            [&] {
                mostHeld = std::max(mostHeld, relay->heldBytes());
                return reader.text.size() >= sent.size();
            },
            600));
        EXPECT_TRUE(allWritten);
        EXPECT_EQ(written, sent.size());
        EXPECT_TRUE(reader.text == sent) << "the bytes were changed or reordered";
        EXPECT_LE(mostHeld, TCPRelay::holdLimit(shaper) + shaper.chunkSize());
        // The reader's coroutine refers to `reader` and to the socket, so it has to finish before
        // this round's locals are destroyed. Closing the relay and the sender brings the end it
        // waits for.
        relay->close();
        std::error_code ignored;
        sender.close(ignored);
        ASSERT_TRUE(drive([&] { return state.liveRelays.empty() && reader.finished; }));
        receiver.close(ignored);
    }
}
