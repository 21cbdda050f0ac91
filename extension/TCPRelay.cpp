#include "extension/TCPRelay.h"

#include <algorithm>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "extension/Awaiting.h"

namespace netext {

using namespace asio::experimental::awaitable_operators;
constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);

std::shared_ptr<TCPRelay> TCPRelay::start(asio::any_io_executor executor, RelayState& state,
                                          std::shared_ptr<Link> link,
                                          std::shared_ptr<appproxy::AppProxyTCPFlow> flow) {
    auto relay = std::make_shared<TCPRelay>(executor, state, std::move(link), std::move(flow));
    state.liveRelays[relay.get()] = relay;
    asio::co_spawn(
        executor, [relay]() { return relay->run(); }, asio::detached);
    return relay;
}

TCPRelay::TCPRelay(asio::any_io_executor executor, RelayState& state, std::shared_ptr<Link> link,
                   std::shared_ptr<appproxy::AppProxyTCPFlow> flow)
    : state_(state)
    , link_(std::move(link))
    , flow_(std::move(flow))
    , connection_(executor)
    , up_{link_->uplink, flow_->socket(), connection_, false}
    , down_{link_->downlink, connection_, flow_->socket(), true} {}

asio::awaitable<void> TCPRelay::run() {
    auto self = shared_from_this();
    // The front resolved the host already; a flow made without it is looked up here.
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const auto& address : flow_->remoteAddresses)
        endpoints.emplace_back(address, flow_->remoteEndpoint.port);
    if (endpoints.empty()) {
        asio::ip::tcp::resolver resolver(connection_.get_executor());
        auto service = std::to_string(flow_->remoteEndpoint.port);
        auto [resolveError, results] =
            co_await resolver.async_resolve(flow_->remoteEndpoint.host, service, tuple);
        if (closed_)
            co_return;
        if (resolveError) {
            close(resolveError);
            co_return;
        }
        for (const auto& result : results)
            endpoints.push_back(result.endpoint());
    }
    auto [connectError, endpoint] = co_await asio::async_connect(connection_, endpoints, tuple);
    if (closed_)
        co_return;
    if (connectError) {
        close(connectError);
        co_return;
    }
    std::error_code ignored;
    connection_.set_option(asio::ip::tcp::no_delay(true), ignored);
    // The set-up takes one uplink and one downlink delay, behind whatever the link carries.
    co_await deliveredThrough(link_->uplink, 0);
    co_await deliveredThrough(link_->downlink, 0);
    if (closed_)
        co_return;
    try {
        co_await flow_->open();
    } catch (const std::system_error& error) {
        close(error.code());
        co_return;
    }
    if (closed_)
        co_return;
    co_await (transfer(up_) && transfer(down_));
}

std::size_t TCPRelay::holdLimit(const LinkShaper& shaper) {
    // What the delay keeps in flight at the rate, plus a few pieces for the side that writes.
    double inFlight = shaper.bytesPerSecond ? *shaper.bytesPerSecond * shaper.delay
                                            : (shaper.delay > 0 ? double(maxUnlimitedInFlight) : 0.0);
    inFlight = std::min(inFlight, double(maxUnlimitedInFlight));
    return heldPieces * shaper.chunkSize() + static_cast<std::size_t>(inFlight);
}

bool TCPRelay::hasRoom(const Direction& direction) const {
    return direction.held < holdLimit(direction.shaper);
}

asio::awaitable<void> TCPRelay::transfer(Direction& direction) {
    auto self = shared_from_this();
    std::vector<std::uint8_t> buffer;
    while (!closed_) {
        // A side that does not take what it is sent stops this direction's reading, so the
        // other side's sender is held back by TCP's own flow control, not by our memory.
        while (!closed_ && !hasRoom(direction))
            co_await resumedBy(
                [&direction](std::function<void()> resume) { direction.resumeReading = std::move(resume); });
        if (closed_)
            co_return;
        buffer.resize(direction.shaper.chunkSize());
        auto [error, size] = co_await direction.from.async_read_some(asio::buffer(buffer), tuple);
        if (closed_)
            co_return;
        Direction::Piece piece;
        if (error == asio::error::eof)
            piece.end = true;
        else if (error)
            piece.error = error;
        else
            piece.bytes.assign(buffer.begin(), buffer.begin() + static_cast<long>(size));
        bool last = piece.end || piece.error;
        direction.held += piece.bytes.size();
        auto number = direction.nextRead++;
        auto shared = std::make_shared<Direction::Piece>(std::move(piece));
        std::function<void()> onDelivered = [self, &direction, number, shared] {
            self->deliver(direction, number, std::move(*shared));
        };
        auto sending = sentThrough(direction.shaper, shared->bytes.size(), std::move(onDelivered));
        co_await std::move(sending);
        if (last)
            co_return;
    }
}

void TCPRelay::deliver(Direction& direction, std::uint64_t number, Direction::Piece piece) {
    if (closed_)
        return;
    direction.early.emplace(number, std::move(piece));
    while (!direction.early.empty() && direction.early.begin()->first == direction.nextPending) {
        direction.pending.push_back(std::move(direction.early.begin()->second));
        direction.early.erase(direction.early.begin());
        ++direction.nextPending;
    }
    if (!direction.writing)
        writeNext(direction);
}

void TCPRelay::writeNext(Direction& direction) {
    if (closed_ || direction.pending.empty()) {
        direction.writing = false;
        return;
    }
    auto& piece = direction.pending.front();
    if (piece.error) {
        close(piece.error);
        return;
    }
    if (piece.end) {
        direction.pending.pop_front();
        direction.writing = false;
        finishDirection(direction);
        return;
    }
    direction.writing = true;
    auto self = shared_from_this();
    asio::async_write(direction.to, asio::buffer(piece.bytes),
                      [self, &direction](std::error_code error, std::size_t) {
                          if (self->closed_)
                              return;
                          if (error) {
                              self->close(error);
                              return;
                          }
                          direction.held -= direction.pending.front().bytes.size();
                          direction.pending.pop_front();
                          if (direction.resumeReading && self->hasRoom(direction))
                              std::exchange(direction.resumeReading, nullptr)();
                          self->writeNext(direction);
                      });
}

void TCPRelay::finishDirection(Direction& direction) {
    std::error_code ignored;
    if (direction.towardsApp) {
        flow_->closeWriteWithError({});
        remoteFinished_ = true;
    } else {
        connection_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        flowFinished_ = true;
    }
    if (flowFinished_ && remoteFinished_)
        close();
}

void TCPRelay::close(std::error_code error) {
    if (closed_)
        return;
    closed_ = true;
    std::error_code ignored;
    connection_.close(ignored);
    flow_->closeReadWithError(error);
    flow_->closeWriteWithError(error);
    for (auto* direction : {&up_, &down_})
        if (direction->resumeReading)
            std::exchange(direction->resumeReading, nullptr)();
    state_.liveRelays.erase(this);
}

} // namespace netext
