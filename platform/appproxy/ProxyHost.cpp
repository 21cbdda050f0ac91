// The machine's side of the app-proxy layer: the control channel and the SOCKS5 flow front.

#include <array>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/appproxy/ControlChannel.h"
#include "platform/appproxy/NetworkExtension.h"
#include "platform/appproxy/Resume.h"
#include "platform/appproxy/Socks.h"

namespace appproxy {

using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using asio::ip::udp;
using UnixSocket = asio::local::stream_protocol::socket;

namespace {

constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Copies one direction of a pass-through connection; the end of the stream is passed on, and a
// failure on either side ends both directions.
asio::awaitable<void> pipe(tcp::socket& from, tcp::socket& to) {
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::error_code ignored;
    while (true) {
        auto [readError, size] = co_await from.async_read_some(asio::buffer(buffer), tuple);
        if (readError == asio::error::eof) {
            to.shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
        if (!readError) {
            auto [writeError, written] = co_await asio::async_write(to, asio::buffer(buffer, size), tuple);
            if (!writeError)
                continue;
        }
        from.close(ignored);
        to.close(ignored);
        co_return;
    }
}

// Accepts connections until the acceptor is closed, handing each to `serve`; a failed accept
// (out of descriptors, say) is passed over and the listener stays up.
template <class Acceptor, class Serve>
asio::awaitable<void> acceptEach(std::shared_ptr<Acceptor> acceptor, Serve serve) {
    while (acceptor->is_open()) {
        auto [error, socket] = co_await acceptor->async_accept(tuple);
        if (error) {
            if (error == asio::error::operation_aborted || !acceptor->is_open())
                co_return;
            continue;
        }
        serve(std::move(socket));
    }
}

bool peerIsUs(UnixSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == geteuid();
}

} // namespace

struct ProxyHost::Impl {
    Impl(asio::io_context& loop, AppProxyProvider& provider, Options options)
        : loop(loop)
        , provider(provider)
        , options(std::move(options)) {}
    asio::io_context& loop;
    AppProxyProvider& provider;
    Options options;
    std::filesystem::path controlPath;
    std::optional<NetworkSettings> settings;
    std::shared_ptr<tcp::acceptor> front;
    std::shared_ptr<asio::local::stream_protocol::acceptor> control;

    void applySettings(const NetworkSettings& newSettings, const Completion& done) {
        if (!front) {
            try {
                auto acceptor = std::make_shared<tcp::acceptor>(loop);
                tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.socksPort);
                acceptor->open(endpoint.protocol());
                acceptor->set_option(tcp::acceptor::reuse_address(true));
                acceptor->bind(endpoint);
                acceptor->listen();
                front = acceptor;
                asio::co_spawn(loop, acceptFlows(acceptor), asio::detached);
            } catch (const std::system_error& error) {
                done(std::string(error.code().message()));
                return;
            }
        }
        settings = newSettings;
        done(std::nullopt);
    }

    void stopFront() {
        settings.reset();
        if (front) {
            std::error_code ignored;
            front->close(ignored);
            front.reset();
        }
    }

    asio::awaitable<void> acceptFlows(std::shared_ptr<tcp::acceptor> acceptor) {
        return acceptEach(std::move(acceptor), [this](tcp::socket socket) {
            std::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            asio::co_spawn(loop, serveClient(std::move(socket)), asio::detached);
        });
    }

    asio::awaitable<void> serveClient(tcp::socket socket) {
        std::error_code error;
        std::array<std::uint8_t, 2> head{};
        std::tie(error, std::ignore) = co_await asio::async_read(socket, asio::buffer(head), tuple);
        if (error || head[0] != 0x05 || head[1] == 0)
            co_return;
        std::vector<std::uint8_t> methods(head[1]);
        std::tie(error, std::ignore) = co_await asio::async_read(socket, asio::buffer(methods), tuple);
        if (error)
            co_return;
        bool plain = std::find(methods.begin(), methods.end(), 0x00) != methods.end();
        std::array<std::uint8_t, 2> choice{0x05, static_cast<std::uint8_t>(plain ? 0x00 : 0xff)};
        std::tie(error, std::ignore) = co_await asio::async_write(socket, asio::buffer(choice), tuple);
        if (error || !plain)
            co_return;

        std::vector<std::uint8_t> request(4);
        std::tie(error, std::ignore) = co_await asio::async_read(socket, asio::buffer(request), tuple);
        if (error || request[0] != 0x05)
            co_return;
        std::size_t rest = request[3] == 0x01 ? 6 : request[3] == 0x04 ? 18 : 0;
        if (request[3] == 0x03) {
            std::uint8_t length = 0;
            std::tie(error, std::ignore) = co_await asio::async_read(socket, asio::buffer(&length, 1), tuple);
            request.push_back(length);
            rest = length + 2u;
        }
        if (error || rest == 0)
            co_return;
        auto have = request.size();
        request.resize(have + rest);
        std::tie(error, std::ignore) =
            co_await asio::async_read(socket, asio::buffer(request.data() + have, rest), tuple);
        std::size_t offset = 3;
        auto endpoint = socks::decodeAddress(request.data(), request.size(), offset);
        if (error || !endpoint)
            co_return;

        std::uint8_t command = request[1];
        if (command == 0x01) {
            bool offered = settings && settings->offers(endpoint->host);
            auto client = socket.remote_endpoint(error);
            auto server = socket.local_endpoint(error);
            auto flow = std::make_shared<AppProxyTCPFlow>(std::move(socket), *endpoint, true);
            if (request[3] == 0x03)
                flow->remoteHostname = endpoint->host;
            if (offered) {
                flow->sourceAppAuditToken = ownerOfTCPConnection(client, server);
                if (provider.handleNewFlow(flow))
                    co_return;
            }
            co_await passThroughTCP(flow);
        } else if (command == 0x03) {
            auto client = socket.remote_endpoint(error);
            auto server = socket.local_endpoint(error);
            udp::socket datagrams(loop, udp::endpoint(asio::ip::address_v4::loopback(), 0));
            auto flow = std::make_shared<AppProxyUDPFlow>(std::move(socket), std::move(datagrams));
            if (settings) {
                flow->sourceAppAuditToken = ownerOfTCPConnection(client, server);
                if (provider.handleNewFlow(flow))
                    co_return;
            }
            co_await passThroughUDP(flow);
        } else {
            auto reply = socks::reply(0x07);
            co_await asio::async_write(socket, asio::buffer(reply), tuple);
        }
    }

    asio::awaitable<void> passThroughTCP(std::shared_ptr<AppProxyTCPFlow> flow) {
        tcp::resolver resolver(loop);
        auto service = std::to_string(flow->remoteEndpoint.port);
        auto [resolveError, results] =
            co_await resolver.async_resolve(flow->remoteEndpoint.host, service, tuple);
        tcp::socket remote(loop);
        std::error_code error = resolveError;
        if (!error)
            std::tie(error, std::ignore) = co_await asio::async_connect(remote, results, tuple);
        if (!error) {
            try {
                co_await flow->open();
            } catch (const std::system_error& failure) {
                error = failure.code();
            }
        }
        if (error) {
            flow->closeReadWithError(error);
            flow->closeWriteWithError(error);
            co_return;
        }
        remote.set_option(tcp::no_delay(true), error);
        co_await (pipe(flow->socket(), remote) && pipe(remote, flow->socket()));
    }

    asio::awaitable<void> passThroughUDP(std::shared_ptr<AppProxyUDPFlow> flow) {
        try {
            co_await flow->open();
        } catch (const std::system_error&) {
            co_return;
        }
        std::map<FlowEndpoint, std::shared_ptr<udp::socket>> sockets;
        while (true) {
            auto datagrams = co_await flow->readDatagrams();
            if (datagrams.empty())
                break;
            for (const auto& datagram : datagrams) {
                auto& socket = sockets[datagram.endpoint];
                if (!socket) {
                    udp::resolver resolver(loop);
                    auto service = std::to_string(datagram.endpoint.port);
                    auto [error, results] =
                        co_await resolver.async_resolve(datagram.endpoint.host, service, tuple);
                    if (error || results.empty())
                        continue;
                    auto remote = results.begin()->endpoint();
                    socket = std::make_shared<udp::socket>(loop, remote.protocol());
                    socket->connect(remote, error);
                    asio::co_spawn(loop, receiveInto(flow, socket, datagram.endpoint), asio::detached);
                }
                std::error_code ignored;
                socket->send(asio::buffer(datagram.data), 0, ignored);
            }
        }
        std::error_code ignored;
        for (auto& [endpoint, socket] : sockets)
            if (socket)
                socket->close(ignored);
        flow->closeReadWithError({});
        flow->closeWriteWithError({});
    }

    static asio::awaitable<void> receiveInto(std::shared_ptr<AppProxyUDPFlow> flow,
                                             std::shared_ptr<udp::socket> socket, FlowEndpoint from) {
        std::vector<std::uint8_t> buffer(65536);
        while (socket->is_open()) {
            auto [error, size] = co_await socket->async_receive(asio::buffer(buffer), tuple);
            if (error == asio::error::operation_aborted || !socket->is_open())
                co_return;
            if (!error)
                flow->writeDatagram(
                    std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(size)),
                    from);
        }
    }

    asio::awaitable<void> acceptControl(std::shared_ptr<asio::local::stream_protocol::acceptor> acceptor) {
        return acceptEach(std::move(acceptor), [this](UnixSocket socket) {
            // Only our own user may configure or message the extension.
            if (peerIsUs(socket))
                asio::co_spawn(loop, serveControl(std::move(socket)), asio::detached);
        });
    }

    asio::awaitable<control::Answer> handle(const control::Request& request) {
        switch (request.op) {
        case control::Request::Op::start: {
            auto result = std::make_shared<std::optional<std::string>>();
            co_await resumedBy([&](std::function<void()> resume) {
                provider.startProxy(request.configuration,
                                    [result, resume](std::optional<std::string> error) {
                                        *result = std::move(error);
                                        resume();
                                    });
            });
            control::Answer answer;
            if (*result) {
                answer.error = **result;
                co_return answer;
            }
            std::error_code ignored;
            answer.ok = true;
            answer.socksPort = front ? front->local_endpoint(ignored).port() : 0;
            co_return answer;
        }
        case control::Request::Op::message:
            co_await resumedBy(
                [&](std::function<void()> resume) { provider.handleAppMessage(request.data, resume); });
            co_return control::Answer{true, std::nullopt, {}};
        case control::Request::Op::stop:
            co_await resumedBy([&](std::function<void()> resume) { provider.stopProxy(resume); });
            stopFront();
            co_return control::Answer{true, std::nullopt, {}};
        }
        co_return control::Answer{};
    }

    asio::awaitable<void> serveControl(UnixSocket socket) {
        std::string buffer;
        while (true) {
            auto [error, size] = co_await asio::async_read_until(
                socket, asio::dynamic_buffer(buffer, control::kMaxLine), '\n', tuple);
            if (error)
                co_return;
            auto parsed = control::parseRequest(std::string_view(buffer).substr(0, size - 1));
            buffer.erase(0, size);
            control::Answer answer;
            if (auto* request = std::get_if<control::Request>(&parsed))
                answer = co_await handle(*request);
            else
                answer.error = std::get<std::string>(parsed);
            auto text = control::answerLine(answer);
            std::tie(error, std::ignore) = co_await asio::async_write(socket, asio::buffer(text), tuple);
            if (error)
                co_return;
        }
    }
};

ProxyHost::ProxyHost(asio::io_context& loop, AppProxyProvider& provider, Options options)
    : impl_(std::make_unique<Impl>(loop, provider, std::move(options))) {
    impl_->provider.setTunnelNetworkSettings = [impl = impl_.get()](const NetworkSettings& settings,
                                                                    Completion done) {
        impl->applySettings(settings, done);
    };
}

ProxyHost::~ProxyHost() {
    std::error_code ignored;
    if (impl_->control) {
        impl_->control->close(ignored);
        std::filesystem::remove(impl_->controlPath, ignored);
    }
    impl_->stopFront();
    impl_->provider.setTunnelNetworkSettings = nullptr;
}

void ProxyHost::run() {
    auto& impl = *impl_;
    impl.controlPath =
        impl.options.controlSocket.empty() ? control::defaultSocketPath() : impl.options.controlSocket;
    std::error_code ignored;
    if (std::filesystem::is_socket(impl.controlPath, ignored))
        std::filesystem::remove(impl.controlPath, ignored);
    auto acceptor = std::make_shared<asio::local::stream_protocol::acceptor>(impl.loop);
    asio::local::stream_protocol::endpoint endpoint(impl.controlPath.string());
    acceptor->open(endpoint.protocol());
    // The socket is created owner-only; there is no moment at which others could connect.
    mode_t previous = umask(0177);
    std::error_code bindError;
    acceptor->bind(endpoint, bindError);
    umask(previous);
    if (bindError)
        throw std::system_error(bindError, "control socket " + impl.controlPath.string());
    chmod(impl.controlPath.c_str(), 0600);
    acceptor->listen();
    impl.control = acceptor;
    asio::co_spawn(impl.loop, impl.acceptControl(acceptor), asio::detached);
}

} // namespace appproxy
