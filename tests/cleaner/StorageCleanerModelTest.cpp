/*
 * Drives the cleaner's model through selecting, cleaning and rescanning with hand-made items, and
 * checks the trash, the progress card, the saved total and the toasts. Items are placed straight
 * into a category without a scan; a cleaning run is then started and the event loop spun until it
 * and its scans have ended. Each test gets its own home, trash and toast surface, which are
 * installed globally and taken out again. The progress card, the saved total and the working flag
 * are shared objects that outlive a single test.
 */
#include <gtest/gtest.h>

#include "app/cleaner/Cleanup.h"
#include "app/cleaner/CleanupHUD.h"
#include "app/cleaner/SpaceSaved.h"
#include "app/cleaner/StorageCleanerModel.h"
#include "platform/trash/Trash.h"
#include "tests/cleaner/CleanerFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

using namespace cleanertest;
using Kind = CleanupCategory::Kind;
using Tag = CleanupItem::Tag;

namespace {

// A trash that moves items into a folder of its own and keeps what it was given.
class RecordingTrash final : public platform::Trash {
public:
    // The folder has to exist before the first move, because rename does not create the target's
    // parent.
    explicit RecordingTrash(fs::path folder)
        : folder_(std::move(folder)) {
        fs::create_directories(folder_);
    }
    bool moveToTrash(const fs::path& item, std::string& error) override {
        std::error_code failure;
        // A rename works only within one file system, which holds here as the trash folder lies in
        // the test's home. Items land under their bare file name, so two files of the same name
        // would replace one another.
        fs::rename(item, folder_ / item.filename(), failure);
        if (failure) {
            error = failure.message();
            return false;
        }
        // Reached only after a successful move, and keeps the original path rather than the new
        // one.
        trashed.push_back(item);
        return true;
    }
    std::vector<fs::path> trashed;

private:
    fs::path folder_;
};

// The id doubles as the title, which is why failure texts in the tests start with ids such as
// "out1".
CleanupItem item(const std::string& id, std::int64_t size, CleanupRemoval removal, std::set<Tag> tags = {},
                 std::optional<std::string> protectedReason = std::nullopt,
                 std::optional<std::string> bundleID = std::nullopt) {
    CleanupItem made;
    made.id = id;
    made.title = id;
    made.size = size;
    made.removal = std::move(removal);
    made.tags = std::move(tags);
    made.protectedReason = std::move(protectedReason);
    made.bundleID = std::move(bundleID);
    return made;
}

class StorageCleanerModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        Toasts::setSurface(&toasts);
        platform::setSharedTrash(&trash);
    }
    // Both globals point at members of this fixture, which are destroyed right after, so they must
    // be cleared first. The working flag is reset because one test sets it and it would block
    // cleaning in the next.
    void TearDown() override {
        platform::setSharedTrash(nullptr);
        Toasts::setSurface(nullptr);
        Cleanup::shared().isWorking = false;
    }
    // Replaces whatever the category held before, without touching the selection.
    void put(Kind kind, std::vector<CleanupItem> items) {
        CleanupCategory category(kind);
        category.items = std::move(items);
        model.categories.insert_or_assign(kind, category);
    }
    void cleanAndWait(StorageCleanerModel::Mode mode) {
        model.clean(mode);
        // Cleaning goes on after clean() returns, so the event loop has to run. Waiting for the
        // scans as well keeps a late result from changing the model during the checks.
        ASSERT_TRUE(testsupport::spinUntil([&] { return !model.isCleaning && model.scanning.empty(); }));
        testsupport::drainMainQueue();
    }

    // Declared first because the trash folder is created inside it. Members are destroyed in
    // reverse order, so the model goes first and the home last.
    testsupport::TemporaryHome home;
    testsupport::ToastRecorder toasts;
    RecordingTrash trash{home.path() / "TrashFolder"};
    StorageCleanerModel model;
};

TEST_F(StorageCleanerModelTest, SelectionOperationsLeaveProtectedItemsOut) {
    const auto file = CleanupRemoval::file("/x");
    put(Kind::derivedData,
        {item("a", 10, file, {Tag::old, Tag::recommended}), item("b", 20, file, {Tag::old}),
         item("p", 30, file, {Tag::old, Tag::recommended}, "in use")});
    put(Kind::archives, {item("mine", 5, file, {}, std::nullopt, "com.me"),
                         item("other", 7, file, {}, std::nullopt, "com.other"), item("none", 9, file)});

    model.toggle(model.items(Kind::derivedData)[2]); // protected
    EXPECT_TRUE(model.selection.empty());
    model.toggle(model.items(Kind::derivedData)[0]);
    model.toggleQuickSelection(Tag::old, Kind::derivedData); // some selected: selects all
    EXPECT_EQ(model.selection, (std::set<std::string>{"a", "b"}));
    model.toggleQuickSelection(Tag::old, Kind::derivedData); // all selected: deselects all
    EXPECT_TRUE(model.selection.empty());
    model.toggleQuickSelection(Tag::uploaded, Kind::derivedData); // nothing tagged
    EXPECT_TRUE(model.selection.empty());
    model.selectRecommended();
    // The second call shows that this adds to the selection and does not toggle it.
    model.selectRecommended();
    EXPECT_EQ(model.selection, (std::set<std::string>{"a"}));

    model.setAllSelected(true, Kind::archives);
    // The 10 is item "a", still selected in the other category.
    EXPECT_EQ(model.selectedSize(), 10 + 5 + 7 + 9);
    model.archiveFilter = StorageCleanerModel::ArchiveFilter{"com.me", "Me"};
    EXPECT_EQ(model.items(Kind::archives).size(), 1u);
    EXPECT_EQ(model.selectedSize(), 10 + 5); // other apps' archives stay selected but do not count
    EXPECT_EQ(model.selection.count("other"), 1u);
    EXPECT_EQ(model.selectedCount(Kind::archives), 1);
    // The total covers all items, whether protected, unselected or hidden by the filter.
    EXPECT_EQ(model.totalSize(), 10 + 20 + 30 + 5 + 7 + 9);
    ASSERT_EQ(model.selectedItems().size(), 2u);
    EXPECT_EQ(model.selectedItems()[1].first.kind, Kind::archives);
}

// The arguments are the number of items, the failures, the bytes handled and the part of them that
// went to the Trash. Two failures out of 5 leave 3 cleaned; 5000 bytes with 2000 in the Trash
// leave 3 KB freed.
TEST_F(StorageCleanerModelTest, OutcomeTexts) {
    using O = StorageCleanerModel::Outcome;
    EXPECT_EQ(StorageCleanerModel::outcome(5, {"a: x", "b: y"}, 100, 0),
              (O{"3 of 5 items cleaned", true, "a: x (+1 more)"}));
    EXPECT_EQ(StorageCleanerModel::outcome(5, {"a: x"}, 100, 0), (O{"4 of 5 items cleaned", true, "a: x"}));
    EXPECT_EQ(StorageCleanerModel::outcome(2, {}, 0, 0), (O{"Cleaned up", false, "Done."}));
    EXPECT_EQ(StorageCleanerModel::outcome(2, {}, 3000, 0), (O{"Cleaned up", false, "Freed 3 KB."}));
    EXPECT_EQ(StorageCleanerModel::outcome(2, {}, 5000, 2000),
              (O{"Cleaned up", false, "Freed 3 KB. Moved 2 KB to the Trash. Empty it to free the space."}));
}

TEST_F(StorageCleanerModelTest, TrashRunMovesFilesDeletesSimulatorsAndRecordsBoth) {
    // Takes the place of xcrun and prints nothing, so "UDID-1" can be deleted although no such
    // simulator exists.
    ScriptedXcrun xcrun(home.path() / "tools", "");
    const auto folder =
        writeFile(home.path() / "Library/Developer/Xcode/DerivedData/App-abc/file", 100).parent_path();
    // The texts and totals below use this stated size of 3000, not the 100 of the real file.
    put(Kind::derivedData, {item("dd", 3000, CleanupRemoval::file(folder))});
    put(Kind::simulators, {item("sim", 5000, CleanupRemoval::simulator("UDID-1"))});
    model.setAllSelected(true, Kind::derivedData);
    model.setAllSelected(true, Kind::simulators);
    const auto before = SpaceSaved().total.get(); // the total stored in this home

    cleanAndWait(StorageCleanerModel::Mode::trash);

    EXPECT_EQ(trash.trashed, (std::vector<fs::path>{folder}));
    EXPECT_FALSE(fs::exists(folder));
    auto& hud = CleanupHUD::shared();
    EXPECT_EQ(hud.progress.title.get(), "Cleaned up");
    EXPECT_EQ(
        hud.progress.phase.get(),
        CleanupProgress::Phase::success("Freed 5 KB. Moved 3 KB to the Trash. Empty it to free the space."));
    // Both parts count as saved, 3000 moved to the Trash and 5000 deleted, although the card
    // reports them separately.
    EXPECT_EQ(SpaceSaved::shared().total.get(), before + 8000);
    EXPECT_TRUE(model.selection.empty());
    EXPECT_FALSE(Cleanup::shared().isWorking);
}

TEST_F(StorageCleanerModelTest, FailuresAreCountedAndOutsideFilesStay) {
    const auto outside = writeFile(home.path() / "Documents/keep", 100);
    const auto gone = home.path() / "Library/Caches/vanished";
    // The two outside files fail, while the three that no longer exist count as cleaned, hence 3
    // of 5. Only the first failure is spelled out and the other becomes "+1 more".
    put(Kind::caches,
        {item("out1", 10, CleanupRemoval::file(outside)), item("out2", 10, CleanupRemoval::file(outside)),
         item("gone1", 10, CleanupRemoval::file(gone)), item("gone2", 10, CleanupRemoval::file(gone)),
         item("gone3", 10, CleanupRemoval::file(gone))});
    model.setAllSelected(true, Kind::caches);
    cleanAndWait(StorageCleanerModel::Mode::remove);
    auto& hud = CleanupHUD::shared();
    EXPECT_EQ(hud.progress.title.get(), "3 of 5 items cleaned");
    EXPECT_EQ(hud.progress.phase.get(),
              CleanupProgress::Phase::failure("out1: outside the folders Marrowind may clean (+1 more)"));
    EXPECT_TRUE(fs::exists(outside));
    // The selection is emptied even though two items failed.
    EXPECT_TRUE(model.selection.empty());
}

TEST_F(StorageCleanerModelTest, BusyOrEmptyRequestsChangeNothing) {
    model.clean(StorageCleanerModel::Mode::remove); // nothing selected
    EXPECT_FALSE(model.isCleaning);
    EXPECT_TRUE(toasts.shown.empty());

    put(Kind::caches, {item("c", 10, CleanupRemoval::file(home.path() / "Library/Caches/c"))});
    model.setAllSelected(true, Kind::caches);
    Cleanup::shared().isWorking = true;
    auto& hud = CleanupHUD::shared();
    // Gives the shared card a known state, so any change by the refused request would show.
    hud.update(std::string("Erasing Notes"), CleanupProgress::Phase::success("Freed 1 KB."));
    model.clean(StorageCleanerModel::Mode::remove);
    EXPECT_FALSE(model.isCleaning);
    // The panel is neither shown nor changed.
    EXPECT_EQ(hud.progress.title.get(), "Erasing Notes");
    EXPECT_EQ(hud.progress.phase.get(), CleanupProgress::Phase::success("Freed 1 KB."));
    ASSERT_EQ(toasts.shown.size(), 1u);
    EXPECT_EQ(toasts.shown[0].title, "Please wait");
    // The refused request keeps the selection, so the user can try again.
    EXPECT_EQ(model.selection.size(), 1u);
}

// The home is empty, so the scan finds no derived data and "gone" leaves the selection. "stays"
// survives because its category was not scanned again.
TEST_F(StorageCleanerModelTest, RescanPrunesTheSelectionToItemsFoundAgain) {
    put(Kind::derivedData, {item("gone", 10, CleanupRemoval::file("/x"))});
    put(Kind::caches, {item("stays", 10, CleanupRemoval::file("/y"))});
    model.selection = {"gone", "stays"};
    model.scan({Kind::derivedData});
    model.scan({Kind::derivedData}); // already scanning: dropped
    // Checked before the event loop runs, while the first scan is still marked as going on.
    EXPECT_EQ(model.scanning, (std::set<Kind>{Kind::derivedData}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return model.scanning.empty(); }));
    EXPECT_EQ(model.selection, (std::set<std::string>{"stays"}));
    // No items were ever put into this kind, and it still answers with a category that has its
    // usual title.
    EXPECT_EQ(model.category(Kind::runtimes).title, CleanupCategory(Kind::runtimes).title);
}

} // namespace
