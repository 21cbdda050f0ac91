/*
 * Carries the flows of SOCKS5 clients: it converts addresses, replies and datagram headers to and
 * from bytes, relays them over the app's sockets, and decides by network rules which destinations
 * are offered. A flow's open sends the success reply that is due, and its sockets are closed in
 * full once both the read and the write side are closed. The UDP reader returns offered datagrams
 * to its caller; once sendAround has been called, it sends the others out itself, and their
 * answers return through writeDatagram.
 */
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <map>

#include "platform/appproxy/HostResolver.h"
#include "platform/appproxy/NetworkExtension.h"
#include "platform/appproxy/Socks.h"

namespace appproxy {

// An IPv6 host is bracketed to keep its colons apart from the port's: "::1" with port 443 gives
// "[::1]:443".
std::string FlowEndpoint::text() const {
    if (host.find(':') != std::string::npos)
        return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

namespace {
// Lets a FlowError travel as a std::error_code alongside asio's own errors.
class FlowErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "app-proxy"; }
    std::string message(int code) const override {
        return code == static_cast<int>(FlowError::refused) ? "The flow was refused" : "App proxy error";
    }
};
} // namespace

const std::error_category& flowErrorCategory() {
    // Error categories are compared by address, so there must be one instance; with a second,
    // equal codes would no longer compare equal.
    static FlowErrorCategory category;
    return category;
}

std::error_code make_error_code(FlowError error) {
    return {static_cast<int>(error), flowErrorCategory()};
}

namespace socks {

// Maps an error to a SOCKS5 reply code. Errors without a code of their own here become 0x01,
// general failure.
std::uint8_t replyCode(std::error_code error) {
    if (error == FlowError::refused)
        return 0x02;
    if (error == asio::error::connection_refused)
        return 0x05;
    if (error == asio::error::host_unreachable || error == asio::error::host_not_found ||
        error == asio::error::host_not_found_try_again)
        return 0x04;
    if (error == asio::error::network_unreachable)
        return 0x03;
    if (error == asio::error::timed_out)
        return 0x06;
    return 0x01;
}

std::vector<std::uint8_t> reply(std::uint8_t code, const std::optional<asio::ip::udp::endpoint>& bound) {
    std::vector<std::uint8_t> bytes{0x05, code, 0x00};
    FlowEndpoint endpoint{"0.0.0.0", 0};
    if (bound)
        endpoint = {bound->address().to_string(), bound->port()};
    auto address = encodeAddress(endpoint);
    bytes.insert(bytes.end(), address.begin(), address.end());
    return bytes;
}

std::vector<std::uint8_t> encodeAddress(const FlowEndpoint& endpoint) {
    std::vector<std::uint8_t> bytes;
    std::error_code error;
    auto address = asio::ip::make_address(endpoint.host, error);
    if (!error && address.is_v4()) {
        bytes.push_back(0x01);
        auto raw = address.to_v4().to_bytes();
        bytes.insert(bytes.end(), raw.begin(), raw.end());
    } else if (!error && address.is_v6()) {
        bytes.push_back(0x04);
        auto raw = address.to_v6().to_bytes();
        bytes.insert(bytes.end(), raw.begin(), raw.end());
    } else {
        bytes.push_back(0x03);
        // The length field is one byte, so at most 255 bytes of the name are written; bytes.back()
        // on the next line reads that length back.
        bytes.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(endpoint.host.size(), 255)));
        bytes.insert(bytes.end(), endpoint.host.begin(), endpoint.host.begin() + bytes.back());
    }
    bytes.push_back(static_cast<std::uint8_t>(endpoint.port >> 8));
    bytes.push_back(static_cast<std::uint8_t>(endpoint.port & 0xff));
    return bytes;
}

// Two reserved bytes and fragment number 0, meaning a whole datagram, come before the address.
std::vector<std::uint8_t> datagramHeader(const FlowEndpoint& peer) {
    std::vector<std::uint8_t> bytes{0, 0, 0};
    auto address = encodeAddress(peer);
    bytes.insert(bytes.end(), address.begin(), address.end());
    return bytes;
}

// The reverse of encodeAddress. On success `offset` stands just past the port, where a datagram's
// payload begins; 03 03 61 2E 62 00 35 reads as "a.b" port 53 and moves it by 7. Each length is
// checked before its bytes are read. On failure `offset` may already have moved, so it must not be
// used then.
std::optional<FlowEndpoint> decodeAddress(const std::uint8_t* data, std::size_t size, std::size_t& offset) {
    if (offset >= size)
        return std::nullopt;
    std::uint8_t type = data[offset++];
    FlowEndpoint endpoint;
    if (type == 0x01) {
        if (offset + 4 > size)
            return std::nullopt;
        asio::ip::address_v4::bytes_type raw;
        std::copy(data + offset, data + offset + 4, raw.begin());
        endpoint.host = asio::ip::address_v4(raw).to_string();
        offset += 4;
    } else if (type == 0x04) {
        if (offset + 16 > size)
            return std::nullopt;
        asio::ip::address_v6::bytes_type raw;
        std::copy(data + offset, data + offset + 16, raw.begin());
        endpoint.host = asio::ip::address_v6(raw).to_string();
        offset += 16;
    } else if (type == 0x03) {
        if (offset >= size)
            return std::nullopt;
        std::size_t length = data[offset++];
        if (length == 0 || offset + length > size)
            return std::nullopt;
        endpoint.host.assign(reinterpret_cast<const char*>(data + offset), length);
        offset += length;
    } else {
        return std::nullopt;
    }
    if (offset + 2 > size)
        return std::nullopt;
    endpoint.port = static_cast<std::uint16_t>(data[offset] << 8 | data[offset + 1]);
    offset += 2;
    return endpoint;
}

} // namespace socks

AppProxyTCPFlow::AppProxyTCPFlow(asio::ip::tcp::socket socket, FlowEndpoint remote, bool needsReply)
    : remoteEndpoint(std::move(remote))
    , socket_(std::move(socket))
    , needsReply_(needsReply) {}

AppProxyTCPFlow::~AppProxyTCPFlow() {
    std::error_code ignored;
    socket_.close(ignored);
}

// Sends the success reply at most once, and only if the client still waits for one. A failed write
// throws and leaves opened_ false.
asio::awaitable<void> AppProxyTCPFlow::open() {
    if (needsReply_ && !opened_) {
        auto reply = socks::reply(0x00);
        co_await asio::async_write(socket_, asio::buffer(reply), asio::use_awaitable);
    }
    opened_ = true;
}

// Closing the read side alone only records it, since the app may still be receiving; the socket
// closes when the write side is closed too.
void AppProxyTCPFlow::closeReadWithError(std::error_code error) {
    readClosed_ = true;
    if (writeClosed_)
        finish(error);
}

// After opening, this is a half-close: the app sees the end of the stream but can go on sending.
// Before opening, the socket is left alone so that finish can still send a failure reply.
void AppProxyTCPFlow::closeWriteWithError(std::error_code error) {
    writeClosed_ = true;
    std::error_code ignored;
    if (readClosed_)
        finish(error);
    else if (opened_)
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

// Gets the error of whichever close call completes the pair. The is_open check makes repeated
// calls harmless.
void AppProxyTCPFlow::finish(std::error_code error) {
    std::error_code ignored;
    if (!socket_.is_open())
        return;
    // The app still waits for its SOCKS reply here, so the error goes out as a reply code; a
    // refused flow sends 0x02.
    if (!opened_ && needsReply_ && error)
        asio::write(socket_, asio::buffer(socks::reply(socks::replyCode(error))), ignored);
    // Without the zero linger, the close would look like an ordinary end of stream and the app
    // could take cut-off data for complete.
    if (opened_ && error)
        socket_.set_option(asio::socket_base::linger(true, 0), ignored); // the app sees a reset
    socket_.close(ignored);
}

AppProxyUDPFlow::AppProxyUDPFlow(asio::ip::tcp::socket control, asio::ip::udp::socket datagrams)
    : control_(std::move(control))
    , datagrams_(std::move(datagrams)) {
    std::error_code ignored;
    // writeDatagram sends synchronously; non-blocking mode makes a full send buffer drop a
    // datagram instead of stalling the thread.
    datagrams_.non_blocking(true, ignored);
}

AppProxyUDPFlow::~AppProxyUDPFlow() {
    finish();
}

asio::ip::udp::endpoint AppProxyUDPFlow::localEndpoint() const {
    std::error_code ignored;
    return datagrams_.local_endpoint(ignored);
}

asio::awaitable<void> AppProxyUDPFlow::open() {
    if (!opened_) {
        // The reply names the datagram socket's own address and port, which is where the app must
        // send its datagrams.
        auto reply = socks::reply(0x00, localEndpoint());
        co_await asio::async_write(control_, asio::buffer(reply), asio::use_awaitable);
    }
    opened_ = true;
    // The association ends with its control connection: watch it and end pending reads then.
    auto self = std::static_pointer_cast<AppProxyUDPFlow>(shared_from_this());
    // Bytes arriving on the control connection are discarded; only an error or its end leaves the
    // loop. The captured `self` keeps the flow alive while the watch runs.
    asio::co_spawn(
        control_.get_executor(),
        [self]() -> asio::awaitable<void> {
            std::uint8_t byte;
            while (true) {
                auto [error, size] = co_await self->control_.async_read_some(
                    asio::buffer(&byte, 1), asio::experimental::as_tuple(asio::use_awaitable));
                if (error)
                    break;
            }
            std::error_code ignored;
            self->datagrams_.close(ignored);
        },
        asio::detached);
}

// What a UDP flow sends around its reader: the settings that say which destinations are offered,
// the resolver for names, and one socket per destination with its answers coming back.
struct AppProxyUDPFlow::Around {
    NetworkSettings settings;
    std::shared_ptr<HostResolver> resolver;
    // The first address found for a name, kept so that later datagrams to it need no lookup.
    std::map<std::string, asio::ip::address> names;
    // Keyed by the destination as the app wrote it, name or address.
    std::map<FlowEndpoint, std::shared_ptr<asio::ip::udp::socket>> sockets;
};

// Without this call around_ is null and readDatagrams returns every well-formed datagram, with
// names left unresolved.
void AppProxyUDPFlow::sendAround(const NetworkSettings& settings, std::shared_ptr<HostResolver> resolver) {
    around_ = std::make_shared<Around>();
    around_->settings = settings;
    around_->resolver = std::move(resolver);
}

// Returns one datagram per call; an empty list means that the socket was closed or failed.
// Datagrams that are malformed, from another sender or sent around are skipped within the loop.
asio::awaitable<std::vector<Datagram>> AppProxyUDPFlow::readDatagrams() {
    std::vector<std::uint8_t> buffer(65536 + 300);
    auto self = std::static_pointer_cast<AppProxyUDPFlow>(shared_from_this());
    while (datagrams_.is_open()) {
        asio::ip::udp::endpoint sender;
        auto [error, size] = co_await datagrams_.async_receive_from(
            asio::buffer(buffer), sender, asio::experimental::as_tuple(asio::use_awaitable));
        if (error)
            break;
        // Only the app's own loopback socket speaks to the association; the first sender is it.
        if (!sender.address().is_loopback())
            continue;
        // Remembered for good: later senders must match it, and writeDatagram sends its answers
        // there.
        if (!app_)
            app_ = sender;
        if (sender != *app_)
            continue;
        if (size < 4 || buffer[0] != 0 || buffer[1] != 0 || buffer[2] != 0)
            continue; // fragments are not supported; they are dropped as RFC 1928 allows
        // Skips the reserved and fragment bytes. With an IPv4 destination, decoding moves the
        // offset from 3 to 10, where the payload starts.
        std::size_t offset = 3;
        auto endpoint = socks::decodeAddress(buffer.data(), size, offset);
        if (!endpoint)
            continue;
        Datagram datagram{std::vector<std::uint8_t>(buffer.begin() + static_cast<long>(offset),
                                                    buffer.begin() + static_cast<long>(size)),
                          *endpoint, HostResolver::literal(endpoint->host)};
        // The local copy keeps this state alive across the lookup below, even if sendAround
        // replaces around_ meanwhile.
        if (auto around = around_) {
            if (!datagram.address) {
                auto known = around->names.find(endpoint->host);
                if (known == around->names.end()) {
                    // The reader is suspended during the lookup, so further datagrams wait in the
                    // socket. A failed lookup drops this datagram and isn't remembered, so the
                    // next one tries again.
                    auto [resolveError, addresses] = co_await around->resolver->resolve(endpoint->host);
                    if (resolveError || addresses.empty())
                        continue;
                    known = around->names.emplace(endpoint->host, addresses.front()).first;
                }
                datagram.address = known->second;
            }
            // An offered datagram falls through to the co_return below; any other is sent from
            // here and the loop reads on.
            if (!around->settings.offers(*datagram.address)) {
                auto& socket = around->sockets[*endpoint];
                if (!socket) {
                    asio::ip::udp::endpoint remote(*datagram.address, endpoint->port);
                    socket = std::make_shared<asio::ip::udp::socket>(datagrams_.get_executor());
                    std::error_code failure;
                    socket->open(remote.protocol(), failure);
                    // Connecting fixes the peer, so the socket receives only what that remote
                    // address and port send.
                    if (!failure)
                        socket->connect(remote, failure);
                    if (failure) {
                        // Removes the unusable entry so that the next datagram makes a new socket.
                        // `socket` refers into the map and is dangling after this, so the loop
                        // must go on at once.
                        around->sockets.erase(*endpoint);
                        continue;
                    }
                    // `from` is the destination as the app gave it, so an answer to a name carries
                    // that name and not the resolved address. The coroutine holds the flow through
                    // `self` and ends when finish closes the socket.
                    asio::co_spawn(
                        datagrams_.get_executor(),
                        [self, socket, from = *endpoint]() -> asio::awaitable<void> {
                            std::vector<std::uint8_t> answer(65536);
                            while (socket->is_open()) {
                                auto [failure, got] = co_await socket->async_receive(
                                    asio::buffer(answer), asio::experimental::as_tuple(asio::use_awaitable));
                                // Other errors, such as a refused port reported on a connected UDP
                                // socket, don't end the loop.
                                if (failure == asio::error::operation_aborted || !socket->is_open())
                                    co_return;
                                if (!failure)
                                    self->writeDatagram(
                                        std::vector<std::uint8_t>(answer.begin(),
                                                                  answer.begin() + static_cast<long>(got)),
                                        from);
                            }
                        },
                        asio::detached);
                }
                std::error_code ignored;
                socket->send(asio::buffer(datagram.data), 0, ignored);
                continue;
            }
        }
        co_return std::vector<Datagram>{std::move(datagram)};
    }
    co_return std::vector<Datagram>{};
}

// Wraps the data in a SOCKS header naming `from`. Until the app has sent its first datagram its
// address is unknown, and the data is dropped.
void AppProxyUDPFlow::writeDatagram(const std::vector<std::uint8_t>& data, const FlowEndpoint& from) {
    if (!app_ || !datagrams_.is_open())
        return;
    auto packet = socks::datagramHeader(from);
    packet.insert(packet.end(), data.begin(), data.end());
    std::error_code ignored;
    datagrams_.send_to(asio::buffer(packet), *app_, 0, ignored);
}

void AppProxyUDPFlow::closeReadWithError(std::error_code) {
    readClosed_ = true;
    if (writeClosed_)
        finish();
}

void AppProxyUDPFlow::closeWriteWithError(std::error_code) {
    writeClosed_ = true;
    if (readClosed_)
        finish();
}

// Closing the sockets ends what waits on them: the answer loops, a pending read and the control
// watch. It may run more than once, as the destructor calls it too.
void AppProxyUDPFlow::finish() {
    std::error_code ignored;
    if (around_)
        for (auto& [endpoint, socket] : around_->sockets)
            socket->close(ignored);
    datagrams_.close(ignored);
    control_.close(ignored);
}

namespace {

// A rule without an address matches everything; one whose address is unreadable or of the other IP
// family matches nothing.
bool within(const NetworkRule& rule, const asio::ip::address& address) {
    if (!rule.address)
        return true;
    std::error_code ruleError;
    auto network = asio::ip::make_address(*rule.address, ruleError);
    if (ruleError || network.is_v4() != address.is_v4())
        return false;
    if (address.is_v4()) {
        auto mask = rule.prefix <= 0 ? 0u : rule.prefix >= 32 ? ~0u : ~0u << (32 - rule.prefix);
        return (address.to_v4().to_uint() & mask) == (network.to_v4().to_uint() & mask);
    }
    auto a = address.to_v6().to_bytes();
    auto b = network.to_v6().to_bytes();
    // Compares bit by bit from the top: bit 10 is in byte 1 under mask 0x20. A prefix of 0
    // compares nothing and matches.
    for (int bit = 0; bit < std::min(rule.prefix, 128); ++bit) {
        int mask = 0x80 >> (bit % 8);
        if ((a[bit / 8] & mask) != (b[bit / 8] & mask))
            return false;
    }
    return true;
}

std::string lowerCase(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

} // namespace

bool NetworkSettings::offers(const asio::ip::address& given) const {
    auto address = given;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    auto matches = [&](const NetworkRule& rule) { return within(rule, address); };
    // Exclusion wins over inclusion, and with no included rules nothing is offered.
    return std::any_of(includedNetworkRules.begin(), includedNetworkRules.end(), matches) &&
           std::none_of(excludedNetworkRules.begin(), excludedNetworkRules.end(), matches);
}

bool NetworkSettings::offers(const std::string& host) const {
    if (auto address = HostResolver::literal(host))
        return offers(*address);
    // A name: only "localhost" is known to be loopback without resolving it.
    auto name = lowerCase(host);
    // A trailing dot only marks a full name, so "LOCALHOST." counts as "localhost".
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    bool local = name == "localhost" || name.ends_with(".localhost");
    auto within = [&](const NetworkRule& rule) {
        if (!rule.address)
            return true;
        auto network = HostResolver::literal(*rule.address);
        return local && rule.prefix > 0 && network && network->is_loopback();
    };
    return std::any_of(includedNetworkRules.begin(), includedNetworkRules.end(), within) &&
           std::none_of(excludedNetworkRules.begin(), excludedNetworkRules.end(), within);
}

} // namespace appproxy
