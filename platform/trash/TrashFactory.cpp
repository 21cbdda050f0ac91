#include "platform/trash/FreedesktopTrash.h"
#include "platform/trash/NullTrash.h"

namespace platform {

namespace {
Trash* replacement = nullptr;
} // namespace

Trash& sharedTrash() {
    if (replacement != nullptr)
        return *replacement;
#ifdef __linux__
    static FreedesktopTrash trash;
#else
    static NullTrash trash;
#endif
    return trash;
}

void setSharedTrash(Trash* trash) {
    replacement = trash;
}

} // namespace platform
