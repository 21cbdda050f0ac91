/*
 * Starts the settings program, plain or with the proxy question, and tells through lock files
 * whether a window of some kind shows. Both starts share one path that checks for a display and
 * the program, then builds arguments and environment. A window's lock lasts as long as its holder
 * keeps the descriptor open, so the mark vanishes with the process, even after a crash.
 */
#include "platform/netsetup/StandInWindows.h"
#include "platform/netsetup/StandInState.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/system/Environment.h"
#include "platform/system/ToolPaths.h"

namespace fs = std::filesystem;

namespace netsetup::standin {

namespace {

// A folder set in the environment is used unchecked; launch() finds out whether the program is
// there.
std::string windowsProgram() {
    if (const auto folder = platform::environmentValue("TDW_TOOL_DIR"); folder && !folder->empty())
        return (fs::path(*folder) / "system-settings").string();
    return (fs::path(platform::executableDirectory()) / "system-settings").string();
}

// Starts the program in a session of its own with no descriptor of ours; a thread of ours reaps it
// if it ends while we run.
std::optional<DetachedProcess> launch(const std::vector<std::string>& arguments, Lifetime lifetime) {
    const auto display = platform::environmentValue("DISPLAY");
    const auto wayland = platform::environmentValue("WAYLAND_DISPLAY");
    const bool x11 = display && !display->empty();
    if (!x11 && !(wayland && !wayland->empty()))
        return std::nullopt;
    const auto program = windowsProgram();
    if (::access(program.c_str(), X_OK) != 0)
        return std::nullopt;
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers lead into `words`, which must not grow from here on, or its strings could move.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The caller may draw offscreen (tests, a headless run): the system's windows go to the
    // display.
    std::vector<std::string> environment;
    const platform::EnvironmentCopy inherited;
    // The 16 characters include the "=", so QT_QPA_PLATFORMTHEME is kept.
    for (const auto& entry : inherited.entries())
        if (std::string_view(entry).substr(0, 16) != "QT_QPA_PLATFORM=")
            environment.push_back(entry);
    // With Wayland alone the variable stays unset, and Qt chooses.
    if (x11)
        environment.emplace_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    return standin::spawnDetached(program, argv.data(), envp.data(), lifetime);
}

fs::path windowLock(const std::string& kind) {
    return stateFolder() / (kind + ".lock");
}

// The zeroed length means up to the end of the file, and open file description locks require the
// zeroed pid.
struct flock wholeFile(short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

} // namespace

bool showSystemSettings() {
    return launch({}, Lifetime::outlivesUs).has_value();
}

std::optional<DetachedProcess> askProxyQuestion() {
    return launch({"--proxy-question"}, Lifetime::endsWithUs);
}

// The caller owns the descriptor, and closing it gives up the lock. -1 means that another holder
// has it or that the file can't be opened; this never waits.
int holdWindowLock(const std::string& kind) {
    const int fd = ::open(windowLock(kind).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    auto lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool windowShows(const std::string& kind) {
    const int fd = ::open(windowLock(kind).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Only asks and takes nothing, so a read-only descriptor will do. The kernel sets the type to
    // F_UNLCK when nobody holds the lock.
    auto lock = wholeFile(F_WRLCK);
    const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

} // namespace netsetup::standin
