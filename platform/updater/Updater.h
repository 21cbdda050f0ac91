#pragma once

#include <memory>
#include <string>

namespace platform {

// The software-update framework behind "Check for Updates…". An updater is set up only when the
// build carries both its signing key entry and its feed entry; this build carries neither, so the
// default updater is never configured and nothing is ever downloaded.
class Updater {
public:
    virtual ~Updater() = default;
    virtual bool isConfigured() const = 0;
    // Starts background checks; failures are dropped.
    virtual void start() = 0;
    // A check with the framework's own interface.
    virtual void checkForUpdates() = 0;

    // The name of the signing-key entry the alert names when the updater is not set up.
    static constexpr const char* publicKeyEntry = "SUPublicEDKey";

    // The updater in use (a never-configured one unless another was put in place).
    static Updater& shared();
    static void setShared(Updater* updater);
};

// Checks whether an information dictionary sets the updater up: a public key that is a non-empty
// text, and a feed entry of any kind.
bool isUpdaterConfigured(const std::string* publicKey, bool hasFeed);

} // namespace platform
