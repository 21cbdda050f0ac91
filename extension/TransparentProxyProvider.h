#pragma once

#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "extension/Admission.h"
#include "extension/Links.h"
#include "platform/appproxy/NetworkExtension.h"

namespace netext {

// The extension's provider: puts the plan of its configuration in force at start, replaces it
// with each plan message, and admits, refuses or relays every flow it is offered.
class TransparentProxyProvider final : public appproxy::AppProxyProvider {
public:
    TransparentProxyProvider(asio::any_io_executor relayQueue, RelayState& state, FlowPolicy& policy)
        : relayQueue_(std::move(relayQueue))
        , state_(state)
        , policy_(policy) {}

    void startProxy(const nlohmann::json& providerConfiguration, appproxy::Completion done) override;
    void stopProxy(std::function<void()> done) override;
    void handleAppMessage(const std::string& message, std::function<void()> done) override;
    bool handleNewFlow(const std::shared_ptr<appproxy::AppProxyFlow>& flow) override;

    // The network settings the provider asks for: all outgoing traffic except loopback.
    static appproxy::NetworkSettings proxySettings();
    // The plan in `bytes` when it can be read and run; plans with impossible conditions are
    // refused like unreadable ones, and the plan in force stays.
    static std::optional<netplan::ThrottlePlan> readPlan(const std::string& bytes);
    // Why the plan in `bytes` can't be put in force, or nothing when it can.
    static std::optional<std::string> planRefusal(const std::string& bytes);

private:
    void settingsApplied(std::optional<std::string> error, const appproxy::Completion& done);

    asio::any_io_executor relayQueue_;
    RelayState& state_;
    FlowPolicy& policy_;
};

// The host text of a flow: its host name when the app gave one, else its endpoint's address.
std::optional<std::string> remoteHost(const appproxy::AppProxyFlow& flow);

} // namespace netext
