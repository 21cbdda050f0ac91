/*
 * Checks the list of places shown for an installed app and what happens when one of them is
 * opened. The first test compares rows built from made-up paths. The second sets up a scratch
 * desktop in a temporary home: environment variables steer xdg-open to a recorder script, and the
 * test compares the paths that script writes to a log. The scratch files and variables must be in
 * place before the first open call, since the opener reads them when it runs.
 */
#include <cstdlib>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/commands/AppDataLocation.h"
#include "platform/system/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

TEST(AppDataLocation, SevenFixedRowsThenTheGroupsInOrder) {
    SimulatorInstall install;
    install.dataContainer = fs::path("/data/Containers/Data/Application/AAA");
    // The groups go in as b, a and are expected back as a, b, so the output order cannot simply be
    // the input order.
    install.groupContainers = {{"group.b", "/data/Containers/Shared/AppGroup/B"},
                               {"group.a", "/data/Containers/Shared/AppGroup/A"}};
    const fs::path c = *install.dataContainer;
    const std::vector<AppDataLocation> expected{
        {"User Data Sandbox", "person.crop.square", c, false},
        {"Application Support", "folder", c / "Library/Application Support", true},
        {"Caches", "folder", c / "Library/Caches", true},
        {"Documents", "folder", c / "Documents", true},
        {"Library", "folder", c / "Library", true},
        {"Temp", "folder", c / "tmp", true},
        {"User Defaults", "doc.text", c / "Library/Preferences/com.example.shop.plist", true},
        {"group.a", "square.stack.3d.up", fs::path("/data/Containers/Shared/AppGroup/A"), false},
        {"group.b", "square.stack.3d.up", fs::path("/data/Containers/Shared/AppGroup/B"), false},
    };
    EXPECT_EQ(AppDataLocation::locations(install, "com.example.shop"), expected);

    // Without a data container the seven fixed rows stay but have no path. The groups have their
    // own directories, so group.a still sits at index 7 with its path.
    install.dataContainer.reset();
    const auto rows = AppDataLocation::locations(install, "com.example.shop");
    ASSERT_EQ(rows.size(), 9u);
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(rows[i].url, std::nullopt) << rows[i].title;
    EXPECT_EQ(rows[7].url, fs::path("/data/Containers/Shared/AppGroup/A"));
}

TEST(AppDataLocation, OpenRunsTheDesktopsOpenerForFoldersFilesAndBundles) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    // A scratch desktop whose default application for folders and text records what it is given,
    // one call a line; the real xdg-open finds it through mimeapps.list.
    const auto data = home.path() / "xdg-data";
    const auto log = home.path() / "opened.txt";
    fs::create_directories(data / "applications");
    const auto recorder = home.path() / "record";
    // The unnamed stream closes at the end of the statement, so the script is complete on disk
    // before anything runs it.
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    // Files made by a stream are not executable, and the desktop entry runs this one directly.
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(data / "applications/recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %f\nMimeType=inode/directory;text/plain;\n";
    std::ofstream(data / "applications/mimeapps.list")
        << "[Default Applications]\ninode/directory=recorder.desktop\ntext/plain=recorder.desktop\n";
    const testsupport::ScopedVariable dataHome("XDG_DATA_HOME", data.string());
    const testsupport::ScopedVariable configHome("XDG_CONFIG_HOME", (home.path() / "xdg-config").string());
    const testsupport::ScopedVariable dataDirs("XDG_DATA_DIRS", (home.path() / "no-system-entries").string());
    const testsupport::ScopedVariable desktop("XDG_CURRENT_DESKTOP", "");
    // xdg-open asks the desktop's database only when it believes a display is there.
    const testsupport::ScopedVariable display("WAYLAND_DISPLAY", "scratch");

    const auto container = home.path() / "container";
    fs::create_directories(container / "Documents");
    fs::create_directories(container / "Shop.app");
    fs::create_directories(container / "Library/Preferences");
    std::ofstream(container / "Library/Preferences/notes.txt") << "plain text\n";
    // Neither a missing directory nor an absent path may reach the recorder: a line from either
    // would break the exact comparison below.
    AppDataLocation{"Gone", "folder", container / "Deleted", true}.open();
    AppDataLocation{"None", "folder", std::nullopt, true}.open();
    AppDataLocation{"Documents", "folder", container / "Documents", true}.open();
    AppDataLocation{"App", "folder", container / "Shop.app", true}.open();
    AppDataLocation{"Notes", "doc.text", container / "Library/Preferences/notes.txt", true}.open();
    // The openers may finish in any order, so the lines are sorted before they are compared. A log
    // that does not exist yet reads as an empty list, which lets the wait below start early.
    const auto lines = [&] {
        std::vector<std::string> read;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            read.push_back(line);
        std::sort(read.begin(), read.end());
        return read;
    };
    EXPECT_TRUE(testsupport::spinUntil([&] { return lines().size() >= 3; }));
    EXPECT_EQ(lines(), (std::vector<std::string>{(container / "Documents").string(),
                                                 (container / "Library/Preferences/notes.txt").string(),
                                                 (container / "Shop.app").string()}));
}
