// Figures for the storage cleaner's scans:
//   1. allocatedSize of a generated tree (500,000 files in 25,000 folders by default), warm cache,
//      beside `du -s -B1` of the same tree in the same run;
//   2. the ten category scans of a fixture home one by one, and all ten at once as the window
//      starts them (one thread each).
//   cleaner-bench [--files N] [--folders M]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/cleaner/CleanupCategory.h"
#include "app/cleaner/ScanHelpers.h"
#include "app/commands/ProcessRunner.h"
#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"
#include "platform/system/ToolPaths.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Wall time of one call of `work`, in seconds. Its return value is dropped, so results have to
// leave through variables captured by reference.
template <typename F> double timed(F&& work) {
    const auto start = Clock::now();
    work();
    return secondsSince(start);
}

// Sorts its own copy, so the caller's runs keep their order. Five values give index 2 and three
// give index 1; the vector must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Sizes cycle through 0, 1, 300 and 5000 bytes: empty files, one block and two blocks.
void writeSizedFile(const fs::path& path, int index) {
    static const std::string data(5000, 'x');
    static const std::size_t sizes[] = {0, 1, 300, 5000};
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // Index 0 has size 0: the open alone makes the file. Index 3 writes the whole 5000-byte
    // buffer. The cast and negation quiet the unused-result warning.
    if (const auto size = sizes[index % 4]; size > 0)
        (void)!::write(fd, data.data(), size);
    ::close(fd);
}

// `folders` folders (a root of top folders, each with the same number of sub-folders) holding
// `files` files spread evenly over them.
void generateTree(const fs::path& root, int files, int folders) {
    // With 25,000 folders there are 100 top folders and 25,000 / 100 - 1 = 249 sub-folders in
    // each: 100 + 100 * 249 = 25,000, the root not counted. The max keeps small counts from
    // dividing by zero on the next line.
    const int top = std::max(1, folders / 250);
    const int perTop = folders / top - 1;
    std::vector<fs::path> all;
    for (int t = 0; t < top; ++t) {
        const auto folder = root / ("top-" + std::to_string(t));
        fs::create_directories(folder);
        all.push_back(folder);
        for (int s = 0; s < perTop; ++s) {
            all.push_back(folder / ("sub-" + std::to_string(s)));
            fs::create_directory(all.back());
        }
    }
    // File i goes to folder i modulo the folder count, so 500,000 files come to 20 a folder. As
    // 25,000 is a multiple of 4, the files of one folder then all have the same size, and the next
    // folder in the list has the next size.
    for (int i = 0; i < files; ++i)
        writeSizedFile(all[static_cast<std::size_t>(i) % all.size()] / ("file-" + std::to_string(i)), i);
}

// %b is the number of 512-byte blocks allocated to an entry, hence the factor at the end: a folder
// of 8 blocks adds 4096 bytes. The root is counted too if it has the type. A run without output
// gives 0.
std::int64_t sumOfFind(const fs::path& root, const char* type) {
    const auto output = runProcess("/usr/bin/find", {root.string(), "-type", type, "-printf", "%b\n"});
    std::int64_t blocks = 0;
    std::istringstream lines(output.value_or(""));
    for (std::string line; std::getline(lines, line);)
        blocks += std::stoll(line);
    return blocks * 512;
}

// du prints the size, a tab and the path; stoll stops at the tab. A run that gives no value
// becomes -1.
std::int64_t duSize(const fs::path& root) {
    const auto output = runProcess("/usr/bin/du", {"-s", "-B1", root.string()});
    return output ? std::stoll(*output) : -1;
}

void fill(const fs::path& folder, int files) {
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i)
        writeSizedFile(folder / ("f" + std::to_string(i)), i);
}

// A home with data for every kind: about 70,000 files in all.
void makeFixtureHome(const fs::path& home, const fs::path& applications) {
    const auto developer = home / "Library/Developer";
    // 40 projects with 10 build folders of 60 files make 24,000 files, the largest group written
    // here.
    for (int p = 0; p < 40; ++p) {
        const auto project = developer / "Xcode/DerivedData" / ("Project" + std::to_string(p) + "-abcdefgh");
        for (int b = 0; b < 10; ++b)
            fill(project / "Build/Intermediates.noindex" / std::to_string(b), 60);
        platform::writePlistFileAtomically(
            project / "info.plist",
            platform::PlistValue::Dictionary{{"WorkspacePath", "/Code/App.xcworkspace"}});
    }
    for (int a = 0; a < 20; ++a)
        fill(developer / "Xcode/Archives/2024-05-01" / ("App " + std::to_string(a) + ".xcarchive/dSYMs"),
             150);
    for (const auto* version :
         {"15.8 (19H370)", "16.7 (20H19)", "17.0 (21A329)", "17.4 (21E219)", "18.0 (22A3354)"})
        fill(developer / "Xcode/iOS DeviceSupport" / version / "Symbols", 1500);
    for (const auto* download : {"release-246", "release-258.1"})
        fill(developer / "Xcode/DocumentationCache" / download, 3000);
    for (int l = 0; l < 30; ++l)
        fill(home / "Library/Logs/CoreSimulator" / platform::makeUUID(), 40);
    fill(home / "Library/Logs/Xcode", 200);
    fill(home / "Library/Caches/org.swift.swiftpm/repositories", 4000);
    fill(home / "Library/Caches/com.apple.dt.Xcode", 2000);
    fill(developer / "Xcode/UserData/Previews/Simulator Devices", 3000);
    // Two app bundles with the same identifier and 2 * 10 * 600 = 12,000 files between them.
    for (const auto* name : {"Xcode.app", "Xcode-beta.app"}) {
        const auto app = applications / name;
        platform::writePlistFileAtomically(
            app / "Contents/Info.plist",
            platform::PlistValue::Dictionary{{"CFBundleIdentifier", "com.apple.dt.Xcode"}});
        for (int f = 0; f < 10; ++f)
            fill(app / "Contents/Developer/Platforms" / std::to_string(f), 600);
    }
    for (int s = 0; s < 10; ++s)
        testsupport::standin::createSimulator("Phone " + std::to_string(s));
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // one figure a line, also into a file
    int files = 500'000, folders = 25'000;
    // Stopping one short of argc keeps argv[i + 1] a real argument; a flag at the very end without
    // a value is ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--files") == 0)
            files = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--folders") == 0)
            folders = std::atoi(argv[i + 1]);
    }
    if (std::getenv("TDW_TOOL_DIR") == nullptr)
        setenv("TDW_TOOL_DIR", platform::executableDirectory().c_str(), 1);
    testsupport::TemporaryHome home;

    // 1. Folder size against du.
    const auto tree = home.path() / "tree";
    const double generation = timed([&] { generateTree(tree, files, folders); });
    std::printf("generated tree: %d files in %d folders in %.1f s\n", files, folders, generation);
    std::int64_t ours = 0, theirs = 0;
    ours = allocatedSize(tree); // warms the cache
    theirs = duSize(tree);
    std::vector<double> oursTimes, duTimes;
    // The two are timed in turn within a round, so that a change in the machine's load falls on
    // both and their ratio still means something.
    for (int run = 0; run < 5; ++run) {
        oursTimes.push_back(timed([&] { ours = allocatedSize(tree); }));
        duTimes.push_back(timed([&] { theirs = duSize(tree); }));
    }
    // du counts the folders themselves as well. This sum is printed beside the byte difference to
    // show how much of it the folders explain.
    const auto folderBlocks = sumOfFind(tree, "d");
    std::printf("allocatedSize (warm, median of 5): %.3f s\n", median(oursTimes));
    std::printf("du -s -B1 (warm, median of 5): %.3f s\n", median(duTimes));
    std::printf("allocatedSize / du time ratio: %.2f\n", median(oursTimes) / median(duTimes));
    std::printf("allocatedSize bytes: %lld\n", static_cast<long long>(ours));
    std::printf("du bytes: %lld\n", static_cast<long long>(theirs));
    std::printf("difference (du - allocatedSize): %lld bytes; the folders' own blocks: %lld bytes\n",
                static_cast<long long>(theirs - ours), static_cast<long long>(folderBlocks));
    fs::remove_all(tree);

    // 2. The ten scans.
    const auto applications = home.path() / "SystemApplications";
    // Has to be set before the first scan below, and names the same folder that makeFixtureHome
    // fills with app bundles.
    setenv("TDW_APPLICATIONS_DIR", applications.c_str(), 1);
    makeFixtureHome(home.path(), applications);
    const auto& kinds = CleanupCategory::allCases();
    for (const auto kind : kinds)
        CleanupCategory::scan(kind); // warm
    double slowest = 0;
    std::string slowestKind;
    for (const auto kind : kinds) {
        std::vector<double> times;
        std::size_t count = 0;
        // Each run overwrites the count, so the printed line shows the items of the last one.
        for (int run = 0; run < 3; ++run)
            times.push_back(timed([&] { count = CleanupCategory::scan(kind).items.size(); }));
        const auto time = median(times);
        std::printf("scan %-14s %3zu items: %.3f s\n", rawValue(kind).c_str(), count, time);
        if (time > slowest) {
            slowest = time;
            slowestKind = rawValue(kind);
        }
    }
    std::vector<double> parallel;
    for (int run = 0; run < 3; ++run)
        parallel.push_back(timed([&] {
            // launch::async starts a thread for each scan at once; the default policy could put a
            // scan off until get() and so run them in turn. For the same reason all futures are
            // collected before the first get(). The lambda copies `kind`, as the loop variable may
            // be gone when the thread reads it.
            std::vector<std::future<CleanupCategory>> scans;
            for (const auto kind : kinds)
                scans.push_back(
                    std::async(std::launch::async, [kind] { return CleanupCategory::scan(kind); }));
            for (auto& scan : scans)
                scan.get();
        }));
    std::printf("slowest single scan (%s): %.3f s\n", slowestKind.c_str(), slowest);
    std::printf("all ten scans in parallel (median of 3): %.3f s\n", median(parallel));
    // Near 1 means that all ten take no longer than the slowest alone; 0.30 s against 0.20 s
    // prints 1.50.
    std::printf("parallel / slowest single: %.2f\n", median(parallel) / slowest);
    return 0;
}
