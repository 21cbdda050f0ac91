// simctl create, boot, shutdown and delete.

#include <csignal>
#include <cstdlib>
#include <iostream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/PropertyList.h"
#include "platform/system/ToolPaths.h"
#include "platform/xcrun/state/Catalogue.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/state/SimulatorAppProcess.h"
#include "platform/xcrun/tool/Verbs.h"

namespace xcrun {

namespace {

// With a display, a booted simulator shows its window in the one Simulator app: the running app
// is told to look at the device set again, or the app (the simulator-window program beside this
// tool) is started detached (its own session, no descriptor of ours, so callers reading our output
// never wait for it).
void showWindows() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return;
    if (notifySimulatorApp())
        return;
    std::string program = platform::executableDirectory() + "/simulator-window";
    if (::access(program.c_str(), X_OK) != 0)
        return;
    std::string mode = "--simulator-app";
    char* argv[] = {program.data(), mode.data(), nullptr};
    std::cout.flush();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    if (child > 0)
        ::waitpid(child, nullptr, 0);
}

// The Simulator app closes the windows of simulators that are no longer booted (and ends when
// none is left).
void closeWindows() {
    notifySimulatorApp();
}

int create(const Arguments& rest) {
    if (rest.size() < 2 || rest.size() > 3)
        throw Failure("Usage: simctl create <name> <device type> [<runtime>]", 64);
    const auto* type = findDeviceType(rest[1]);
    if (type == nullptr)
        throw Failure("Invalid device type: " + rest[1], 148);
    const Runtime* runtime = rest.size() == 3 ? findRuntime(rest[2]) : defaultRuntime(type->platform);
    if (runtime == nullptr)
        throw Failure("Invalid runtime: " + (rest.size() == 3 ? rest[2] : type->platform), 148);
    std::cout << DeviceSet().create(rest[0], *type, *runtime).udid << '\n';
    return 0;
}

int boot(const Arguments& rest) {
    if (rest.empty())
        throw Failure("Usage: simctl boot <device>", 64);
    DeviceSet set;
    const auto simulator = set.require(rest[0]);
    set.boot(simulator.udid);
    showWindows();
    return 0;
}

int shutdown(const Arguments& rest) {
    if (rest.empty())
        throw Failure("Usage: simctl shutdown <device>|all", 64);
    DeviceSet set;
    if (rest[0] == "all") {
        for (const auto& simulator : set.simulators())
            if (simulator.isBooted())
                set.shutdown(simulator.udid);
        closeWindows();
        return 0;
    }
    const auto simulator = set.require(rest[0]);
    set.shutdown(simulator.udid);
    closeWindows();
    return 0;
}

int remove(const Arguments& rest) {
    if (rest.empty())
        throw Failure("Usage: simctl delete <device>...|unavailable|all", 64);
    DeviceSet set;
    for (const auto& target : rest) {
        if (target == "all" || target == "unavailable") {
            for (const auto& simulator : set.simulators())
                if (target == "all" || findRuntime(simulator.runtime) == nullptr)
                    set.remove(simulator.udid);
        } else {
            set.require(target);
            set.remove(target);
        }
    }
    closeWindows();
    return 0;
}

const VerbGroup verbs{
    {{"simctl", "create"}, create, "simctl create <name> <device type> [<runtime>]"},
    {{"simctl", "boot"}, boot, "simctl boot <device>"},
    {{"simctl", "shutdown"}, shutdown, "simctl shutdown <device>|all"},
    {{"simctl", "delete"}, remove, "simctl delete <device>...|unavailable|all"},
};

} // namespace

} // namespace xcrun
