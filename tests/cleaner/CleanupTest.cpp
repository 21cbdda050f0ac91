#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "app/cleaner/Cleanup.h"
#include "app/cleaner/CleanupHUD.h"
#include "app/cleaner/SpaceSaved.h"
#include "app/commands/SystemHelpers.h"
#include "platform/tasks/MainThread.h"
#include "tests/cleaner/CleanerFixture.h"
#include "tests/cleaner/DiskListing.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

using namespace cleanertest;

namespace {

class CleanupTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        library = home.path() / "Library";
        fs::create_directories(library);
        Toasts::setSurface(&toasts);
    }
    void TearDown() override {
        Toasts::setSurface(nullptr);
        Cleanup::setRemover(nullptr);
        Cleanup::shared().isWorking = false;
    }

    // Runs the delete job over `urls` and waits for it to end.
    void runJob(std::vector<fs::path> urls) {
        auto job = Cleanup::run(
            "Clean", "Cleaned", [](std::string size) { return "Freed " + size + "."; }, nullptr,
            [urls] { return urls; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return job.isDone(); }));
        testsupport::drainMainQueue();
    }

    testsupport::TemporaryHome home;
    fs::path library;
    testsupport::ToastRecorder toasts;
};

TEST_F(CleanupTest, LibraryRuleJudgesWherePathsStandNotWhereLinksPoint) {
    writeFile(library / "Caches/x", 10);
    writeFile(home.path() / "Documents/x", 10);
    fs::create_directories(home.path() / "Documents/folder");
    fs::create_symlink(home.path() / "Documents/folder", library / "Caches/outlink");
    writeFile(home.path() / "Documents/folder/inner", 10);
    fs::create_symlink(library / "Caches", home.path() / "Documents/intoLibrary");
    fs::create_symlink(library / "Nowhere", library / "Caches/dangling");
    fs::create_symlink(library, library / "Caches/toLibrary");

    const struct {
        fs::path url;
        bool inside;
    } cases[] = {
        {library, false},
        {library / "", false},
        {library / "Caches/x", true},
        {library / "Caches", true},
        {library / "Caches/missing", false},
        {home.path() / "Documents/x", false},
        {library / "../Documents/x", false},
        {library / "Caches/../Caches/x", true},
        {library / "Caches/outlink", true},        // the link itself stands inside
        {library / "Caches/outlink/inner", false}, // named through a link that leads outside
        {library / "Caches/dangling", true},
        {library / "Caches/toLibrary", true},
        {home.path() / "Documents/intoLibrary", false},
        {home.path() / "Documents/intoLibrary/x", true}, // really inside the Library
    };
    for (const auto& c : cases)
        EXPECT_EQ(Cleanup::isInsideUserLibrary(c.url), c.inside) << c.url;
}

TEST_F(CleanupTest, LibraryThatIsALinkIsJudgedByItsTarget) {
    const auto real = home.path() / "RealLibrary";
    fs::remove(library);
    writeFile(real / "Caches/x", 10);
    fs::create_symlink(real, library);
    EXPECT_TRUE(Cleanup::isInsideUserLibrary(library / "Caches/x"));
    EXPECT_TRUE(Cleanup::isInsideUserLibrary(real / "Caches/x"));
    EXPECT_FALSE(Cleanup::isInsideUserLibrary(library));
}

TEST_F(CleanupTest, GuardedRemovalDeletesLinksAsLinksAndRefusesOutside) {
    writeFile(home.path() / "Documents/keep/file", 100);
    fs::create_directories(library / "Caches");
    fs::create_symlink(home.path() / "Documents/keep", library / "Caches/link");
    fs::create_symlink(library / "Preferences", library / "Caches/toPreferences");
    writeFile(library / "Preferences/settings.plist", 100);
    const auto before = diskListing(home.path());

    Cleanup::deleteItem(library / "Caches/link");
    Cleanup::deleteItem(library / "Caches/toPreferences");
    EXPECT_NO_THROW(Cleanup::deleteItem(library / "Caches/missing"));
    EXPECT_EQ(diskListing(home.path()),
              withoutEntries(before, {"Library/Caches/link", "Library/Caches/toPreferences"}));

    try {
        Cleanup::deleteItem(home.path() / "Documents/keep/file");
        FAIL() << "an item outside the Library was removed";
    } catch (const CleanupError& error) {
        EXPECT_EQ(error.code, 513);
        EXPECT_EQ(std::string(error.what()), "You don’t have permission to save the file.");
    }
    EXPECT_THROW(Cleanup::deleteItem(library), CleanupError);
    EXPECT_TRUE(fs::exists(home.path() / "Documents/keep/file"));
    EXPECT_TRUE(fs::exists(library / "Preferences/settings.plist"));
}

TEST_F(CleanupTest, MeasuringExpandsTwoLevelsWithoutFollowingLinks) {
    writeFile(library / "DD/ProjA/Build/a", 5000);
    writeFile(library / "DD/ProjA/info", 5000);
    writeFile(library / "DD/top", 5000);
    writeFile(home.path() / "Documents/big", 50000);
    fs::create_symlink(home.path() / "Documents", library / "DD/outside");
    writeFile(library / "single", 5000);

    auto items = Cleanup::measureItems({library / "DD", library / "single", library / "missing"});
    std::map<std::string, std::int64_t> sizes;
    for (const auto& item : items)
        sizes[item.url.lexically_relative(library).string()] = item.size;
    const std::map<std::string, std::int64_t> expected = {
        {"DD/ProjA/Build", Cleanup::allocatedSize(library / "DD/ProjA/Build")},
        {"DD/ProjA/info", Cleanup::allocatedSize(library / "DD/ProjA/info")},
        {"DD/top", Cleanup::allocatedSize(library / "DD/top")},
        {"DD/outside", 0},
        {"single", Cleanup::allocatedSize(library / "single")},
        {"missing", 0},
    };
    EXPECT_EQ(sizes, expected);
    EXPECT_GE(sizes["DD/ProjA/Build"], 5000);
}

TEST_F(CleanupTest, ProgressIsThrottledByBytes) {
    // Under 400 bytes: every item that adds a byte reports; empty items never do on their own.
    std::vector<Cleanup::MeasuredItem> small;
    for (int i = 0; i < 4; ++i)
        small.push_back({library / ("s" + std::to_string(i)), i % 2 == 0 ? 0 : 50});
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    auto& hud = CleanupHUD::shared();
    auto subscription = hud.progress.phase.subscribe([&] {
        if (auto* d = std::get_if<CleanupProgress::Phase::Deleting>(&hud.progress.phase.get().value))
            reports.emplace_back(d->done, d->total);
    });
    hud.update(std::nullopt, CleanupProgress::Phase::measuring());
    EXPECT_EQ(Cleanup::deleteItems(small, {}, &hud, 100), 100);
    testsupport::drainMainQueue();
    // The last post equals the one before it, so it changes nothing.
    EXPECT_EQ(reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{{50, 100}, {100, 100}}));

    // 1000 items of 10 bytes: one report per 50 bytes (1/200 of 10000 rounded down).
    std::vector<Cleanup::MeasuredItem> many(1000, {library / "gone", 10});
    reports.clear();
    hud.update(std::nullopt, CleanupProgress::Phase::measuring());
    EXPECT_EQ(Cleanup::deleteItems(many, {}, &hud, 10000), 10000);
    testsupport::drainMainQueue();
    ASSERT_EQ(reports.size(), 200u);
    EXPECT_EQ(reports.front(), (std::pair<std::int64_t, std::int64_t>{50, 10000}));
    EXPECT_EQ(reports.back(), (std::pair<std::int64_t, std::int64_t>{10000, 10000}));

    // An empty list still removes its roots and ends with deleting(0, 0).
    writeFile(library / "root/file", 10);
    hud.update(std::nullopt, CleanupProgress::Phase::measuring());
    EXPECT_EQ(Cleanup::deleteItems({}, {library / "root"}, &hud, 0), 0);
    testsupport::drainMainQueue();
    EXPECT_FALSE(fs::exists(library / "root"));
    EXPECT_EQ(hud.progress.phase.get(), CleanupProgress::Phase::deleting(0, 0));
}

TEST_F(CleanupTest, FolderSwappedForALinkAfterMeasuringIsRefused) {
    writeFile(library / "Caches/app/sub/file", 100);
    writeFile(home.path() / "Documents/sub/file", 100);
    const auto roots = Cleanup::deletableURLs([&] { return std::vector<fs::path>{library / "Caches/app"}; });
    const auto items = Cleanup::measureItems(roots);
    ASSERT_EQ(items.size(), 1u);
    // Between measuring and deleting the folder becomes a link to a folder outside the Library.
    fs::remove_all(library / "Caches/app/sub");
    fs::create_symlink(home.path() / "Documents/sub", library / "Caches/app/sub");
    const auto before = diskListing(home.path() / "Documents");
    // The measured entry "sub/file" is now named through the link: refused, nothing outside goes.
    EXPECT_THROW(Cleanup::deleteItems(items, roots, nullptr, 0), CleanupError);
    EXPECT_EQ(diskListing(home.path() / "Documents"), before);
}

TEST_F(CleanupTest, JobDeletesOnlyTheChosenItemsAndRecordsTheSpace) {
    writeFile(library / "Developer/Xcode/DerivedData/P1/Build/big", 40000);
    writeFile(library / "Developer/Xcode/DerivedData/P1/info.plist", 100);
    writeFile(home.path() / "Documents/outside/file", 1000);
    writeFile(library / "Preferences/keep.plist", 100);
    fs::create_symlink(home.path() / "Documents/outside", library / "Developer/Xcode/DerivedData/P1/linkOut");
    fs::create_symlink(library / "Preferences", library / "Developer/Xcode/DerivedData/P1/linkLib");
    fs::create_symlink(library, library / "Developer/Xcode/DerivedData/linkToLibrary");
    fs::create_symlink(home.path() / "nothing", library / "Developer/Xcode/DerivedData/dangling");
    const auto before = diskListing(home.path());
    const auto expectedSize = Cleanup::allocatedSize(library / "Developer/Xcode/DerivedData");

    // The outside URL is dropped by the Library rule, not deleted.
    runJob({library / "Developer/Xcode/DerivedData", home.path() / "Documents/outside", library});

    auto& hud = CleanupHUD::shared();
    EXPECT_EQ(hud.progress.title.get(), "Cleaned");
    EXPECT_EQ(hud.progress.phase.get(),
              CleanupProgress::Phase::success("Freed " + sizeText(expectedSize) + "."));
    auto after = diskListing(home.path());
    EXPECT_EQ(after, withoutEntries(before, {"Library/Developer/Xcode/DerivedData"}));
    EXPECT_EQ(SpaceSaved().total.get(), expectedSize);
}

TEST_F(CleanupTest, JobFailureShowsTheErrorAndRecordsNothing) {
    writeFile(library / "Caches/a/file1", 1000);
    writeFile(library / "Caches/a/file2", 1000);
    int calls = 0;
    Cleanup::setRemover([&](const fs::path&) {
        ++calls;
        return std::make_error_code(std::errc::permission_denied);
    });
    runJob({library / "Caches/a"});
    auto& hud = CleanupHUD::shared();
    EXPECT_EQ(calls, 1); // stops at the first failure
    EXPECT_EQ(hud.progress.title.get(), "Couldn’t finish cleaning");
    const auto* failure = std::get_if<CleanupProgress::Phase::Failure>(&hud.progress.phase.get().value);
    ASSERT_NE(failure, nullptr);
    EXPECT_NE(failure->message.find("couldn’t be removed"), std::string::npos);
    EXPECT_TRUE(fs::exists(library / "Caches/a/file1"));
    EXPECT_EQ(SpaceSaved().total.get(), 0);

    // Nothing left to delete still ends in success.
    Cleanup::setRemover(nullptr);
    runJob({library / "Caches/gone"});
    EXPECT_EQ(hud.progress.phase.get(), CleanupProgress::Phase::success("There was nothing to delete."));
}

SimulatorApp fixtureApp(const fs::path& library, int installs) {
    SimulatorApp app;
    app.id = "com.example.Notes";
    app.name = "Notes";
    for (int i = 0; i < installs; ++i) {
        SimulatorInstall install;
        install.udid = "UDID-" + std::to_string(i);
        install.deviceName = "iPhone 15";
        const auto devices = library / "Developer/CoreSimulator/Devices" / install.udid / "data/Containers";
        install.dataContainer = devices / "Data/Application/APP";
        install.groupContainers["group.own"] = devices / "Shared/AppGroup/OWN";
        install.groupContainers["group.shared"] = devices / "Shared/AppGroup/SHARED";
        install.sharedGroups = {"group.shared"};
        app.installs.push_back(install);
        app.devices.push_back(install.udid);
    }
    return app;
}

TEST_F(CleanupTest, EraseEmptiesTheContainerAndKeepsWhatMustStay) {
    const auto app = fixtureApp(library, 1);
    const auto& install = app.installs.front();
    const auto data = *install.dataContainer;
    const auto own = install.groupContainers.at("group.own");
    const auto shared = install.groupContainers.at("group.shared");
    writeFile(data / "Documents/note.txt", 3000);
    writeFile(data / "Library/Preferences/com.example.Notes.plist", 100);
    writeFile(data / "tmp/.hidden", 100);
    writeFile(data / ".com.apple.mobile_container_manager.metadata.plist", 100);
    writeFile(own / ".com.apple.mobile_container_manager.metadata.plist", 100);
    writeFile(own / "Library/Caches/c", 2000);
    writeFile(own / "Documents/d", 2000);
    writeFile(shared / "Documents/s", 2000);
    // Links inside the container to other Library folders must leave those folders untouched.
    writeFile(library / "Preferences/other.plist", 100);
    writeFile(library / "Mail/box", 100);
    fs::create_symlink(library / "Mail", data / "Documents/mailLink");
    fs::create_directories(own / "Library");
    fs::create_symlink(library / "Preferences", own / "Library/prefsLink");
    const auto before = diskListing(home.path());

    ASSERT_TRUE(Cleanup::shared().eraseData(app, false));
    EXPECT_TRUE(Cleanup::shared().isWorking);
    EXPECT_FALSE(Cleanup::shared().eraseData(app, false)); // busy
    ASSERT_EQ(toasts.shown.size(), 1u);
    EXPECT_EQ(toasts.shown[0].title, "Please wait");
    ASSERT_TRUE(testsupport::spinUntil([] { return !Cleanup::shared().isWorking; }));
    testsupport::drainMainQueue();

    auto& hud = CleanupHUD::shared();
    EXPECT_EQ(hud.progress.title.get(), "Erased Notes’s data");
    const auto* success = std::get_if<CleanupProgress::Phase::Success>(&hud.progress.phase.get().value);
    ASSERT_NE(success, nullptr);
    EXPECT_NE(success->message.find(" on iPhone 15. The app starts fresh on next launch."),
              std::string::npos);

    const auto base = fs::relative(data, home.path()).string();
    const auto ownBase = fs::relative(own, home.path()).string();
    auto after = diskListing(home.path());
    EXPECT_EQ(after, withoutEntries(before, {base + "/Documents/note.txt", base + "/Documents/mailLink",
                                             base + "/Library/Preferences", base + "/tmp/.hidden",
                                             ownBase + "/Library/Caches", ownBase + "/Library/prefsLink",
                                             ownBase + "/Documents"}));
}

TEST_F(CleanupTest, EraseAsksFirstAndNamesKeptGroups) {
    auto app = fixtureApp(library, 3);
    app.installs[0].sharedGroups = {"B", "A"};
    app.installs[1].sharedGroups = {"A"};
    dialogs::ScriptedDialogPort port;
    dialogs::ScopedDialogPort scoped(port);
    port.alertAnswers.push_back(dialogs::AlertResponse{1, {}}); // Cancel
    EXPECT_FALSE(Cleanup::shared().eraseData(app, true));
    EXPECT_FALSE(Cleanup::shared().isWorking);
    ASSERT_EQ(port.alerts.size(), 1u);
    EXPECT_EQ(port.alerts[0].message, "Erase Notes’s data on 3 simulators?");
    EXPECT_NE(
        port.alerts[0].informativeText.find("\n\nKept, because other apps use them too: A, B, group.shared."),
        std::string::npos);
    EXPECT_EQ(port.alerts[0].buttons, (std::vector<std::string>{"Erase Data", "Cancel"}));
    EXPECT_TRUE(port.alerts[0].destructive);
    EXPECT_FALSE(Cleanup::shared().eraseData(SimulatorApp{}, false)); // no installs
}

TEST(SpaceSavedTest, TotalGrowsPersistsAndIgnoresNonPositiveCounts) {
    testsupport::ensureApplication();
    testsupport::TemporaryHome home;
    EXPECT_EQ(SpaceSaved().total.get(), 0);
    SpaceSaved first;
    first.record(0);
    first.record(-5);
    EXPECT_FALSE(defaults().integerValue("storage.totalCleanedBytes"));
    first.record(1000);
    first.record(1500);
    EXPECT_EQ(first.total.get(), 2500);
    EXPECT_EQ(defaults().integerValue("storage.totalCleanedBytes"), 2500);
    EXPECT_EQ(SpaceSaved().total.get(), 2500); // a new launch
}

TEST(SizeTextTest, WritesFileSizesLikeTheFormatter) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "Zero KB"},          {1, "1 byte"},           {999, "999 bytes"},  {1000, "1 KB"},
        {1499, "1 KB"},          {999999, "1 MB"},        {2500000, "2.5 MB"}, {2000000, "2 MB"},
        {1250000000, "1.25 GB"}, {3000000000000, "3 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(sizeText(bytes), text) << bytes;
}

TEST(CleanupHUDTest, DetailAndButtonFollowThePhase) {
    using Phase = CleanupProgress::Phase;
    EXPECT_EQ(hudDetailText(Phase::measuring()), "Measuring…");
    EXPECT_EQ(hudDetailText(Phase::deleting(0, 0)), "Deleting Zero KB of Zero KB");
    EXPECT_EQ(hudDetailText(Phase::failure("why")), "why");
    EXPECT_EQ(hudButtonTitle(Phase::deleting(1, 2)), "Cleaning…");
    EXPECT_EQ(hudButtonTitle(Phase::success("ok")), "Done");
    EXPECT_EQ(hudFraction(Phase::deleting(0, 0)), 0);
    EXPECT_EQ(hudFraction(Phase::deleting(50, 200)), 0.25);
}

} // namespace
