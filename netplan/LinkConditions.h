#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace netplan {

// One set of conditions for both directions of a link. Rates are kilobits per second
// (1 kbit = 1000 bits), absent = unlimited; delays are one-way milliseconds.
struct LinkConditions {
    std::optional<std::int64_t> downKbps;
    std::optional<std::int64_t> upKbps;
    std::int64_t downDelayMs = 0;
    std::int64_t upDelayMs = 0;
    // Fraction of UDP datagrams dropped; 1 or more means the link is dead.
    double packetLoss = 0;
    // While true nothing moves on the link.
    bool stalled = false;

    bool operator==(const LinkConditions&) const = default;

    // True when the conditions shape nothing: no rate, no delay, no loss, no stall.
    bool isNeutral() const;
    // The one-line description shown beside a profile ("↓ 40 Mbps  ↑ 33 Mbps · 2 ms RTT").
    std::string summary() const;
    // "780 Kbps" below 1000, else whole megabits ("1 Mbps" for 1999).
    static std::string rateText(std::int64_t kbps);
};

// Plan JSON coding. Decoding throws nlohmann::json::exception (or std::invalid_argument) on any
// missing required member or member of the wrong type.
void to_json(nlohmann::ordered_json& json, const LinkConditions& conditions);
LinkConditions conditionsFromJSON(const nlohmann::json& json);

} // namespace netplan

template <> struct std::hash<netplan::LinkConditions> {
    std::size_t operator()(const netplan::LinkConditions& c) const noexcept;
};
