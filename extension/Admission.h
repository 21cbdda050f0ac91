#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extension/Links.h"
#include "platform/appproxy/NetworkExtension.h"

namespace netext {

// True when `host` is blocked: equal to an entry or a subdomain of one. Both sides compare in
// canonical form, so "192.0.002.010" blocks 192.0.2.10 and IPv6 texts match in any spelling.
bool hostMatches(const std::string& host, const std::optional<std::vector<std::string>>& blockedHosts);

// Tells simulator processes from the rest by their executable path, with a bounded cache.
// Safe to call from any thread.
class ProcessClassifier {
public:
    using PathLookup = std::function<std::optional<std::filesystem::path>(const appproxy::AuditToken&)>;
    explicit ProcessClassifier(PathLookup lookup = appproxy::executablePath)
        : lookup_(std::move(lookup)) {}

    // The executable path when the process runs inside a simulator ("/CoreSimulator/"), else none.
    std::optional<std::string> classify(const std::optional<appproxy::AuditToken>& token);
    std::size_t cacheSize();

private:
    PathLookup lookup_;
    std::mutex lock_;
    std::map<appproxy::AuditToken, std::optional<std::string>> cache_;
};

// The decision about one new flow.
struct Admission {
    enum class Kind { passThrough, refuse, close, relay };
    Kind kind = Kind::passThrough;
    std::string path;           // executable path of a simulator process
    std::shared_ptr<Link> link; // for relay
};

// The policy behind flow admission, free of sockets so tests can put their own in place.
class FlowPolicy {
public:
    virtual ~FlowPolicy() = default;
    virtual Admission admit(const std::optional<appproxy::AuditToken>& token,
                            const std::optional<std::string>& host) = 0;
};

// Admission by the current plan: simulator processes only; blocked hosts refused; flows of a
// throttled app's link relayed (closed while the link is dead).
class PlanAdmission final : public FlowPolicy {
public:
    PlanAdmission(RelayState& state, ProcessClassifier& classifier)
        : state_(state)
        , classifier_(classifier) {}
    Admission admit(const std::optional<appproxy::AuditToken>& token,
                    const std::optional<std::string>& host) override;

private:
    RelayState& state_;
    ProcessClassifier& classifier_;
};

} // namespace netext
