/*
 * Decides what happens to a new flow from its process's audit token and its host. The classifier
 * turns the token into a path; without one the flow passes through before its host or link is
 * looked at. A blocked host is refused next, and only then does the path's link choose between
 * passing, closing and relaying.
 */
#include "extension/Admission.h"

#include "extension/ProxyLog.h"
#include "netplan/HostName.h"

namespace netext {

namespace {

// Folds ASCII letters only and strips dots from both ends: "..Example.COM." gives "example.com",
// and dots alone give an empty string.
std::string trimmedLower(std::string host) {
    for (auto& c : host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    auto first = host.find_first_not_of('.');
    if (first == std::string::npos)
        return "";
    return host.substr(first, host.find_last_not_of('.') - first + 1);
}

std::string canonicalHost(const std::string& text) {
    auto host = trimmedLower(text);
    if (host.find(':') != std::string::npos) {
        if (auto normalized = netplan::normalizedHost(host))
            host = *normalized;
    }
    // A dotted quad is compared by its numbers ("192.0.002.010" is "192.0.2.10").
    return netplan::canonicalIPv4(host).value_or(host);
}

} // namespace

bool hostMatches(const std::string& host, const std::optional<std::vector<std::string>>& blockedHosts) {
    if (!blockedHosts)
        return false;
    auto flowHost = canonicalHost(host);
    for (const auto& entry : *blockedHosts) {
        auto blocked = canonicalHost(entry);
        if (blocked.empty())
            continue;
        if (flowHost == blocked)
            return true;
        // The match must start at a label: for "example.com" (11 characters), "a.example.com" (13)
        // has a dot at index 1 and matches, while "badexample.com" (14) has a "d" at index 2. The
        // size test keeps the index from wrapping.
        if (flowHost.size() > blocked.size() && flowHost.ends_with(blocked) &&
            flowHost[flowHost.size() - blocked.size() - 1] == '.')
            return true;
    }
    return false;
}

std::optional<std::string> ProcessClassifier::classify(const std::optional<appproxy::AuditToken>& token) {
    if (!token)
        return std::nullopt;
    // Held during the lookup too, so the lookup must not call back into this classifier.
    std::lock_guard guard(lock_);
    if (auto found = cache_.find(*token); found != cache_.end())
        return found->second;
    std::optional<std::string> answer;
    if (auto path = lookup_(*token); path && path->string().find("/CoreSimulator/") != std::string::npos)
        answer = path->string();
    // Tested before the insert, so the map peaks at 4097 entries.
    if (cache_.size() > 4096)
        cache_.clear();
    cache_[*token] = answer;
    return answer;
}

std::size_t ProcessClassifier::cacheSize() {
    std::lock_guard guard(lock_);
    return cache_.size();
}

Admission PlanAdmission::admit(const std::optional<appproxy::AuditToken>& token,
                               const std::optional<std::string>& host) {
    auto path = classifier_.classify(token);
    if (!path)
        return {};
    if (host && state_.isBlocked(*host)) {
        ProxyLog::shared().debug("Blocked %s for %s", host->c_str(), path->c_str());
        return {Admission::Kind::refuse, *path, nullptr};
    }
    auto link = state_.link(*path);
    if (!link || link->passesThrough())
        return {};
    if (link->isDead())
        return {Admission::Kind::close, *path, link};
    return {Admission::Kind::relay, *path, link};
}

} // namespace netext
