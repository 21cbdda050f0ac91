#pragma once

#include "app/network/ProxyControl.h"

namespace menutests {

// Accepts every plan at once, as a configured and running proxy would.
class AcceptingProxy final : public ProxyControl {
public:
    tasks::Task<> apply(netplan::ThrottlePlan) override { co_return; }
    tasks::Task<bool> hasConfiguration() override { co_return true; }
    tasks::Task<std::optional<netplan::ThrottlePlan>> currentPlan() override { co_return std::nullopt; }
    tasks::Task<> stopTunnel() override { co_return; }
};

} // namespace menutests
