#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/commands/AppDataLocation.h"
#include "platform/system/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

TEST(AppDataLocation, SevenFixedRowsThenTheGroupsInOrder) {
    SimulatorInstall install;
    install.dataContainer = fs::path("/data/Containers/Data/Application/AAA");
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

    install.dataContainer.reset();
    const auto rows = AppDataLocation::locations(install, "com.example.shop");
    ASSERT_EQ(rows.size(), 9u);
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(rows[i].url, std::nullopt) << rows[i].title;
    EXPECT_EQ(rows[7].url, fs::path("/data/Containers/Shared/AppGroup/A"));
}

TEST(AppDataLocation, OpenHandsExistingItemsToTheOpenerAndAppBundlesToTheFileManager) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    // An opener that records its arguments, one call a line.
    const auto tools = home.path() / "tools";
    const auto log = home.path() / "opened.txt";
    fs::create_directories(tools);
    {
        std::ofstream script(tools / "open");
        script << "#!/bin/sh\necho \"$*\" >> '" << log.string() << "'\n";
    }
    fs::permissions(tools / "open", fs::perms::owner_all);
    const std::string oldTools = std::getenv("TDW_TOOL_DIR");
    setenv("TDW_TOOL_DIR", tools.c_str(), 1);

    const auto container = home.path() / "container";
    fs::create_directories(container / "Documents");
    fs::create_directories(container / "Shop.app");
    fs::create_directories(container / "Other.APP");
    AppDataLocation{"Gone", "folder", container / "Deleted", true}.open();
    AppDataLocation{"None", "folder", std::nullopt, true}.open();
    AppDataLocation{"Documents", "folder", container / "Documents", true}.open();
    AppDataLocation{"App", "folder", container / "Shop.app", true}.open();
    AppDataLocation{"Capitals", "folder", container / "Other.APP", true}.open();
    const auto lines = [&] {
        std::vector<std::string> read;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            read.push_back(line);
        std::sort(read.begin(), read.end());
        return read;
    };
    EXPECT_TRUE(testsupport::spinUntil([&] { return lines().size() >= 3; }));
    setenv("TDW_TOOL_DIR", oldTools.c_str(), 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "-a /System/Library/CoreServices/Finder.app " + (container / "Shop.app").string(),
                           (container / "Documents").string(), (container / "Other.APP").string()}));
}
