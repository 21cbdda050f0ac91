// Hostile links against every way the cleaner removes data: the quick cleans, the app-data erase
// and the storage cleaner window's clean (to the Trash and for good). Links lead out of ~/Library,
// into other ~/Library folders, to ~/Library itself and nowhere; a folder is swapped for a link
// between measuring and deleting; removals fail through the remover seam (the tests run as root,
// so permissions cannot make them fail). After each run the whole home is compared, entry by entry
// with sizes and content hashes, with the listing taken before: only the chosen items are gone.
#include <gtest/gtest.h>

#include "app/cleaner/Cleanup.h"
#include "app/cleaner/CleanupHUD.h"
#include "app/cleaner/SpaceSaved.h"
#include "app/cleaner/StorageCleanerModel.h"
#include "app/commands/SystemHelpers.h"
#include "platform/workspace/NullWorkspace.h"
#include "tests/cleaner/CleanerFixture.h"
#include "tests/cleaner/DiskListing.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

using namespace cleanertest;
using platform::PlistValue;
using Target = Cleanup::Target;

namespace {

class HostileLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        library = home.path() / "Library";
        Toasts::setSurface(&toasts);
        Cleanup::setWorkspace(&noXcode);
        // What the links lead to: a folder outside ~/Library, and other folders of ~/Library.
        writeFile(home.path() / "Outside/data/file", 3000);
        writeFile(home.path() / "Outside/sub/file", 3000);
        writeFile(library / "Mail/box", 2000);
        writeFile(library / "Mail/sub/file", 2000);
        writeFile(library / "Preferences/keep.plist", 500);
    }
    void TearDown() override {
        Toasts::setSurface(nullptr);
        Cleanup::setWorkspace(nullptr);
        Cleanup::setRemover(nullptr);
        Cleanup::setBeforeDeleting(nullptr);
        Cleanup::shared().isWorking = false;
    }

    // The four hostile links, made inside `folder`.
    void plantLinks(const fs::path& folder) {
        fs::create_directories(folder);
        fs::create_directory_symlink(home.path() / "Outside", folder / "toOutside");
        fs::create_directory_symlink(library / "Mail", folder / "toMail");
        fs::create_directory_symlink(library, folder / "toLibrary");
        fs::create_symlink(home.path() / "nothing-here", folder / "dangling");
    }
    std::string rel(const fs::path& path) const { return path.lexically_relative(home.path()).string(); }

    // Runs a quick clean, confirming it, and waits for it to end.
    void quickClean(Target target, const SimulatorApp* app = nullptr) {
        port.alertAnswers.push_back({0, {}});
        Cleanup::shared().clean(target, app);
        ASSERT_TRUE(testsupport::spinUntil([] { return Cleanup::shared().lastQuickClean.isDone(); }));
        testsupport::drainMainQueue();
    }
    std::string hudFailure() const {
        const auto* failure =
            std::get_if<CleanupProgress::Phase::Failure>(&CleanupHUD::shared().progress.phase.get().value);
        return failure != nullptr ? failure->message : "";
    }
    bool hudSucceeded() const {
        return std::holds_alternative<CleanupProgress::Phase::Success>(
            CleanupHUD::shared().progress.phase.get().value);
    }

    testsupport::TemporaryHome home;
    fs::path library;
    testsupport::ToastRecorder toasts;
    platform::NullWorkspace noXcode;
    dialogs::ScriptedDialogPort port;
    dialogs::ScopedDialogPort scopedPort{port};
};

TEST_F(HostileLinksTest, GlobalQuickCleansRemoveLinksAsLinks) {
    const auto derived = Cleanup::derivedDataRoot();
    writeFile(derived / "P/Build/obj", 8000);
    plantLinks(derived / "P");       // second level: measured and deleted as items
    plantLinks(derived / "P/Build"); // third level: inside an item removed whole
    plantLinks(derived);             // first level
    // The SwiftPM cache is itself a link to another Library folder; SourcePackages one to outside.
    fs::create_directories(library / "Caches");
    fs::create_directory_symlink(library / "Mail", library / "Caches/org.swift.swiftpm");
    fs::create_directories(library / "Developer/Xcode");
    fs::create_directory_symlink(home.path() / "Outside", library / "Developer/Xcode/SourcePackages");
    const auto before = diskListing(home.path());

    quickClean(Target::everything);
    EXPECT_TRUE(hudSucceeded()) << hudFailure();
    EXPECT_EQ(diskListing(home.path()),
              withoutEntries(before, {rel(derived), "Library/Caches/org.swift.swiftpm",
                                      "Library/Developer/Xcode/SourcePackages"}));
}

TEST_F(HostileLinksTest, PerAppQuickCleansNeverListThroughALink) {
    SimulatorApp app;
    app.id = "com.example.Notes";
    app.name = "Notes";
    app.bundleFolder = "Notes.app";
    const auto derived = Cleanup::derivedDataRoot();
    const auto project = derived / "Notes-abc";
    writePlist(project / "Build/Products/Debug-iphonesimulator/Notes.app/Info.plist",
               PlistValue::Dictionary{{"CFBundleIdentifier", app.id}});
    writeFile(project / "Index.noindex/store", 3000);
    plantLinks(project);
    fs::create_directory_symlink(library / "Preferences", project / "SourcePackages");
    // Remembered project folders that are links: to another Library folder and to the Library.
    fs::create_directory_symlink(library / "Mail", derived / "Mail-link");
    fs::create_directory_symlink(library, derived / "Library-link");
    defaults().set("knownProjectFolders",
                   PlistValue(PlistValue::Dictionary{
                       {app.id, PlistValue(PlistValue::Array{"Library-link", "Mail-link", "Notes-abc"})}}));
    auto before = diskListing(home.path());

    quickClean(Target::derivedData, &app);
    EXPECT_TRUE(hudSucceeded()) << hudFailure();
    auto expected = withoutEntries(before, {rel(project / "Build"), rel(project / "Index.noindex"),
                                            rel(project / "toOutside"), rel(project / "toMail"),
                                            rel(project / "toLibrary"), rel(project / "dangling")});
    EXPECT_EQ(diskListing(home.path()), expected);

    before = diskListing(home.path());
    quickClean(Target::packages, &app);
    EXPECT_TRUE(hudSucceeded()) << hudFailure();
    EXPECT_EQ(diskListing(home.path()), withoutEntries(before, {rel(project / "SourcePackages")}));

    before = diskListing(home.path());
    quickClean(Target::everything, &app);
    EXPECT_TRUE(hudSucceeded()) << hudFailure();
    EXPECT_EQ(diskListing(home.path()), withoutEntries(before, {rel(project), rel(derived / "Mail-link"),
                                                                rel(derived / "Library-link")}));
}

TEST_F(HostileLinksTest, EraseLeavesWhatContainerLinksLeadToUntouched) {
    const auto containers = library / "Developer/CoreSimulator/Devices/UDID-1/data/Containers";
    SimulatorInstall install;
    install.udid = "UDID-1";
    install.deviceName = "iPhone 15";
    install.dataContainer = containers / "Data/Application/APP";
    install.groupContainers["group.own"] = containers / "Shared/AppGroup/OWN";
    install.groupContainers["group.out"] = containers / "Shared/AppGroup/OUT";
    SimulatorApp app;
    app.id = "com.example.Notes";
    app.name = "Notes";
    app.installs = {install};
    app.devices = {install.udid};
    const auto data = *install.dataContainer;
    const auto own = install.groupContainers["group.own"];
    writeFile(data / "Documents/note", 3000);
    plantLinks(data / "Documents");
    plantLinks(data / "tmp");
    // The container's Library folder is itself a link to another Library folder.
    fs::create_directory_symlink(library / "Mail", data / "Library");
    writeFile(own / "Library/Caches/c", 1000);
    plantLinks(own);
    fs::create_directory_symlink(library / "Preferences", own / "Library/Preferences");
    // A group container that is a link out of the Library.
    fs::create_directories(containers / "Shared/AppGroup");
    fs::create_directory_symlink(home.path() / "Outside", install.groupContainers["group.out"]);
    const auto before = diskListing(home.path());

    ASSERT_TRUE(Cleanup::shared().eraseData(app, false));
    ASSERT_TRUE(testsupport::spinUntil([] { return !Cleanup::shared().isWorking; }));
    testsupport::drainMainQueue();
    // The group container that is a link is not listed through: nothing of it goes.
    EXPECT_TRUE(hudSucceeded()) << hudFailure();
    std::vector<std::string> gone = {rel(data / "Documents/note"), rel(own / "Library/Caches"),
                                     rel(own / "Library/Preferences")};
    for (const auto& folder : {data / "Documents", data / "tmp", own})
        for (const auto* link : {"toOutside", "toMail", "toLibrary", "dangling"})
            gone.push_back(rel(folder / link));
    EXPECT_EQ(diskListing(home.path()), withoutEntries(before, gone));
}

TEST_F(HostileLinksTest, FolderSwappedForALinkBetweenMeasuringAndDeletingIsNotFollowed) {
    const auto derived = Cleanup::derivedDataRoot();
    const struct {
        std::string name;
        fs::path target;
    } rows[] = {
        {"outside", home.path() / "Outside"},
        {"another Library folder", library / "Mail"},
        {"the Library", library},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(derived / "P/sub/file", 4000);
        writeFile(derived / "P/Build/obj", 4000);
        fs::create_directories(library / "sub"); // so that the Library has a "sub" too
        const auto before = diskListing(home.path());
        Cleanup::setBeforeDeleting([&](const std::vector<Cleanup::MeasuredItem>& items) {
            EXPECT_EQ(items.size(), 2u);
            fs::remove_all(derived / "P");
            fs::create_directory_symlink(row.target, derived / "P");
        });
        quickClean(Target::derivedData);
        EXPECT_EQ(CleanupHUD::shared().progress.title.get(), "Couldn’t finish cleaning");
        EXPECT_EQ(hudFailure(), "You don’t have permission to save the file.");
        auto expected = withoutEntries(before, {rel(derived / "P")});
        expected[rel(derived / "P")] = "link->" + row.target.string();
        EXPECT_EQ(diskListing(home.path()), expected);
        fs::remove_all(derived);
        fs::remove_all(library / "sub");
    }
    EXPECT_EQ(SpaceSaved().total.get(), 0);
}

TEST_F(HostileLinksTest, FailedRemovalStopsTheCleanAndKeepsTheRest) {
    const auto derived = Cleanup::derivedDataRoot();
    writeFile(derived / "A/x", 1000);
    writeFile(derived / "B/y", 1000);
    writeFile(derived / "C/z", 1000);
    std::vector<std::string> asked;
    Cleanup::setRemover([&](const fs::path& url) -> std::error_code {
        asked.push_back(url.filename().string());
        if (url.filename() == "y")
            return std::make_error_code(std::errc::operation_not_permitted);
        std::error_code error;
        fs::remove_all(url, error);
        return error;
    });
    const auto before = diskListing(home.path());
    quickClean(Target::derivedData);

    EXPECT_EQ(CleanupHUD::shared().progress.title.get(), "Couldn’t finish cleaning");
    EXPECT_EQ(hudFailure(), "“y” couldn’t be removed: Operation not permitted.");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), "y");
    // What was removed before the failure stays removed; the failing item and the rest stay.
    std::vector<std::string> removed;
    for (std::size_t i = 0; i + 1 < asked.size(); ++i)
        removed.push_back(rel(derived / (asked[i] == "x" ? "A" : "C") / asked[i]));
    EXPECT_EQ(diskListing(home.path()), withoutEntries(before, removed));
    EXPECT_EQ(SpaceSaved().total.get(), 0);
}

TEST_F(HostileLinksTest, WindowCleanRemovesOnlyTheSelectedItems) {
    const auto derived = Cleanup::derivedDataRoot();
    for (auto mode : {StorageCleanerModel::Mode::trash, StorageCleanerModel::Mode::remove}) {
        SCOPED_TRACE(StorageCleanerModel::rawValue(mode));
        writeFile(derived / "App-abc/Build/obj", 6000);
        plantLinks(derived / "App-abc");
        plantLinks(derived);
        StorageCleanerModel model;
        model.scan({CleanupCategory::Kind::derivedData});
        ASSERT_TRUE(testsupport::spinUntil([&] { return model.scanning.empty(); }));
        model.setAllSelected(true, CleanupCategory::Kind::derivedData);
        std::vector<std::string> chosen;
        for (const auto& [category, item] : model.selectedItems())
            chosen.push_back(rel(std::get<CleanupRemoval::File>(item.removal.value).url));
        ASSERT_FALSE(chosen.empty());
        const auto before = diskListing(home.path());

        model.clean(mode);
        ASSERT_TRUE(testsupport::spinUntil([&] { return !model.isCleaning && model.scanning.empty(); }));
        testsupport::drainMainQueue();
        EXPECT_TRUE(hudSucceeded()) << hudFailure();
        auto after = diskListing(home.path());
        // The Trash (in the home folder here) receives what was moved there, links as links.
        std::erase_if(after, [](const auto& entry) { return entry.first.rfind(".local", 0) == 0; });
        auto expected = withoutEntries(before, chosen);
        std::erase_if(expected, [](const auto& entry) { return entry.first.rfind(".local", 0) == 0; });
        EXPECT_EQ(after, expected);
        if (mode == StorageCleanerModel::Mode::trash) {
            const auto trash = home.path() / ".local/share/Trash";
            EXPECT_TRUE(fs::is_symlink(trash / "files/dangling"));
            std::ifstream info(trash / "info/dangling.trashinfo");
            std::string header, path;
            std::getline(info, header);
            std::getline(info, path);
            EXPECT_EQ(header, "[Trash Info]");
            EXPECT_EQ(path, "Path=" + (derived / "dangling").string());
        }
        fs::remove_all(derived);
    }
}

} // namespace
