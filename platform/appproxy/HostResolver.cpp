/*
 * Resolves host names for coroutines without blocking them. resolve returns an IP literal at once
 * and posts any other name to the thread pool, since getaddrinfo blocks; the coroutine stays
 * suspended until the job calls `resume`. systemLookup is a lookup that fits such a job and
 * reports failures through its error argument.
 */
#include "platform/appproxy/HostResolver.h"

#include <algorithm>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

#include <asio/error.hpp>
#include <asio/post.hpp>

#include "platform/appproxy/Resume.h"

namespace appproxy {

std::vector<asio::ip::address> HostResolver::systemLookup(const std::string& name, std::error_code& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With one socket type fixed, an address isn't listed again for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    int status = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    std::vector<asio::ip::address> addresses;
    if (status != 0) {
        // A temporary failure keeps its own code, apart from a name that wasn't found.
        error = status == EAI_AGAIN ? asio::error::host_not_found_try_again : asio::error::host_not_found;
        return addresses;
    }
    for (auto* entry = found; entry; entry = entry->ai_next) {
        asio::ip::address address;
        if (entry->ai_family == AF_INET) {
            asio::ip::address_v4::bytes_type bytes;
            std::memcpy(bytes.data(), &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
            address = asio::ip::address_v4(bytes);
        } else if (entry->ai_family == AF_INET6) {
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr, 16);
            address = asio::ip::address_v6(bytes);
        } else {
            continue;
        }
        // Drops duplicates but keeps the system's order, which matters to callers that use the
        // first address.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    freeaddrinfo(found);
    if (addresses.empty())
        error = asio::error::host_not_found;
    return addresses;
}

HostResolver::HostResolver(std::size_t threads, NameLookup lookup)
    : lookup_(std::move(lookup))
    , pool_(threads) {}

HostResolver::~HostResolver() {
    // Waits for lookups already posted, so a slow one delays destruction.
    pool_.join();
}

std::optional<asio::ip::address> HostResolver::literal(const std::string& host) {
    std::error_code error;
    auto address = asio::ip::make_address(host, error);
    if (error)
        return std::nullopt;
    return address;
}

asio::awaitable<std::pair<std::error_code, std::vector<asio::ip::address>>>
HostResolver::resolve(std::string host) {
    if (auto address = literal(host))
        co_return std::pair<std::error_code, std::vector<asio::ip::address>>{{}, {*address}};
    // Shared by the coroutine and the pool job, so it lives as long as either needs it.
    auto result = std::make_shared<std::pair<std::error_code, std::vector<asio::ip::address>>>();
    co_await resumedBy([this, host, result](std::function<void()> resume) {
        asio::post(pool_, [lookup = lookup_, host, result, resume] {
            // The result must be complete before `resume`, because the coroutine then moves it
            // out.
            result->second = lookup(host, result->first);
            resume();
        });
    });
    co_return std::move(*result);
}

} // namespace appproxy
