// The media, snapshot and app-data items: golden dumps of the snapshot submenus with no, one and
// three snapshots, the device App Data submenu, the name dialog with its busy check, adding media,
// the data folders and the App Info rows. Dates are written as ICU writes them for the default
// locale, with a narrow no-break space (U+202F) before "AM".
#include <fstream>

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include "app/cleaner/Cleanup.h"
#include "app/commands/AppDataLocation.h"
#include "app/flows/AppSnapshotFlow.h"
#include "app/menu/AppDataItems.h"
#include "app/menu/MenuRenderer.h"
#include "app/snapshots/DeviceSnapshotStore.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/system/Environment.h"
#include "platform/system/Home.h"
#include "tests/menu/MenuWorld.h"
#include "tests/support/ScriptedDialogPort.h"

using namespace menutests;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Creates the parent folders first, because an output stream doesn't make them. The stream is a
// temporary, so it is flushed and closed when the statement ends, and the stores can read the text
// straight afterwards.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Counts from midnight UTC of that day: march(3) is March 3, 2026 at 09:30 UTC. The dumps show it
// as "Mar 3, 2026, 9:30 AM" because the fixture sets the time zone to UTC.
std::chrono::system_clock::time_point march(int day) {
    return std::chrono::sys_days{std::chrono::year{2026} / 3 / day} + 9h + 30min;
}

class AppDataItemsTest : public ::testing::Test {
protected:
    AppDataItemsTest() {
        // Pins the zone before a test formats a date; in another zone the expected "9:30 AM" would
        // shift. tzset() makes the C library read the changed variable again.
        platform::setEnvironmentValue("TZ", "UTC");
        tzset();
    }
    // Cleanup::shared() outlives a single test, and the busy test ends with the flag set. Without
    // this reset the next save in the same process would be refused with "Please wait".
    ~AppDataItemsTest() override { Cleanup::shared().isWorking = false; }

    // Returns a copy, so a test can clear the installs or change the version without touching the
    // catalogue. An unknown id throws, which fails the test with the id in its message.
    SimulatorApp app(const std::string& id) {
        for (const auto& candidate : world.simulators.apps.get())
            if (candidate.id == id)
                return candidate;
        throw std::runtime_error("no app " + id);
    }

    // Puts a snapshot on disk by writing just its info.json under root/bundleID/id. No data of the
    // given size exists, so a size in the dumps is the recorded number, not a measured one.
    static AppSnapshot saved(const std::string& bundleID, const std::string& name, int day,
                             std::int64_t size) {
        AppSnapshot snapshot;
        // The day becomes the last digit of the id: day 3 ends in 000000000003. Keep days to one
        // digit and different within an app, or the id gets too long or a second snapshot
        // overwrites the first.
        snapshot.id = "0F0F0F0F-0000-4000-8000-00000000000" + std::to_string(day);
        snapshot.name = name;
        snapshot.bundleID = bundleID;
        snapshot.appName = "Notes";
        snapshot.created = march(day);
        snapshot.deviceName = "iPhone A";
        snapshot.size = size;
        write(SnapshotStore::root() / bundleID / snapshot.id / "info.json", SnapshotStore::encode(snapshot));
        // Set after encoding, so the value that was written had no folder yet. The returned
        // snapshot carries it, ready to be handed to a menu directly.
        snapshot.folder = SnapshotStore::root() / bundleID / snapshot.id;
        return snapshot;
    }

    // The device counterpart of saved(). The store works out the folder from the snapshot, so the
    // fields are filled in before folder() is called. The id again ends in the day, which must be
    // a single, unused digit.
    static DeviceSnapshot deviceSnapshot(const std::string& name, int day) {
        DeviceSnapshot snapshot;
        snapshot.id = "11111111-1111-4111-8111-11111111111" + std::to_string(day);
        snapshot.name = name;
        snapshot.bundleID = "com.example.field";
        snapshot.deviceName = "Jo’s iPhone";
        snapshot.date = march(day);
        snapshot.size = 2'000'000;
        write(DeviceSnapshotStore::folder(snapshot) / "info.json", DeviceSnapshotStore::encode(snapshot));
        return snapshot;
    }

    // Starts from an empty menu each time, so the text holds nothing but what the filler added.
    // The filler runs before dump() returns, which is why the tests can capture locals by
    // reference.
    static std::string dump(const std::function<void(Menu&)>& fill) {
        Menu menu;
        fill(menu);
        return dumpMenu(menu);
    }

    MenuWorld world;
    // Must stay declared before scopedPort, which is built from it. Members are destroyed in
    // reverse order, so the scope ends while the port still exists.
    dialogs::ScriptedDialogPort port;
    dialogs::ScopedDialogPort scopedPort{port};
};

// The tail of the full app snapshot menus below. It is a plain C string, so the expected text
// before it has to be a std::string for the + to compile.
const char* snapshotNote = "---\n(i) [info.circle] A snapshot holds the app’s documents, settings,⏎caches, "
                           "and app group data. Keychain "
                           "isn’t included.\n";

} // namespace

TEST_F(AppDataItemsTest, SnapshotSubmenusWithNoneOneAndThreeSnapshots) {
    const auto notes = app("com.example.notes");
    // An empty list means the store was read and held nothing: no "Saved" section and no reading
    // note. The missing list further down means it was not read yet. Both give no subtitle, so it
    // takes the menu text to tell them apart.
    EXPECT_EQ(dump([&](Menu& menu) {
                  AppDataItems::fillAppDataSnapshotsMenu(menu, notes, SnapshotStore::snapshots(notes.id));
              }),
              std::string("[plus.circle] Save Snapshot…\n") + snapshotNote);
    EXPECT_EQ(AppDataItems::snapshotCountSubtitle(SnapshotStore::snapshots(notes.id)), std::nullopt);
    // Not read yet: a note, and no count.
    EXPECT_EQ(dump([&](Menu& menu) { AppDataItems::fillAppDataSnapshotsMenu(menu, notes, std::nullopt); }),
              std::string("[plus.circle] Save Snapshot…\n---\n(i) [clock.arrow.circlepath] Reading the saved "
                          "snapshots…\n") +
                  snapshotNote);
    EXPECT_EQ(AppDataItems::snapshotCountSubtitle(std::nullopt), std::nullopt);

    saved("com.example.notes", "Before login", 1, 1'500'000);
    EXPECT_EQ(AppDataItems::snapshotCountSubtitle(SnapshotStore::snapshots(notes.id)), "1 saved");

    // Written as days 1, 3, 2, so the expected order 3, 2, 1 can't come from the order of writing
    // or its reverse.
    saved("com.example.notes", "Newest", 3, 512);
    saved("com.example.notes", "Middle", 2, 12'000);
    // Valid JSON, but with an id and none of the other fields. The store has to skip such an entry
    // and still list the rest, so one damaged folder doesn't hide the good snapshots.
    write(SnapshotStore::root() / "com.example.notes/broken/info.json", R"({"id":"x"})");
    EXPECT_EQ(AppDataItems::snapshotCountSubtitle(SnapshotStore::snapshots(notes.id)), "3 saved")
        << "the broken one does not count";
    // Sizes use steps of 1000: 12,000 bytes reads "12 KB" and 1,500,000 reads "1.5 MB", while 512
    // stays in bytes. With steps of 1024 the first would be about 11.7.
    EXPECT_EQ(dump([&](Menu& menu) {
                  AppDataItems::fillAppDataSnapshotsMenu(menu, notes, SnapshotStore::snapshots(notes.id));
              }),
              std::string(R"([plus.circle] Save Snapshot…
---
## Saved
> [clock.arrow.circlepath] Newest — Mar 3, 2026, 9:30 AM · iPhone A · 512 bytes
  [arrow.uturn.backward.circle] Restore…
  ---
  [trash] Delete Snapshot…
> [clock.arrow.circlepath] Middle — Mar 2, 2026, 9:30 AM · iPhone A · 12 KB
  [arrow.uturn.backward.circle] Restore…
  ---
  [trash] Delete Snapshot…
> [clock.arrow.circlepath] Before login — Mar 1, 2026, 9:30 AM · iPhone A · 1.5 MB
  [arrow.uturn.backward.circle] Restore…
  ---
  [trash] Delete Snapshot…
)") + snapshotNote);

    // Two installs: a Save Snapshot submenu and one restore per simulator; none: a hint.
    const auto shop = app("com.example.shop");
    // Recorded as saved from iPhone A, yet the dump offers a restore to iPhone B as well: the
    // targets come from the app's installs, not from the snapshot's device name.
    const auto shopSnapshot = saved("com.example.shop", "Cart", 4, 100);
    EXPECT_EQ(dump([&](Menu& menu) {
                  AppDataItems::fillAppDataSnapshotsMenu(menu, shop, SnapshotStore::snapshots(shop.id));
              }),
              std::string(R"(> [plus.circle] Save Snapshot
  [iphone] From iPhone A…
  [iphone] From iPhone B…
---
## Saved
> [clock.arrow.circlepath] Cart — Mar 4, 2026, 9:30 AM · iPhone A · 100 bytes
  [arrow.uturn.backward.circle] Restore to iPhone A…
  [arrow.uturn.backward.circle] Restore to iPhone B…
  ---
  [trash] Delete Snapshot…
)") + snapshotNote);
    auto gone = shop;
    gone.installs.clear();
    gone.devices.clear();
    // Compares just the start of the menu, cut to the length of the expected line. The saved
    // snapshots are looked up by bundle ID, so they are found even without an install.
    EXPECT_EQ(dump([&](Menu& menu) {
                  AppDataItems::fillAppDataSnapshotsMenu(menu, gone, SnapshotStore::snapshots(gone.id));
              }).substr(0, std::string("[plus.circle] Save Snapshot… [disabled]\n").size()),
              "[plus.circle] Save Snapshot… [disabled]\n");
    // Without a simulator the hint takes the place of the restore rows. Deleting stays possible,
    // since it needs the saved copy and no install.
    EXPECT_EQ(dump([&](Menu& menu) { AppDataItems::fillSnapshotMenu(menu, shopSnapshot, gone); }),
              "(i) [info.circle] Start the app’s simulator to restore\n---\n[trash] Delete Snapshot…\n");
}

TEST_F(AppDataItemsTest, DeviceAppDataListsAppsWithTheirSnapshotsNewestFirst) {
    const auto device = world.devices.devices.get().front();
    // The snapshot reader is handed over as a function, not as a finished list, so the menu looks
    // up the snapshots itself. With no apps, the note is the whole menu.
    EXPECT_EQ(dump([&](Menu& menu) {
                  AppDataItems::deviceAppDataMenu(menu, device, {}, DeviceSnapshotStore::snapshots);
              }),
              "(i) [info.circle] Apps you run from Xcode show up here.\n");

    // Map gets no snapshots, which shows the other form of an app's submenu: no count beside the
    // name and no "Snapshots" section.
    const std::vector<DeviceApp> apps = {{"com.example.field", "Field", {}, {}},
                                         {"com.example.map", "Map", {}, {}}};
    deviceSnapshot("Older", 1);
    deviceSnapshot("Newer", 2);
    // Not even complete JSON. It lies beside Field's two good snapshots and must neither raise the
    // count to 3 nor stop the listing.
    write(DeviceSnapshotStore::root() / "com.example.field/broken/info.json", "{");
    EXPECT_EQ(dump([&](Menu& menu) {
                  AppDataItems::deviceAppDataMenu(menu, device, apps, DeviceSnapshotStore::snapshots);
              }),
              R"(> [app] Field — 2 snapshots
  [clock.arrow.circlepath] Save Snapshot…
  [arrow.down.circle] Download — To your Downloads folder
  ---
  ## Snapshots
  > [doc.on.doc] Newer — Mar 2, 2026, 9:30 AM · 2 MB
    [arrow.uturn.backward.circle] Restore…
    [trash] Delete Snapshot…
  > [doc.on.doc] Older — Mar 1, 2026, 9:30 AM · 2 MB
    [arrow.uturn.backward.circle] Restore…
    [trash] Delete Snapshot…
> [app] Map
  [clock.arrow.circlepath] Save Snapshot…
  [arrow.down.circle] Download — To your Downloads folder
)");
    // The dump covers the plural with 2, so the singular is tested on its own.
    EXPECT_EQ(AppDataItems::deviceSnapshotCountText(1), "1 snapshot");
}

TEST_F(AppDataItemsTest, SnapshotDialogNamesTheSaveAndChecksTheBusyFlagAfterwards) {
    const auto notes = app("com.example.notes");
    // A blank name saves "Snapshot".
    port.alertAnswers.push_back({0, {"  \n"}});
    // The answer has to be queued before this call, which asks its question at once. Its 0 picks
    // the first button, "Save", and the text fills the name field.
    flows::saveAppSnapshot(notes, notes.installs.front());
    ASSERT_EQ(port.alerts.size(), 1u);
    EXPECT_EQ(port.alerts[0].message, "Save a snapshot of Notes");
    EXPECT_EQ(port.alerts[0].informativeText, "The app is stopped while its data on iPhone A is copied.");
    EXPECT_EQ(port.alerts[0].buttons, (std::vector<std::string>{"Save", "Cancel"}));
    ASSERT_EQ(port.alerts[0].fields.size(), 1u);
    // rfind from position 0 is a "starts with" test. What follows "Snapshot " in the suggested
    // name is left open.
    EXPECT_EQ(port.alerts[0].fields[0].value.rfind("Snapshot ", 0), 0u);
    // The call returns while the save is still under way. The toast and the stored snapshot are
    // read after the wait below, as they are results of the finished job.
    EXPECT_TRUE(Cleanup::shared().isWorking) << "set while the save runs";
    ASSERT_TRUE(testsupport::spinUntil([] { return !Cleanup::shared().isWorking; }));
    EXPECT_EQ(world.toasts.shown.back().title, "Saved “Snapshot”");
    EXPECT_EQ(SnapshotStore::snapshots(notes.id).size(), 1u);

    // Cancel: nothing, no toast.
    const auto toasts = world.toasts.shown.size();
    // No answer is queued here, and the scripted port takes that as Cancel.
    flows::saveAppSnapshot(notes, notes.installs.front());
    EXPECT_EQ(port.alerts.size(), 2u);
    EXPECT_EQ(world.toasts.shown.size(), toasts);

    // Busy: asked first, then refused; the flag stays as the cleanup set it.
    Cleanup::shared().isWorking = true;
    // Forgets the calls of the first save, so the empty list checked below speaks for the refused
    // one alone.
    standin::clearCalls();
    port.alertAnswers.push_back({0, {"Later"}});
    flows::saveAppSnapshot(notes, notes.installs.front());
    EXPECT_EQ(port.alerts.size(), 3u);
    EXPECT_EQ(world.toasts.shown.back(),
              (ToastContent{"Please wait", "Another task is still running: a cleanup, snapshot, or download.",
                            "hourglass", true}));
    EXPECT_TRUE(Cleanup::shared().isWorking);
    EXPECT_TRUE(standin::callArguments().empty());
    EXPECT_EQ(SnapshotStore::snapshots(notes.id).size(), 1u);
}

// A failed save shows the file system's own message under its title, which it does not repeat.
TEST_F(AppDataItemsTest, AFailedSaveShowsTheFileSystemsMessage) {
    // Stands in for a full disk. The exception's own text would also hold "cannot copy" and both
    // paths; the toast is expected to show just the error code's message, "No space left on
    // device".
    struct Failing : SnapshotFileOperations {
        void copyItem(const fs::path& from, const fs::path& to) override {
            throw fs::filesystem_error("cannot copy", from, to,
                                       std::make_error_code(std::errc::no_space_on_device));
        }
    } failing;
    // Takes the failing operations out again on every way out, including an early return from a
    // failed ASSERT. It is declared after them, so it is destroyed first and the store never keeps
    // a pointer to a dead local.
    struct Installed {
        explicit Installed(SnapshotFileOperations* operations) {
            SnapshotStore::setFileOperations(operations);
        }
        ~Installed() { SnapshotStore::setFileOperations(nullptr); }
    } installed(&failing);
    const auto notes = app("com.example.notes");
    ASSERT_TRUE(notes.installs.front().dataContainer);
    // Gives the save something to copy, so that it reaches the failing copyItem.
    write(*notes.installs.front().dataContainer / "Documents/note.txt", "note");
    port.alertAnswers.push_back({0, {"Full"}});
    flows::saveAppSnapshot(notes, notes.installs.front());
    ASSERT_TRUE(testsupport::spinUntil([] { return !Cleanup::shared().isWorking; }));
    EXPECT_EQ(world.toasts.shown.back(),
              (ToastContent{"Couldn’t save the snapshot", "No space left on device",
                            "exclamationmark.triangle", true}));
    // A save that broke off must not show up as a snapshot that could be restored.
    EXPECT_TRUE(SnapshotStore::snapshots(notes.id).empty());
}

TEST_F(AppDataItemsTest, AddMediaAddsTheChosenFilesInOneRun) {
    SimulatorDevice simulator;
    for (const auto& device : world.simulators.devices.get())
        if (device.name == "iPhone A")
            simulator = device;
    struct Row {
        std::vector<fs::path> files;
        std::string title;
    };
    const auto folder = platform::homeDirectory() / "Media";
    for (const char* name : {"a.png", "b.mov", "c.vcf"})
        write(folder / name, "x");
    const std::vector<Row> rows = {
        {{folder / "a.png"}, "Added 1 item"},
        {{folder / "a.png", folder / "b.mov", folder / "c.vcf"}, "Added 3 items"},
    };
    for (const auto& row : rows) {
        standin::clearCalls();
        port.panelAnswers.push_back(row.files);
        // Toasts pile up over the rows, so the wait looks for one more than before. Waiting for
        // any toast would end at once in the second row, with the first row's title.
        const auto before = world.toasts.shown.size();
        AppDataItems::addMedia(simulator);
        ASSERT_TRUE(testsupport::spinUntil([&] { return world.toasts.shown.size() > before; })) << row.title;
        EXPECT_EQ(world.toasts.shown.back().title, row.title);
        // One command takes all the files in the order they were chosen. For the second row that
        // is a single list of six words; a run per file would record three lists and fail.
        std::vector<std::string> expected = {"simctl", "addmedia", simulator.udid};
        for (const auto& file : row.files)
            expected.push_back(file.string());
        EXPECT_EQ(standin::callArguments(), (std::vector<std::vector<std::string>>{expected}));
    }
    EXPECT_EQ(port.panels.back().message,
              "Choose photos, videos, or vCard contacts to add to " + simulator.name + ".");
    EXPECT_TRUE(port.panels.back().allowsMultiple);

    // Cancelled: nothing runs.
    standin::clearCalls();
    // The queued panel answers are used up by now, which the port treats as a cancelled panel.
    AppDataItems::addMedia(simulator);
    EXPECT_TRUE(standin::callArguments().empty());
}

TEST_F(AppDataItemsTest, DataFoldersShowPerSimulatorAndWaitToBeCreated) {
    const auto notes = app("com.example.notes");
    // One install: no header. Each row shows its symbol; the sandbox's own folders are set in.
    const auto one = dump([&](Menu& menu) { AppDataItems::addAppDataLocations(menu, notes); });
    EXPECT_EQ(one, R"([person.crop.square] User Data Sandbox
⇥ [folder] Application Support — Not created yet [disabled]
⇥ [folder] Caches
⇥ [folder] Documents
⇥ [folder] Library
⇥ [folder] Temp
⇥ [doc.text] User Defaults — Not created yet [disabled]
)");
    // Drawn as dumped: the symbol in the icon column, a set-in row's title after an em space.
    Menu model;
    AppDataItems::addAppDataLocations(model, notes);
    QMenu drawn;
    MenuRenderer::render(model, drawn);
    const auto rows = drawn.actions();
    // Stops here if the drawn rows and the seven dumped ones differ in number, because the loop
    // uses one index for both lists.
    ASSERT_EQ(rows.size(), 7);
    for (int index = 0; index < rows.size(); ++index) {
        const auto& item = model.items[static_cast<std::size_t>(index)];
        EXPECT_FALSE(rows[index]->icon().isNull()) << item.title;
        EXPECT_EQ(rows[index]->text().startsWith(QChar(0x2003)), item.indentation == 1) << item.title;
        // Takes the part before the first tab, where Qt menus separate the right-hand column, and
        // trims it. Trimming also removes the em space, so a set-in row compares equal to its
        // plain title.
        EXPECT_EQ(rows[index]->text().section(QLatin1Char('\t'), 0, 0).trimmed().toStdString(), item.title);
    }

    const auto shop = app("com.example.shop");
    const auto two = dump([&](Menu& menu) { AppDataItems::addAppDataLocations(menu, shop); });
    EXPECT_EQ(two.rfind("## iPhone A\n", 0), 0u) << two;
    EXPECT_NE(two.find("---\n## iPhone B\n"), std::string::npos) << two;

    // A folder that is not there yet is disabled until it exists.
    const auto locations = AppDataLocation::locations(notes.installs.front(), notes.id);
    // Skips locations without a path, so the path can be dereferenced when the folder is created
    // below. The error-code form of exists() reports trouble without throwing.
    const auto missing = std::find_if(locations.begin(), locations.end(), [](const auto& location) {
        std::error_code error;
        return location.url && !fs::exists(*location.url, error);
    });
    ASSERT_NE(missing, locations.end());
    Menu before;
    AppDataItems::addAppDataLocations(before, notes);
    const auto* item = before.find(missing->title);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->enabled);
    EXPECT_EQ(item->subtitle, "Not created yet");
    EXPECT_EQ(item->indentation, missing->indented ? 1 : 0);
    fs::create_directories(*missing->url);
    // A new menu is filled because the rows take their state from the disk while they are added;
    // the menu built earlier keeps its disabled row.
    Menu after;
    AppDataItems::addAppDataLocations(after, notes);
    EXPECT_TRUE(after.find(missing->title)->enabled);
    EXPECT_EQ(after.find(missing->title)->subtitle, std::nullopt);
}

TEST_F(AppDataItemsTest, AppInfoRowsAndEntitlementCounts) {
    const auto notes = app("com.example.notes");
    const auto info = dump([&](Menu& menu) { AppDataItems::addAppInfo(menu, notes); });
    EXPECT_EQ(info.rfind("---\n## App Info\n<row> Bundle ID: com.example.notes\n", 0), 0u) << info;
    EXPECT_NE(info.find("<row> Team ID: None (not copyable)\n"), std::string::npos) << info;
    EXPECT_NE(info.find("<row> Installed On: iPhone A\n"), std::string::npos) << info;
    const auto shop = dump([&](Menu& menu) { AppDataItems::addAppInfo(menu, app("com.example.shop")); });
    EXPECT_NE(shop.find("<row> Installed On: iPhone A | iPhone B\n"), std::string::npos) << shop;

    // Without installs, and with a version set by hand, two rows remain. The exact comparison also
    // proves that the Team ID and Installed On rows are left out.
    auto gone = app("com.example.notes");
    gone.installs.clear();
    gone.version = "2.1";
    EXPECT_EQ(dump([&](Menu& menu) { AppDataItems::addAppInfo(menu, gone); }),
              "---\n## App Info\n<row> Bundle ID: com.example.notes\n<row> Version: 2.1\n");

    for (const auto& [count, title] : std::vector<std::pair<std::size_t, std::string>>{
             {1, "1 Entitlement"}, {12, "12 Entitlements"}, {0, "0 Entitlements"}})
        EXPECT_EQ(AppDataItems::entitlementsTitle(count), title);
    Menu rows;
    // A row joins the key and its values as "key = first, second". The separator stands between
    // two entitlements, not before the first or after the last.
    AppDataItems::addEntitlementRows(
        rows, {{"aps-environment", "Push Notifications", {"development"}},
               {"com.apple.security.application-groups", "App Groups", {"group.a", "group.b"}}});
    EXPECT_EQ(dumpMenu(rows),
              "<row> Push Notifications: aps-environment = development\n---\n<row> App Groups: "
              "com.apple.security.application-groups = group.a, group.b\n");
}
