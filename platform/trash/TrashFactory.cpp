/*
 * Hands out the one trash of the process: the replacement while one is set, otherwise a static
 * made on first use, which on Linux is the freedesktop one and elsewhere refuses every item.
 */
#include "platform/system/NoDestructor.h"
#include "platform/trash/FreedesktopTrash.h"
#include "platform/trash/NullTrash.h"

namespace platform {

namespace {
// Not owned, so whoever set it must reset it before destroying the object.
Trash* replacement = nullptr;
} // namespace

Trash& sharedTrash() {
    if (replacement != nullptr)
        return *replacement;
#ifdef __linux__
    static platform::NoDestructor<FreedesktopTrash> trash;
#else
    static platform::NoDestructor<NullTrash> trash;
#endif
    return *trash;
}

void setSharedTrash(Trash* trash) {
    replacement = trash;
}

} // namespace platform
