// Figures for the process runner and the simulator catalogue scan.
//   commands-bench [--sims N] [--apps M]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/commands/ProcessRunner.h"
#include "app/commands/SimulatorApps.h"
#include "platform/system/ToolPaths.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

// Passed to posix_spawn so that the plainly started children get this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How much dearer than a bare posix_spawn a tool's start through the runner may be.
constexpr double ratioGoal = 1.30;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The baseline: children run strictly one after another, and the time covers start, run and exit
// of each.
double plainSpawnLoop(int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        pid_t pid = 0;
        // posix_spawn wants an argv of non-const char pointers, which a string literal can't
        // supply, so the path is copied into an array.
        char arg0[] = "/bin/true";
        char* argv[] = {arg0, nullptr};
        posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
        int status = 0;
        // Reaps the child before the next one starts; without it a thousand zombies would pile up
        // and the loop would time the starts alone.
        waitpid(pid, &status, 0);
    }
    return secondsSince(start);
}

double runnerLoop(int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        runProcess("/bin/true", {});
    return secondsSince(start);
}

// The same child as the runner's 64 MB figure, its output read in 1 MB reads and thrown away: the
// ceiling for what the runner can collect.
double plainReadSeconds(const char* script) {
    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The child writes its stdout into the pipe. Its copy of the read end is closed next, since
    // the parent alone reads.
    posix_spawn_file_actions_adddup2(&files, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&files, fds[0]);
    char arg0[] = "/bin/sh", arg1[] = "-c";
    std::string command = script;
    char* argv[] = {arg0, arg1, command.data(), nullptr};
    // The clock starts before the spawn, so the shell's start counts here just as it does in the
    // runner's figure.
    const auto start = Clock::now();
    pid_t pid = 0;
    posix_spawn(&pid, "/bin/sh", &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(fds[1]);
    std::vector<char> buffer(1 << 20);
    // Ends when read returns 0, which happens once no process holds the write end. That is why the
    // parent closes its own copy first; otherwise this loop would wait for ever after the child's
    // exit.
    while (::read(fds[0], buffer.data(), buffer.size()) > 0) {
    }
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return secondsSince(start);
}

} // namespace

int main(int argc, char** argv) {
    int sims = 20, apps = 40;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--sims") == 0)
            sims = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--apps") == 0)
            apps = std::atoi(argv[i + 1]);
    }
    if (std::getenv("TDW_TOOL_DIR") == nullptr)
        setenv("TDW_TOOL_DIR", platform::executableDirectory().c_str(), 1);

    // The runner's start against posix_spawn's; then again with a heap the size of an
    // application's after framing, which a start that copied the parent's memory would pay for at
    // every tool run.
    const int count = 1000;
    // Unreported runs of both loops, so that first-time costs such as loading /bin/true from disk
    // stay out of the figures.
    plainSpawnLoop(50);
    runnerLoop(50);
    // Runs both loops back to back and divides their times. For example, 0.8 s for 1000 runs
    // prints as 800.0 ms and 800 us each. The goal is only printed; missing it doesn't change the
    // exit status.
    auto ratio = [&](const char* label) {
        const double plain = plainSpawnLoop(count);
        const double runner = runnerLoop(count);
        std::printf("runProcess /bin/true x%d%s: %.1f ms (%.0f us each)\n", count, label, runner * 1000,
                    runner * 1e6 / count);
        std::printf("posix_spawn+waitpid /bin/true x%d%s: %.1f ms (%.0f us each)\n", count, label,
                    plain * 1000, plain * 1e6 / count);
        std::printf("runProcess / plain spawn ratio%s: %.2f (goal: at most %.2f)\n", label, runner / plain,
                    ratioGoal);
    };
    ratio("");
    {
        // Filling with 1 writes to all 512 MB, so the pages are really in memory and not just
        // reserved while the loops run.
        std::vector<char> resident(std::size_t{512} << 20, 1);
        ratio(" with 512 MB resident");
        // A volatile read after the measurement keeps the buffer in use, so that the compiler has
        // no ground to drop it.
        [[maybe_unused]] volatile char kept = resident[resident.size() / 2];
    }

    const char* const sixtyFourMegabytes = "head -c 67108864 /dev/zero";
    // Starting values far above any real time, so the first round replaces them. The fastest round
    // is kept because other load can only slow a run down.
    double bestRun = 1e9, bestPlain = 1e9;
    std::size_t bytes = 0;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        auto out = runProcess("/bin/sh", {"-c", sixtyFourMegabytes});
        bestRun = std::min(bestRun, secondsSince(start));
        // Printed with the speed, so that a run which collected less than 67,108,864 bytes shows
        // up.
        bytes = out ? out->size() : 0;
        bestPlain = std::min(bestPlain, plainReadSeconds(sixtyFourMegabytes));
    }
    std::printf("runProcess 64 MB on stdout: %.0f MB/s (%zu bytes, best of 5)\n", 64 / bestRun, bytes);
    std::printf("same child read and discarded: %.0f MB/s (best of 5)\n", 64 / bestPlain);

    testsupport::TemporaryHome home;
    const auto setupStart = Clock::now();
    for (int sim = 0; sim < sims; ++sim) {
        const auto udid = testsupport::standin::bootedSimulator("Bench iPhone " + std::to_string(sim));
        for (int app = 0; app < apps; ++app) {
            xcrun::AppBundleSpec bundleSpec;
            bundleSpec.bundleIdentifier = "com.example.bench" + std::to_string(app);
            bundleSpec.name = "Bench" + std::to_string(app);
            bundleSpec.displayName = bundleSpec.name;
            // Four group names are shared out in turn: with 40 apps, each group has ten of them on
            // every simulator.
            bundleSpec.appGroups = {"group.bench" + std::to_string(app % 4)};
            testsupport::standin::installApp(udid, bundleSpec);
        }
    }
    std::printf("set-up of %d booted simulators with %d apps each: %.1f s\n", sims, apps,
                secondsSince(setupStart));
    // An untimed first scan, so that the five timed ones start warm.
    SimulatorApps::scan();
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto scanStart = Clock::now();
        auto [list, devices] = SimulatorApps::scan();
        // Taken while the lists are still alive, so freeing them isn't part of the time.
        best = std::min(best, secondsSince(scanStart));
        if (round == 0)
            std::printf("catalogue scan found %zu apps on %zu simulators\n", list.size(), devices.size());
    }
    std::printf("catalogue scan of %d simulators x %d apps: %.1f ms (best of 5)\n", sims, apps, best * 1000);
    return 0;
}
