#pragma once

// Our stand-in for the platform's app-proxy framework: the one narrow interface between the
// extension's provider and the machine.
//
// * The flow front: a SOCKS5 listener on 127.0.0.1 (CONNECT and UDP ASSOCIATE, no
//   authentication) through which programs send their outgoing traffic. Each request becomes a
//   flow. The front resolves a destination name itself (address texts need no lookup; names
//   are looked up several at a time off the loop) and offers a flow to the provider only while
//   network settings are in force and every address of the destination matches an included rule
//   and no excluded rule; a flow that is not offered, or that the provider does not take, is
//   passed through unshaped, as the system would. Datagrams of a UDP association whose
//   destination is not offered go around the provider the same way. A SOCKS handshake must end
//   within `Options::handshakeTimeout`; beyond `Options::maxHandshakes` at once, the oldest one
//   is closed, so a new client is always served at once.
// * The owner of a flow is looked up off the loop, so a slow lookup holds back only its flow.
// * The source process of a flow is found by the kernel, never by what the client says: the
//   owner of the client's TCP socket, through /proc/net/tcp and /proc/<pid>/fd. It travels as an
//   `AuditToken` (process id and process start time, so that a reused process id is told apart).
// * The control channel: how the application starts, messages and stops the provider; its
//   socket and wire format are in ControlChannel.h, its client in ControlClient.h.
//
// A macOS build supplies the real framework in place of this layer; the provider's code sees
// the same names either way.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <nlohmann/json.hpp>

namespace appproxy {

// Identifies a process for the life of that process only.
struct AuditToken {
    pid_t pid = 0;
    std::uint64_t startTime = 0; // clock ticks after boot, from /proc/<pid>/stat
    auto operator<=>(const AuditToken&) const = default;
};

// The executable of the process a token names, or nothing when it is gone (or its id reused).
std::optional<std::filesystem::path> executablePath(const AuditToken& token);
// The token of the process that owns the local TCP socket `client` connected to `server`.
std::optional<AuditToken> ownerOfTCPConnection(const asio::ip::tcp::endpoint& client,
                                               const asio::ip::tcp::endpoint& server);

// A remote end as the app named it: a host name or an address text, and a port.
struct FlowEndpoint {
    std::string host;
    std::uint16_t port = 0;
    std::string text() const;
    auto operator<=>(const FlowEndpoint&) const = default;
};

// Errors a flow can be closed with besides the system's own socket errors.
enum class FlowError { refused = 6 };
const std::error_category& flowErrorCategory();
std::error_code make_error_code(FlowError error);

class AppProxyFlow : public std::enable_shared_from_this<AppProxyFlow> {
public:
    virtual ~AppProxyFlow() = default;
    std::optional<AuditToken> sourceAppAuditToken;
    std::optional<std::string> remoteHostname;
    // The addresses the front found for the remote host, in the order to try them; a relay
    // connects to these rather than looking the name up again. Empty: look it up.
    std::vector<asio::ip::address> remoteAddresses;

    // Tells the app its connection is open; throws std::system_error when the app has gone.
    virtual asio::awaitable<void> open() = 0;
    // Closing both sides ends the flow; an error makes the app see its connection fail.
    virtual void closeReadWithError(std::error_code error) = 0;
    virtual void closeWriteWithError(std::error_code error) = 0;
};

class AppProxyTCPFlow final : public AppProxyFlow {
public:
    // `needsReply`: the app waits for the SOCKS answer before it sends.
    AppProxyTCPFlow(asio::ip::tcp::socket socket, FlowEndpoint remote, bool needsReply);
    ~AppProxyTCPFlow() override;
    FlowEndpoint remoteEndpoint;
    // The app's side; read and write it once the flow is open.
    asio::ip::tcp::socket& socket() { return socket_; }
    asio::awaitable<void> open() override;
    void closeReadWithError(std::error_code error) override;
    void closeWriteWithError(std::error_code error) override;

private:
    void finish(std::error_code error);
    asio::ip::tcp::socket socket_;
    bool needsReply_;
    bool opened_ = false;
    bool readClosed_ = false;
    bool writeClosed_ = false;
};

struct Datagram {
    std::vector<std::uint8_t> data;
    FlowEndpoint endpoint;
    std::optional<asio::ip::address> address; // the endpoint's host as the front resolved it
};

class HostResolver;
struct NetworkSettings;

class AppProxyUDPFlow final : public AppProxyFlow {
public:
    // `control` is the SOCKS connection whose end ends the association; `datagrams` is the
    // loopback socket the app sends its encapsulated datagrams to.
    AppProxyUDPFlow(asio::ip::tcp::socket control, asio::ip::udp::socket datagrams);
    ~AppProxyUDPFlow() override;
    asio::awaitable<void> open() override;
    // The next datagrams the app sent; empty once the app has ended the association.
    asio::awaitable<std::vector<Datagram>> readDatagrams();
    // Hands one datagram to the app as coming from `from`; failures are dropped silently.
    void writeDatagram(const std::vector<std::uint8_t>& data, const FlowEndpoint& from);
    // From now on, datagrams to destinations that `settings` does not offer are sent by the
    // flow itself, straight to their destination, and their answers come back the same way;
    // readDatagrams() no longer returns them. Names are resolved with `resolver`.
    void sendAround(const NetworkSettings& settings, std::shared_ptr<HostResolver> resolver);
    void closeReadWithError(std::error_code error) override;
    void closeWriteWithError(std::error_code error) override;
    asio::ip::udp::endpoint localEndpoint() const;

private:
    struct Around;
    void finish();
    std::shared_ptr<Around> around_;
    asio::ip::tcp::socket control_;
    asio::ip::udp::socket datagrams_;
    std::optional<asio::ip::udp::endpoint> app_;
    bool opened_ = false;
    bool readClosed_ = false;
    bool writeClosed_ = false;
};

// Which traffic the system offers the provider.
struct NetworkRule {
    std::optional<std::string> address; // none: any destination
    int prefix = 0;
};
struct NetworkSettings {
    std::string tunnelRemoteAddress;
    std::vector<NetworkRule> includedNetworkRules;
    std::vector<NetworkRule> excludedNetworkRules;
    // True when traffic to `host` (an address text or a name) is offered to the provider. Of
    // names only "localhost" and its subdomains are known without a lookup.
    bool offers(const std::string& host) const;
    // True when traffic to `address` is offered; an IPv4-mapped IPv6 address counts as IPv4.
    bool offers(const asio::ip::address& address) const;
};

using Completion = std::function<void(std::optional<std::string> error)>;

// What the system calls. Every call comes on the relay loop.
class AppProxyProvider {
public:
    virtual ~AppProxyProvider() = default;
    virtual void startProxy(const nlohmann::json& providerConfiguration, Completion done) = 0;
    virtual void stopProxy(std::function<void()> done) = 0;
    virtual void handleAppMessage(const std::string& message, std::function<void()> done) = 0;
    // True when the provider has taken the flow (refused, closed or relayed it).
    virtual bool handleNewFlow(const std::shared_ptr<AppProxyFlow>& flow) = 0;

    // Set by the host before startProxy: puts settings in force (the front starts taking flows).
    std::function<void(const NetworkSettings&, Completion)> setTunnelNetworkSettings;
};

// The machine's side: runs the control channel and the flow front on `loop` for `provider`.
class ProxyHost {
public:
    using OwnerLookup = std::function<std::optional<AuditToken>(const asio::ip::tcp::endpoint& client,
                                                                const asio::ip::tcp::endpoint& server)>;
    using NameLookup =
        std::function<std::vector<asio::ip::address>(const std::string& name, std::error_code& error)>;
    struct Options {
        std::filesystem::path controlSocket; // empty: the default path in the runtime folder
        std::uint16_t socksPort = 1080;      // 0: any free port
        double handshakeTimeout = 10;        // seconds from accepting to a whole SOCKS request
        std::size_t maxHandshakes = 256;     // connections in handshake; beyond, the oldest is closed
        OwnerLookup ownerLookup;             // empty: ownerOfTCPConnection
        NameLookup nameLookup;               // empty: the system's resolver
    };
    ProxyHost(asio::io_context& loop, AppProxyProvider& provider, Options options);
    ~ProxyHost();
    // Starts listening on the control socket; throws std::system_error when it can't.
    void run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace appproxy

template <> struct std::is_error_code_enum<appproxy::FlowError> : std::true_type {};
