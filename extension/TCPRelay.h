#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "extension/Links.h"
#include "platform/appproxy/NetworkExtension.h"

namespace netext {

// Carries one admitted TCP flow through its app's link: its own connection to the remote host,
// and both directions paced by the link's shapers. One coroutine per relay; both directions run
// the same one-way transfer, and the first failure on either side ends both.
class TCPRelay final : public Closable, public std::enable_shared_from_this<TCPRelay> {
public:
    // Creates the relay, registers it in `liveRelays` and starts it on `executor`.
    static std::shared_ptr<TCPRelay> start(asio::any_io_executor executor, RelayState& state,
                                           std::shared_ptr<Link> link,
                                           std::shared_ptr<appproxy::AppProxyTCPFlow> flow);
    TCPRelay(asio::any_io_executor executor, RelayState& state, std::shared_ptr<Link> link,
             std::shared_ptr<appproxy::AppProxyTCPFlow> flow);

    std::shared_ptr<Link> link() const override { return link_; }
    void close() override { close(std::error_code()); }
    // Ends the relay; both sides of the flow receive `error` (none: a plain close).
    void close(std::error_code error);
    bool isClosed() const { return closed_; }

private:
    // One direction: what leaves `from` through `shaper` is written to `to` in order.
    struct Direction {
        LinkShaper& shaper;
        asio::ip::tcp::socket& from;
        asio::ip::tcp::socket& to;
        bool towardsApp;
        // Delivered pieces waiting for `to`; an empty piece stands for the end of the stream,
        // and an error for a failure that ends the relay once what came before is written.
        struct Piece {
            std::vector<std::uint8_t> bytes;
            bool end = false;
            std::error_code error;
        };
        std::deque<Piece> pending;
        // Pieces delivered ahead of one read before them (a phase that lowered the delay), by
        // their number; they join `pending` once every piece before them has.
        std::map<std::uint64_t, Piece> early;
        std::uint64_t nextRead = 0;
        std::uint64_t nextPending = 0;
        // Bytes read from `from` and not yet written to `to`.
        std::size_t held = 0;
        // Resumes the read loop once `held` is below the bound again.
        std::function<void()> resumeReading;
        bool writing = false;
    };

public:
    // Whole pieces a direction holds for a side that does not read, beyond what its link's delay
    // keeps in flight: reading stops at the bound, so the sender feels the reader's pace.
    static constexpr std::size_t heldPieces = 4;
    // What an unlimited direction may keep in flight during its delay.
    static constexpr std::size_t maxUnlimitedInFlight = 4 * 1024 * 1024;
    // The most bytes `direction` may hold before it stops reading.
    static std::size_t holdLimit(const LinkShaper& shaper);
    // Bytes read and not yet written, both directions together.
    std::size_t heldBytes() const { return up_.held + down_.held; }

private:
    asio::awaitable<void> run();
    asio::awaitable<void> transfer(Direction& direction);
    void deliver(Direction& direction, std::uint64_t number, Direction::Piece piece);
    bool hasRoom(const Direction& direction) const;
    void writeNext(Direction& direction);
    void finishDirection(Direction& direction);

    RelayState& state_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<appproxy::AppProxyTCPFlow> flow_;
    asio::ip::tcp::socket connection_;
    Direction up_;
    Direction down_;
    bool flowFinished_ = false;
    bool remoteFinished_ = false;
    bool closed_ = false;
};

} // namespace netext
