// The quick cleans on a fixture home: what each target collects for all projects and for one app,
// the confirmation texts, the busy refusal, and the everything clean's Xcode quit and reopen
// through a scripted workspace (a real one would ask every Xcode on the machine to quit).
#include <gtest/gtest.h>

#include <mutex>

#include "app/cleaner/Cleanup.h"
#include "app/cleaner/CleanupHUD.h"
#include "app/cleaner/ScanHelpers.h"
#include "app/cleaner/SpaceSaved.h"
#include "platform/workspace/Workspace.h"
#include "tests/cleaner/CleanerFixture.h"
#include "tests/cleaner/DiskListing.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

using namespace cleanertest;
using platform::PlistValue;
using Target = Cleanup::Target;

namespace {

// Running Xcode copies as a list the test controls; each copy quits when asked unless told not to.
class ScriptedWorkspace final : public platform::Workspace {
public:
    // One running Xcode. The flag decides whether it leaves the running list when asked to quit.
    struct Copy {
        platform::RunningBundleApplication application;
        bool quitsWhenAsked = true;
    };
    std::vector<Copy> running;
    // Process identifiers in the order they were asked to quit, including copies that keep
    // running.
    std::vector<std::int32_t> terminated;
    // Each attempt to open a bundle, in order, whether or not it worked.
    std::vector<fs::path> opened;
    std::set<fs::path> unopenable;

    void add(const fs::path& bundle, bool quits = true) {
        // Identifiers count up from 1000 with the size of the list, so two copies get 1000 and
        // 1001. Add all copies before one quits: a shorter list would give out an identifier a
        // second time.
        running.push_back({{static_cast<std::int32_t>(1000 + running.size()), bundle}, quits});
    }
    // Answers from the current list on every call, so a caller that asks repeatedly sees copies
    // disappear as they quit. Other identifiers get an empty list.
    std::vector<platform::RunningBundleApplication>
    runningApplications(const std::string& identifier) override {
        std::vector<platform::RunningBundleApplication> found;
        if (identifier == "com.apple.dt.Xcode")
            for (const auto& copy : running)
                found.push_back(copy.application);
        return found;
    }
    // Records the request, then drops the copy only if it is willing to quit. The answer is true
    // either way: it means the request was delivered, not that the application has ended, so the
    // clean has to watch the running list.
    bool terminate(const platform::RunningBundleApplication& application) override {
        terminated.push_back(application.processIdentifier);
        std::erase_if(running, [&](const Copy& copy) {
            return copy.application == application && copy.quitsWhenAsked;
        });
        return true;
    }
    // The attempt is recorded before the result is known, which lets a test see that a failing
    // bundle was tried.
    bool openApplication(const fs::path& bundle) override {
        opened.push_back(bundle);
        return unopenable.count(bundle) == 0;
    }
};

// A DerivedData project folder whose debug products hold `bundleFolder` with `identifier`.
fs::path makeProject(const fs::path& library, const std::string& name, const std::string& bundleFolder,
                     const std::string& identifier) {
    const auto folder = library / "Developer/Xcode/DerivedData" / name;
    writePlist(folder / "Build/Products/Debug-iphonesimulator" / bundleFolder / "Info.plist",
               PlistValue::Dictionary{{"CFBundleIdentifier", identifier}});
    // These entries separate the targets: Build, the index and the hidden file belong to the app's
    // DerivedData clean, while SourcePackages below belongs to the packages clean.
    writeFile(folder / "Build/Intermediates.noindex/obj", 5000);
    writeFile(folder / "Index.noindex/store", 3000);
    writeFile(folder / ".hidden", 100);
    writeFile(folder / "SourcePackages/checkouts/pkg/file", 2000);
    return folder;
}

SimulatorApp notesApp() {
    SimulatorApp app;
    app.id = "com.example.Notes";
    app.name = "Notes";
    app.bundleFolder = "Notes.app";
    return app;
}

// Connects the shared Cleanup and Toasts objects to recorders that live only as long as one test.
// Members are destroyed in reverse order, so the scoped port goes before the port it refers to,
// and the home goes last.
class QuickCleanTest : public ::testing::Test {
protected:
    // The library folder must exist before a test takes a disk listing. The workspace is set here
    // so that no test can reach a real Xcode.
    void SetUp() override {
        testsupport::ensureApplication();
        library = home.path() / "Library";
        fs::create_directories(library);
        Toasts::setSurface(&toasts);
        Cleanup::setWorkspace(&workspace);
    }
    // The shared objects outlive the fixture, so pointers to its members are cleared before those
    // members go. The busy flag and the reopen list are reset too, or a failed test would make the
    // next one's clean be refused.
    void TearDown() override {
        Toasts::setSurface(nullptr);
        Cleanup::setWorkspace(nullptr);
        Cleanup::shared().isWorking = false;
        Cleanup::shared().xcodeToReopen.clear();
    }
    // Waits for the quick clean started last to end.
    void finish() {
        // Spinning keeps the main thread working while the clean runs. A failed ASSERT in here
        // ends only this helper, so the calling test goes on to its own checks.
        ASSERT_TRUE(testsupport::spinUntil([] { return Cleanup::shared().lastQuickClean.isDone(); }));
        // The task may finish with work still queued for the main thread, such as toasts or
        // progress updates, and that has to run before a test looks at the result.
        testsupport::drainMainQueue();
    }
    // Paths relative to Library keep the expected lists free of the temporary home's location. The
    // order is left as it came.
    std::vector<std::string> relative(const std::vector<fs::path>& urls) const {
        std::vector<std::string> names;
        for (const auto& url : urls)
            names.push_back(url.lexically_relative(library).string());
        return names;
    }

    testsupport::TemporaryHome home;
    fs::path library;
    testsupport::ToastRecorder toasts;
    ScriptedWorkspace workspace;
    dialogs::ScriptedDialogPort port;
    // Installs the scripted port for the length of the test, so questions go to it and no real
    // dialog opens.
    dialogs::ScopedDialogPort scopedPort{port};
};

TEST_F(QuickCleanTest, EachTargetCollectsItsFoldersForAllProjectsAndForOneApp) {
    const auto app = notesApp();
    makeProject(library, "Notes-abc", "Notes.app", app.id);
    // A second app's project is needed to show that the rows for Notes leave it out, while the
    // rows for all projects take DerivedData as a whole.
    makeProject(library, "Other-def", "Other.app", "com.example.Other");
    writeFile(library / "Caches/org.swift.swiftpm/repositories/r", 100);
    writeFile(library / "Developer/Xcode/SourcePackages/x", 100);
    writeFile(library / "Developer/Xcode/DocumentationCache/d", 100);
    // Only the old log goes; the recent one stays.
    writeFile(library / "Logs/Xcode/older/system.log", 3000);
    // The file is dated first and its folder after it. The recent log keeps its creation time and
    // is therefore not collected.
    setModified(library / "Logs/Xcode/older/system.log", daysAgo(40));
    setModified(library / "Logs/Xcode/older", daysAgo(40));
    writeFile(library / "Logs/Xcode/recent/system.log", 3000);

    const std::string dd = "Developer/Xcode/DerivedData";
    // Everything for all projects means DerivedData and the package folders, without documentation
    // and logs. For one app it is the whole project folder, which already contains both parts.
    // Documentation and old logs have no per-app form and give empty lists.
    const struct {
        Target target;
        bool forApp;
        std::vector<std::string> expected;
    } rows[] = {
        {Target::derivedData, false, {dd}},
        {Target::packages, false, {"Caches/org.swift.swiftpm", "Developer/Xcode/SourcePackages"}},
        {Target::documentation, false, {"Developer/Xcode/DocumentationCache"}}, // the other one is missing
        {Target::oldLogs, false, {"Logs/Xcode/older"}},
        {Target::everything, false, {dd, "Caches/org.swift.swiftpm", "Developer/Xcode/SourcePackages"}},
        // Everything directly in the app's project folder but SourcePackages, hidden entries too.
        {Target::derivedData,
         true,
         {dd + "/Notes-abc/.hidden", dd + "/Notes-abc/Build", dd + "/Notes-abc/Index.noindex"}},
        {Target::packages, true, {dd + "/Notes-abc/SourcePackages"}},
        {Target::everything, true, {dd + "/Notes-abc"}},
        {Target::documentation, true, {}},
        {Target::oldLogs, true, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Cleanup::title(row.target) + (row.forApp ? " for Notes" : ""));
        // A null app stands for all projects, the convention used by the other Cleanup calls in
        // this file too.
        auto collected = relative(Cleanup::collectURLs(row.target, row.forApp ? &app : nullptr));
        if (row.forApp && row.target == Target::derivedData) // listing order is the file system's
            std::sort(collected.begin(), collected.end());
        // Apart from the row sorted above, the order counts: DerivedData comes before the
        // packages, for example.
        EXPECT_EQ(collected, row.expected);
    }
    EXPECT_EQ(Cleanup::urls(Target::documentation, nullptr), Cleanup::documentationURLs());
}

TEST_F(QuickCleanTest, TargetTextsAndSubtitles) {
    const auto app = notesApp();
    // The last two columns are the subtitle for all projects and for one app. The app column is
    // empty for documentation and old logs, the two targets that collect nothing for an app.
    const struct {
        Target target;
        std::string title, done, symbol, all, forApp;
    } rows[] = {
        {Target::derivedData, "Clean DerivedData", "DerivedData cleaned", "hammer",
         "~/Library/Developer/Xcode/DerivedData", "Build data of this app’s project"},
        {Target::packages, "Clean Swift Package Manager", "Swift Package Manager caches cleaned",
         "shippingbox", "SwiftPM cache and SourcePackages", "This project’s package checkouts"},
        {Target::documentation, "Clean Documentation Cache", "Documentation cache cleaned", "book.closed",
         "Downloaded docs, Xcode gets them again", ""},
        {Target::oldLogs, "Clean Old Logs", "Old logs cleaned", "doc.text.magnifyingglass",
         "Older than 30 days, or of deleted simulators", ""},
        {Target::everything, "Clean All and Restart Xcode", "All Xcode data cleaned", "xmark.app",
         "Quits Xcode, cleans DerivedData and packages, reopens it", "Quits Xcode, cleans both, reopens it"},
    };
    // Guards the indexing below, and makes a newly added target fail here until it has a row.
    ASSERT_EQ(Cleanup::allTargets().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        // The position is checked as well, so the order of allTargets is fixed by the order of
        // these rows.
        EXPECT_EQ(Cleanup::allTargets()[i], row.target);
        EXPECT_EQ(Cleanup::title(row.target), row.title);
        EXPECT_EQ(Cleanup::doneTitle(row.target), row.done);
        EXPECT_EQ(Cleanup::symbol(row.target), row.symbol);
        EXPECT_EQ(Cleanup::subtitle(row.target, nullptr), row.all);
        EXPECT_EQ(Cleanup::subtitle(row.target, &app), row.forApp);
    }
    EXPECT_EQ(Cleanup::freedMessage("1 MB"), "Freed 1 MB.");
}

TEST_F(QuickCleanTest, ConfirmationTexts) {
    const auto app = notesApp();
    // The list in the alert shows at most six paths, so six and seven are the two sides of the
    // limit. With seven, the first six are shown and the last becomes "and 1 more".
    std::vector<fs::path> seven;
    for (int i = 1; i <= 7; ++i)
        seven.push_back(library / ("Caches/p" + std::to_string(i)));
    const std::vector<fs::path> six(seven.begin(), seven.begin() + 6);
    // Paths under the home are written with a tilde, one bullet per line, with no line break after
    // the last.
    const std::string lines6 = "• ~/Library/Caches/p1\n• ~/Library/Caches/p2\n• ~/Library/Caches/p3\n"
                               "• ~/Library/Caches/p4\n• ~/Library/Caches/p5\n• ~/Library/Caches/p6";
    const std::string tail = "\n\nIt can’t be undone. Xcode recreates this data when it needs it.";
    // The texts depend on the target, the app, the number of paths and whether Xcode must quit.
    // With no paths the target no longer matters: both empty rows say "Nothing to clean" and only
    // the app changes the explanation.
    const struct {
        std::string name;
        Target target;
        const SimulatorApp* app;
        std::vector<fs::path> urls;
        bool quitsXcode;
        std::string message, informative;
        std::vector<std::string> buttons;
    } rows[] = {
        {"six lines",
         Target::packages,
         nullptr,
         six,
         false,
         "Clean Swift Package Manager?",
         "This permanently deletes:\n" + lines6 + tail,
         {"Delete", "Cancel"}},
        {"seven",
         Target::derivedData,
         &app,
         seven,
         false,
         "Clean DerivedData for Notes?",
         "This permanently deletes:\n" + lines6 + "\n• and 1 more" + tail,
         {"Delete", "Cancel"}},
        {"quitting Xcode",
         Target::everything,
         &app,
         {seven[0]},
         true,
         "Quit Xcode and clean for Notes?",
         "Xcode quits first and opens again with your projects when cleaning is done. This permanently "
         "deletes:\n• ~/Library/Caches/p1" +
             tail,
         {"Quit Xcode and Delete", "Cancel"}},
        {"no Xcode running",
         Target::everything,
         nullptr,
         {seven[0]},
         false,
         "Clean All and Restart Xcode?",
         "This permanently deletes:\n• ~/Library/Caches/p1" + tail,
         {"Delete", "Cancel"}},
        {"nothing for the app",
         Target::documentation,
         &app,
         {},
         false,
         "Nothing to clean",
         "Notes has no build data to clean right now.",
         {}},
        {"nothing at all",
         Target::derivedData,
         nullptr,
         {},
         false,
         "Nothing to clean",
         "There’s nothing to clean here right now.",
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // This only builds the text. None of the listed paths exist on disk, so the alert depends
        // on what is passed in and not on the files.
        const auto alert = Cleanup::confirmation(row.target, row.app, row.urls, row.quitsXcode);
        EXPECT_EQ(alert.message, row.message);
        EXPECT_EQ(alert.informativeText, row.informative);
        // An empty button list leaves the alert with its standard OK button, so there is nothing
        // to agree to.
        EXPECT_EQ(alert.buttons, row.buttons);
        EXPECT_EQ(alert.style, dialogs::AlertRequest::Style::warning);
    }

    // confirm() asks about quitting Xcode only for everything with a copy running.
    workspace.add("/Applications/Xcode.app");
    // Answer 0 picks the first button, which is the deleting one in the alerts that offer a
    // choice.
    port.alertAnswers.push_back({0, {}});
    EXPECT_TRUE(Cleanup::confirm(Target::everything, nullptr, six));
    port.alertAnswers.push_back({0, {}});
    // Xcode is still running here, but cleaning DerivedData alone doesn't quit it, so the button
    // reads "Delete".
    EXPECT_TRUE(Cleanup::confirm(Target::derivedData, nullptr, six));
    port.alertAnswers.push_back({0, {}});
    // The answer is again 0, yet the result is false. With nothing to clean, the first button must
    // not count as consent.
    EXPECT_FALSE(Cleanup::confirm(Target::derivedData, nullptr, {})); // only an OK button
    ASSERT_EQ(port.alerts.size(), 3u);
    EXPECT_EQ(port.alerts[0].buttons.front(), "Quit Xcode and Delete");
    // The deleting button is marked as destructive in the request itself, apart from its text.
    EXPECT_TRUE(port.alerts[0].destructive);
    EXPECT_EQ(port.alerts[1].buttons.front(), "Delete");
    EXPECT_EQ(port.alerts[2].message, "Nothing to clean");
    // Asking is kept apart from acting: confirm names the quit in its text but sends no request to
    // the workspace.
    EXPECT_TRUE(workspace.terminated.empty());
}

TEST_F(QuickCleanTest, DerivedDataCleanDeletesTheFolderAndRecordsTheSpace) {
    makeProject(library, "Notes-abc", "Notes.app", "com.example.Notes");
    // Measured before the clean, because afterwards there is nothing left to measure. The success
    // message and the saved total are both compared with it.
    const auto size = Cleanup::allocatedSize(Cleanup::derivedDataRoot());
    // The answer is queued before the clean starts, since the alert comes up while finish() spins.
    port.alertAnswers.push_back({0, {}});
    Cleanup::shared().clean(Target::derivedData);
    // The busy flag is set before clean returns, and so the second request is refused without
    // waiting for the first to get anywhere.
    EXPECT_TRUE(Cleanup::shared().isWorking);
    // A second request while the first collects or asks is refused.
    Cleanup::shared().clean(Target::packages);
    ASSERT_EQ(toasts.shown.size(), 1u);
    EXPECT_EQ(toasts.shown[0].title, "Please wait");
    EXPECT_EQ(toasts.shown[0].detail, "Another task is still running: a cleanup, snapshot, or download.");
    EXPECT_TRUE(toasts.shown[0].failed);
    finish();

    EXPECT_FALSE(Cleanup::shared().isWorking);
    ASSERT_EQ(port.alerts.size(), 1u);
    // The blank line straight after the first path proves that DerivedData is the only one listed.
    EXPECT_TRUE(port.alerts[0].informativeText.starts_with(
        "This permanently deletes:\n• ~/Library/Developer/Xcode/DerivedData\n\n"))
        << port.alerts[0].informativeText;
    EXPECT_FALSE(fs::exists(Cleanup::derivedDataRoot()));
    // The folder itself goes, but its parent stays.
    EXPECT_TRUE(fs::exists(library / "Developer/Xcode"));
    auto& hud = CleanupHUD::shared();
    EXPECT_EQ(hud.progress.title.get(), "DerivedData cleaned");
    EXPECT_EQ(hud.progress.phase.get(), CleanupProgress::Phase::success("Freed " + sizeText(size) + "."));
    // A newly made SpaceSaved shows the amount, so the clean has stored it. It equals this one
    // size because each test's home starts without an earlier total.
    EXPECT_EQ(SpaceSaved().total.get(), size);
}

TEST_F(QuickCleanTest, DeclinedOrEmptyCleansChangeNothing) {
    const auto app = notesApp();
    makeProject(library, "Notes-abc", "Notes.app", app.id);
    workspace.add("/Applications/Xcode.app");
    // A list left from an earlier clean. Cleans that end without quitting Xcode must not empty or
    // replace it.
    Cleanup::shared().xcodeToReopen = {"/Applications/Earlier.app"};
    // Taken while the project exists. It serves at the end to show that the listing does notice a
    // missing DerivedData.
    const auto before = diskListing(home.path());

    Cleanup::shared().clean(Target::everything, &app); // the scripted port answers Cancel
    finish();
    ASSERT_EQ(port.alerts.size(), 1u);
    EXPECT_EQ(port.alerts[0].message, "Quit Xcode and clean for Notes?");
    // An app whose folders are gone, and a target without a per-app form.
    fs::remove_all(Cleanup::derivedDataRoot());
    // The test itself has just removed DerivedData, so the two cleans that follow are measured
    // against a new listing.
    const auto emptied = diskListing(home.path());
    Cleanup::shared().clean(Target::derivedData, &app);
    finish();
    // Old logs have no per-app form, so this ends in the same alert as an app without folders.
    Cleanup::shared().clean(Target::oldLogs, &app);
    finish();

    // Each of the three cleans asked exactly once, and each got past the busy check, so the flag
    // was cleared after every one.
    ASSERT_EQ(port.alerts.size(), 3u);
    for (int i : {1, 2}) {
        EXPECT_EQ(port.alerts[i].message, "Nothing to clean");
        EXPECT_EQ(port.alerts[i].informativeText, "Notes has no build data to clean right now.");
    }
    EXPECT_FALSE(Cleanup::shared().isWorking);
    // Xcode was running throughout. Declining has to stop the clean before the first quit request,
    // not just before the deletion.
    EXPECT_TRUE(workspace.terminated.empty());
    EXPECT_TRUE(workspace.opened.empty());
    EXPECT_EQ(Cleanup::shared().xcodeToReopen, std::vector<fs::path>{"/Applications/Earlier.app"});
    EXPECT_EQ(diskListing(home.path()), emptied);
    // Without this check the comparison above would also pass if the listing saw nothing at all.
    EXPECT_NE(before, emptied);
}

TEST_F(QuickCleanTest, EverythingQuitsXcodeCleansAndOpensItAgain) {
    writeFile(Cleanup::derivedDataRoot() / "P/Build/x", 4000);
    writeFile(library / "Caches/org.swift.swiftpm/r", 4000);
    // A file outside the cleaned folders, which the final listing expects to find again.
    writeFile(library / "Preferences/keep.plist", 100);
    workspace.add("/Applications/Xcode.app");
    workspace.add("/Applications/Xcode-beta.app");
    // This copy quits normally but can't be opened afterwards, which leads to the one toast
    // expected below.
    workspace.unopenable = {"/Applications/Xcode-beta.app"};
    std::vector<std::string> titles;
    auto& hud = CleanupHUD::shared();
    // Collects the titles as they change, because the last one alone would not show the quitting
    // step. The subscription has to stay alive until the clean ends.
    auto subscription = hud.progress.title.subscribe([&] { titles.push_back(hud.progress.title.get()); });
    port.alertAnswers.push_back({0, {}});
    const auto before = diskListing(home.path());

    Cleanup::shared().clean(Target::everything);
    finish();

    ASSERT_EQ(port.alerts.size(), 1u);
    EXPECT_EQ(port.alerts[0].message, "Quit Xcode and clean?");
    // All copies are asked, in the order of the running list, and not just the first one.
    EXPECT_EQ(workspace.terminated, (std::vector<std::int32_t>{1000, 1001}));
    // Both quit, both are opened again in order; the failure to open one is told.
    EXPECT_EQ(workspace.opened,
              (std::vector<fs::path>{"/Applications/Xcode.app", "/Applications/Xcode-beta.app"}));
    ASSERT_EQ(toasts.shown.size(), 1u);
    EXPECT_EQ(toasts.shown[0].title, "Couldn’t open Xcode-beta again");
    EXPECT_EQ(toasts.shown[0].symbol, "hammer");
    EXPECT_TRUE(toasts.shown[0].failed);
    // The list is emptied once each copy has been tried, even though one failed to open. A later
    // clean therefore doesn't try that copy again.
    EXPECT_TRUE(Cleanup::shared().xcodeToReopen.empty());
    EXPECT_FALSE(Cleanup::shared().isWorking);
    // The quitting title stands between two showings of the target's own title, so Xcode is asked
    // to quit before the deleting begins.
    EXPECT_EQ(titles, (std::vector<std::string>{"Clean All and Restart Xcode", "Quitting Xcode…",
                                                "Clean All and Restart Xcode", "All Xcode data cleaned"}));
    // Exactly these two folders are missing afterwards, and the rest of the home matches the
    // listing from before.
    EXPECT_EQ(diskListing(home.path()), withoutEntries(before, {"Library/Developer/Xcode/DerivedData",
                                                                "Library/Caches/org.swift.swiftpm"}));
}

TEST_F(QuickCleanTest, XcodeThatDoesNotQuitStopsTheCleanBeforeAnythingIsDeleted) {
    tasks::ManualClock clock;
    // The clock must be in place before the clean starts, so that its waits use it. The whole
    // minute of waiting then passes without real time.
    tasks::ScopedClock scopedClock(clock);
    writeFile(Cleanup::derivedDataRoot() / "P/Build/x", 4000);
    workspace.add("/Applications/Xcode.app");             // quits
    workspace.add("/Applications/Xcode-beta.app", false); // keeps running
    port.alertAnswers.push_back({0, {}});
    const auto before = diskListing(home.path());

    Cleanup::shared().clean(Target::everything);
    // Time may be moved only once the job is waiting on the clock. An advance before that would
    // wake nothing and spoil the count of waits.
    ASSERT_TRUE(testsupport::spinUntil([&] { return clock.pending() > 0; }));
    // 120 checks 0.5 s apart: the job gives up after 119 waits.
    int waits = 0;
    // The limit of 200 lies well above the expected 119, so a job that never gave up would end in
    // a failed check and not in an endless loop.
    while (!Cleanup::shared().lastQuickClean.isDone() && waits < 200) {
        // Each step is exactly one wait long. Draining the main queue afterwards lets the job make
        // its next check and start the next wait.
        clock.advance(std::chrono::milliseconds(500));
        ++waits;
        testsupport::drainMainQueue();
    }
    finish();
    // The first check comes before the first wait, so 120 checks have 119 waits between them: 119
    // times 0.5 s is 59.5 s.
    EXPECT_EQ(waits, 119);

    auto& hud = CleanupHUD::shared();
    EXPECT_EQ(hud.progress.title.get(), "Xcode didn’t quit");
    EXPECT_EQ(hud.progress.phase.get(),
              CleanupProgress::Phase::failure(
                  "Nothing was deleted. Save or close your work in Xcode and try again."));
    // DerivedData is untouched although one of the two copies did quit. A single copy that keeps
    // running is enough to stop the deletion.
    EXPECT_EQ(diskListing(home.path()), before);
    // The copy that quit is opened again; the one still running is not.
    EXPECT_EQ(workspace.opened, std::vector<fs::path>{"/Applications/Xcode.app"});
    // Giving up also has to clear the busy flag, or later cleans would be refused.
    EXPECT_FALSE(Cleanup::shared().isWorking);
}

} // namespace
