// Figures for simulator app-data snapshots: saving and restoring a generated data container
// (1 GB in 20,000 files by default) in MB/s, beside `cp -a` of the same tree and `rm -rf` of that
// copy in the same run (a restore copies the snapshot in and deletes the replaced data).
// Each figure is the median of the runs; caches are warm (the tree was just written), and dirty
// pages are flushed before each timed step so that no step pays for the writes of the one before.
// The ratios compare each run's save and restore with that run's anchors (the machine may be
// shared, so only figures of the same run are compared) and print the median over the runs, with
// whether it meets the goal: save at most 1.0x `cp -a`, restore at most 1.0x `cp -a` + `rm -rf`.
//   snapshots-bench [--megabytes N] [--files N] [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/cleaner/Cleanup.h"
#include "app/commands/ProcessRunner.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/system/Home.h"
#include "platform/system/ToolPaths.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace standin = testsupport::standin;

namespace {

using Clock = std::chrono::steady_clock;

template <typename F> double timed(F&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// `files` files of mixed sizes (1 KB to about 4 times the mean) that add up to `bytes`, 100 to a
// folder, below Documents, Library/Caches and tmp.
std::int64_t fillContainer(const fs::path& container, std::int64_t bytes, int files) {
    const std::int64_t mean = bytes / files;
    std::vector<char> data(static_cast<std::size_t>(mean * 4 + 1024), 'x');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + (i * 7919) % 26);
    const char* const tops[] = {"Documents", "Library/Caches", "tmp"};
    std::int64_t written = 0;
    for (int i = 0; i < files; ++i) {
        const auto folder = container / tops[i % 3] / ("d" + std::to_string(i / 100));
        fs::create_directories(folder);
        // Sizes cycle 1/4, 1/2, 1, 2 and 1/4 of the mean (sum = 4 means over 5 files), plus 1 KB.
        static const double shares[] = {0.25, 0.5, 1.0, 2.0, 0.25};
        const auto size = std::min<std::int64_t>(static_cast<std::int64_t>(mean * shares[i % 5] * 1.25),
                                                 static_cast<std::int64_t>(data.size()));
        const int fd =
            ::open((folder / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            continue;
        if (::write(fd, data.data(), static_cast<std::size_t>(size)) == size)
            written += size;
        ::close(fd);
    }
    return written;
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t megabytes = 1024;
    int files = 20000;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--megabytes") == 0)
            megabytes = std::stoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--files") == 0)
            files = std::stoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::stoi(argv[i + 1]);
    }
    if (std::getenv("TDW_TOOL_DIR") == nullptr)
        setenv("TDW_TOOL_DIR", platform::executableDirectory().c_str(), 1);
    testsupport::TemporaryHome home;

    const auto udid = standin::bootedSimulator("Bench Phone");
    const std::string bundleID = "com.example.bench";
    standin::installApp(udid, {.bundleIdentifier = bundleID, .name = "Bench", .displayName = "Bench"});
    xcrun::DeviceSet devices;
    SimulatorInstall install;
    for (const auto& installed : devices.installedApps(devices.require(udid)))
        if (installed.bundleIdentifier == bundleID)
            install = {.udid = udid,
                       .deviceName = "Bench Phone",
                       .bundle = installed.bundle,
                       .dataContainer = installed.dataContainer,
                       .groupContainers = installed.groupContainers};
    if (!install.dataContainer) {
        std::fprintf(stderr, "snapshots-bench: the app has no data container\n");
        return 1;
    }
    const SimulatorApp app{.id = bundleID, .name = "Bench", .devices = {udid}, .installs = {install}};
    const auto container = *install.dataContainer;
    const auto bytes = fillContainer(container, megabytes * 1000 * 1000, files);
    const double megabytesWritten = static_cast<double>(bytes) / 1e6;
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("container: %d files, %.0f MB (%lld bytes), %d runs, median; load average %.2f %.2f %.2f\n",
                files, megabytesWritten, static_cast<long long>(bytes), runs, load[0], load[1], load[2]);
    std::fflush(stdout);

    std::vector<double> copies, removals, saves, restores;
    for (int run = 0; run < runs; ++run) {
        const auto copy = home.path() / "cp-a-copy";
        ::sync();
        copies.push_back(timed([&] { runProcess("/bin/cp", {"-a", container.string(), copy.string()}); }));
        ::sync();
        removals.push_back(timed([&] { runProcess("/bin/rm", {"-rf", copy.string()}); }));

        AppSnapshot snapshot;
        ::sync();
        saves.push_back(timed([&] { snapshot = SnapshotStore::save("Bench", app, install); }));
        ::sync();
        restores.push_back(timed([&] { SnapshotStore::restore(snapshot, app, install); }));
        SnapshotStore::deleteSnapshot(snapshot);
    }
    const auto line = [&](const char* what, const std::vector<double>& seconds) {
        const auto value = median(seconds);
        std::printf("%-44s %8.2f s %8.1f MB/s\n", what, value, megabytesWritten / value);
    };
    line("cp -a of the container", copies);
    line("rm -rf of that copy", removals);
    line("SnapshotStore::save (terminate, copy, export)", saves);
    line("SnapshotStore::restore (stage, swap, discard)", restores);
    std::vector<double> saveRatios, restoreRatios;
    for (int run = 0; run < runs; ++run) {
        saveRatios.push_back(saves[run] / copies[run]);
        restoreRatios.push_back(restores[run] / (copies[run] + removals[run]));
    }
    const auto ratio = [](const char* what, const std::vector<double>& ratios) {
        const auto value = median(ratios);
        std::printf("%-44s %8.2fx  goal <= 1.00x: %s\n", what, value, value <= 1.0 ? "met" : "NOT met");
    };
    ratio("save / cp -a (same run)", saveRatios);
    ratio("restore / (cp -a + rm -rf) (same run)", restoreRatios);
    if (::getloadavg(load, 3) == 3)
        std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
