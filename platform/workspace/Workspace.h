#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One running process of an application bundle.
struct RunningBundleApplication {
    std::int32_t processIdentifier = 0;
    // The application bundle ("/Applications/Xcode.app") the process runs from; absent when it
    // cannot be told.
    std::optional<std::filesystem::path> bundleURL;

    bool operator==(const RunningBundleApplication&) const = default;
};

// The running applications of a bundle identifier and the two requests the cleanup engine makes
// of them: asking one to quit and opening a bundle again.
//
// Contract: every call answers the system's state at that moment (no caching) and may be made
// from any thread, so background scans can ask which copies run.
class Workspace {
public:
    virtual ~Workspace() = default;

    // The running processes whose application bundle has this identifier.
    virtual std::vector<RunningBundleApplication>
    runningApplications(const std::string& bundleIdentifier) = 0;
    // Asks the application to quit (it may refuse or take its time); false when the request could
    // not be delivered.
    virtual bool terminate(const RunningBundleApplication& application) = 0;
    // Starts the application bundle detached from us; false when it cannot be started.
    virtual bool openApplication(const std::filesystem::path& bundle) = 0;

    // The workspace of this system, made on first use.
    static Workspace& shared();
};

// The bundle identifier of an application bundle (Contents/Info.plist, else Info.plist).
std::optional<std::string> bundleIdentifierOf(const std::filesystem::path& bundle);

} // namespace platform
