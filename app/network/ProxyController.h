#pragma once

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "app/network/Completion.h"
#include "app/network/ProxyControl.h"
#include "netplan/ThrottlePlan.h"
#include "platform/netsetup/ProxyPreferences.h"
#include "platform/netsetup/SystemExtensions.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

// Activates the network extension and drives the transparent-proxy configuration that runs it:
// saves the plan, starts the tunnel and waits for it, hands later plans to the running extension,
// stops it, reads back the running plan, reports the setup's three facts and removes the setup.
// One instance for the application; main thread only. Waits run on the shared clock. Its
// destruction ends, there and then, every task of its own that waits (on a request's answer, a
// probe, a sleep) with tasks::Cancelled; one that waits on background work ends the same way
// when that work returns, without reaching the controller.
class ProxyController final : public ProxyControl {
public:
    static constexpr const char* extensionBundleIdentifier = "com.corvantel.RezororeruZaz.NetworkExtension";
    static constexpr const char* serverAddress = "Simulators";
    static constexpr const char* planKey = "plan";
    static constexpr const char* configurationDescription = "Marrowind";

    // The controller's own failures, with the texts the user sees.
    struct ProxyError : std::runtime_error {
        enum class Kind { failed, notInApplications };
        Kind kind;
        static ProxyError failed(const std::string& text) { return ProxyError(Kind::failed, text); }
        static ProxyError notInApplications() {
            return ProxyError(Kind::notInApplications,
                              "Move Marrowind to /Applications first (./build.sh --install).");
        }
        std::string description() const { return what(); }

    private:
        ProxyError(Kind k, const std::string& text)
            : std::runtime_error(text)
            , kind(k) {}
    };
    // A failure that the system reported for an extension request and that travels unchanged
    // (extension not found).
    struct ExtensionRequestError : std::runtime_error {
        ExtensionRequestError(int c, const std::string& text)
            : std::runtime_error(text)
            , code(c) {}
        int code;
    };

    struct SetupStatus {
        bool extensionApproved = false;
        bool proxyAllowed = false;
        bool proxyRunning = false;
        bool operator==(const SetupStatus&) const = default;
    };

    static ProxyController& shared();

    ProxyController(netsetup::SystemExtensionManager& extensions, netsetup::ProxyPreferences& preferences,
                    std::string bundlePath, std::string applicationsRoot);
    ~ProxyController() override;

    // Activation.
    tasks::Task<> ensureActivated();
    tasks::Task<> submit(netsetup::RequestKind kind);
    void finishActivation(std::exception_ptr error);
    // Whether the system reports an enabled copy of the extension; false after 3 s without answer.
    tasks::Task<bool> isExtensionEnabled();
    bool awaitingApproval() const { return awaitingApproval_; }
    bool activated() const { return activated_; }

    // Configuration.
    tasks::Task<> apply(netplan::ThrottlePlan plan) override;
    tasks::Task<std::optional<netsetup::ProxyConfiguration>> loadManager();
    // The same, or nothing when it can't be read; a cancellation still ends the caller.
    tasks::Task<std::optional<netsetup::ProxyConfiguration>> loadManagerOrNone();
    tasks::Task<bool> hasConfiguration() override;
    tasks::Task<std::optional<netplan::ThrottlePlan>> currentPlan() override;
    tasks::Task<> stopTunnel() override;
    tasks::Task<bool> isTunnelRunning() override;
    void withdrawQuestion() override { preferences_.withdrawQuestion(); }
    tasks::Task<SetupStatus> setupStatus();
    tasks::Task<> resetSetup();
    tasks::Task<> startTunnel(std::string identifier);
    tasks::Task<bool> waitForConnection(std::string identifier, tasks::Duration timeout);

    // How many probes are running (tests).
    std::size_t liveProbes() const { return liveProbes_.size(); }

private:
    class RequestWaiter;
    class Probe;
    static bool isRunning(netsetup::TunnelStatus status);
    // The plan's JSON, checked against the plan bounds; throws ProxyError when it can't be sent.
    static std::string encodedPlan(const netplan::ThrottlePlan& plan);

    netsetup::SystemExtensionManager& extensions_;
    netsetup::ProxyPreferences& preferences_;
    std::string bundlePath_;
    std::string applicationsRoot_;
    bool awaitingApproval_ = false;
    bool activated_ = false;
    std::shared_ptr<RequestWaiter> activation_;
    std::optional<Completion<Done>> activating_;
    std::set<std::shared_ptr<Probe>> liveProbes_;
    // Last: every wait of the controller's tasks goes through it, so a task resumed after the
    // controller has gone unwinds with Cancelled instead of reaching it.
    tasks::Owner owner_;
};
