#pragma once

#include "platform/keychain/Keychain.h"

namespace platform {

// The keychain where there is none: nothing is found and nothing can be stored.
class NullKeychain final : public Keychain {
public:
    std::optional<std::vector<std::uint8_t>> findPassword(const std::string&) override {
        return std::nullopt;
    }
    int addPassword(const KeychainItem&) override { return KeychainStatus::notAvailable; }
    int deletePasswords(const std::string&, const std::optional<std::string>&) override {
        return KeychainStatus::success;
    }
    std::vector<std::string> accounts(const std::string&) override { return {}; }
};

} // namespace platform
