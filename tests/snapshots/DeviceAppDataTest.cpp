// The device app-data actions against the xcrun stand-in: their questions through a scripted
// dialog port, the busy guard, the toasts, and the Downloads folder names.
#include <fstream>

#include <gtest/gtest.h>

#include "app/capture/Screenshots.h"
#include "app/cleaner/Cleanup.h"
#include "app/cleaner/SpaceSaved.h"
#include "app/commands/Toast.h"
#include "app/snapshots/DeviceAppData.h"
#include "platform/opener/Opener.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

namespace fs = std::filesystem;
namespace standin = testsupport::standin;

namespace {

using testsupport::writeText;

class RecordingOpener final : public platform::Opener {
public:
    // Kept in call order and never cleared, so the size also shows that a failed download reveals
    // nothing.
    std::vector<fs::path> revealed;
    bool open(const fs::path&) override { return true; }
    bool reveal(const fs::path& file) override {
        revealed.push_back(file);
        return true;
    }
    bool mail(const fs::path&) override { return true; }
    bool launch(const fs::path&) override { return true; }
};

// The toast expected from an action that finds the flag up. The last value is true in the failure
// toasts of these tests and false in the success ones.
const ToastContent busy{"Please wait", "Another task is still running: a cleanup, snapshot, or download.",
                        "hourglass", true};

class DeviceAppDataTest : public ::testing::Test {
protected:
    // Declared first, so the scratch home exists before the other members and outlives them.
    testsupport::TemporaryHome home;
    testsupport::ToastRecorder toasts;
    dialogs::ScriptedDialogPort port;
    RecordingOpener opener;
    // Optional because the port is put in place only in SetUp, once the application object exists.
    // Declared after port, so it is destroyed before the port it refers to.
    std::optional<dialogs::ScopedDialogPort> scopedPort;
    std::string deviceID;
    DeviceApp app;
    PhysicalDevice device;

    // The order matters: the device must be attached before its apps can be listed, and the
    // container must exist before the test's files are written into it.
    void SetUp() override {
        testsupport::ensureApplication();
        Toasts::setSurface(&toasts);
        scopedPort.emplace(port);
        platform::setSharedOpener(&opener);
        // The flag belongs to a process-wide object, so a value left by another test would make
        // every action here refuse.
        Cleanup::shared().isWorking = false;
        deviceID = standin::attachDevice("Phone", {"--app", "com.example.app,App,1.0,1"});
        const auto listed = nlohmann::json::parse(standin::check(
            {"devicectl", "device", "info", "apps", "--device", deviceID, "--json-output", "-", "-q"}));
        for (const auto& entry : listed["result"]["apps"])
            if (entry["bundleIdentifier"] == "com.example.app")
                app = {.id = "com.example.app", .name = "App", .bundleURL = entry["url"].get<std::string>()};
        device = {.id = deviceID, .name = "Phone"};
        standin::check(
            {"devicectl", "device", "info", "processes", "--device", deviceID}); // makes the container
        // "saved" is the text that the restore and download tests look for afterwards.
        writeText(container() / "Documents/state.txt", "saved");
        writeText(container() / "Library/Preferences/p.plist", "prefs");
        // Drops the calls made by this setup, so a test can claim that an action made none.
        standin::clearCalls();
    }
    // The surface and the opener are plain pointers to members of this fixture, so they are reset
    // before those members are destroyed.
    void TearDown() override {
        Cleanup::shared().isWorking = false;
        platform::setSharedOpener(nullptr);
        Toasts::setSurface(nullptr);
    }
    // Valid only once SetUp has filled in deviceID.
    fs::path container() const {
        return home.path() / "Library/Developer/CoreSimulator/DeviceAppData" / deviceID / "com.example.app";
    }
    // Spins until the task is done. A failed ASSERT here leaves only this helper, so after a
    // timeout the flag check is skipped but the calling test goes on.
    void run(tasks::Task<> task) {
        ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
        EXPECT_FALSE(Cleanup::shared().isWorking) << "the flag is cleared on every path";
    }
    // With no toast shown this gives an empty one, so a comparison fails instead of reading the
    // back of an empty vector.
    ToastContent lastToast() const { return toasts.shown.empty() ? ToastContent{} : toasts.shown.back(); }
};

} // namespace

TEST_F(DeviceAppDataTest, TheNameDialog) {
    EXPECT_EQ(DeviceAppData::askSnapshotName(app, device), std::nullopt); // no answer: Cancel
    ASSERT_EQ(port.alerts.size(), 1u);
    EXPECT_EQ(port.alerts[0].message, "Save a snapshot of App");
    EXPECT_EQ(port.alerts[0].informativeText, "Copies the app’s documents, settings, and caches from Phone.");
    EXPECT_EQ(port.alerts[0].buttons, (std::vector<std::string>{"Save", "Cancel"}));
    EXPECT_FALSE(port.alerts[0].destructive);
    ASSERT_EQ(port.alerts[0].fields.size(), 1u);
    EXPECT_TRUE(port.alerts[0].fields[0].value.starts_with("Snapshot "));

    // Blanks are trimmed at both ends, a line break inside the name stays, and a name of blanks
    // alone falls back to "Snapshot".
    const struct {
        std::string typed;
        std::string name;
    } rows[] = {
        {"   \t ", "Snapshot"}, {" \tBefore login \t", "Before login"}, {"Two\nlines ", "Two\nlines"}};
    for (const auto& row : rows) {
        // 0 picks the first button, Save; the list holds the text typed into the fields.
        port.alertAnswers.push_back({0, {row.typed}});
        EXPECT_EQ(DeviceAppData::askSnapshotName(app, device), row.name);
    }
    EXPECT_FALSE(Cleanup::shared().isWorking);
}

// One snapshot is carried through all the steps, and faults stay set once made, so the steps
// depend on their order.
TEST_F(DeviceAppDataTest, SaveRestoreAndDeleteReportEachOutcome) {
    run(DeviceAppData::saveSnapshot("Snap", app, device));
    const auto saved = DeviceSnapshotStore::snapshots(app.id);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(lastToast(),
              (ToastContent{"Saved “Snap”", sizeText(saved[0].size), "clock.arrow.circlepath", false}));

    writeText(container() / "Documents/state.txt", "changed");
    port.alertAnswers.push_back({0, {}});
    EXPECT_TRUE(DeviceAppData::confirmRestore(saved[0], app, device));
    EXPECT_EQ(port.alerts.back().message, "Restore “Snap”?");
    EXPECT_TRUE(port.alerts.back().destructive);
    EXPECT_EQ(port.alerts.back().informativeText,
              "App is stopped and its current data on Phone is replaced with the snapshot. Its current data "
              "can’t be recovered unless you save a snapshot first.");
    // The single queued answer was used by the call above, so this one counts as Cancel.
    EXPECT_FALSE(DeviceAppData::confirmRestore(saved[0], app, device));
    run(DeviceAppData::restoreSnapshot(saved[0], app, device));
    EXPECT_EQ(lastToast(),
              (ToastContent{"Restored “Snap”", "Open App to see it.", "arrow.uturn.backward.circle", false}));
    std::ifstream restored(container() / "Documents/state.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(restored), {}), "saved");

    // A snapshot of another app is refused before the device's data is touched.
    auto other = saved[0];
    other.bundleID = "com.example.other";
    run(DeviceAppData::restoreSnapshot(other, app, device));
    EXPECT_EQ(lastToast(), (ToastContent{"Couldn’t restore the snapshot",
                                         "Nothing was changed. Is Phone unlocked and connected?",
                                         "arrow.uturn.backward.circle", true}));
    writeText(home.path() / "Library/Developer/CoreSimulator/devicectl-copy-failure",
              "3"); // 1 backup, 2 Documents
    // The third copy fails when Documents has already been replaced, so the action has to put the
    // backup back, and the toast says that it did.
    run(DeviceAppData::restoreSnapshot(saved[0], app, device));
    EXPECT_EQ(lastToast(),
              (ToastContent{"Couldn’t restore the snapshot", "App’s data was put back as it was.",
                            "arrow.uturn.backward.circle", true}));
    // Only copies to the device fail now: the backup can still be made, but neither the restore
    // nor the way back succeeds.
    standin::setFault("devicectl device copy to", "fail");
    run(DeviceAppData::restoreSnapshot(saved[0], app, device));
    EXPECT_EQ(lastToast(), (ToastContent{"Restore failed partway",
                                         "Restore the snapshot again, or reinstall App from Xcode.",
                                         "exclamationmark.triangle", true}));

    // Delete: Cancel keeps it; a folder renamed by hand cannot be deleted; Delete removes it.
    const auto shown = toasts.shown.size();
    // No answer is queued, so this is the Cancel case, which must show no toast.
    DeviceAppData::deleteSnapshot(saved[0], "Phone");
    EXPECT_EQ(port.alerts.back().message, "Delete “Snap”?");
    EXPECT_EQ(port.alerts.back().informativeText,
              "The saved copy on this Mac is deleted. The app’s data on Phone isn’t affected.");
    EXPECT_EQ(port.alerts.back().buttons, (std::vector<std::string>{"Delete", "Cancel"}));
    EXPECT_TRUE(port.alerts.back().destructive);
    EXPECT_EQ(toasts.shown.size(), shown);
    const auto folder = DeviceSnapshotStore::folder(saved[0]);
    fs::rename(folder, folder.parent_path() / "renamed");
    port.alertAnswers.push_back({0, {}});
    DeviceAppData::deleteSnapshot(saved[0], "Phone");
    EXPECT_EQ(lastToast(), (ToastContent{"Couldn’t delete the snapshot",
                                         "Its folder was renamed or moved, so nothing was deleted.",
                                         "exclamationmark.triangle", true}));
    // The folder gets its old name back so that the next delete can find it.
    fs::rename(folder.parent_path() / "renamed", folder);
    port.alertAnswers.push_back({0, {}});
    DeviceAppData::deleteSnapshot(saved[0], "Phone");
    EXPECT_EQ(lastToast(), (ToastContent{"Deleted “Snap”", std::nullopt, "trash", false}));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(Cleanup::shared().isWorking);

    // A failed copy from the device.
    standin::setFault("devicectl device copy", "fail");
    // The fault now names the copy command without a direction, so reading from the device fails
    // as well.
    run(DeviceAppData::saveSnapshot("Second", app, device));
    EXPECT_EQ(lastToast(),
              (ToastContent{"Couldn’t save the snapshot", "Couldn’t copy the app’s data from Phone.",
                            "exclamationmark.triangle", true}));
}

TEST_F(DeviceAppDataTest, ABusyFlagRefusesAtOnceAndDeleteAsksFirst) {
    // Built by hand with no folder on disk: the refusal has to come before the snapshot is looked
    // up.
    const DeviceSnapshot snapshot{.id = "11111111-1111-4111-8111-111111111111",
                                  .name = "Snap",
                                  .bundleID = app.id,
                                  .deviceName = "Phone"};
    Cleanup::shared().isWorking = true;
    // The unary plus turns each lambda into a plain function pointer, which gives both list
    // elements the one type the loop needs.
    for (auto* start :
         {+[](DeviceApp a, PhysicalDevice d) { return DeviceAppData::saveSnapshot("S", a, d); },
          +[](DeviceApp a, PhysicalDevice d) { return DeviceAppData::downloadContainer(a, d); }}) {
        toasts.shown.clear();
        auto task = start(app, device);
        // Done already on return, without spinning: the refusal happens before the task first
        // waits.
        EXPECT_TRUE(task.isDone());
        EXPECT_EQ(toasts.shown, std::vector<ToastContent>{busy});
    }
    toasts.shown.clear();
    EXPECT_TRUE(DeviceAppData::restoreSnapshot(snapshot, app, device).isDone());
    EXPECT_EQ(toasts.shown, std::vector<ToastContent>{busy});

    toasts.shown.clear();
    port.alertAnswers.push_back({0, {}});
    DeviceAppData::deleteSnapshot(snapshot, "Phone");
    // The one alert is the delete question, so delete asks before it looks at the flag, and the
    // three actions above asked nothing.
    EXPECT_EQ(port.alerts.size(), 1u);
    EXPECT_EQ(toasts.shown, std::vector<ToastContent>{busy});
    EXPECT_TRUE(Cleanup::shared().isWorking) << "another job's flag is left alone";
    EXPECT_TRUE(standin::callArguments().empty());
}

TEST_F(DeviceAppDataTest, DownloadsGoToAFreeNameAndAreShown) {
    run(DeviceAppData::downloadContainer(app, device));
    ASSERT_EQ(opener.revealed.size(), 1u);
    const auto first = opener.revealed[0];
    EXPECT_EQ(first.parent_path(), home.path() / "Downloads");
    EXPECT_TRUE(first.filename().string().starts_with("App Data "));
    std::ifstream in(first / "Documents/state.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "saved");
    EXPECT_TRUE(toasts.shown.empty());

    const auto now = std::chrono::system_clock::now() + std::chrono::hours(1); // clear of the download above
    // The same instant goes into the stamp and into downloadTarget, so the names can't differ by a
    // tick of the clock.
    const auto stamp = Screenshots::timestamp(now);
    // Slash and colon each become a hyphen, so "A/B:C" gives "A-B-C"; a blank app name becomes
    // "Device".
    const struct {
        std::string appName;
        std::string folder;
    } rows[] = {
        {"App", "App Data " + stamp}, {"A/B:C", "A-B-C Data " + stamp}, {"  ", "Device Data " + stamp}};
    for (const auto& row : rows)
        EXPECT_EQ(DeviceAppData::downloadTarget(row.appName, now), home.path() / "Downloads" / row.folder);
    // Once the plain name is taken, the next target is the same name with " 2" added.
    fs::create_directories(home.path() / "Downloads" / ("App Data " + stamp));
    EXPECT_EQ(DeviceAppData::downloadTarget("App", now),
              home.path() / "Downloads" / ("App Data " + stamp + " 2"));

    standin::setFault("devicectl device copy", "fail");
    run(DeviceAppData::downloadContainer(app, device));
    const std::vector<ToastContent> failed = {
        {"Couldn’t download the app’s data", std::nullopt, "arrow.down.circle", true}};
    // The successful download showed no toast, so the failure must be the only entry in the list.
    EXPECT_EQ(toasts.shown, failed);
    EXPECT_EQ(opener.revealed.size(), 1u);
}
