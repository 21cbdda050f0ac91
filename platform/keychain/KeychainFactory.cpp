/*
 * Picks one keychain for the process at the first shared() call that finds nothing installed: the
 * Secret Service if connect() succeeds, otherwise NullKeychain. An installed keychain takes
 * precedence and stays owned by the caller.
 */
#include "platform/keychain/NullKeychain.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/system/NoDestructor.h"

namespace platform {

std::unique_ptr<Keychain> makeKeychain() {
    if (auto secretService = SecretServiceKeychain::connect())
        return secretService;
    return std::make_unique<NullKeychain>();
}

namespace {
Keychain* installed = nullptr;
} // namespace

Keychain& Keychain::shared() {
    if (installed)
        return *installed;
    static platform::NoDestructor<std::unique_ptr<Keychain>> own(makeKeychain());
    return **own;
}

void Keychain::setShared(Keychain* keychain) {
    installed = keychain;
}

} // namespace platform
