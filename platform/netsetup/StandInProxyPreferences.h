#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/netsetup/ProxyPreferences.h"
#include "platform/netsetup/StandInState.h"

namespace netsetup {

// The stand-in system's proxy preferences over its state file (StandInState.h). The tunnel is a
// TidewrightNetworkExtension process of its own session, started with the saved provider
// configuration over its control socket; it outlives the application, so a relaunched
// application finds it running. The first save waits (up to `questionTimeout`) for the user's
// answer, given in the question's window or with `netsetup allow` or `netsetup deny`; a question
// whose window is gone unanswered (closed, or its process ended) counts as not allowed, and the
// save says that the question was closed without an answer.
class StandInProxyPreferences final : public ProxyPreferences {
public:
    explicit StandInProxyPreferences(std::chrono::milliseconds questionTimeout = std::chrono::minutes(5))
        : questionTimeout_(questionTimeout) {}

    std::vector<ProxyConfiguration> loadAll() override;
    ProxyConfiguration save(const ProxyConfiguration& configuration) override;
    void remove(const std::string& identifier) override;
    TunnelStatus status(const std::string& identifier) override;
    void startTunnel(const std::string& identifier) override;
    void stopTunnel(const std::string& identifier) override;
    void sendProviderMessage(const std::string& identifier, const std::string& data) override;
    void withdrawQuestion() override;

private:
    std::chrono::milliseconds questionTimeout_;
    std::mutex mutex_;
    // While a save waits on its question: the window's process it started, if any.
    std::optional<standin::DetachedProcess> questionWindow_;
    // Raised by each withdrawal; a waiting save that sees it change gives up.
    std::atomic<unsigned> withdrawals_ = 0;
};

} // namespace netsetup
