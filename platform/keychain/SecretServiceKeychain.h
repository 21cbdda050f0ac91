#pragma once

#include "platform/keychain/Keychain.h"

namespace platform {

// Generic-password items kept by the freedesktop Secret Service (gnome-keyring, KWallet) through
// libsecret, in the default collection. An item carries the attributes "service" and "account";
// its label is the item's label and its secret the item's data.
class SecretServiceKeychain final : public Keychain {
public:
    // The Secret Service of the session bus, or null when the bus or the service is missing.
    static std::unique_ptr<SecretServiceKeychain> connect();

    std::optional<std::vector<std::uint8_t>> findPassword(const std::string& service) override;
    int addPassword(const KeychainItem& item) override;
    int deletePasswords(const std::string& service, const std::optional<std::string>& keepAccount) override;
    std::vector<std::string> accounts(const std::string& service) override;

private:
    SecretServiceKeychain() = default;
};

} // namespace platform
