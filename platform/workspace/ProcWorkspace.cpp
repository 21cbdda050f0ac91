/*
 * Finds, stops and starts bundled applications through /proc, signals and fork/exec. A lookup
 * walks the numeric /proc entries, follows each exe link, climbs to the enclosing bundle and
 * compares the identifier read from its plist. Nothing is kept between calls, so each lookup reads
 * the plists again.
 */
#include "platform/workspace/ProcWorkspace.h"

#include <cctype>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/PropertyList.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// The innermost folder of `executable` whose name ends with ".app".
std::optional<fs::path> enclosingBundle(const fs::path& executable) {
    // The climb starts at the parent, so /A/X.app/Contents/MacOS/X tests MacOS, Contents, then
    // X.app; it ends at the root, which has no relative path.
    for (auto folder = executable.parent_path(); folder.has_relative_path(); folder = folder.parent_path())
        if (folder.extension() == ".app")
            return folder;
    return std::nullopt;
}

std::optional<std::string> plistText(const fs::path& plist, const char* key) {
    const auto value = readPlistFile(plist);
    if (!value)
        return std::nullopt;
    if (const auto* text = value->find(key); text != nullptr && text->string())
        return *text->string();
    return std::nullopt;
}

bool isNumber(const std::string& text) {
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (!std::isdigit(c))
            return false;
    return true;
}

} // namespace

std::optional<std::string> bundleIdentifierOf(const fs::path& bundle) {
    // The first plist that exists decides: if it lacks the key, the second is not tried.
    for (const auto& info : {bundle / "Contents" / "Info.plist", bundle / "Info.plist"})
        if (fs::exists(info))
            return plistText(info, "CFBundleIdentifier");
    return std::nullopt;
}

std::vector<RunningBundleApplication>
ProcWorkspace::runningApplications(const std::string& bundleIdentifier) {
    std::vector<RunningBundleApplication> found;
    std::error_code error;
    // With the error code, a /proc that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (!isNumber(name))
            continue;
        std::error_code linkError;
        const auto executable = fs::read_symlink(entry.path() / "exe", linkError);
        if (linkError)
            continue;
        const auto bundle = enclosingBundle(executable);
        // A bundle without an identifier compares unequal to any string, so it is skipped too.
        if (!bundle || bundleIdentifierOf(*bundle) != bundleIdentifier)
            continue;
        found.push_back({static_cast<std::int32_t>(std::atoi(name.c_str())), *bundle});
    }
    return found;
}

bool ProcWorkspace::terminate(const RunningBundleApplication& application) {
    // kill() takes 0 or a negative number as a process group or broadcast, hence the check for a
    // positive pid.
    return application.processIdentifier > 0 && ::kill(application.processIdentifier, SIGTERM) == 0;
}

bool ProcWorkspace::openApplication(const fs::path& bundle) {
    auto executableName = plistText(bundle / "Contents" / "Info.plist", "CFBundleExecutable");
    if (!executableName)
        executableName = bundle.stem().string();
    const auto program = bundle / "Contents" / "MacOS" / *executableName;
    // Checked before forking, because a failed exec in the grandchild is not reported back here.
    if (::access(program.c_str(), X_OK) != 0)
        return false;
    // Fork twice so the application is no child of ours.
    const pid_t first = ::fork();
    if (first < 0)
        return false;
    if (first == 0) {
        ::setsid();
        // _Exit skips the exit handlers and stream buffers copied from the parent.
        if (::fork() != 0)
            std::_Exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // If a standard stream was closed, open() may return 0 to 2, which must stay open.
            if (null > 2)
                ::close(null);
        }
        ::execl(program.c_str(), program.filename().c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    // Reaps the intermediate child, which exits at once, so no zombie is left.
    int status = 0;
    ::waitpid(first, &status, 0);
    return true;
}

} // namespace platform
