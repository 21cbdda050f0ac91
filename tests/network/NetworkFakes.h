#pragma once

// A proxy controller that tests script: each apply waits until the test ends it, or fails; and a
// setup guide for tests that show the network section without ever opening the guide.

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/network/Completion.h"
#include "app/network/ProxyControl.h"
#include "app/network/SetupGuide.h"

namespace networkfixtures {

class ScriptedProxy final : public ProxyControl {
public:
    std::vector<netplan::ThrottlePlan> applied; // every plan handed to apply(), in order
    bool configured = false;                    // whether a configuration is saved
    bool holdApplies = false;                   // applies wait for finishApply()
    std::deque<std::string> failures;           // the next applies fail with these texts
    std::optional<netplan::ThrottlePlan> running;
    int stops = 0;
    bool tunnelRunning = true; // what isTunnelRunning() answers

    tasks::Task<> apply(netplan::ThrottlePlan plan) override {
        applied.push_back(plan);
        if (holdApplies) {
            Completion<Done> gate;
            gates_.push_back(gate);
            co_await gate;
        }
        if (!failures.empty()) {
            auto text = failures.front();
            failures.pop_front();
            throw std::runtime_error(text);
        }
        configured = true;
    }
    tasks::Task<bool> hasConfiguration() override { co_return configured; }
    tasks::Task<std::optional<netplan::ThrottlePlan>> currentPlan() override { co_return running; }
    tasks::Task<> stopTunnel() override {
        ++stops;
        co_return;
    }
    tasks::Task<bool> isTunnelRunning() override { co_return tunnelRunning; }

    std::size_t waiting() const { return gates_.size(); }
    void finishApply() {
        auto gate = gates_.front();
        gates_.pop_front();
        gate.resume(Done{});
    }

private:
    std::deque<Completion<Done>> gates_;
};

// A guide whose setup reads as not begun and that opens no window when asked to.
struct WindowlessGuide : SetupGuide {
    WindowlessGuide()
        : SetupGuide(
              []() -> tasks::Task<ProxyController::SetupStatus> { co_return ProxyController::SetupStatus{}; },
              [](SetupGuide&) -> std::unique_ptr<SetupGuideWindow> { return nullptr; }) {}
};

} // namespace networkfixtures
