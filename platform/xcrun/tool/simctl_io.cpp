// simctl io <device> screenshot [--type=png] [--display=internal|primary] <file>: writes a PNG of
// the booted simulator's screen. The picture is drawn by the simulator-window program beside this
// tool (the same drawing its window shows), run off screen in its render mode.

#include <cstdlib>
#include <iostream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/ToolPaths.h"
#include "platform/xcrun/state/SimulatorSession.h"
#include "platform/xcrun/tool/ScreenRecording.h"
#include "platform/xcrun/tool/Verbs.h"

// POSIX leaves the declaration of this variable to the program. renderScreen reads it to build the
// child's environment.
extern char** environ;

namespace xcrun {

// Runs the drawing program and waits for it. The result is the child's exit code, or 1 when a
// signal ended it; a program that is missing or cannot be started throws Failure instead. Callers
// therefore have to handle both a non-zero result and the exception.
int renderScreen(const Simulator& simulator, const std::string& file) {
    const std::string program = platform::executableDirectory() + "/simulator-window";
    if (::access(program.c_str(), X_OK) != 0)
        throw Failure("Unable to capture the screen of device " + simulator.udid);
    std::vector<std::string> arguments{program, "--render", file, "--device-folder",
                                       simulator.folder.string()};
    // These pointers refer into the strings of `arguments`, so that vector must be complete before
    // they are taken and must stay unchanged until the spawn. The closing nullptr marks the end of
    // the list.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    // An inherited QT_QPA_PLATFORM is dropped before ours is added. With two entries of one name
    // the child might pick the inherited one and try to open a real display.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::string_view(*entry).rfind("QT_QPA_PLATFORM=", 0) != 0)
            environment.emplace_back(*entry);
    environment.emplace_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The child shares our standard output, so text still buffered here is written first to keep
    // the order.
    std::cout.flush();
    pid_t child = 0;
    // posix_spawn returns the error number itself, so any non-zero value is a failure.
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        throw Failure("Unable to capture the screen of device " + simulator.udid);
    int status = 0;
    // A signal can interrupt the wait while the child still runs, in which case the wait is
    // repeated.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

namespace {

int io(const Arguments& rest) {
    if (rest.size() < 2)
        throw Failure("Usage: simctl io <device> <operation> <arguments>", 64);
    const auto simulator = requireBooted(rest[0]);
    // Branches off before any option is parsed, because recording takes options that the
    // screenshot loop below would refuse.
    if (rest[1] == "recordVideo")
        return recordVideo(simulator, Arguments(rest.begin() + 2, rest.end()));
    if (rest[1] != "screenshot")
        throw Failure("Unknown io operation: " + rest[1], 64);
    const auto options = parseOptions(Arguments(rest.begin() + 2, rest.end()), {});
    std::string display = "internal";
    std::string type = "png";
    // Values are joined to their flag by "=", and the substr offsets are the prefix lengths:
    // "--type=png" minus 7 characters gives "png". A repeated flag takes its last value. --mask=
    // is accepted without effect.
    for (const auto& flag : options.flags) {
        if (flag.rfind("--display=", 0) == 0)
            display = flag.substr(10);
        else if (flag.rfind("--type=", 0) == 0)
            type = flag.substr(7);
        else if (flag.rfind("--mask=", 0) != 0)
            throw Failure("Unknown option: " + flag, 64);
    }
    // Both names lead to the same picture, since the display is not passed on to renderScreen.
    if (display != "internal" && display != "primary")
        throw Failure("Invalid display: " + display + ". The device has no such display.", 64);
    if (type != "png")
        throw Failure("Only PNG screenshots are supported here, not " + type, 64);
    if (options.positionals.size() != 1)
        throw Failure("Usage: simctl io <device> screenshot [--type=png] [--display=internal] <file>", 64);
    const std::string& file = options.positionals[0];
    // Fixed text: the file's extension is not examined. Both messages go to standard error, which
    // leaves standard output empty.
    std::cerr << "Detected file type 'PNG' from extension\n";
    if (renderScreen(simulator, file) != 0)
        throw Failure("Error: Unable to write the screenshot to " + file);
    std::cerr << "Wrote screenshot to: " << file << '\n';
    return 0;
}

const VerbGroup verbs{
    {{"simctl", "io"},
     io,
     "simctl io <device> screenshot [--type=png] [--display=internal] <file> | recordVideo "
     "[--codec=h264] [--display=internal] [--force] <file>"},
};

} // namespace

} // namespace xcrun
