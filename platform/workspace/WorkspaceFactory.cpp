#include "platform/workspace/NullWorkspace.h"
#include "platform/workspace/ProcWorkspace.h"

namespace platform {

Workspace& Workspace::shared() {
    static ProcWorkspace workspace;
    return workspace;
}

} // namespace platform
