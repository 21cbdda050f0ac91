// tidewright-demo-set <folder>: fills <folder>, used as the home folder, with a demo landscape made
// through the xcrun stand-in's own verbs: booted iPhone, iPad and Apple Watch simulators, three
// user apps with icons and one connected iPhone. Only the folder given is touched; the stand-in
// runs with $HOME pointing at it.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/ToolPaths.h"
#include "platform/xcrun/state/AppBundle.h"
#include "platform/xcrun/state/DeviceSet.h"

namespace {

// Runs the stand-in; answers the first line of its output. Exits the program when it fails.
std::string xcrunCall(const std::vector<std::string>& arguments) {
    const std::string tool = platform::toolPath(platform::Tool::xcrun);
    int out[2];
    if (pipe(out) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    // The pointers refer into tool and arguments, which both outlive the execv below. execv takes
    // non-const pointers, hence the casts, and it finds the end of the list by the closing null.
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only standard output goes into the pipe; standard error stays the caller's, so the
        // tool's own messages still reach the terminal.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv(tool.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the parent, and the non-zero status makes the parent report the call as failed.
        _exit(127);
    }
    // The parent has to drop its own write end, or the read loop below would never see the end of
    // the output.
    close(out[1]);
    std::string output;
    char buffer[4096];
    // The pipe is drained before waitpid: a child with more output than the pipe holds would block
    // on its write while the parent waited for it to exit.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "tidewright-demo-set: xcrun";
        for (const auto& argument : arguments)
            std::cerr << ' ' << argument;
        std::cerr << " failed\n";
        std::exit(1);
    }
    // Without a newline, find answers npos and substr keeps the whole output.
    return output.substr(0, output.find('\n'));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: tidewright-demo-set <folder used as the home folder>\n";
        return 64;
    }
    std::error_code error;
    const auto home = std::filesystem::absolute(argv[1], error);
    std::filesystem::create_directories(home, error);
    if (error) {
        std::cerr << "tidewright-demo-set: cannot create " << home << ": " << error.message() << '\n';
        return 1;
    }
    // Child processes inherit the environment, so this has to come before the first xcrunCall.
    setenv("HOME", home.c_str(), 1);
    // A devices folder that does not exist yet sets error and so counts as free; the run is
    // refused only when the folder could be read and holds something.
    if (!std::filesystem::is_empty(xcrun::devicesDirectory(), error) && !error) {
        std::cerr << "tidewright-demo-set: " << home << " already holds simulators\n";
        return 1;
    }

    const auto iPhone = xcrunCall({"simctl", "create", "iPhone 16 Pro", "iPhone 16 Pro"});
    const auto iPad = xcrunCall({"simctl", "create", "iPad Air 11-inch (M2)", "iPad Air 11-inch (M2)"});
    const auto watch =
        xcrunCall({"simctl", "create", "Apple Watch Series 10 (46mm)", "Apple Watch Series 10 (46mm)",
                   "com.apple.CoreSimulator.SimRuntime.watchOS-11-2"});
    for (const auto& udid : {iPhone, iPad, watch})
        xcrunCall({"simctl", "boot", udid});

    const std::string group = "group.com.corvantel.demo.shared";
    // Values follow the field order of AppBundleSpec. The first two apps share a group; Lighthouse
    // has none, so its bundle gets no entitlements file.
    const std::vector<xcrun::AppBundleSpec> apps = {
        {"com.corvantel.demo.harbornotes",
         "HarborNotes",
         "Harbor Notes",
         "2.0",
         "118",
         {group},
         0x1E88E5,
         true},
        {"com.corvantel.demo.tidetables", "TideTables", "Tide Tables", "1.4", "52", {group}, 0x00897B, true},
        {"com.corvantel.demo.lighthouse", "Lighthouse", "Lighthouse", "3.1", "7", {}, 0xF4511E, true},
    };
    const auto bundles = home / "DemoApps";
    for (const auto& bundleSpec : apps) {
        const auto bundle = xcrun::makeAppBundle(bundles, bundleSpec);
        xcrunCall({"simctl", "install", iPhone, bundle.string()});
        xcrunCall({"simctl", "install", iPad, bundle.string()});
    }
    // Relies on the loop above having made the bundle, whose folder is named after the spec's
    // name, not its display name.
    xcrunCall({"simctl", "install", watch, (bundles / "Lighthouse.app").string()});

    // Each --app value repeats identifier, display name, version and build from the specs above
    // and has to be kept in step with them by hand.
    const auto device =
        xcrunCall({"devicectl", "standin", "attach", "--name", "Demo iPhone", "--product-type", "iPhone17,1",
                   "--app", "com.corvantel.demo.harbornotes,Harbor Notes,2.0,118", "--app",
                   "com.corvantel.demo.lighthouse,Lighthouse,3.1,7"});

    std::cout << "Demo set in " << home.string() << "\n  iPhone 16 Pro " << iPhone << "\n  iPad Air " << iPad
              << "\n  Apple Watch " << watch << "\n  connected iPhone " << device << '\n';
    return 0;
}
