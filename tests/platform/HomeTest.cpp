/*
 * Checks which home directory, private temporary folder and tool paths the platform layer reports.
 * The home and folder tests each hold a TemporaryHome for their whole body, while the tool test
 * compares paths with testsupport::toolDirectory().
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/system/Home.h"
#include "platform/system/ToolPaths.h"
#include "tests/support/TestSupport.h"

TEST(Home, FollowsHomeVariable) {
    testsupport::TemporaryHome home;
    EXPECT_EQ(platform::homeDirectory(), home.path());
}

TEST(TemporaryFolder, IsPrivateAndItemsAreRemoved) {
    testsupport::TemporaryHome home;
    const auto folder = platform::userTemporaryDirectory();
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, getuid());

    std::filesystem::path kept;
    {
        platform::TemporaryItem item("tdw-test-", ".ipa");
        kept = item.path();
        EXPECT_EQ(kept.parent_path(), folder);
        EXPECT_TRUE(kept.filename().string().starts_with("tdw-test-"));
        // The prefix is 9 characters, so the 36-character UUID text fills positions 9 to 44 and
        // ".ipa" comes after it.
        EXPECT_TRUE(platform::isUUID(kept.filename().string().substr(9, 36)));
        std::filesystem::create_directories(kept / "inside");
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(TemporaryFolder, RefusesAFolderOpenToOthers) {
    testsupport::TemporaryHome home;
    const auto folder = platform::userTemporaryDirectory();
    // The folder already exists with mode 0700, so widening it makes the second call meet an
    // existing folder and proves that its mode is checked again.
    chmod(folder.c_str(), 0777);
    EXPECT_THROW(platform::userTemporaryDirectory(), std::runtime_error);
}

TEST(ToolPaths, OverrideFolderWinsAndSqliteIsTheSystemOne) {
    EXPECT_EQ(platform::toolPath(platform::Tool::xcrun), (testsupport::toolDirectory() / "xcrun").string());
    EXPECT_EQ(platform::toolPath(platform::Tool::xcodeSelect),
              (testsupport::toolDirectory() / "xcode-select").string());
    EXPECT_EQ(platform::toolPath(platform::Tool::sqlite3), "/usr/bin/sqlite3");
}
