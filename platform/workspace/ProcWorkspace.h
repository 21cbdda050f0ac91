#pragma once

#include "platform/workspace/Workspace.h"

namespace platform {

// Linux: an application is a process whose executable lies inside an application bundle
// (".../X.app/Contents/MacOS/X"), as read from /proc/<pid>/exe; processes of other users that we
// may not inspect are not seen. Quitting is SIGTERM; opening runs the bundle's
// CFBundleExecutable in a session of its own with its standard streams on /dev/null.
class ProcWorkspace : public Workspace {
public:
    std::vector<RunningBundleApplication> runningApplications(const std::string& bundleIdentifier) override;
    bool terminate(const RunningBundleApplication& application) override;
    bool openApplication(const std::filesystem::path& bundle) override;
};

} // namespace platform
