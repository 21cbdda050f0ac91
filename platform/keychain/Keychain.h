#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Status codes of keychain calls, numbered as the platform's keychain numbers them, so that a
// message that shows one reads the same everywhere.
namespace KeychainStatus {
constexpr int success = 0;
constexpr int notAvailable = -25291; // no keychain to talk to, or it refused the call
constexpr int itemNotFound = -25300;
} // namespace KeychainStatus

// One generic-password item: found by its service and account, shown under its label, holding
// `data` as its secret.
struct KeychainItem {
    std::string service;
    std::string account;
    std::string label;
    std::vector<std::uint8_t> data;
};

// The user's keychain as the application uses it: generic-password items of one service.
//
// Contract: the secret data goes only into the keychain and back to the caller; no layer logs,
// prints or caches it. Calls block on the keychain service, so they are fast but synchronous;
// main thread only, as the callers are.
class Keychain {
public:
    virtual ~Keychain() = default;

    // The data of one item of `service` (any account), or nothing when there is none or the
    // keychain cannot be read.
    virtual std::optional<std::vector<std::uint8_t>> findPassword(const std::string& service) = 0;
    // Stores `item`; an item with the same service and account is replaced in place. Answers a
    // KeychainStatus code.
    virtual int addPassword(const KeychainItem& item) = 0;
    // Deletes every item of `service`, except the one of `keepAccount` when given. Answers a
    // KeychainStatus code (success also when there was nothing to delete).
    virtual int deletePasswords(const std::string& service,
                                const std::optional<std::string>& keepAccount = std::nullopt) = 0;
    // The accounts of the items of `service`, in no particular order.
    virtual std::vector<std::string> accounts(const std::string& service) = 0;

    // The keychain in use: the one put in place (tests), else the session's own, made on first
    // use.
    static Keychain& shared();
    // Puts `keychain` in place (the caller keeps it); null goes back to the session's own.
    static void setShared(Keychain* keychain);
};

// The keychain of this session: the Secret Service when the session bus has one, else the
// do-nothing layer.
std::unique_ptr<Keychain> makeKeychain();

} // namespace platform
