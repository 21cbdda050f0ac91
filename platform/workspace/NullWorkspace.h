#pragma once

#include "platform/workspace/Workspace.h"

namespace platform {

// A system without running applications: nothing runs, nothing can be asked or opened.
class NullWorkspace : public Workspace {
public:
    std::vector<RunningBundleApplication> runningApplications(const std::string&) override { return {}; }
    bool terminate(const RunningBundleApplication&) override { return false; }
    bool openApplication(const std::filesystem::path&) override { return false; }
};

} // namespace platform
