// Whether a path read back from a file lies inside a folder without leaving it, against real
// folders and links in a temporary home.
#include <gtest/gtest.h>

#include "platform/system/ContainedPath.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

TEST(ContainedPath, InsideOnlyWithoutDotsOrLinksOnTheWay) {
    testsupport::TemporaryHome home;
    const auto folder = home.path() / "own";
    fs::create_directories(folder / "a/b");
    fs::create_directories(home.path() / "elsewhere/x");
    fs::create_directory_symlink(home.path() / "elsewhere", folder / "a/link");
    fs::create_directory_symlink(folder, home.path() / "own-link");
    const auto text = folder.string();
    const struct {
        std::string path;
        bool inside;
    } rows[] = {
        {text + "/a", true},
        {text + "/a/b/", true},
        {text + "/a/b/missing/deeper", true}, // nothing there yet
        {text + "/a/link", true},             // the item itself is a link: acted on as one
        {text + "/a/link/x", false},          // through a link
        {text, false},                        // the folder itself
        {text + "/", false},
        {text + "/a/../../elsewhere", false},
        {text + "/a/./b", false},
        {text + "//a", false},
        {text + "-other/a", false},
        {"own/a", false}, // relative
        {home.path().string() + "/elsewhere/x", false},
        {(home.path() / "own-link/a").string(), false}, // a link to the folder is no way in
    };
    for (const auto& row : rows)
        EXPECT_EQ(platform::isInsideFolder(row.path, folder), row.inside) << row.path;

    // A folder given through a link also holds what its resolved form names.
    EXPECT_TRUE(platform::isInsideFolder(folder / "a", home.path() / "own-link"));
    EXPECT_TRUE(platform::isInsideFolder(home.path() / "own-link/a", home.path() / "own-link"));
}

TEST(ContainedPath, PathBelowTakesOnlyItsOwnDepth) {
    testsupport::TemporaryHome home;
    const auto folder = home.path() / "own";
    fs::create_directories(folder / "a");
    fs::create_directory_symlink(home.path(), folder / "out");
    EXPECT_EQ(platform::pathBelow(folder, folder / "a/"), folder / "a");
    EXPECT_EQ(platform::pathBelow(folder, folder / "a/b", 2), folder / "a/b");
    EXPECT_FALSE(platform::pathBelow(folder, folder / "a/b"));
    EXPECT_FALSE(platform::pathBelow(folder, folder / "a", 2));
    EXPECT_FALSE(platform::pathBelow(folder, folder / "out/x", 2)); // through a link
    EXPECT_FALSE(platform::pathBelow(folder, folder / "a/../a"));
    EXPECT_FALSE(platform::pathBelow(folder, folder, 0));
}
