#include "platform/opener/NullOpener.h"
#include "platform/opener/XdgOpener.h"

namespace platform {

namespace {
Opener* replacement = nullptr;
} // namespace

Opener& sharedOpener() {
    if (replacement != nullptr)
        return *replacement;
#ifdef __linux__
    static XdgOpener opener;
#else
    static NullOpener opener;
#endif
    return opener;
}

void setSharedOpener(Opener* opener) {
    replacement = opener;
}

} // namespace platform
