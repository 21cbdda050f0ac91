#include "netplan/NetworkProfile.h"

#include <cmath>

#include "netplan/PlanCoding.h"

namespace netplan {

namespace {

LinkConditions rates(std::int64_t down, std::int64_t up, std::int64_t downDelay, std::int64_t upDelay,
                     double loss = 0) {
    return LinkConditions{down, up, downDelay, upDelay, loss, false};
}

const LinkConditions wifi = rates(40000, 33000, 1, 1);
const LinkConditions fiveG = rates(200000, 50000, 10, 10);
const LinkConditions lte = rates(50000, 10000, 50, 65);
const LinkConditions threeG = rates(780, 330, 100, 100);
const LinkConditions edge = rates(240, 200, 400, 440);
const LinkConditions verySlow = rates(50, 20, 500, 500, 0.05);
const LinkConditions stalled{std::nullopt, std::nullopt, 0, 0, 0, true};
const LinkConditions offline{std::nullopt, std::nullopt, 0, 0, 1.0, false};

NetworkProfile steady(std::string id, std::string name, std::string symbol, LinkConditions conditions) {
    NetworkProfile profile{std::move(id), name, std::move(symbol), {}};
    profile.phases.push_back({std::move(name), 0, conditions});
    return profile;
}

} // namespace

const std::vector<NetworkProfile>& NetworkProfile::basic() {
    static const std::vector<NetworkProfile> profiles{
        steady("unlimited", "No Limit", "network", LinkConditions{}),
        steady("wifi", "Wi-Fi", "wifi", wifi),
        steady("5g", "5G", "antenna.radiowaves.left.and.right", fiveG),
        steady("lte", "LTE", "antenna.radiowaves.left.and.right", lte),
        steady("3g", "3G", "cellularbars", threeG),
        steady("edge", "Edge", "cellularbars", edge),
        steady("very-slow", "Very Slow", "tortoise", verySlow),
        steady("off", "Off", "wifi.slash", offline),
    };
    return profiles;
}

const std::vector<NetworkProfile>& NetworkProfile::scenarios() {
    static const std::vector<NetworkProfile> profiles{
        {"elevator", "Elevator", "arrow.up.arrow.down.square", {{"LTE", 10, lte}, {"No signal", 6, stalled}}},
        {"train",
         "Commuter Train",
         "tram",
         {{"LTE", 12, lte}, {"Edge", 6, edge}, {"Tunnel", 5, stalled}, {"3G", 8, threeG}}},
        {"spotty-wifi",
         "Spotty Wi-Fi",
         "wifi.exclamationmark",
         {{"Wi-Fi", 7, wifi}, {"Stall", 2, stalled}, {"Congested", 4, edge}}},
        {"dropping",
         "Dropping Connection",
         "bolt.horizontal",
         {{"Wi-Fi", 15, wifi}, {"Offline", 3, offline}}},
    };
    return profiles;
}

const std::vector<NetworkProfile>& NetworkProfile::all() {
    static const std::vector<NetworkProfile> profiles = [] {
        auto list = basic();
        list.insert(list.end(), scenarios().begin(), scenarios().end());
        return list;
    }();
    return profiles;
}

std::optional<NetworkProfile> NetworkProfile::profile(const std::string& id) {
    for (const auto& profile : all())
        if (profile.id == id)
            return profile;
    return std::nullopt;
}

std::string NetworkProfile::summary() const {
    if (phases.empty())
        return "";
    if (phases.size() == 1)
        return phases.front().conditions.summary();
    std::string text;
    for (const auto& phase : phases) {
        if (!text.empty())
            text += " → ";
        text += phase.label + " " + std::to_string(static_cast<long long>(std::trunc(phase.seconds))) + " s";
    }
    return text;
}

void to_json(nlohmann::ordered_json& json, const NetworkProfile::Phase& phase) {
    json = nlohmann::ordered_json::object();
    json["label"] = phase.label;
    json["seconds"] = phase.seconds;
    json["conditions"] = phase.conditions;
}

NetworkProfile::Phase phaseFromJSON(const nlohmann::json& json) {
    using namespace coding;
    NetworkProfile::Phase phase;
    phase.label = asString(required(json, "label"));
    phase.seconds = asNumber(required(json, "seconds"));
    phase.conditions = conditionsFromJSON(asObject(required(json, "conditions")));
    return phase;
}

} // namespace netplan

std::size_t std::hash<netplan::NetworkProfile::Phase>::operator()(
    const netplan::NetworkProfile::Phase& phase) const noexcept {
    std::size_t seed = std::hash<std::string>{}(phase.label);
    seed ^= std::hash<double>{}(phase.seconds) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= std::hash<netplan::LinkConditions>{}(phase.conditions) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
            (seed >> 2);
    return seed;
}
