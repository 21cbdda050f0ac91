// The machine's side of the app-proxy layer: the control channel and the SOCKS5 flow front.

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <list>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/appproxy/ControlChannel.h"
#include "platform/appproxy/HostResolver.h"
#include "platform/appproxy/NetworkExtension.h"
#include "platform/appproxy/Resume.h"
#include "platform/appproxy/Socks.h"
#include "platform/peer/PeerCredentials.h"
#include "platform/system/FileLock.h"
#include "platform/system/ListeningSocket.h"
#include "platform/system/UnixSocketAddress.h"

namespace appproxy {

using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using asio::ip::udp;
using UnixSocket = asio::local::stream_protocol::socket;

namespace {

constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Copies one direction of a pass-through connection; the end of the stream is passed on, and a
// failure on either side ends both directions. The bytes move through a pipe with splice(2), so
// they are never copied into this process: the pass-through path costs less CPU per megabyte
// than a copying relay, whatever its buffer size.
asio::awaitable<void> pipe(tcp::socket& from, tcp::socket& to) {
    constexpr std::size_t pipeSize = 1024 * 1024;
    std::error_code ignored;
    auto fail = [&] {
        from.close(ignored);
        to.close(ignored);
    };
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        fail();
        co_return;
    }
    fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(pipeSize));
    from.native_non_blocking(true, ignored);
    to.native_non_blocking(true, ignored);
    std::size_t inPipe = 0;
    std::size_t sinceYield = 0;
    bool failed = false;
    while (!failed) {
        auto got = splice(from.native_handle(), nullptr, ends[1], nullptr, pipeSize,
                          SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (got == 0) {
            to.shutdown(tcp::socket::shutdown_send, ignored);
            break;
        }
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                failed = true;
                break;
            }
            auto [error] = co_await from.async_wait(tcp::socket::wait_read, tuple);
            failed = static_cast<bool>(error);
            continue;
        }
        inPipe = static_cast<std::size_t>(got);
        while (inPipe > 0 && !failed) {
            auto put = splice(ends[0], nullptr, to.native_handle(), nullptr, inPipe,
                              SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (put > 0) {
                inPipe -= static_cast<std::size_t>(put);
            } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                auto [error] = co_await to.async_wait(tcp::socket::wait_write, tuple);
                failed = static_cast<bool>(error);
            } else {
                failed = true;
            }
        }
        // A connection that always has data must not keep the loop from its other work.
        sinceYield += static_cast<std::size_t>(got);
        if (sinceYield >= 16 * pipeSize) {
            sinceYield = 0;
            co_await asio::post(from.get_executor(), asio::use_awaitable);
        }
    }
    close(ends[0]);
    close(ends[1]);
    if (failed)
        fail();
}

// Accepts connections until the acceptor is closed, handing each to `serve`. A failed accept is
// passed over and the listener stays up; when descriptors or memory run out it waits, longer
// each time up to a second, instead of spinning on a connection it cannot take.
template <class Acceptor, class Serve>
asio::awaitable<void> acceptEach(std::shared_ptr<Acceptor> acceptor, Serve serve) {
    asio::steady_timer pause(acceptor->get_executor());
    auto backOff = std::chrono::milliseconds(0);
    while (acceptor->is_open()) {
        auto [error, socket] = co_await acceptor->async_accept(tuple);
        if (error) {
            if (error == asio::error::operation_aborted || !acceptor->is_open())
                co_return;
            if (error == asio::error::no_descriptors || error == std::errc::too_many_files_open_in_system ||
                error == asio::error::no_buffer_space || error == asio::error::no_memory) {
                backOff =
                    std::clamp(backOff * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
                pause.expires_after(backOff);
                co_await pause.async_wait(tuple);
            }
            continue;
        }
        backOff = std::chrono::milliseconds(0);
        serve(std::move(socket));
    }
}

} // namespace

struct ProxyHost::Impl {
    Impl(asio::io_context& loop, AppProxyProvider& provider, Options givenOptions)
        : loop(loop)
        , provider(provider)
        , options(std::move(givenOptions))
        , names(std::make_shared<HostResolver>(
              8, options.nameLookup ? options.nameLookup
                                    : HostResolver::NameLookup(HostResolver::systemLookup))) {
        if (!options.ownerLookup)
            options.ownerLookup = ownerOfTCPConnection;
    }
    ~Impl() { owners.join(); }
    asio::io_context& loop;
    AppProxyProvider& provider;
    Options options;
    std::shared_ptr<HostResolver> names;
    // Owner lookups scan /proc and take milliseconds; they run here, never on the loop.
    asio::thread_pool owners{2};
    // Connections still in their SOCKS handshake, oldest first. A new client never waits for
    // room: when `maxHandshakes` are open, the one that has waited longest is closed instead.
    std::list<std::shared_ptr<tcp::socket>> handshakes;
    std::filesystem::path controlPath;
    // The control socket's folder, kept open to remove the socket from where it was made, and the
    // socket file made there (device, inode): an exit removes only that file, never one that
    // another program has put in its place since.
    int controlFolder = -1;
    std::optional<std::pair<dev_t, ino_t>> controlFile;
    // The lock beside the control socket, held from before the look at the path until after the
    // socket is removed: of extensions started together on one path, only its holder serves.
    std::optional<platform::FileLock> controlLock;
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
        return acceptEach(std::move(acceptor), [this](tcp::socket accepted) {
            std::error_code ignored;
            accepted.set_option(tcp::no_delay(true), ignored);
            if (handshakes.size() >= std::max<std::size_t>(options.maxHandshakes, 1)) {
                // Its read fails, and its coroutine ends without touching the list again.
                handshakes.front()->close(ignored);
                handshakes.pop_front();
            }
            auto socket = std::make_shared<tcp::socket>(std::move(accepted));
            handshakes.push_back(socket);
            asio::co_spawn(loop, serveClient(socket), asio::detached);
        });
    }

    void handshakeEnded(const std::shared_ptr<tcp::socket>& socket) {
        if (auto at = std::find(handshakes.begin(), handshakes.end(), socket); at != handshakes.end())
            handshakes.erase(at);
    }

    struct SocksRequest {
        std::uint8_t command = 0;
        std::uint8_t addressType = 0;
        FlowEndpoint endpoint;
    };

    // Reads the greeting and the request; nothing when the client broke off or spoke nonsense.
    static asio::awaitable<std::optional<SocksRequest>> readRequest(tcp::socket& socket) {
        std::error_code error;
        std::array<std::uint8_t, 2> head{};
        std::tie(error, std::ignore) = co_await asio::async_read(socket, asio::buffer(head), tuple);
        if (error || head[0] != 0x05 || head[1] == 0)
            co_return std::nullopt;
        std::vector<std::uint8_t> methods(head[1]);
        std::tie(error, std::ignore) = co_await asio::async_read(socket, asio::buffer(methods), tuple);
        if (error)
            co_return std::nullopt;
        bool plain = std::find(methods.begin(), methods.end(), 0x00) != methods.end();
        std::array<std::uint8_t, 2> choice{0x05, static_cast<std::uint8_t>(plain ? 0x00 : 0xff)};
        std::tie(error, std::ignore) = co_await asio::async_write(socket, asio::buffer(choice), tuple);
        if (error || !plain)
            co_return std::nullopt;

        std::vector<std::uint8_t> request(4);
        std::tie(error, std::ignore) = co_await asio::async_read(socket, asio::buffer(request), tuple);
        if (error || request[0] != 0x05)
            co_return std::nullopt;
        std::size_t rest = request[3] == 0x01 ? 6 : request[3] == 0x04 ? 18 : 0;
        if (request[3] == 0x03) {
            std::uint8_t length = 0;
            std::tie(error, std::ignore) = co_await asio::async_read(socket, asio::buffer(&length, 1), tuple);
            request.push_back(length);
            rest = length + 2u;
        }
        if (error || rest == 0)
            co_return std::nullopt;
        auto have = request.size();
        request.resize(have + rest);
        std::tie(error, std::ignore) =
            co_await asio::async_read(socket, asio::buffer(request.data() + have, rest), tuple);
        std::size_t offset = 3;
        auto endpoint = socks::decodeAddress(request.data(), request.size(), offset);
        if (error || !endpoint)
            co_return std::nullopt;
        co_return SocksRequest{request[1], request[3], *endpoint};
    }

    // The owner of the client's connection, found on the owner threads.
    asio::awaitable<std::optional<AuditToken>> ownerOf(const tcp::endpoint& client,
                                                       const tcp::endpoint& server) {
        auto result = std::make_shared<std::optional<AuditToken>>();
        co_await resumedBy([&](std::function<void()> resume) {
            asio::post(owners, [lookup = options.ownerLookup, client, server, result, resume] {
                *result = lookup(client, server);
                resume();
            });
        });
        co_return *result;
    }

    asio::awaitable<void> serveClient(std::shared_ptr<tcp::socket> handshaking) {
        // The handshake has `handshakeTimeout` to finish; a client that stays silent is closed.
        auto inHandshake = std::make_shared<bool>(true);
        asio::steady_timer deadline(loop);
        deadline.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(options.handshakeTimeout)));
        deadline.async_wait([inHandshake, handshaking](std::error_code error) {
            std::error_code ignored;
            if (!error && *inHandshake)
                handshaking->close(ignored);
        });
        auto request = co_await readRequest(*handshaking);
        *inHandshake = false;
        deadline.cancel();
        handshakeEnded(handshaking);
        tcp::socket socket(std::move(*handshaking));
        if (!request)
            co_return;

        std::error_code error;
        if (request->command == 0x01) {
            auto client = socket.remote_endpoint(error);
            auto server = socket.local_endpoint(error);
            auto flow = std::make_shared<AppProxyTCPFlow>(std::move(socket), request->endpoint, true);
            if (request->addressType == 0x03)
                flow->remoteHostname = request->endpoint.host;
            auto [resolveError, addresses] = co_await names->resolve(request->endpoint.host);
            if (resolveError || addresses.empty()) {
                flow->closeReadWithError(resolveError ? resolveError : asio::error::host_not_found);
                flow->closeWriteWithError(resolveError ? resolveError : asio::error::host_not_found);
                co_return;
            }
            flow->remoteAddresses = addresses;
            // Offered only when no address of the destination is excluded (loopback, say).
            bool offered =
                settings && std::all_of(addresses.begin(), addresses.end(),
                                        [&](const auto& address) { return settings->offers(address); });
            if (offered) {
                flow->sourceAppAuditToken = co_await ownerOf(client, server);
                if (settings && provider.handleNewFlow(flow))
                    co_return;
            }
            co_await passThroughTCP(flow);
        } else if (request->command == 0x03) {
            auto client = socket.remote_endpoint(error);
            auto server = socket.local_endpoint(error);
            udp::socket datagrams(loop, udp::endpoint(asio::ip::address_v4::loopback(), 0));
            auto flow = std::make_shared<AppProxyUDPFlow>(std::move(socket), std::move(datagrams));
            if (settings) {
                flow->sendAround(*settings, names);
                flow->sourceAppAuditToken = co_await ownerOf(client, server);
                if (settings && provider.handleNewFlow(flow))
                    co_return;
            }
            co_await passThroughUDP(flow);
        } else {
            auto reply = socks::reply(0x07);
            co_await asio::async_write(socket, asio::buffer(reply), tuple);
        }
    }

    asio::awaitable<void> passThroughTCP(std::shared_ptr<AppProxyTCPFlow> flow) {
        std::vector<tcp::endpoint> endpoints;
        for (const auto& address : flow->remoteAddresses)
            endpoints.emplace_back(address, flow->remoteEndpoint.port);
        tcp::socket remote(loop);
        std::error_code error;
        std::tie(error, std::ignore) = co_await asio::async_connect(remote, endpoints, tuple);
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
                    auto address = datagram.address;
                    if (!address) {
                        auto [error, addresses] = co_await names->resolve(datagram.endpoint.host);
                        if (error || addresses.empty()) {
                            sockets.erase(datagram.endpoint);
                            continue;
                        }
                        address = addresses.front();
                    }
                    udp::endpoint remote(*address, datagram.endpoint.port);
                    std::error_code error;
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
            if (platform::peerIsOurUser(socket.native_handle()))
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

namespace {

std::optional<std::pair<dev_t, ino_t>> fileIn(int folder, const std::string& name) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return std::pair{status.st_dev, status.st_ino};
}

// Whether a program listens at `path` now: a socket file that refuses connections was left by one
// that ended.
bool someoneListensAt(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answered = UnixSocketAddress(path.native()).connect(fd) == 0;
    ::close(fd);
    return answered;
}

} // namespace

ProxyHost::ProxyHost(asio::io_context& loop, AppProxyProvider& provider, Options options)
    : impl_(std::make_unique<Impl>(loop, provider, std::move(options))) {
    impl_->provider.setTunnelNetworkSettings = [impl = impl_.get()](const NetworkSettings& settings,
                                                                    Completion done) {
        impl->applySettings(settings, done);
    };
}

ProxyHost::~ProxyHost() {
    std::error_code ignored;
    if (impl_->control)
        impl_->control->close(ignored);
    if (impl_->controlFolder >= 0) {
        const auto name = impl_->controlPath.filename().native();
        if (impl_->controlFile && fileIn(impl_->controlFolder, name) == impl_->controlFile)
            ::unlinkat(impl_->controlFolder, name.c_str(), 0);
        ::close(impl_->controlFolder);
    }
    impl_->stopFront();
    impl_->provider.setTunnelNetworkSettings = nullptr;
}

void ProxyHost::run() {
    auto& impl = *impl_;
    impl.controlPath =
        impl.options.controlSocket.empty() ? control::defaultSocketPath() : impl.options.controlSocket;
    const auto name = impl.controlPath.filename().native();
    const auto folderPath =
        impl.controlPath.has_parent_path() ? impl.controlPath.parent_path() : std::filesystem::path(".");
    const int folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        throw std::system_error(errno, std::generic_category(),
                                "control socket " + impl.controlPath.string());
    const auto refuse = [&](int error, const std::string& what) {
        ::close(folder);
        throw std::system_error(error, std::generic_category(), what);
    };
    // Who serves the path is decided by the lock beside it, held for this extension's life, so
    // that two extensions started at the same moment cannot both find the path free and both bind
    // it. Another extension that serves the path keeps it: taking it over would leave that one
    // deaf to the application, and its exit would take ours away.
    const auto servedElsewhere =
        "control socket " + impl.controlPath.string() + " is served by another running network extension";
    platform::FileLock lock(folder, platform::lockFileBeside(name).native(),
                            platform::FileLock::Kind::exclusive);
    if (lock.heldElsewhere())
        refuse(EADDRINUSE, servedElsewhere);
    if (!lock.held())
        refuse(lock.error(), "control socket " + impl.controlPath.string() + ": " + lock.refusal());
    // Holding the lock, a program that listens there all the same (one that takes no lock) keeps
    // the path as well.
    if (someoneListensAt(impl.controlPath))
        refuse(EADDRINUSE, servedElsewhere);
    auto acceptor = std::make_shared<asio::local::stream_protocol::acceptor>(impl.loop);
    // Made owner-only, through its folder (whatever the length of the path), and there under its
    // name only once it listens: a client that finds the file connects at once. A file left there
    // by an extension that ended is replaced by the rename.
    const int fd = platform::listenUnixSocket(folder, name, 0600, SOMAXCONN);
    if (fd < 0)
        refuse(errno, "control socket " + impl.controlPath.string());
    impl.controlFolder = folder;
    impl.controlFile = fileIn(folder, name);
    impl.controlLock = std::move(lock);
    acceptor->assign(asio::local::stream_protocol(), fd);
    impl.control = acceptor;
    asio::co_spawn(impl.loop, impl.acceptControl(acceptor), asio::detached);
}

} // namespace appproxy
