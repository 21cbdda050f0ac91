#pragma once

#include <optional>
#include <string>
#include <vector>

#include "netplan/LinkConditions.h"

namespace netplan {

// A named profile made of timed phases. Profiles never travel in a plan; only their phases do.
struct NetworkProfile {
    // One timed stretch of conditions. Single-phase profiles carry 0 seconds.
    struct Phase {
        std::string label;
        double seconds = 0;
        LinkConditions conditions;
        bool operator==(const Phase&) const = default;
    };

    std::string id;
    std::string name;
    std::string symbol;
    std::vector<Phase> phases;

    bool operator==(const NetworkProfile&) const = default;

    // "No throttling" style text for one phase; "LTE 10 s → No signal 6 s" for timed scenarios.
    std::string summary() const;

    // The built-in profiles: eight steady ones, then four timed scenarios; `all` is both in order.
    static const std::vector<NetworkProfile>& basic();
    static const std::vector<NetworkProfile>& scenarios();
    static const std::vector<NetworkProfile>& all();
    // The built-in profile with exactly this id (case-sensitive), or nothing.
    static std::optional<NetworkProfile> profile(const std::string& id);
};

void to_json(nlohmann::ordered_json& json, const NetworkProfile::Phase& phase);
NetworkProfile::Phase phaseFromJSON(const nlohmann::json& json);

} // namespace netplan

template <> struct std::hash<netplan::NetworkProfile::Phase> {
    std::size_t operator()(const netplan::NetworkProfile::Phase& phase) const noexcept;
};
