#include "netplan/ThrottlePlan.h"

#include <stdexcept>

#include "netplan/PlanCoding.h"

namespace netplan {

namespace {
std::vector<std::string> stringsFromJSON(const nlohmann::json& json) {
    std::vector<std::string> list;
    for (const auto& item : coding::asArray(json))
        list.push_back(coding::asString(item));
    return list;
}
} // namespace

void to_json(nlohmann::ordered_json& json, const ThrottlePlan::Rule& rule) {
    json = nlohmann::ordered_json::object();
    if (rule.appBundle)
        json["appBundle"] = *rule.appBundle;
    if (rule.installFolders)
        json["installFolders"] = *rule.installFolders;
    json["profileID"] = rule.profileID;
    json["phases"] = rule.phases;
}

void to_json(nlohmann::ordered_json& json, const ThrottlePlan& plan) {
    json = nlohmann::ordered_json::object();
    json["rules"] = plan.rules;
    if (plan.blockedHosts)
        json["blockedHosts"] = *plan.blockedHosts;
}

ThrottlePlan::Rule ruleFromJSON(const nlohmann::json& json) {
    using namespace coding;
    ThrottlePlan::Rule rule;
    if (auto* value = optional(json, "appBundle"))
        rule.appBundle = asString(*value);
    if (auto* value = optional(json, "installFolders"))
        rule.installFolders = stringsFromJSON(*value);
    rule.profileID = asString(required(json, "profileID"));
    for (const auto& phase : asArray(required(json, "phases")))
        rule.phases.push_back(phaseFromJSON(phase));
    return rule;
}

ThrottlePlan planFromJSON(const nlohmann::json& json) {
    using namespace coding;
    ThrottlePlan plan;
    for (const auto& rule : asArray(required(json, "rules")))
        plan.rules.push_back(ruleFromJSON(rule));
    if (auto* value = optional(json, "blockedHosts"))
        plan.blockedHosts = stringsFromJSON(*value);
    return plan;
}

std::string ThrottlePlan::encode() const {
    return nlohmann::ordered_json(*this).dump();
}

std::optional<ThrottlePlan> ThrottlePlan::decode(std::string_view bytes) {
    try {
        // The depth is checked as the text is read, before a deep value exists to be copied or
        // walked recursively.
        nlohmann::json::parser_callback_t limitDepth = [](int depth, nlohmann::json::parse_event_t event,
                                                          nlohmann::json&) {
            if ((event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start) &&
                depth >= maximumDepth)
                throw std::invalid_argument("plan nested too deeply");
            return true;
        };
        return planFromJSON(nlohmann::json::parse(bytes, limitDepth));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

std::optional<std::string> ThrottlePlan::refusal() const {
    for (const auto& rule : rules) {
        for (const auto& phase : rule.phases) {
            const auto& c = phase.conditions;
            if ((c.downKbps && *c.downKbps <= 0) || (c.upKbps && *c.upKbps <= 0))
                return "a rate of 0 or less in phase \"" + phase.label + "\"";
            if (c.downDelayMs < 0 || c.upDelayMs < 0)
                return "a negative delay in phase \"" + phase.label + "\"";
            if (c.downDelayMs > maximumDelayMs || c.upDelayMs > maximumDelayMs)
                return "a delay above " + std::to_string(maximumDelayMs) + " ms in phase \"" + phase.label +
                       "\"";
            if (!(phase.seconds >= 0))
                return "a negative length of phase \"" + phase.label + "\"";
            if (phase.seconds > maximumPhaseSeconds)
                return "a phase \"" + phase.label + "\" longer than a week";
            if (!(c.packetLoss >= 0 && c.packetLoss <= 1))
                return "a loss outside 0…1 in phase \"" + phase.label + "\"";
            if (rule.phases.size() >= 2 && phase.seconds < minimumTimedPhaseSeconds)
                return "a timed phase \"" + phase.label + "\" shorter than " +
                       std::to_string(minimumTimedPhaseSeconds).substr(0, 3) + " s";
        }
    }
    return std::nullopt;
}

bool ThrottlePlan::isPassThrough(const std::vector<Rule>& rules) {
    for (const auto& rule : rules)
        for (const auto& phase : rule.phases)
            if (!phase.conditions.isNeutral())
                return false;
    return true;
}

} // namespace netplan
