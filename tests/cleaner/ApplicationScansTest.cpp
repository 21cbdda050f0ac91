// Archives and Xcode versions on fixture homes: the archive table with its upload and age tags and
// icons; Xcode applications with the active, running and shortcut protections.
#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "app/cleaner/CleanupScanners.h"
#include "app/cleaner/ScanHelpers.h"
#include "app/commands/SystemHelpers.h"
#include "platform/workspace/Workspace.h"
#include "tests/cleaner/CleanerFixture.h"

using namespace cleanertest;
using platform::PlistValue;
using Dict = PlistValue::Dictionary;
using Array = PlistValue::Array;

namespace {

fs::path archivesFolder(const testsupport::TemporaryHome& home) {
    return home.path() / "Library/Developer/Xcode/Archives";
}

// Lays out the archive with one 20000-byte symbol file, so it has a size to measure. Passing
// nullopt leaves Info.plist out, and the scan then has to take the title from the folder's name
// and the date from its modification time.
fs::path makeArchive(const fs::path& path, const std::optional<Dict>& info) {
    fs::create_directories(path / "Products");
    writeFile(path / "dSYMs/App.app.dSYM/Contents/Resources/DWARF/App", 20000);
    if (info)
        writePlist(path / "Info.plist", *info);
    return path;
}

// One entry for an archive's Distributions array. The state sits one level down, inside the
// uploadEvent dictionary, which is where isSuccessfulUpload has to find it.
Dict upload(const char* destination, const char* state) {
    return Dict{{"destination", destination}, {"uploadEvent", Dict{{"state", state}}}};
}

} // namespace

// Four archives each lack something different, so each one shows another fallback of the scan. The
// items are looked up by their "ar:" id, because apart from the last one their order is not under
// test.
TEST(ArchivesScan, OneItemPerArchiveWithTitleUploadAgeAndIcon) {
    testsupport::TemporaryHome home;
    const auto root = archivesFolder(home);
    const auto day = root / "2024-05-01";
    // The complete case. Its 183 days earn the old tag while the 181 days of the next archive do
    // not, so the age limit lies between the two. The export entry comes first in Distributions,
    // so the scan must look past it to find the upload. The last of the three icon paths is the
    // expected one, taken relative to Products, although no such picture is written here.
    const auto full =
        makeArchive(day / "MyApp 01-05-2024, 10.11.xcarchive",
                    Dict{{"Name", "MyApp"},
                         {"CreationDate", PlistValue(daysAgo(183))},
                         {"ApplicationProperties",
                          Dict{{"CFBundleShortVersionString", "2.0"},
                               {"CFBundleVersion", "17"},
                               {"CFBundleIdentifier", "com.example.myapp"},
                               {"IconPaths", Array{"a.png", "b.png", "Applications/My.app/Icon.png"}}}},
                         {"Distributions", Array{upload("export", "success"), upload("upload", "success")}}});
    // With a build number but no short version the title becomes "MyApp (17)", and with no
    // identifier the subtitle falls back to "Archive". The failed upload must not earn the
    // uploaded tag.
    const auto buildOnly =
        makeArchive(day / "B.xcarchive", Dict{{"Name", "MyApp"},
                                              {"CreationDate", PlistValue(daysAgo(181))},
                                              {"ApplicationProperties", Dict{{"CFBundleVersion", "17"}}},
                                              {"Distributions", Array{upload("upload", "failed")}}});
    const auto bare = makeArchive(root / "MyApp 01-05-2024, 10.11.xcarchive", std::nullopt);
    // The date is set after the archive is filled, since creating entries in a folder renews its
    // modification time.
    setModified(bare, daysAgo(5));
    // An empty IconPaths makes the scan search the application's folder for a picture. Of the two
    // AppIcon files the 9000-byte one is expected; Other.png is ten times as big, which shows that
    // size alone does not decide.
    const auto withIcons =
        makeArchive(day / "C.xcarchive",
                    Dict{{"Name", "Iconic"}, {"ApplicationProperties", Dict{{"IconPaths", Array{}}}}});
    writeFile(withIcons / "Products/Applications/Iconic.app/AppIcon60x60@2x.png", 5000);
    writeFile(withIcons / "Products/Applications/Iconic.app/AppIcon76x76@2x~ipad.png", 9000);
    writeFile(withIcons / "Products/Applications/Iconic.app/Other.png", 90000);
    // The extension is matched by case, so this folder is no archive. Neither is the readme in the
    // second day folder, which leaves four items.
    makeArchive(day / "Notes.XCARCHIVE", Dict{{"Name", "Nope"}});
    writeFile(root / "2024-05-02/readme.txt", 10);

    const auto items = CleanupCategory::scanArchives();
    ASSERT_EQ(items.size(), 4u);
    const auto* first = findItem(items, "ar:" + full.string());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->title, "MyApp 2.0 (17)");
    EXPECT_EQ(first->subtitle, "com.example.myapp");
    EXPECT_EQ(first->bundleID, "com.example.myapp");
    // The tags are a set, so tagText lists them in the order of the enumeration, not in the order
    // they were found.
    EXPECT_EQ(tagText(*first), "old,uploaded");
    EXPECT_EQ(first->iconPath, (full / "Products/Applications/My.app/Icon.png").string());
    // Measured with the scanner's own helper, because the space taken on disk depends on the file
    // system's block size and differs from the sum of the bytes written.
    EXPECT_EQ(first->size, allocatedSize(full));
    EXPECT_EQ(first->removal, CleanupRemoval::file(full));
    EXPECT_EQ(first->protectedReason, std::nullopt);

    const auto* second = findItem(items, "ar:" + buildOnly.string());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->title, "MyApp (17)");
    EXPECT_EQ(second->subtitle, "Archive");
    EXPECT_EQ(second->bundleID, std::nullopt);
    EXPECT_TRUE(second->tags.empty());
    EXPECT_EQ(second->iconPath, std::nullopt);

    const auto* third = findItem(items, "ar:" + bare.string());
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->title, "MyApp 01-05-2024, 10.11");
    EXPECT_EQ(third->subtitle, "Archive");
    // daysAgo reads the clock anew at each call, so the two dates can't be equal to the tick and a
    // few seconds are allowed.
    EXPECT_LT(std::chrono::abs(*third->date - daysAgo(5)), std::chrono::seconds(5));
    // Archives directly in the root come after those of the day folders.
    EXPECT_EQ(items.back().id, "ar:" + bare.string());

    const auto* fourth = findItem(items, "ar:" + withIcons.string());
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(fourth->title, "Iconic");
    EXPECT_EQ(fourth->iconPath,
              (withIcons / "Products/Applications/Iconic.app/AppIcon76x76@2x~ipad.png").string());
}

TEST(ArchivesScan, UploadTestNeedsAFinishedUpload) {
    EXPECT_TRUE(isSuccessfulUpload(upload("upload", "success")));
    EXPECT_FALSE(isSuccessfulUpload(upload("upload", "Success")));
    EXPECT_FALSE(isSuccessfulUpload(upload("export", "success")));
    // An uploadEvent of the wrong type, here a string in place of a dictionary, counts as no
    // upload.
    EXPECT_FALSE(isSuccessfulUpload(Dict{{"destination", "upload"}, {"uploadEvent", "success"}}));
    EXPECT_FALSE(isSuccessfulUpload(Dict{}));
}

namespace {

// An Xcode bundle in `folder`; `executable` makes Contents/MacOS/Xcode a copy of /bin/sleep.
fs::path makeXcode(const fs::path& path, const std::string& identifier = "com.apple.dt.Xcode",
                   std::optional<std::pair<std::string, std::string>> version = {{"15.2", "15C500b"}}) {
    // The executable named here is not written by this function; RunningCopy puts it in place for
    // the one bundle that has to run.
    writePlist(path / "Contents/Info.plist",
               Dict{{"CFBundleIdentifier", identifier}, {"CFBundleExecutable", "Xcode"}});
    // Without version.plist the scan shows question marks for both the version and the build.
    if (version)
        writePlist(path / "Contents/version.plist", Dict{{"CFBundleShortVersionString", version->first},
                                                         {"ProductBuildVersion", version->second}});
    // Gives the bundle its size and also creates Contents/Developer, the folder DEVELOPER_DIR
    // points to.
    writeFile(path / "Contents/Developer/usr/bin/xcodebuild", 30000);
    return path;
}

// A running process of an application bundle, ended when it goes out of scope.
class RunningCopy {
public:
    // The program is copied into the bundle before it is started, so that the process runs from a
    // path inside the bundle and can be matched to that application.
    explicit RunningCopy(const fs::path& bundle) {
        const auto program = bundle / "Contents/MacOS/Xcode";
        fs::create_directories(program.parent_path());
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(program.c_str(), "Xcode", "120", static_cast<char*>(nullptr));
            // Reached when exec fails. Leaving with _Exit keeps the child from running the exit
            // handlers and destructors it inherited from the test process.
            std::_Exit(127);
        }
    }
    // Waiting after the kill reaps the child, so no zombie stays behind for later tests.
    ~RunningCopy() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

} // namespace

TEST(XcodesScan, ProtectsTheActiveRunningAndShortcutCopiesAndTagsTheRest) {
    testsupport::TemporaryHome home;
    ApplicationsFolder applications(home);
    const auto active =
        makeXcode(applications.path() / "Xcode-15.4.app", "com.apple.dt.Xcode", {{"15.4", "15F31d"}});
    // DEVELOPER_DIR below leads through this link, so the scan must resolve it to see that
    // Xcode-15.4.app is the active copy and Xcode.app a shortcut.
    fs::create_directory_symlink(active, applications.path() / "Xcode.app");
    const auto beta = makeXcode(applications.path() / "Xcode-beta.app", "com.apple.dt.Xcode", std::nullopt);
    const auto running = makeXcode(home.path() / "Applications/Xcode-15.2.app");
    // Two bundles that must not be listed: one has the name but another identifier, the other lies
    // a folder too deep.
    makeXcode(applications.path() / "Xcode-tools.app", "com.example.tools");
    makeXcode(applications.path() / "Older/Xcode.app");
    platform::setEnvironmentValue("DEVELOPER_DIR",
                                  (applications.path() / "Xcode.app/Contents/Developer").string());
    RunningCopy process(running);
    // fork returns before the child has become the new program, so the scan has to wait until the
    // workspace lists it. Comparing process ids keeps an Xcode already running on the machine from
    // passing for this one.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        for (const auto& app : platform::Workspace::shared().runningApplications("com.apple.dt.Xcode"))
            if (app.processIdentifier == process.pid())
                return true;
        return false;
    }));

    const auto items = CleanupCategory::scanXcodes();
    // Cleared ahead of the assertions below, since a failed ASSERT leaves the test at once and
    // would pass the setting on to later tests.
    platform::setEnvironmentValue("DEVELOPER_DIR", std::nullopt);
    struct Row {
        fs::path path;
        std::string title, subtitle, reason, tags;
    };
    // In scan order: the system's Applications folder by name, then the one in the home.
    // "Xcode-beta.app" precedes "Xcode.app" because a hyphen sorts before a dot. An empty reason
    // stands for no protection; the beta is the one copy without any, and so the one tagged old.
    const std::vector<Row> rows = {
        {applications.path() / "Xcode-15.4.app", "Xcode-15.4",
         "Version 15.4 (15F31d) · " + (applications.path() / "Xcode-15.4.app").string(),
         "Active Xcode (xcode-select)", ""},
        {applications.path() / "Xcode-beta.app", "Xcode-beta",
         "Version ? (?) · " + (applications.path() / "Xcode-beta.app").string(), "", "old"},
        {applications.path() / "Xcode.app", "Xcode",
         "Version 15.4 (15F31d) · " + (applications.path() / "Xcode.app").string(),
         "Shortcut to Xcode-15.4.app", ""},
        {running, "Xcode-15.2", "Version 15.2 (15C500b) · ~/Applications/Xcode-15.2.app",
         "Running — quit it first", ""},
    };
    ASSERT_EQ(items.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].title);
        EXPECT_EQ(items[i].id, "xc:" + rows[i].path.string());
        EXPECT_EQ(items[i].title, rows[i].title);
        EXPECT_EQ(items[i].subtitle, rows[i].subtitle);
        EXPECT_EQ(items[i].protectedReason.value_or(""), rows[i].reason);
        EXPECT_EQ(tagText(items[i]), rows[i].tags);
        EXPECT_EQ(items[i].iconPath, rows[i].path.string());
        EXPECT_EQ(items[i].removal, CleanupRemoval::file(rows[i].path));
    }
    EXPECT_EQ(items[0].size, allocatedSize(active));
    // The shortcut counts as nothing, since removing a link frees none of its target's space.
    EXPECT_EQ(items[2].size, 0);
    (void)beta;
}

TEST(XcodesScan, WithoutAnActiveCopyAmongThemNothingIsTaggedOld) {
    testsupport::TemporaryHome home;
    ApplicationsFolder applications(home);
    makeXcode(applications.path() / "Xcode.app");
    makeXcode(applications.path() / "Xcode-beta.app");
    makeXcode(home.path() / "Elsewhere/Xcode.app");
    // In the first round the active Xcode lies outside the scanned folders; in the second the path
    // names a scanned bundle but not its developer folder. Either way no listed copy is active, so
    // there is nothing to measure the others against and both stay untagged and unprotected.
    for (const auto& developer : {home.path() / "Elsewhere/Xcode.app/Contents/Developer",
                                  applications.path() / "Xcode.app"}) { // the bundle itself is not inside it
        platform::setEnvironmentValue("DEVELOPER_DIR", developer.string());
        const auto items = CleanupCategory::scanXcodes();
        ASSERT_EQ(items.size(), 2u);
        for (const auto& item : items) {
            EXPECT_TRUE(item.tags.empty()) << item.id;
            EXPECT_EQ(item.protectedReason, std::nullopt);
        }
    }
    platform::setEnvironmentValue("DEVELOPER_DIR", std::nullopt);
}
