#include "netplan/LinkConditions.h"

#include <cmath>

#include "netplan/PlanCoding.h"

namespace netplan {

bool LinkConditions::isNeutral() const {
    return !downKbps && !upKbps && downDelayMs == 0 && upDelayMs == 0 && packetLoss == 0 && !stalled;
}

std::string LinkConditions::rateText(std::int64_t kbps) {
    if (kbps < 1000)
        return std::to_string(kbps) + " Kbps";
    return std::to_string(kbps / 1000) + " Mbps";
}

std::string LinkConditions::summary() const {
    if (isNeutral())
        return "No throttling";
    if (packetLoss >= 1)
        return "100% packet loss";
    if (stalled)
        return "No signal";
    std::string text;
    if (downKbps && upKbps)
        text = "↓ " + rateText(*downKbps) + "  ↑ " + rateText(*upKbps) + " · ";
    text += std::to_string(downDelayMs + upDelayMs) + " ms RTT";
    if (packetLoss > 0)
        text += " · " + std::to_string(static_cast<long long>(std::trunc(packetLoss * 100))) + "% loss";
    return text;
}

void to_json(nlohmann::ordered_json& json, const LinkConditions& conditions) {
    json = nlohmann::ordered_json::object();
    if (conditions.downKbps)
        json["downKbps"] = *conditions.downKbps;
    if (conditions.upKbps)
        json["upKbps"] = *conditions.upKbps;
    json["downDelayMs"] = conditions.downDelayMs;
    json["upDelayMs"] = conditions.upDelayMs;
    json["packetLoss"] = conditions.packetLoss;
    json["stalled"] = conditions.stalled;
}

LinkConditions conditionsFromJSON(const nlohmann::json& json) {
    using namespace coding;
    LinkConditions conditions;
    if (auto* value = optional(json, "downKbps"))
        conditions.downKbps = asInteger(*value);
    if (auto* value = optional(json, "upKbps"))
        conditions.upKbps = asInteger(*value);
    conditions.downDelayMs = asInteger(required(json, "downDelayMs"));
    conditions.upDelayMs = asInteger(required(json, "upDelayMs"));
    conditions.packetLoss = asNumber(required(json, "packetLoss"));
    conditions.stalled = asBoolean(required(json, "stalled"));
    return conditions;
}

} // namespace netplan

std::size_t std::hash<netplan::LinkConditions>::operator()(const netplan::LinkConditions& c) const noexcept {
    std::size_t seed = 0;
    auto mix = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    mix(c.downKbps ? std::hash<std::int64_t>{}(*c.downKbps) : 0x5a5a);
    mix(c.upKbps ? std::hash<std::int64_t>{}(*c.upKbps) : 0x5a5a);
    mix(std::hash<std::int64_t>{}(c.downDelayMs));
    mix(std::hash<std::int64_t>{}(c.upDelayMs));
    mix(std::hash<double>{}(c.packetLoss));
    mix(std::hash<bool>{}(c.stalled));
    return seed;
}
