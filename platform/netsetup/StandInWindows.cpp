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

#include "platform/system/ToolPaths.h"

namespace fs = std::filesystem;

namespace netsetup::standin {

namespace {

std::string windowsProgram() {
    if (const char* folder = std::getenv("TDW_TOOL_DIR"); folder && *folder)
        return (fs::path(folder) / "system-settings").string();
    return (fs::path(platform::executableDirectory()) / "system-settings").string();
}

// Starts the program in a session of its own with no descriptor of ours (posix_spawn: no copy of
// the caller's memory, which a fork of the application costs on the main thread); a thread of ours
// reaps it if it ends while we run, and it outlives us otherwise.
bool launch(const std::vector<std::string>& arguments) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool x11 = display && *display;
    if (!x11 && !(wayland && *wayland))
        return false;
    const auto program = windowsProgram();
    if (::access(program.c_str(), X_OK) != 0)
        return false;
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The caller may draw offscreen (tests, a headless run): the system's windows go to the
    // display.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::string_view(*entry).substr(0, 16) != "QT_QPA_PLATFORM=")
            environment.emplace_back(*entry);
    if (x11)
        environment.emplace_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    return standin::spawnDetached(program, argv.data(), envp.data()).has_value();
}

} // namespace

bool showSystemSettings() {
    return launch({});
}

bool askProxyQuestion() {
    return launch({"--proxy-question"});
}

} // namespace netsetup::standin
