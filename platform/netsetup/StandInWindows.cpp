#include "platform/netsetup/StandInWindows.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/system/ToolPaths.h"

namespace fs = std::filesystem;

namespace netsetup::standin {

namespace {

std::string windowsProgram() {
    if (const char* folder = std::getenv("TDW_TOOL_DIR"); folder && *folder)
        return (fs::path(folder) / "system-settings").string();
    return (fs::path(platform::executableDirectory()) / "system-settings").string();
}

// Starts the program detached: its own session, no descriptor of ours, not our child, so it
// outlives the caller and nobody waits for it.
bool launch(std::vector<std::string> arguments) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool x11 = display && *display;
    if (!x11 && !(wayland && *wayland))
        return false;
    const auto program = windowsProgram();
    if (::access(program.c_str(), X_OK) != 0)
        return false;
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        // The caller may draw offscreen (tests, a headless run): the system's windows go to the
        // display.
        if (x11)
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        else
            ::unsetenv("QT_QPA_PLATFORM");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool showSystemSettings() {
    return launch({});
}

bool askProxyQuestion() {
    return launch({"--proxy-question"});
}

} // namespace netsetup::standin
