#pragma once

#include "platform/netsetup/SystemExtensions.h"

namespace netsetup {

// The stand-in system's extension requests, answered from its state file (StandInState.h). An
// activation of an extension that is not enabled yet needs the user's approval: the request
// reports that, then looks at the state every 0.1 s until the `netsetup approve` command enabled
// the extension (completed), or the next answer the command set ("reboot", "notFound") ends it.
// Main thread; answers arrive on later turns of the main loop, never inside submit().
class StandInExtensionManager final : public SystemExtensionManager {
public:
    void submit(RequestKind kind, const std::string& bundleIdentifier,
                std::weak_ptr<RequestDelegate> delegate) override;
};

} // namespace netsetup
