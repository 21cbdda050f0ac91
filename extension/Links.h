#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/RelayClock.h"
#include "netplan/ThrottlePlan.h"

namespace netext {

class Link;
struct RelayState;

// One direction of a link: a serial line with a fixed rate and a fixed one-way delay. Sends queue
// one after another at the rate; a stall postpones every send until it ends.
class LinkShaper {
public:
    explicit LinkShaper(RelayClock& clock)
        : clock_(clock) {}

    std::optional<double> bytesPerSecond; // absent = unlimited
    double delay = 0;                     // seconds
    double linkFreeAt = 0;                // everything handed over so far has been sent by then
    double pausedUntil = 0;               // no send starts before; 0 = not paused
    // Deliveries never overtake one another, even when a phase lowers the delay while pieces
    // are still in flight, so the bytes of a stream and its end arrive in the order they left.
    double lastDeliveryAt = 0;

    // Schedules `onSent` for the moment `bytes` have left this end and `onDelivered` for the
    // moment they reach the other end. Both run later on the relay loop, never inside this call.
    // `enteredAt` (never later than now) is when the bytes reached this end: a relay that woke
    // late to read them passes the kernel's arrival time, so its lateness is not added to the
    // delay; without it, the bytes entered now.
    // Answers the time at which `onSent` is due.
    double send(std::size_t bytes, std::function<void()> onSent, std::function<void()> onDelivered,
                std::optional<double> enteredAt = std::nullopt);

    // How late a send may come and still follow the previous one without a gap (seconds): a
    // loaded relay loop wakes several milliseconds late, and each late piece would otherwise
    // cost the link that much sending time. At most this much sending is ever made up at once.
    static constexpr double backToBack = 0.02;

    // Puts new conditions in force. Deliveries already promised stay in order, but none is
    // promised later than what the new delay gives: a link never runs ahead of its current plan.
    void setConditions(std::optional<double> rate, double newDelay, double newPausedUntil);

    // Bytes of one relay piece: about 50 ms of sending, 512 to 65536 bytes; 65536 unlimited.
    std::size_t chunkSize() const;

private:
    RelayClock& clock_;
};

// What the registries hold of a relay: the link it uses and a way to end it for good. Closing
// removes the relay from `liveRelays`.
class Closable {
public:
    virtual ~Closable() = default;
    virtual std::shared_ptr<Link> link() const = 0;
    virtual void close() = 0;
};

// The simulated network of one throttled app, shared by every relay of its flows.
class Link : public std::enable_shared_from_this<Link> {
public:
    explicit Link(RelayState& state);

    LinkShaper downlink; // remote host to app
    LinkShaper uplink;   // app to remote host
    std::vector<netplan::NetworkProfile::Phase> phases;
    netplan::LinkConditions conditions;
    std::int64_t generation = 0;

    // Makes phase `index` (modulo the phase count) current when `generation` is still current,
    // and with two or more phases schedules the next one after this one's seconds.
    void apply(std::size_t index, std::int64_t generation);
    // True when no phase shapes anything, also when there are no phases.
    bool passesThrough() const;
    bool isDead() const { return conditions.packetLoss >= 1; }
    void closeRelays();

private:
    RelayState& state_;
};

// Everything the plan, the links and the relays share. Lives on the relay loop and is only
// touched there.
struct RelayState {
    explicit RelayState(RelayClock& clock)
        : clock(clock) {}

    RelayClock& clock;
    std::map<std::string, std::shared_ptr<Link>> linksByKey;
    std::map<const Closable*, std::shared_ptr<Closable>> liveRelays;
    std::optional<std::vector<std::string>> currentBlockedHosts;

    // Installs a plan: links of rules whose keys are already known carry on (restarted only when
    // their phases changed); links that no key of the new plan holds are retired.
    void applyPlan(const std::vector<netplan::ThrottlePlan::Rule>& rules,
                   const std::optional<std::vector<std::string>>& blockedHosts);
    void closeAllRelays();

    // The link for a process's executable path: by install folder, then by bundle folder, then
    // the catch-all rule.
    std::shared_ptr<Link> link(const std::string& sourcePath) const;
    bool isBlocked(const std::string& host) const;
};

} // namespace netext
