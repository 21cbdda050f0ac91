// Opening the host application: its desktop entry when one is installed, else the program of the
// Simulator bundle in the active developer folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/tracking/DeviceHubTracker.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A program that appends `word` to `log` each time it runs.
void writeRecorder(const fs::path& program, const fs::path& log, const std::string& word) {
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\necho " << word << " >> '" << log.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(OpenHost, LaunchesTheDesktopEntryElseTheSimulatorBundlesProgram) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const auto log = home.path() / "launched.txt";
    const auto data = home.path() / "xdg-data";
    const testsupport::ScopedVariable dataHome("XDG_DATA_HOME", data.string());
    const testsupport::ScopedVariable dataDirs("XDG_DATA_DIRS", (home.path() / "no-system-entries").string());
    const auto developer = home.path() / "Developer";
    const testsupport::ScopedVariable developerDir("DEVELOPER_DIR", developer.string());
    writeRecorder(developer / "Applications/Simulator.app/Contents/MacOS/Simulator", log, "bundle");

    // No desktop entry: the bundle's program.
    DeviceHubTracker::openHost();
    EXPECT_TRUE(testsupport::spinUntil([&] { return readAll(log) == "bundle\n"; })) << readAll(log);

    // With one installed, the entry is launched (gio launch runs its Exec line).
    writeRecorder(home.path() / "entry-program", log, "entry");
    fs::create_directories(data / "applications");
    std::ofstream(data / "applications/com.apple.iphonesimulator.desktop")
        << "[Desktop Entry]\nType=Application\nName=Simulator\nExec="
        << (home.path() / "entry-program").string() << "\n";
    DeviceHubTracker::openHost();
    EXPECT_TRUE(testsupport::spinUntil([&] { return readAll(log) == "bundle\nentry\n"; })) << readAll(log);
}
