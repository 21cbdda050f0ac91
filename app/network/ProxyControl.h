#pragma once

#include <functional>
#include <optional>
#include <string>

#include "netplan/ThrottlePlan.h"
#include "platform/tasks/Task.h"

// What the network model needs of the proxy controller; the controller implements it, and tests
// script it. Main thread; the operations suspend their caller.
class ProxyControl {
public:
    virtual ~ProxyControl() = default;
    // Puts `plan` in force or throws the error the user sees (its what()).
    virtual tasks::Task<> apply(netplan::ThrottlePlan plan) = 0;
    // Whether a proxy configuration is saved; throws when the preferences can't be read.
    virtual tasks::Task<bool> hasConfiguration() = 0;
    // The plan of the running tunnel, or nothing.
    virtual tasks::Task<std::optional<netplan::ThrottlePlan>> currentPlan() = 0;
    // Asks a saved configuration's tunnel to stop; a configuration that can't be loaded counts as
    // none.
    virtual tasks::Task<> stopTunnel() = 0;
    // False when a configuration is saved and its tunnel has ended (is neither connecting nor
    // running); a configuration that can't be loaded, or none, counts as running: there is
    // nothing to start again.
    virtual tasks::Task<bool> isTunnelRunning() { co_return true; }
    // At quit: closes a question of the system that a change still waits on; the change then
    // fails at once. Returns at once.
    virtual void withdrawQuestion() {}
    // Called with true while the extension waits for the user's approval, false when the request
    // ends.
    std::function<void(bool)> onApprovalChange;
};
