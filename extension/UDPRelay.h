#pragma once

#include <functional>
#include <map>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "extension/Links.h"
#include "platform/appproxy/NetworkExtension.h"

namespace netext {

// Carries one admitted UDP flow through its app's link: one UDP socket per remote endpoint the
// app sends to, datagrams in both directions paced by the link and dropped by its loss and stalls.
class UDPRelay final : public Closable, public std::enable_shared_from_this<UDPRelay> {
public:
    // Datagrams from remote hosts waiting to leave the downlink are capped at this many bytes
    // per relay; past it, arriving datagrams are dropped, as a router's full queue would.
    static constexpr std::size_t maxQueuedDownlinkBytes = 256 * 1024;

    // Answers a uniform number in [0, 1); the default draws from the system's secure source.
    using RandomSource = std::function<double()>;
    static double secureRandom();

    static std::shared_ptr<UDPRelay> start(asio::any_io_executor executor, RelayState& state,
                                           std::shared_ptr<Link> link,
                                           std::shared_ptr<appproxy::AppProxyUDPFlow> flow,
                                           RandomSource random = secureRandom);
    UDPRelay(asio::any_io_executor executor, RelayState& state, std::shared_ptr<Link> link,
             std::shared_ptr<appproxy::AppProxyUDPFlow> flow, RandomSource random);

    std::shared_ptr<Link> link() const override { return link_; }
    void close() override;
    bool isClosed() const { return closed_; }
    std::size_t connectionCount() const { return connections_.size(); }

private:
    struct Connection {
        explicit Connection(asio::any_io_executor executor)
            : socket(executor) {}
        asio::ip::udp::socket socket;
        bool ready = false;
        std::vector<std::vector<std::uint8_t>> waiting; // sent before the socket was ready
    };

    asio::awaitable<void> run();
    asio::awaitable<void> connectAndReceive(appproxy::FlowEndpoint endpoint,
                                            std::shared_ptr<Connection> connection);
    void sendTo(const appproxy::FlowEndpoint& endpoint, const std::vector<std::uint8_t>& data);
    void forget(const appproxy::FlowEndpoint& endpoint, const std::shared_ptr<Connection>& connection);
    bool drops();

    asio::any_io_executor executor_;
    RelayState& state_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<appproxy::AppProxyUDPFlow> flow_;
    RandomSource random_;
    std::map<appproxy::FlowEndpoint, std::shared_ptr<Connection>> connections_;
    // Addresses the front found for the endpoints the app named.
    std::map<appproxy::FlowEndpoint, asio::ip::address> resolved_;
    std::size_t queuedDownlinkBytes_ = 0;
    bool closed_ = false;
};

} // namespace netext
