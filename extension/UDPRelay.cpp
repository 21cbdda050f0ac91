/*
 * Moves the datagrams of one app flow between the flow and a UDP socket per endpoint, through the
 * link's two shapers. The run loop reads a batch, drops what the link loses and queues the rest on
 * the uplink, whose delivery sends it on. The first datagram to an endpoint starts a second
 * coroutine that connects a socket and passes what arrives there to the downlink. They share the
 * connection map, the byte count and the closed flag without locks, so the executor must run one
 * handler at a time. The closed flag is tested again after a wait, because the relay can be closed
 * meanwhile.
 */
#include "extension/UDPRelay.h"

#include <sys/random.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include "extension/Awaiting.h"

namespace netext {

namespace {
// With this token a failed operation hands back its error as the first value instead of throwing,
// so the receive loop can deal with it in place.
constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
}

double UDPRelay::secureRandom() {
    std::uint64_t bits = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&bits);
    std::size_t got = 0;
    while (got < sizeof bits) {
        // The call can be interrupted or give fewer bytes than asked; the loop goes on from what
        // it has until all eight are filled.
        auto n = getrandom(bytes + got, sizeof bits - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
    // largest result is 1 - 2^-53, so 1 itself can't come out, as it could by rounding if all 64
    // bits were used.
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

std::shared_ptr<UDPRelay> UDPRelay::start(asio::any_io_executor executor, RelayState& state,
                                          std::shared_ptr<Link> link,
                                          std::shared_ptr<appproxy::AppProxyUDPFlow> flow,
                                          RandomSource random) {
    auto relay =
        std::make_shared<UDPRelay>(executor, state, std::move(link), std::move(flow), std::move(random));
    // Registered under its own address before the coroutine starts, so the entry that close()
    // erases by that key is already there.
    state.liveRelays[relay.get()] = relay;
    asio::co_spawn(
        executor, [relay]() { return relay->run(); }, asio::detached);
    return relay;
}

UDPRelay::UDPRelay(asio::any_io_executor executor, RelayState& state, std::shared_ptr<Link> link,
                   std::shared_ptr<appproxy::AppProxyUDPFlow> flow, RandomSource random)
    : executor_(std::move(executor))
    , state_(state)
    , link_(std::move(link))
    , flow_(std::move(flow))
    , random_(std::move(random)) {}

bool UDPRelay::drops() {
    const auto& conditions = link_->conditions;
    if (conditions.stalled)
        return true;
    // At a loss of 0.1 a draw of 0.05 drops the datagram and a draw of 0.1 keeps it. No loss skips
    // the draw, and a loss of 1 drops everything because draws stay below 1.
    return conditions.packetLoss > 0 && conditions.packetLoss > random_();
}

asio::awaitable<void> UDPRelay::run() {
    // Keeps the relay alive while the coroutine waits; the deliveries below copy it, since they
    // can come after this loop has ended.
    auto self = shared_from_this();
    try {
        co_await flow_->open();
    } catch (const std::system_error&) {
        close();
        co_return;
    }
    while (!closed_) {
        auto datagrams = co_await flow_->readDatagrams();
        if (closed_)
            co_return;
        if (datagrams.empty()) {
            close();
            co_return;
        }
        // Addresses are noted before the loss is applied, so a dropped datagram still spares later
        // ones the lookup. It must also come before the datagrams are moved out below.
        for (const auto& datagram : datagrams)
            if (datagram.address)
                resolved_[datagram.endpoint] = *datagram.address;
        std::vector<std::shared_ptr<appproxy::Datagram>> kept;
        for (auto& datagram : datagrams)
            if (!drops())
                kept.push_back(std::make_shared<appproxy::Datagram>(std::move(datagram)));
        // With nothing kept, no callback would ever count down and the wait below would not end.
        if (kept.empty())
            continue;
        // The flow is read again only once every kept datagram has left the link.
        co_await resumedBy([&](std::function<void()> resume) {
            // Shared by the callbacks of one batch: for three kept datagrams it goes 3, 2, 1, 0,
            // and the last one to leave resumes the loop.
            auto remaining = std::make_shared<std::size_t>(kept.size());
            for (const auto& datagram : kept) {
                link_->uplink.send(
                    datagram->data.size(),
                    [remaining, resume] {
                        if (--*remaining == 0)
                            resume();
                    },
                    [self, datagram] {
                        if (!self->closed_)
                            self->sendTo(datagram->endpoint, datagram->data);
                    });
            }
        });
    }
}

void UDPRelay::sendTo(const appproxy::FlowEndpoint& endpoint, const std::vector<std::uint8_t>& data) {
    auto& connection = connections_[endpoint];
    if (!connection) {
        connection = std::make_shared<Connection>(executor_);
        asio::co_spawn(executor_, connectAndReceive(endpoint, connection), asio::detached);
    }
    if (!connection->ready) {
        // The data is copied because the connection may take a while; it is sent in this order
        // once the socket is ready.
        connection->waiting.push_back(data);
        return;
    }
    std::error_code error;
    connection->socket.send(asio::buffer(data), 0, error);
    // A full send buffer costs just this datagram and the socket stays. After another error the
    // socket is given up, and the next datagram to the endpoint makes a new one.
    if (error && error != asio::error::would_block)
        forget(endpoint, connection);
}

void UDPRelay::forget(const appproxy::FlowEndpoint& endpoint, const std::shared_ptr<Connection>& connection) {
    std::error_code ignored;
    connection->socket.close(ignored);
    // By the time an old coroutine gets here, a later datagram may have put a new connection under
    // the same endpoint, and that one must stay.
    if (auto found = connections_.find(endpoint); found != connections_.end() && found->second == connection)
        connections_.erase(found);
}

asio::awaitable<void> UDPRelay::connectAndReceive(appproxy::FlowEndpoint endpoint,
                                                  std::shared_ptr<Connection> connection) {
    auto self = shared_from_this();
    std::optional<asio::ip::udp::endpoint> resolved;
    std::error_code error;
    if (auto known = resolved_.find(endpoint); known != resolved_.end()) {
        resolved = asio::ip::udp::endpoint(known->second, endpoint.port);
    } else {
        asio::ip::udp::resolver resolver(executor_);
        auto service = std::to_string(endpoint.port);
        auto [resolveError, results] = co_await resolver.async_resolve(endpoint.host, service, tuple);
        if (closed_)
            co_return;
        error = resolveError;
        if (!error && results.empty())
            error = asio::error::host_not_found;
        if (!error)
            resolved = results.begin()->endpoint();
    }
    // Connecting a UDP socket exchanges no packets; it fixes the peer, so what is received can be
    // labelled with this endpoint.
    if (!error) {
        auto remote = *resolved;
        connection->socket.open(remote.protocol(), error);
        if (!error)
            connection->socket.non_blocking(true, error);
        if (!error)
            connection->socket.connect(remote, error);
    }
    if (error) {
        forget(endpoint, connection);
        co_return;
    }
    // No wait lies between this and the end of the flush, so a new datagram can't overtake the
    // waiting ones.
    connection->ready = true;
    for (const auto& data : connection->waiting)
        connection->socket.send(asio::buffer(data), 0, error);
    connection->waiting.clear();

    // Larger than the largest UDP payload, so a datagram is not cut short.
    std::vector<std::uint8_t> buffer(65536);
    while (!closed_ && connection->socket.is_open()) {
        auto [receiveError, size] = co_await connection->socket.async_receive(asio::buffer(buffer), tuple);
        if (closed_)
            co_return;
        if (receiveError) {
            forget(endpoint, connection); // a failed endpoint is made afresh by its next datagram
            co_return;
        }
        // The cap is 262144 bytes: with 262000 queued, a datagram of 1000 is dropped and one of
        // 144 still fits.
        if (size == 0 || drops() || queuedDownlinkBytes_ + size > maxQueuedDownlinkBytes)
            continue;
        auto data = std::make_shared<std::vector<std::uint8_t>>(buffer.begin(),
                                                                buffer.begin() + static_cast<long>(size));
        queuedDownlinkBytes_ += size;
        // The count falls when the datagram leaves the link, even if the relay has been closed by
        // then; only the write to the flow depends on its being open.
        link_->downlink.send(
            size, [self, size] { self->queuedDownlinkBytes_ -= size; },
            [self, data, endpoint] {
                if (!self->closed_)
                    self->flow_->writeDatagram(*data, endpoint);
            });
    }
}

void UDPRelay::close() {
    if (closed_)
        return;
    // Set before the sockets are closed: their pending receives then end, and the coroutines see
    // the flag and leave without touching the map. It also makes a second call do nothing.
    closed_ = true;
    std::error_code ignored;
    for (auto& [endpoint, connection] : connections_)
        connection->socket.close(ignored);
    connections_.clear();
    flow_->closeReadWithError({});
    flow_->closeWriteWithError({});
    state_.liveRelays.erase(this);
}

} // namespace netext
