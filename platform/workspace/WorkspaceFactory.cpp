/*
 * Gives every caller the same ProcWorkspace, a function-local static whose first-use
 * initialisation is thread-safe.
 */
#include "platform/system/NoDestructor.h"
#include "platform/workspace/NullWorkspace.h"
#include "platform/workspace/ProcWorkspace.h"

namespace platform {

Workspace& Workspace::shared() {
    static platform::NoDestructor<ProcWorkspace> workspace;
    return *workspace;
}

} // namespace platform
