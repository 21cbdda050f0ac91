// Every folder of the data area refuses a link, or another user's folder, in its place, and so do
// the data area itself, the app folders below the snapshot folders and the snapshots in them with
// their data: the operation that would create, clear, write or read its own files there fails with
// an error naming the folder, stops no app, lists no snapshot there, and what lies in the user's
// folder stays as it was.

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/agent_server/MCP.h"
#include "app/agent_server/MCPServer.h"
#include "app/agent_server/ToolRegistry.h"
#include "app/capture/RecordingFiles.h"
#include "app/capture/RecordingJournal.h"
#include "app/cleaner/Cleanup.h"
#include "app/commands/Toast.h"
#include "app/snapshots/DeviceAppData.h"
#include "app/snapshots/DeviceSnapshotStore.h"
#include "app/snapshots/SampleMedia.h"
#include "app/snapshots/SnapshotJournal.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/system/DataArea.h"
#include "platform/system/FileTree.h"
#include "platform/system/Home.h"
#include "platform/tasks/Clock.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

namespace fs = std::filesystem;
namespace standin = testsupport::standin;
using platform::DataFolder;

namespace {

// What an operation that writes in the folder left to say: the refusal's text, or nothing.
using Attempt = std::function<std::string(const fs::path& home)>;

std::string refusalOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

const std::string appID = "com.example.notes";
// A snapshot of the user's own, where each store would keep one of `appID`.
const std::string usersSnapshotID = "5A5A5A5A-0000-4000-8000-000000000001";
// A folder of the user's named as a snapshot, without a manifest: as a save cut off leaves one.
const std::string usersCutOffID = "5A5A5A5A-0000-4000-8000-000000000002";

// Where the foreign folder stands: in place of the data area itself, of the row's table folder,
// of the app's folder one level below it, of the user's snapshot in that, or of that snapshot's
// "data" (the snapshot's folder and manifest then being ours).
enum class Place { area, tableFolder, appFolder, snapshotFolder, dataFolder };
// What it is: a link to a folder of the user's own, or a folder of another user.
enum class Kind { linkToUsers, othersFolder };

struct Row {
    const char* name;
    DataFolder folder;
    Attempt attempt;
    // How the attempt reports its refusal: by naming the folder; by a refusal in its own words
    // (a deletion that finds the snapshot outside its folder says so); or not at all (it only keeps
    // away).
    enum Says { namesFolder, refuses, nothing } says = namesFolder;
    // How deep below the table folder it works (the app's folder, a snapshot in it and what the
    // snapshot holds), so that a foreign folder is tried in each place down to there.
    Place reaches = Place::tableFolder;
};

SimulatorApp simulatorApp() {
    SimulatorApp app;
    app.id = appID;
    app.name = "Notes";
    return app;
}

SimulatorInstall simulatorInstall(const fs::path& home) {
    SimulatorInstall install;
    install.udid = "00000000-0000-0000-0000-000000000000";
    install.deviceName = "iPhone";
    install.dataContainer = home / "container";
    fs::create_directories(*install.dataContainer / "Documents");
    return install;
}

AppSnapshot usersSimulatorSnapshot() {
    AppSnapshot snapshot;
    snapshot.id = usersSnapshotID;
    snapshot.name = "Theirs";
    snapshot.bundleID = appID;
    snapshot.appName = "Notes";
    snapshot.deviceName = "iPhone";
    snapshot.created = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return snapshot;
}

const DeviceApp deviceApp{.id = appID, .name = "Notes"};
const PhysicalDevice device{.id = "no-such-device", .name = "Phone"};
const DeviceSnapshot usersDeviceSnapshot{
    .id = usersSnapshotID,
    .name = "Theirs",
    .bundleID = appID,
    .deviceName = "Phone",
    .date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()),
    .size = 1};

std::vector<Row> rows() {
    return {
        {"the agent socket's folder", DataFolder::area,
         [](const fs::path&) {
             testsupport::ensureApplication();
             tasks::ManualClock clock;
             tasks::ScopedClock scoped{clock};
             ToolRegistry tools;
             MCPServer server(tools);
             testing::internal::CaptureStderr();
             server.start();
             testing::internal::GetCapturedStderr();
             EXPECT_FALSE(server.isListening());
             auto problem = server.problem().get();
             server.stop();
             return problem;
         }},
        {"a simulator snapshot's save", DataFolder::snapshots,
         [](const fs::path& home) {
             return refusalOf([&] { SnapshotStore::save("Before", simulatorApp(), simulatorInstall(home)); });
         },
         Row::namesFolder, Place::appFolder},
        {"a simulator snapshot's restore", DataFolder::snapshots,
         [](const fs::path& home) {
             return refusalOf([&] {
                 SnapshotStore::restore(usersSimulatorSnapshot(), simulatorApp(), simulatorInstall(home));
             });
         },
         Row::namesFolder, Place::dataFolder},
        {"a simulator snapshot's deletion", DataFolder::snapshots,
         [](const fs::path&) {
             return refusalOf([] { SnapshotStore::deleteSnapshot(usersSimulatorSnapshot()); });
         },
         Row::refuses, Place::snapshotFolder},
        // The recorder goes on without its journal, and writes no part of it.
        {"the recording journal", DataFolder::area,
         [](const fs::path&) {
             RecordingJournal::Entry entry;
             entry.id = platform::makeUUID();
             entry.name = "Recording";
             EXPECT_FALSE(RecordingJournal::put(entry));
             return std::string();
         },
         Row::nothing},
        // A save cut off before its manifest leaves its folder to the next recovery, which removes
        // it; never one behind a link, nor in another user's folder.
        {"the recovery of a save cut off", DataFolder::snapshots,
         [](const fs::path&) {
             const auto cutOff = SnapshotStore::root() / appID / usersCutOffID;
             const auto said = refusalOf([&] {
                 const SnapshotStore::journal::Writer journal(
                     SnapshotStore::journal::journalFolder() /
                         (usersCutOffID + SnapshotStore::journal::journalSuffix),
                     {"save", cutOff.string()});
             });
             if (!said.empty())
                 return said; // the journals' folder is refused itself
             SnapshotStore::recoverInterrupted();
             testsupport::drainMainQueue();
             return std::string();
         },
         Row::nothing, Place::appFolder},
        {"the journals of saves and restores", DataFolder::restores,
         [](const fs::path& home) {
             return refusalOf([&] { SnapshotStore::save("Before", simulatorApp(), simulatorInstall(home)); });
         }},
        {"a device snapshot's save", DataFolder::deviceSnapshots,
         [](const fs::path&) {
             return refusalOf([] { DeviceSnapshotStore::save("Before", deviceApp, device); });
         },
         Row::namesFolder, Place::appFolder},
        // Told in the restore's own toast, which names the folder and does not blame the device.
        {"a device snapshot's restore", DataFolder::deviceSnapshots,
         [](const fs::path&) {
             testsupport::ensureApplication();
             testsupport::ToastRecorder toasts;
             Toasts::setSurface(&toasts);
             Cleanup::shared().isWorking = false;
             auto task = DeviceAppData::restoreSnapshot(usersDeviceSnapshot, deviceApp, device);
             EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
             Toasts::setSurface(nullptr);
             EXPECT_FALSE(Cleanup::shared().isWorking);
             if (toasts.shown.empty())
                 return std::string();
             EXPECT_EQ(toasts.shown.back().title, "Couldn’t restore the snapshot");
             const auto detail = toasts.shown.back().detail.value_or("");
             EXPECT_EQ(detail.find("unlocked and connected"), std::string::npos) << detail;
             return detail;
         },
         Row::namesFolder, Place::dataFolder},
        {"a device snapshot's deletion", DataFolder::deviceSnapshots,
         [](const fs::path&) {
             return refusalOf([] { DeviceSnapshotStore::deleteSnapshot(usersDeviceSnapshot); });
         },
         Row::namesFolder, Place::snapshotFolder},
        {"sample media", DataFolder::sampleMedia,
         [](const fs::path&) { return refusalOf([] { SampleMedia::prepare(); }); }},
        // The recorder keeps the movie where it is and says so in its own words.
        {"unsaved recordings", DataFolder::unsavedRecordings,
         [](const fs::path& home) {
             const auto movie = home / "Recording.mov";
             testsupport::writeText(movie, "movie");
             EXPECT_EQ(RecordingFiles::keepUnsaved(movie, "Recording", ".mov"), movie)
                 << "the movie stays where it was";
             EXPECT_TRUE(fs::exists(movie));
             return std::string();
         },
         Row::nothing},
    };
}

struct Stand {
    Place place;
    Kind kind;
    const char* name;
};

// The user's own folder, laid out as the data area is: a file of theirs in every table folder,
// and a snapshot of theirs where each store would keep one of the app.
void layOutUsersFolder(const fs::path& at) {
    const auto area = platform::dataFolderPath(DataFolder::area);
    for (const auto which : platform::allDataFolders())
        testsupport::writeText(at / platform::dataFolderPath(which).lexically_relative(area) /
                                   "my-holiday.jpg",
                               "the user's photo");
    for (const auto* store : {"Snapshots", "Device Snapshots"}) {
        const auto snapshot = at / store / appID / usersSnapshotID;
        testsupport::writeText(snapshot / "info.json",
                               std::string(store) == "Snapshots"
                                   ? SnapshotStore::encode(usersSimulatorSnapshot())
                                   : DeviceSnapshotStore::encode(usersDeviceSnapshot));
        testsupport::writeText(snapshot / "data/Documents/note.txt", "the user's note");
    }
    testsupport::writeText(at / "Snapshots" / appID / usersCutOffID / "data/Documents/note.txt",
                           "the user's note");
}

// Every item below `folder` (links not followed) with its kind and content, to compare.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> items;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto name = entry.path().lexically_relative(folder).string();
        if (entry.is_symlink())
            items[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            items[name] = "folder";
        else
            items[name] = testsupport::readText(entry.path());
    }
    return items;
}

} // namespace

TEST(DataArea, EveryFolderRefusesALinkOrAnotherUsersFolderAndTouchesNothingInIt) {
    // Every folder of the data area has its row.
    std::set<DataFolder> covered;
    for (const auto& row : rows())
        covered.insert(row.folder);
    EXPECT_EQ(covered,
              std::set<DataFolder>(platform::allDataFolders().begin(), platform::allDataFolders().end()));

    std::vector<Stand> stands{
        {Place::area, Kind::linkToUsers, "the data area is a link to a folder of the user's"},
        {Place::tableFolder, Kind::linkToUsers, "the folder is a link to a folder of the user's"},
        {Place::appFolder, Kind::linkToUsers, "the app's folder in it is a link to a folder of the user's"},
        {Place::snapshotFolder, Kind::linkToUsers, "a snapshot's folder is a link to a folder of the user's"},
        {Place::dataFolder, Kind::linkToUsers, "a snapshot's data is a link to a folder of the user's"},
    };
    if (::geteuid() == 0) {
        stands.push_back({Place::tableFolder, Kind::othersFolder, "the folder is another user's"});
        stands.push_back(
            {Place::snapshotFolder, Kind::othersFolder, "a snapshot's folder is another user's"});
        stands.push_back({Place::dataFolder, Kind::othersFolder, "a snapshot's data is another user's"});
    } else
        std::printf("Not root: another user's folder can't be made, so only links are tried.\n");
    const auto table = rows();
    for (const auto& stand : stands) {
        for (const auto& row : table) {
            if (stand.place > row.reaches)
                continue;
            SCOPED_TRACE(std::string(row.name) + ", " + stand.name);
            testsupport::TemporaryHome home;
            const auto area = platform::dataFolderPath(DataFolder::area);
            const std::map<Place, fs::path> places{
                {Place::area, area},
                {Place::tableFolder, platform::dataFolderPath(row.folder)},
                {Place::appFolder, platform::dataFolderPath(row.folder) / appID},
                {Place::snapshotFolder, platform::dataFolderPath(row.folder) / appID / usersSnapshotID},
                {Place::dataFolder, platform::dataFolderPath(row.folder) / appID / usersSnapshotID / "data"},
            };
            const auto& foreign = places.at(stand.place);
            // In the user's Library, where the deletion guard alone would let it be removed.
            const auto users = home.path() / "Library/My Things";
            layOutUsersFolder(users);
            const auto below = foreign.lexically_relative(area);
            fs::path holder = below == "." ? users : users / below;
            fs::create_directories(foreign.parent_path());
            if (stand.place == Place::dataFolder)
                testsupport::writeText(foreign.parent_path() / "info.json",
                                       row.folder == DataFolder::snapshots
                                           ? SnapshotStore::encode(usersSimulatorSnapshot())
                                           : DeviceSnapshotStore::encode(usersDeviceSnapshot));
            if (stand.kind == Kind::linkToUsers) {
                fs::create_directory_symlink(holder, foreign);
            } else {
                fs::copy(holder, foreign, fs::copy_options::recursive);
                holder = foreign;
                ASSERT_EQ(::chown(holder.c_str(), 65534, 65534), 0);
                for (const auto& entry : fs::recursive_directory_iterator(holder))
                    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
            }
            const auto before = contentsOf(holder);
            ASSERT_FALSE(before.empty());
            standin::clearCalls();

            const auto said = row.attempt(home.path());

            if (row.says == Row::refuses)
                EXPECT_NE(said, "") << "refused";
            if (row.says == Row::namesFolder) {
                EXPECT_NE(said.find("“" + foreign.string() + "”"), std::string::npos) << said;
                EXPECT_NE(said.find(stand.kind == Kind::linkToUsers ? "is a link" : "another user"),
                          std::string::npos)
                    << said;
            }
            EXPECT_EQ(contentsOf(holder), before) << "nothing in the user's folder changes";
            EXPECT_TRUE(SnapshotStore::snapshots(appID).empty())
                << "the user's folder holds no snapshot of ours";
            EXPECT_TRUE(DeviceSnapshotStore::snapshots(appID).empty())
                << "the user's folder holds no snapshot of ours";
            if (stand.kind == Kind::linkToUsers)
                EXPECT_TRUE(fs::is_symlink(foreign)) << "the link stays";
            // A refused action stops no app: every folder it would write in is checked first.
            for (const auto& call : standin::callArguments())
                EXPECT_EQ(std::find(call.begin(), call.end(), "terminate"), call.end())
                    << testing::PrintToString(call);
        }
    }
}

// A copy out of a snapshot or into one goes through folders of ours alone: with the snapshot's
// "data" a link to a folder of the user's, nothing is read from there or written into it. Links
// inside the saved data are the app's own, and are copied as the links they are.
TEST(DataArea, ACopyReadsAndWritesThroughNoLinkInPlaceOfAFolderOfOurs) {
    testsupport::TemporaryHome home;
    const auto snapshot = SnapshotStore::root() / appID / usersSnapshotID;
    const auto users = home.path() / "Library/My Things";
    testsupport::writeText(users / "Documents/note.txt", "the user's note");
    const auto before = contentsOf(users);
    fs::create_directories(snapshot);
    fs::create_directory_symlink(users, snapshot / "data");
    const auto out = home.path() / "out";
    testsupport::writeText(out / "mine.txt", "mine");

    EXPECT_THROW(platform::copyTree(snapshot / "data/Documents", out / "Documents"), fs::filesystem_error);
    EXPECT_THROW(platform::copyTree(out / "mine.txt", snapshot / "data/mine.txt"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(out / "Documents"));
    EXPECT_EQ(contentsOf(users), before);

    fs::remove(snapshot / "data");
    fs::create_directories(snapshot / "data/Documents");
    fs::create_directory_symlink(users, snapshot / "data/Documents/theirs");
    platform::copyTree(snapshot / "data/Documents", out / "Documents");
    EXPECT_EQ(fs::read_symlink(out / "Documents/theirs"), users);
    EXPECT_EQ(contentsOf(users), before);
}
