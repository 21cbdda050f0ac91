// The busy flag's start state, the Library rule (links above the last component resolved, the last
// one taken as it stands) and guarded deletion on real files in a temporary home.
#include <gtest/gtest.h>

#include <fstream>

#include "app/cleaner/Cleanup.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

} // namespace

TEST(CleanupGuard, BusyFlagStartsClear) {
    EXPECT_FALSE(Cleanup::shared().isWorking);
    EXPECT_EQ(&Cleanup::shared(), &Cleanup::shared());
}

TEST(CleanupGuard, InsideUserLibraryTable) {
    testsupport::TemporaryHome home;
    const auto library = home.path() / "Library";
    touch(library / "Caches/a/file");
    touch(home.path() / "Outside/file");
    fs::create_directory_symlink(home.path() / "Outside", library / "LinkOut");
    fs::create_directory_symlink(library / "Caches", home.path() / "LinkIn");

    struct Case {
        fs::path url;
        bool inside;
    } cases[] = {
        {library / "Caches/a/file", true},
        {library / "Caches/a/", true},
        {library / "Caches/a/../a", true},
        {library, false},                    // the Library itself is not inside it
        {library / "Caches/missing", false}, // must exist
        {home.path() / "Outside/file", false},
        {library / "LinkOut", true},       // the link itself stands in the Library
        {library / "LinkOut/file", false}, // but what it leads to does not
        {home.path() / "LinkIn/a", true},  // a link above the last component is resolved
        {library / "../Outside/file", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Cleanup::isInsideUserLibrary(c.url), c.inside) << c.url;
}

TEST(CleanupGuard, DeleteItemRemovesOnlyInsideLibrary) {
    testsupport::TemporaryHome home;
    const auto library = home.path() / "Library";
    touch(library / "Caches/tree/deep/file");
    touch(home.path() / "Outside/file");
    fs::create_directory_symlink(home.path() / "Outside", library / "LinkOut");

    // Missing: nothing to do.
    EXPECT_NO_THROW(Cleanup::deleteItem(library / "Caches/none"));
    EXPECT_NO_THROW(Cleanup::deleteItem(home.path() / "none"));

    Cleanup::deleteItem(library / "Caches/tree");
    EXPECT_FALSE(fs::exists(library / "Caches/tree"));
    EXPECT_TRUE(fs::exists(library / "Caches"));

    // Outside: the permission error and nothing removed.
    try {
        Cleanup::deleteItem(home.path() / "Outside");
        ADD_FAILURE() << "no error";
    } catch (const CleanupError& error) {
        EXPECT_EQ(error.code, 513);
    }
    EXPECT_TRUE(fs::exists(home.path() / "Outside/file"));
    EXPECT_THROW(Cleanup::deleteItem(library / "LinkOut/file"), CleanupError);
    EXPECT_TRUE(fs::exists(home.path() / "Outside/file"));

    // The removal that opens up locked folders keeps the same rule.
    EXPECT_THROW(Cleanup::deleteItemUnlocking(home.path() / "Outside"), CleanupError);
    EXPECT_THROW(Cleanup::deleteItemUnlocking(library / "LinkOut/file"), CleanupError);
    EXPECT_TRUE(fs::exists(home.path() / "Outside/file"));

    // A link inside the Library goes, its target stays.
    Cleanup::deleteItem(library / "LinkOut");
    EXPECT_FALSE(fs::is_symlink(library / "LinkOut"));
    EXPECT_TRUE(fs::exists(home.path() / "Outside/file"));
}
