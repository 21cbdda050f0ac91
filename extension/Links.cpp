#include "extension/Links.h"

#include <algorithm>
#include <cmath>

#include "extension/Admission.h"
#include "extension/ProxyLog.h"

namespace netext {

double LinkShaper::send(std::size_t bytes, std::function<void()> onSent, std::function<void()> onDelivered,
                        std::optional<double> enteredAt) {
    double now = clock_.now();
    double entered = enteredAt ? std::min(*enteredAt, now) : now;
    // A send that comes within `backToBack` of the line falling idle continues the line's
    // stream: the moment the relay takes to hand over its next piece is not lost sending time,
    // which would otherwise cost a fast link several per cent of its rate. It never starts
    // before the line is free, so over any stretch longer than `backToBack` the rate holds.
    double start = std::max(linkFreeAt, pausedUntil);
    if (entered > start + backToBack)
        start = entered;
    linkFreeAt = bytesPerSecond ? start + static_cast<double>(bytes) / *bytesPerSecond : start;
    // Sending time made up is never taken from the delay: what leaves the line arrives a delay
    // after it left, and never sooner than a delay after it entered.
    lastDeliveryAt = std::max(std::max(linkFreeAt, entered) + delay, lastDeliveryAt);
    clock_.scheduleAt(linkFreeAt, std::move(onSent));
    clock_.scheduleAt(lastDeliveryAt, std::move(onDelivered));
    return linkFreeAt;
}

void LinkShaper::setConditions(std::optional<double> rate, double newDelay, double newPausedUntil) {
    bytesPerSecond = rate;
    delay = newDelay;
    pausedUntil = newPausedUntil;
    lastDeliveryAt = std::min(lastDeliveryAt, std::max({linkFreeAt, pausedUntil, clock_.now()}) + delay);
}

std::size_t LinkShaper::chunkSize() const {
    if (!bytesPerSecond)
        return 65536;
    double perPiece = std::floor(*bytesPerSecond / 20);
    if (perPiece < 512)
        return 512;
    if (perPiece > 65535)
        return 65536;
    return static_cast<std::size_t>(perPiece);
}

Link::Link(RelayState& state)
    : downlink(state.clock)
    , uplink(state.clock)
    , state_(state) {}

void Link::apply(std::size_t index, std::int64_t forGeneration) {
    if (forGeneration != generation || phases.empty())
        return;
    const auto& phase = phases[index % phases.size()];
    conditions = phase.conditions;
    double now = state_.clock.now();
    // Plans are checked before they get here (ThrottlePlan::refusal); these bounds keep a link
    // that was handed phases some other way from spinning its timer or freezing.
    using netplan::ThrottlePlan;
    double seconds = std::min(phase.seconds, ThrottlePlan::maximumPhaseSeconds);
    if (phases.size() >= 2 || !(seconds >= 0))
        seconds = std::max(seconds, ThrottlePlan::minimumTimedPhaseSeconds);
    double pause = conditions.stalled ? now + seconds : 0;
    auto rate = [](const std::optional<std::int64_t>& kbps) -> std::optional<double> {
        if (!kbps)
            return std::nullopt;
        return static_cast<double>(*kbps) * 1000 * 0.125;
    };
    auto delay = [](std::int64_t ms) {
        return static_cast<double>(std::clamp<std::int64_t>(ms, 0, ThrottlePlan::maximumDelayMs)) / 1000;
    };
    downlink.setConditions(rate(conditions.downKbps), delay(conditions.downDelayMs), pause);
    uplink.setConditions(rate(conditions.upKbps), delay(conditions.upDelayMs), pause);
    if (conditions.packetLoss >= 1)
        closeRelays();
    ProxyLog::shared().debug("Phase %s for %f s", phase.label.c_str(), phase.seconds);
    if (phases.size() >= 2) {
        std::weak_ptr<Link> weak = weak_from_this();
        state_.clock.scheduleAfter(seconds, [weak, index, forGeneration] {
            if (auto link = weak.lock())
                link->apply(index + 1, forGeneration);
        });
    }
}

bool Link::passesThrough() const {
    return std::all_of(phases.begin(), phases.end(),
                       [](const auto& phase) { return phase.conditions.isNeutral(); });
}

void Link::closeRelays() {
    std::vector<std::shared_ptr<Closable>> mine;
    for (const auto& [identity, relay] : state_.liveRelays)
        if (relay->link().get() == this)
            mine.push_back(relay);
    for (const auto& relay : mine)
        relay->close();
}

void RelayState::applyPlan(const std::vector<netplan::ThrottlePlan::Rule>& rules,
                           const std::optional<std::vector<std::string>>& blockedHosts) {
    currentBlockedHosts = blockedHosts;
    std::map<std::string, std::shared_ptr<Link>> fresh;
    for (const auto& rule : rules) {
        std::vector<std::string> keys;
        if (rule.installFolders) {
            for (const auto& folder : *rule.installFolders)
                keys.push_back("folder:" + folder);
        } else if (rule.appBundle) {
            keys.push_back("name:" + *rule.appBundle);
        } else {
            keys.push_back("*");
        }
        std::shared_ptr<Link> link;
        for (const auto& key : keys) {
            if (auto found = linksByKey.find(key); found != linksByKey.end()) {
                link = found->second;
                break;
            }
        }
        if (!link)
            link = std::make_shared<Link>(*this);
        if (link->phases != rule.phases) {
            link->phases = rule.phases;
            link->generation += 1;
            link->apply(0, link->generation);
        }
        for (const auto& key : keys)
            fresh[key] = link;
    }
    // Retire only links that the new plan holds under none of its keys: a link that stays
    // registered keeps its relays and its phase run, so it can't be frozen in a phase.
    std::vector<std::shared_ptr<Link>> retired;
    for (const auto& [key, link] : linksByKey) {
        bool kept =
            std::any_of(fresh.begin(), fresh.end(), [&](const auto& entry) { return entry.second == link; });
        if (!kept && std::find(retired.begin(), retired.end(), link) == retired.end())
            retired.push_back(link);
    }
    linksByKey = std::move(fresh);
    for (const auto& link : retired) {
        link->generation += 1;
        link->closeRelays();
    }
}

void RelayState::closeAllRelays() {
    std::vector<std::shared_ptr<Closable>> all;
    for (const auto& [identity, relay] : liveRelays)
        all.push_back(relay);
    for (const auto& relay : all)
        relay->close();
}

std::shared_ptr<Link> RelayState::link(const std::string& sourcePath) const {
    static const std::string marker = "/Containers/Bundle/Application/";
    if (auto at = sourcePath.find(marker); at != std::string::npos) {
        std::vector<std::string> pieces;
        std::size_t start = at + marker.size();
        while (start <= sourcePath.size()) {
            auto end = sourcePath.find('/', start);
            if (end == std::string::npos)
                end = sourcePath.size();
            if (end > start)
                pieces.push_back(sourcePath.substr(start, end - start));
            start = end + 1;
        }
        if (pieces.size() >= 2) {
            if (auto found = linksByKey.find("folder:" + pieces[0]); found != linksByKey.end())
                return found->second;
            if (auto found = linksByKey.find("name:" + pieces[1]); found != linksByKey.end())
                return found->second;
        }
    }
    if (auto found = linksByKey.find("*"); found != linksByKey.end())
        return found->second;
    return nullptr;
}

bool RelayState::isBlocked(const std::string& host) const {
    return hostMatches(host, currentBlockedHosts);
}

} // namespace netext
