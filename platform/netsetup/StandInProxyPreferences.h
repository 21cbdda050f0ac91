#pragma once

#include <chrono>

#include "platform/netsetup/ProxyPreferences.h"

namespace netsetup {

// The stand-in system's proxy preferences over its state file (StandInState.h). The tunnel is a
// TidewrightNetworkExtension process of its own session, started with the saved provider
// configuration over its control socket; it outlives the application, so a relaunched
// application finds it running. The first save waits (up to `questionTimeout`) for the user's
// answer, given with `netsetup allow` or `netsetup deny`.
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

private:
    std::chrono::milliseconds questionTimeout_;
};

} // namespace netsetup
