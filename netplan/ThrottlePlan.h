#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netplan/NetworkProfile.h"

namespace netplan {

// The throttling plan the application hands to the network extension: one rule per throttled app
// and the hosts refused for every simulator app.
struct ThrottlePlan {
    // The throttling of one app. The extension finds the app by `installFolders` (the path
    // component after "/Containers/Bundle/Application/"), else by `appBundle`; it never
    // interprets `profileID`.
    struct Rule {
        std::optional<std::string> appBundle;
        std::optional<std::vector<std::string>> installFolders;
        std::string profileID;
        std::vector<NetworkProfile::Phase> phases;
        bool operator==(const Rule&) const = default;
    };

    std::vector<Rule> rules;
    // Already normalised host names or addresses; absent = nothing blocked.
    std::optional<std::vector<std::string>> blockedHosts;

    bool operator==(const ThrottlePlan&) const = default;

    // Compact plan JSON; absent members are left out.
    std::string encode() const;
    // All or nothing: text that is not JSON, JSON nested deeper than `maximumDepth`, a missing required
    // member or a member of the wrong type gives no plan. Unknown keys are ignored; null optional members
    // read as absent.
    static std::optional<ThrottlePlan> decode(std::string_view bytes);

    // Bounds of a plan that can be run, shared by the application and the extension. A timed
    // phase shorter than `minimumTimedPhaseSeconds` would spin the phase timer; a delay or phase
    // longer than the maxima would hold a link's traffic for longer than anyone waits for it.
    static constexpr double minimumTimedPhaseSeconds = 0.1;
    static constexpr double maximumPhaseSeconds = 7 * 24 * 3600;
    static constexpr std::int64_t maximumDelayMs = 60 * 1000;
    // Plan JSON nested deeper than this is refused while it is read (a plan needs five levels).
    static constexpr int maximumDepth = 32;

    // Why a plan that came from outside can't be put in force, or nothing when it can: a rate of
    // 0 or less, a delay below 0 or above `maximumDelayMs`, a phase length below 0 or above
    // `maximumPhaseSeconds`, a loss outside 0…1, or a phase of a timed profile shorter than
    // `minimumTimedPhaseSeconds`.
    std::optional<std::string> refusal() const;

    // True when no phase of any rule shapes anything. Blocked hosts play no part.
    static bool isPassThrough(const std::vector<Rule>& rules);
};

void to_json(nlohmann::ordered_json& json, const ThrottlePlan::Rule& rule);
void to_json(nlohmann::ordered_json& json, const ThrottlePlan& plan);
ThrottlePlan::Rule ruleFromJSON(const nlohmann::json& json);
ThrottlePlan planFromJSON(const nlohmann::json& json);

} // namespace netplan
