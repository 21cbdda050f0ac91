#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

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

// Whether the network has nothing on its way for this process's sockets, as the kernel tells:
// no TCP connection is being set up, every TCP byte and end sent has been acknowledged (so it
// lies in the other side's socket), and no datagram waits to leave (for a neighbour's address,
// say). Flushes delayed acknowledgements first, so the answer never waits on their timer.
inline bool networkSettled() {
    std::vector<int> tcp, udp;
    if (DIR* folder = opendir("/proc/self/fd")) {
        const int own = dirfd(folder);
        while (const dirent* entry = readdir(folder)) {
            const int fd = std::atoi(entry->d_name);
            struct stat info {};
            if (fd <= 2 || fd == own || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
                continue;
            int domain = 0, type = 0;
            socklen_t size = sizeof domain;
            if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 ||
                (domain != AF_INET && domain != AF_INET6))
                continue;
            size = sizeof type;
            if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
                continue;
            if (type == SOCK_STREAM)
                tcp.push_back(fd);
            else if (type == SOCK_DGRAM)
                udp.push_back(fd);
        }
        closedir(folder);
    }
    for (const int fd : tcp) {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
    for (const int fd : tcp) {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
            continue;
        if (info.tcpi_state == TCP_SYN_SENT || info.tcpi_state == TCP_SYN_RECV)
            return false;
        // (A listener counts its queue of accepted connections there.)
        if (info.tcpi_state != TCP_LISTEN && info.tcpi_unacked > 0)
            return false;
    }
    for (const int fd : udp) {
        int queued = 0;
        if (ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0)
            return false;
    }
    return true;
}

// Relays on a virtual clock with real sockets: the loop runs everything that is ready, and the
// clock moves to its next due action only when the relays are idle: nothing is ready in the loop
// and nothing is on its way in the network (networkSettled()), however long the real network
// takes.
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
        auto quietSince = std::chrono::steady_clock::now();
        auto waitForSockets = [&] {
            if (io.run_for(std::chrono::milliseconds(1)) > 0)
                quietSince = std::chrono::steady_clock::now();
        };
        while (!done()) {
            if (io.poll() > 0) {
                quietSince = std::chrono::steady_clock::now();
                continue;
            }
            auto due = clock.nextDue();
            // Actions due now run at once; moving time on waits until the relays are idle.
            bool dueNow = due && *due <= clock.now();
            if (!dueNow) {
                // (A network that never settles, a peer that is gone, holds time for `patience`.)
                if (!networkSettled() && std::chrono::steady_clock::now() - quietSince <= patience) {
                    waitForSockets();
                    continue;
                }
                // What arrived while the network settled is handled before time moves.
                if (io.poll() > 0) {
                    quietSince = std::chrono::steady_clock::now();
                    continue;
                }
            }
            if (!due) {
                if (std::chrono::steady_clock::now() - quietSince > patience)
                    return done();
                waitForSockets();
                continue;
            }
            if (*due > limit)
                return done();
            clock.step();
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

    // A TCP flow that came in as a SOCKS request, and the app's end of it. An address text comes
    // with its address, as the front hands it over (a name is looked up by the relay, on a
    // thread of asio's own that the harness does not see).
    std::pair<std::shared_ptr<appproxy::AppProxyTCPFlow>, asio::ip::tcp::socket>
    tcpFlow(appproxy::FlowEndpoint remote) {
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        asio::ip::tcp::socket app(io);
        app.connect(acceptor.local_endpoint());
        std::error_code notAnAddress;
        const auto address = asio::ip::make_address(remote.host, notAnAddress);
        auto flow = std::make_shared<appproxy::AppProxyTCPFlow>(acceptor.accept(), std::move(remote), true);
        if (!notAnAddress)
            flow->remoteAddresses = {address};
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
