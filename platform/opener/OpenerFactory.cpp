/*
 * Hands out the process's one opener: the replacement while one is set, otherwise the platform's,
 * built on first use and then kept.
 */
#include "platform/opener/NullOpener.h"
#include "platform/opener/XdgOpener.h"
#include "platform/system/NoDestructor.h"

namespace platform {

namespace {
Opener* replacement = nullptr;
} // namespace

Opener& sharedOpener() {
    if (replacement != nullptr)
        return *replacement;
#ifdef __linux__
    static platform::NoDestructor<XdgOpener> opener;
#else
    static platform::NoDestructor<NullOpener> opener;
#endif
    return *opener;
}

void setSharedOpener(Opener* opener) {
    replacement = opener;
}

} // namespace platform
