#include "extension/TCPRelay.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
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

namespace {

// The kernel notes when data reached a socket, so that a relay that wakes late to read it can
// count the link's delay from then rather than from its own wake-up.
void noteArrivals(asio::ip::tcp::socket& socket) {
    int on = 1;
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

struct Received {
    std::error_code error; // would_block: nothing there yet
    std::size_t size = 0;
    double secondsAgo = 0; // since the last of these bytes reached the socket
};

// Takes what the socket holds without waiting.
Received receiveNow(asio::ip::tcp::socket& socket, std::vector<std::uint8_t>& buffer) {
    iovec data{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) * 2];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    auto got = recvmsg(socket.native_handle(), &message, MSG_DONTWAIT);
    Received received;
    if (got < 0) {
        received.error = errno == EAGAIN || errno == EWOULDBLOCK
                             ? std::error_code(asio::error::would_block)
                             : std::error_code(errno, asio::error::get_system_category());
        return received;
    }
    if (got == 0) {
        received.error = asio::error::eof;
        return received;
    }
    received.size = static_cast<std::size_t>(got);
    for (auto* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec arrived{}, now{};
        std::memcpy(&arrived, CMSG_DATA(header), sizeof arrived);
        clock_gettime(CLOCK_REALTIME, &now);
        double ago = static_cast<double>(now.tv_sec - arrived.tv_sec) +
                     static_cast<double>(now.tv_nsec - arrived.tv_nsec) / 1e9;
        received.secondsAgo = std::max(ago, 0.0);
    }
    return received;
}

} // namespace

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
    noteArrivals(connection_);
    noteArrivals(flow_->socket());
    // The set-up takes one uplink and one downlink delay, behind whatever the link carries. The
    // answer enters the downlink when the request reached the far end, however late we wake.
    double answered = state_.clock.now();
    co_await deliveredThrough(link_->uplink, 0, std::nullopt, &answered);
    co_await deliveredThrough(link_->downlink, 0, answered);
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
    // When the link was ready for this direction's next bytes: when the last piece left it, or
    // when reading resumed after a wait for the other side. Bytes that were there by then enter
    // the link then, however late the loop wakes to read them; bytes that came later enter
    // when they came. So neither the pace nor the delay depends on how promptly we are woken.
    double readyAt = state_.clock.now();
    while (!closed_) {
        // A side that does not take what it is sent stops this direction's reading, so the
        // other side's sender is held back by TCP's own flow control, not by our memory.
        if (!hasRoom(direction)) {
            while (!closed_ && !hasRoom(direction))
                co_await resumedBy([&direction](std::function<void()> resume) {
                    direction.resumeReading = std::move(resume);
                });
            readyAt = state_.clock.now();
        }
        if (closed_)
            co_return;
        buffer.resize(direction.shaper.chunkSize());
        Received received;
        while ((received = receiveNow(direction.from, buffer)).error == asio::error::would_block) {
            auto [waitError] = co_await direction.from.async_wait(asio::ip::tcp::socket::wait_read, tuple);
            if (closed_)
                co_return;
            if (waitError) {
                received.error = waitError;
                break;
            }
        }
        if (closed_)
            co_return;
        Direction::Piece piece;
        if (received.error == asio::error::eof)
            piece.end = true;
        else if (received.error)
            piece.error = received.error;
        else
            piece.bytes.assign(buffer.begin(), buffer.begin() + static_cast<long>(received.size));
        double enteredAt = std::max(readyAt, state_.clock.now() - received.secondsAgo);
        bool last = piece.end || piece.error;
        direction.held += piece.bytes.size();
        auto number = direction.nextRead++;
        auto shared = std::make_shared<Direction::Piece>(std::move(piece));
        std::function<void()> onDelivered = [self, &direction, number, shared] {
            self->deliver(direction, number, std::move(*shared));
        };
        auto sending =
            sentThrough(direction.shaper, shared->bytes.size(), std::move(onDelivered), enteredAt, &readyAt);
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
