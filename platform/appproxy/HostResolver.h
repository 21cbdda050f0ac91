#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/thread_pool.hpp>

namespace appproxy {

// Turns the host texts of flows into addresses. An address text is read at once, without a
// lookup; a name is looked up on a thread of the resolver's own, several at a time, so that a
// slow name delays only the flow that asked for it. Thread: call `resolve` on the loop; it
// resumes there. The resolver must outlive the loop's last `resolve`, or be destroyed first.
class HostResolver {
public:
    // Looks a name up, blocking; the system's resolver unless a test gives its own.
    using NameLookup =
        std::function<std::vector<asio::ip::address>(const std::string& name, std::error_code&)>;
    static std::vector<asio::ip::address> systemLookup(const std::string& name, std::error_code& error);

    explicit HostResolver(std::size_t threads = 8, NameLookup lookup = systemLookup);
    ~HostResolver();

    // The address an address text names (IPv4, IPv6, IPv4-mapped IPv6), or nothing for a name.
    static std::optional<asio::ip::address> literal(const std::string& host);
    // Every address of `host`, or the failure of its lookup.
    asio::awaitable<std::pair<std::error_code, std::vector<asio::ip::address>>> resolve(std::string host);

private:
    NameLookup lookup_;
    asio::thread_pool pool_;
};

} // namespace appproxy
