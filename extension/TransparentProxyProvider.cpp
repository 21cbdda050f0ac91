/*
 * Checks plans, puts them in force and decides for a new flow whether the provider takes it and
 * what becomes of it. The plan of the configuration and a plan message pass the same decoding and
 * refusal check before the relay state is touched, so an unusable plan leaves the earlier one as
 * it was. A flow is judged by the policy at once, and the answer goes back straight away, while a
 * relay it needs is created later on the relay queue. Message plans and the closing of relays run
 * on that queue too.
 */
#include "extension/TransparentProxyProvider.h"

#include <asio/post.hpp>

#include "extension/ProxyLog.h"
#include "extension/TCPRelay.h"
#include "extension/UDPRelay.h"

namespace netext {

std::optional<netplan::ThrottlePlan> TransparentProxyProvider::readPlan(const std::string& bytes) {
    auto plan = netplan::ThrottlePlan::decode(bytes);
    // Both failures collapse into the same empty answer here; a caller that has to tell the user
    // why asks planRefusal with the same bytes.
    if (!plan || plan->refusal())
        return std::nullopt;
    return plan;
}

std::optional<std::string> TransparentProxyProvider::planRefusal(const std::string& bytes) {
    auto plan = netplan::ThrottlePlan::decode(bytes);
    if (!plan)
        return std::string("The plan can't be read");
    if (auto refusal = plan->refusal())
        return "The plan can't be run: " + *refusal;
    return std::nullopt;
}

appproxy::NetworkSettings TransparentProxyProvider::proxySettings() {
    appproxy::NetworkSettings settings;
    settings.tunnelRemoteAddress = "127.0.0.1";
    settings.includedNetworkRules = {appproxy::NetworkRule{std::nullopt, 0}};
    settings.excludedNetworkRules = {appproxy::NetworkRule{"127.0.0.0", 8},
                                     appproxy::NetworkRule{"::1", 128}};
    return settings;
}

void TransparentProxyProvider::startProxy(const nlohmann::json& configuration, appproxy::Completion done) {
    // A configuration without a plan starts with none; a plan that is there but can't be read or
    // run fails the start, and the plan in force stays.
    if (configuration.is_object()) {
        auto entry = configuration.find("plan");
        if (entry != configuration.end()) {
            if (!entry->is_string())
                return done(std::string("The plan is not text"));
            const auto& text = entry->get_ref<const std::string&>();
            if (auto refusal = planRefusal(text))
                return done(refusal);
            // planRefusal found nothing against this same text, so the plan is present and can be
            // dereferenced.
            auto plan = readPlan(text);
            state_.applyPlan(plan->rules, plan->blockedHosts);
        }
    }
    // The completion is called from here on by the settings callback; the early returns above call
    // it themselves with the reason. A plan in the configuration is applied before this request.
    setTunnelNetworkSettings(proxySettings(), [this, done](std::optional<std::string> error) {
        settingsApplied(std::move(error), done);
    });
}

void TransparentProxyProvider::settingsApplied(std::optional<std::string> error,
                                               const appproxy::Completion& done) {
    if (error)
        ProxyLog::shared().error("Failed to apply proxy settings: %s", error->c_str());
    done(std::move(error));
}

void TransparentProxyProvider::stopProxy(std::function<void()> done) {
    // The completion runs on the queue after the relays are closed, so whoever waits for it can
    // count on that.
    asio::post(relayQueue_, [this, done = std::move(done)] {
        state_.closeAllRelays();
        done();
    });
}

void TransparentProxyProvider::handleAppMessage(const std::string& message, std::function<void()> done) {
    if (auto plan = readPlan(message))
        asio::post(relayQueue_,
                   [this, plan = std::move(*plan)] { state_.applyPlan(plan.rules, plan.blockedHosts); });
    // This tells the sender that the message was taken in, not that its plan is in force: the
    // change may still be waiting on the queue, and an unusable plan is dropped without a word.
    if (done)
        done();
}

std::optional<std::string> remoteHost(const appproxy::AppProxyFlow& flow) {
    if (flow.remoteHostname && !flow.remoteHostname->empty())
        return flow.remoteHostname;
    // An empty host name counts as none. A UDP flow without a name gets no answer, since its
    // datagrams carry an endpoint each.
    if (auto* tcp = dynamic_cast<const appproxy::AppProxyTCPFlow*>(&flow);
        tcp && !tcp->remoteEndpoint.host.empty())
        return tcp->remoteEndpoint.host;
    return std::nullopt;
}

bool TransparentProxyProvider::handleNewFlow(const std::shared_ptr<appproxy::AppProxyFlow>& flow) {
    auto admission = policy_.admit(flow->sourceAppAuditToken, remoteHost(*flow));
    switch (admission.kind) {
    case Admission::Kind::passThrough:
        return false;
    case Admission::Kind::refuse:
        flow->closeReadWithError(appproxy::FlowError::refused);
        flow->closeWriteWithError(appproxy::FlowError::refused);
        return true;
    case Admission::Kind::close:
        // A dead link drops every datagram of a UDP association but leaves it open, so that the
        // datagrams the system sends around the link (loopback) still go.
        if (auto udp = std::dynamic_pointer_cast<appproxy::AppProxyUDPFlow>(flow); udp && admission.link) {
            // The link is copied into the handler because the admission is a local that is gone
            // when the queue gets to it.
            asio::post(relayQueue_, [this, udp, link = admission.link] {
                UDPRelay::start(relayQueue_, state_, link, udp);
            });
            return true;
        }
        flow->closeReadWithError({});
        flow->closeWriteWithError({});
        return true;
    case Admission::Kind::relay:
        break;
    }
    if (auto tcp = std::dynamic_pointer_cast<appproxy::AppProxyTCPFlow>(flow)) {
        ProxyLog::shared().debug("TCP %s → %s", admission.path.c_str(), tcp->remoteEndpoint.text().c_str());
        asio::post(relayQueue_,
                   [this, tcp, link = admission.link] { TCPRelay::start(relayQueue_, state_, link, tcp); });
        return true;
    }
    if (auto udp = std::dynamic_pointer_cast<appproxy::AppProxyUDPFlow>(flow)) {
        ProxyLog::shared().debug("UDP %s", admission.path.c_str());
        asio::post(relayQueue_,
                   [this, udp, link = admission.link] { UDPRelay::start(relayQueue_, state_, link, udp); });
        return true;
    }
    // A flow that is neither TCP nor UDP is left to the system.
    return false;
}

} // namespace netext
