#pragma once

#include <functional>
#include <memory>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "extension/Links.h"
#include "extension/RelayClock.h"
#include "platform/appproxy/NetworkExtension.h"
#include "tests/extension/NetworkNamespace.h"

namespace netexttest {

constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Relays on a virtual clock with real sockets: the loop runs everything that is ready, and the
// clock moves to its next due action only once nothing else has happened for a few milliseconds.
struct RelayHarness {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    netext::ManualRelayClock clock;
    netext::RelayState state{clock};
    NetworkNamespace ns;

    // With nothing due on the clock it waits up to `patience` of real time for the sockets
    // (a first packet on the veth pair waits for neighbour discovery).
    bool drive(const std::function<bool()>& done, double virtualSeconds = 120,
               std::chrono::milliseconds patience = std::chrono::seconds(5)) {
        double limit = clock.now() + virtualSeconds;
        int idle = 0;
        auto quietSince = std::chrono::steady_clock::now();
        while (!done()) {
            if (io.poll() > 0) {
                idle = 0;
                quietSince = std::chrono::steady_clock::now();
                continue;
            }
            auto due = clock.nextDue();
            // Actions due now need no quiet spell; moving time on does.
            bool dueNow = due && *due <= clock.now();
            if (!dueNow) {
                if (io.run_for(std::chrono::milliseconds(1)) > 0) {
                    idle = 0;
                    quietSince = std::chrono::steady_clock::now();
                    continue;
                }
                if (++idle < 4)
                    continue;
            }
            if (!due) {
                if (std::chrono::steady_clock::now() - quietSince > patience)
                    return done();
                continue;
            }
            if (*due > limit)
                return done();
            clock.step();
            idle = 0;
            quietSince = std::chrono::steady_clock::now();
        }
        return true;
    }

    std::shared_ptr<netext::Link> link(std::vector<netplan::NetworkProfile::Phase> phases) {
        auto made = std::make_shared<netext::Link>(state);
        made->phases = std::move(phases);
        made->generation = 1;
        made->apply(0, 1);
        return made;
    }

    // A listening TCP socket inside the namespace.
    asio::ip::tcp::acceptor remoteListener(std::uint16_t port = 0) {
        asio::ip::tcp::acceptor acceptor(io);
        ns.inside([&] {
            asio::ip::tcp::endpoint endpoint(asio::ip::make_address(ns.remoteAddress()), port);
            acceptor.open(endpoint.protocol());
            acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
            acceptor.bind(endpoint);
            acceptor.listen();
        });
        return acceptor;
    }

    asio::ip::udp::socket remoteUDP() {
        asio::ip::udp::socket socket(io);
        ns.inside([&] {
            socket = asio::ip::udp::socket(io, {asio::ip::make_address(ns.remoteAddress()), 0});
        });
        return socket;
    }

    // A TCP flow that came in as a SOCKS request, and the app's end of it.
    std::pair<std::shared_ptr<appproxy::AppProxyTCPFlow>, asio::ip::tcp::socket>
    tcpFlow(appproxy::FlowEndpoint remote) {
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        asio::ip::tcp::socket app(io);
        app.connect(acceptor.local_endpoint());
        auto flow = std::make_shared<appproxy::AppProxyTCPFlow>(acceptor.accept(), std::move(remote), true);
        return {flow, std::move(app)};
    }
};

// Reads `socket` to its end into `text`; `finished` and `error` tell how it ended.
struct Reader {
    std::string text;
    bool finished = false;
    std::error_code error;

    void start(asio::ip::tcp::socket& socket) {
        asio::co_spawn(
            socket.get_executor(),
            [this, &socket]() -> asio::awaitable<void> {
                std::vector<char> buffer(65536);
                while (true) {
                    auto [failure, size] = co_await socket.async_read_some(asio::buffer(buffer), tuple);
                    if (failure) {
                        if (failure != asio::error::eof)
                            error = failure;
                        finished = true;
                        co_return;
                    }
                    text.append(buffer.data(), size);
                }
            },
            asio::detached);
    }
};

} // namespace netexttest
