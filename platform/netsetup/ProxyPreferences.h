#pragma once

// Our stand-in for the platform's transparent-proxy preferences and tunnel connection: the saved
// configurations of the application, and the one tunnel that runs the network extension with
// the saved provider configuration. Every call blocks (file work, the user's answer, starting a
// process), so callers run them in background work; they may be called from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace netsetup {

// The tunnel provider protocol of a configuration.
struct TunnelProviderProtocol {
    std::string providerBundleIdentifier;
    std::string serverAddress;
    // Provider configuration: key → bytes (the plan's JSON under "plan").
    std::map<std::string, std::string> providerConfiguration;
    bool operator==(const TunnelProviderProtocol&) const = default;
};

struct ProxyConfiguration {
    std::string identifier; // empty for a configuration not saved yet
    std::string localizedDescription;
    bool isEnabled = false;
    std::optional<TunnelProviderProtocol> protocolConfiguration;
    bool operator==(const ProxyConfiguration&) const = default;
};

// The status of a configuration's connection, with the platform's values.
enum class TunnelStatus {
    invalid = 0,
    disconnected = 1,
    connecting = 2,
    connected = 3,
    reasserting = 4,
    disconnecting = 5
};

// A failure of the preferences or of the tunnel, with the text the user sees.
struct PreferencesError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ProxyPreferences {
public:
    virtual ~ProxyPreferences() = default;
    // Every saved configuration of the application, in saved order.
    virtual std::vector<ProxyConfiguration> loadAll() = 0;
    // Saves `configuration` (a new one when its identifier is empty) and answers it as saved. The
    // first save asks the user whether the proxy configuration may be added, and waits.
    virtual ProxyConfiguration save(const ProxyConfiguration& configuration) = 0;
    virtual void remove(const std::string& identifier) = 0;
    // The connection of the configuration `identifier`.
    virtual TunnelStatus status(const std::string& identifier) = 0;
    virtual void startTunnel(const std::string& identifier) = 0;
    // Asks the tunnel to stop; nothing when it doesn't run.
    virtual void stopTunnel(const std::string& identifier) = 0;
    // Hands the running provider a message and waits until it has taken it.
    virtual void sendProviderMessage(const std::string& identifier, const std::string& data) = 0;
    // Takes back a question that a save of this process still waits on (at quit): the question
    // closes and the save fails at once, as if the user had not allowed it. Returns at once.
    virtual void withdrawQuestion() {}

    static ProxyPreferences& shared();
    static void setShared(ProxyPreferences* preferences);
};

// No configurations, nothing saved: a system without the proxy framework.
class NullProxyPreferences final : public ProxyPreferences {
public:
    std::vector<ProxyConfiguration> loadAll() override { return {}; }
    ProxyConfiguration save(const ProxyConfiguration&) override {
        throw PreferencesError("Proxy configurations aren’t available on this system.");
    }
    void remove(const std::string&) override {}
    TunnelStatus status(const std::string&) override { return TunnelStatus::invalid; }
    void startTunnel(const std::string&) override {
        throw PreferencesError("Proxy configurations aren’t available on this system.");
    }
    void stopTunnel(const std::string&) override {}
    void sendProviderMessage(const std::string&, const std::string&) override {
        throw PreferencesError("Proxy configurations aren’t available on this system.");
    }
};

// The folder the application must run from for its extension to be activated: the system's
// Applications folder of the tool-path table ("/Applications/"), with a trailing "/".
std::string applicationsRoot();
// The folder of the running application bundle (here: the running program's folder) with a
// trailing "/".
std::string applicationBundlePath();

} // namespace netsetup
