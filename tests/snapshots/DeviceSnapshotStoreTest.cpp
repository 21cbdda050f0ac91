// The device snapshot store's own parts: folder names, the listing, deletion, the process lookup,
// and the paths where devicectl fails (run against the xcrun stand-in).
#include <fstream>

#include <gtest/gtest.h>

#include "app/snapshots/DeviceSnapshotStore.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace standin = testsupport::standin;

namespace {

using testsupport::writeText;

DeviceSnapshot sample(const std::string& id, int daysAgo) {
    // The date drops its fraction of a second, so a snapshot read back from its manifest can equal
    // the one written. With daysAgo 3 it lies 72 hours back.
    return {.id = id,
            .name = "Snap " + id.substr(0, 2),
            .bundleID = "com.example.app",
            .deviceName = "Phone",
            .date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                    std::chrono::hours(24 * daysAgo),
            .size = 42};
}

std::vector<std::string> backups() {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms don't throw: a missing root sets error, the loop ends at once and the
    // result is empty, just as for a root without backups.
    for (fs::directory_iterator it(DeviceSnapshotStore::root(), error), end; !error && it != end;
         it.increment(error))
        if (it->path().filename().string().starts_with(".backup-"))
            names.push_back(it->path().filename().string());
    return names;
}

} // namespace

TEST(DeviceSnapshotStore, FolderNames) {
    // Letters outside ASCII stay, while a space, slash, colon or emoji becomes one underscore
    // each; the emoji is four bytes in UTF-8 yet gives one, so replacement goes by character. A
    // name of dots alone could mean the folder itself or its parent and becomes a single
    // underscore. In "../x" the replaced slash already makes a plain name, so the dots stay.
    const std::pair<std::string, std::string> cases[] = {
        {"com.example.App-2_x", "com.example.App-2_x"},
        {"com.exämple.日本", "com.exämple.日本"},
        {"a b/c:d😀", "a_b_c_d_"},
        {"", "_"},
        {".", "_"},
        {"..", "_"},
        {"...", "_"},
        {"../x", ".._x"},
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ(DeviceSnapshotStore::folderName(id), name) << id;
}

TEST(DeviceSnapshotStore, ListAndDelete) {
    testsupport::TemporaryHome home;
    EXPECT_TRUE(DeviceSnapshotStore::snapshots("com.example.app").empty());
    // Asking for a list must not create the root as a side effect.
    EXPECT_FALSE(fs::exists(DeviceSnapshotStore::root()));

    const auto newer = sample("11111111-1111-4111-8111-111111111111", 1);
    const auto older = sample("22222222-2222-4222-8222-222222222222", 3);
    const auto app = DeviceSnapshotStore::root() / "com.example.app";
    // The older snapshot is written first but expected second, as the listing runs newest first.
    writeText(DeviceSnapshotStore::folder(older) / "info.json", DeviceSnapshotStore::encode(older));
    writeText(DeviceSnapshotStore::folder(newer) / "info.json", DeviceSnapshotStore::encode(newer));
    writeText(app / "no-manifest/data/x", "x");
    // The two broken manifests start as a valid one and differ in a single field, which alone
    // keeps them out of the listing: here size is absent, below the date is written with a space
    // and no zone.
    auto json = nlohmann::json::parse(DeviceSnapshotStore::encode(newer));
    json.erase("size");
    writeText(app / "no-size/info.json", json.dump());
    json = nlohmann::json::parse(DeviceSnapshotStore::encode(newer));
    json["date"] = "2025-05-01 09:30:00";
    writeText(app / "bad-date/info.json", json.dump());
    EXPECT_EQ(DeviceSnapshotStore::snapshots("com.example.app"), (std::vector<DeviceSnapshot>{newer, older}));

    // Renamed by hand: listed, not at its id's place, so deleting it reports that nothing was removed.
    fs::rename(DeviceSnapshotStore::folder(older), app / "renamed");
    // Here and in the second call folder(older) doesn't exist. What differs is that the renamed
    // folder still holds this snapshot's manifest now, so silence would pass for a deletion that
    // never happened.
    EXPECT_THROW(DeviceSnapshotStore::deleteSnapshot(older), std::runtime_error);
    EXPECT_TRUE(fs::exists(app / "renamed/info.json"));
    fs::remove_all(app / "renamed");
    EXPECT_NO_THROW(DeviceSnapshotStore::deleteSnapshot(older)); // gone: deleted

    // The broken folders are unlisted but still lie in the app folder, so they go first to make
    // the newer snapshot the last thing in it.
    fs::remove_all(app / "no-manifest");
    fs::remove_all(app / "no-size");
    fs::remove_all(app / "bad-date");
    DeviceSnapshotStore::deleteSnapshot(newer);
    EXPECT_FALSE(fs::exists(app)); // the last snapshot takes its app folder along
    EXPECT_TRUE(fs::exists(DeviceSnapshotStore::root()));
}

TEST(DeviceSnapshotStore, RunningProcessID) {
    const std::string bundle = "file:///private/var/containers/Bundle/Application/A/Demo.app";
    // The first match wins, so 77 is expected and not 78. "Demo.application" begins with the same
    // text as the bundle but is another folder, so the match has to end at a slash. A first match
    // whose identifier is a string gives no answer, even with a usable 78 after it. A missing list
    // or text that isn't JSON gives nullopt instead of an exception.
    const std::pair<std::string, std::optional<long long>> cases[] = {
        {R"({"result":{"runningProcesses":[{"executable":"file:///usr/bin/x","processIdentifier":1},
            {"executable":"file:///private/var/containers/Bundle/Application/A/Demo.app/Demo","processIdentifier":77},
            {"executable":"file:///private/var/containers/Bundle/Application/A/Demo.app/Demo","processIdentifier":78}]}})",
         77},
        {R"({"result":{"runningProcesses":[{"executable":"file:///private/var/containers/Bundle/Application/A/Demo.application/x","processIdentifier":5}]}})",
         std::nullopt},
        {R"({"result":{"runningProcesses":[{"executable":"file:///private/var/containers/Bundle/Application/A/Demo.app/Demo","processIdentifier":"77"},
            {"executable":"file:///private/var/containers/Bundle/Application/A/Demo.app/Demo","processIdentifier":78}]}})",
         std::nullopt},
        {R"({"result":{}})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [json, pid] : cases) {
        EXPECT_EQ(DeviceSnapshotStore::runningProcessID(bundle, json), pid) << json;
        // A bundle URL with a trailing slash must give the same answer as one without.
        EXPECT_EQ(DeviceSnapshotStore::runningProcessID(bundle + "/", json), pid) << json;
    }
}

TEST(DeviceSnapshotStore, DeviceFailuresLeaveNothingBehind) {
    testsupport::TemporaryHome home;
    const auto deviceID = standin::attachDevice("Phone");
    // The fault names no direction, so copies from and to the device both fail.
    standin::setFault("devicectl device copy", "fail");
    const DeviceApp app{.id = "com.example.app", .name = "App", .bundleURL = "file:///private/var/x/App.app"};
    const PhysicalDevice device{.id = deviceID, .name = "Phone"};
    standin::clearCalls();

    try {
        DeviceSnapshotStore::save("Snap", app, device);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Couldn’t copy the app’s data from Phone.");
    }
    // is_empty throws for a path that doesn't exist, so this also needs the app folder itself to
    // have stayed.
    EXPECT_TRUE(fs::is_empty(DeviceSnapshotStore::root() / "com.example.app"));
    // Stops the test here unless there is exactly one call, since the next line indexes it. Its
    // arguments begin devicectl, device, copy, from, which puts the direction at index 3.
    ASSERT_EQ(standin::callArguments().size(), 1u);
    EXPECT_EQ(standin::callArguments()[0][3], "from");

    auto other = sample("33333333-3333-4333-8333-333333333333", 0);
    other.bundleID = "com.example.other";
    standin::clearCalls();
    // A snapshot of another app is refused before the device is contacted at all, hence the empty
    // call log.
    EXPECT_EQ(DeviceSnapshotStore::restore(other, app, device),
              DeviceSnapshotStore::RestoreOutcome::notStarted);
    EXPECT_TRUE(standin::callArguments().empty());

    // With the right app the restore gets as far as its backup. As that is the only call, the app
    // isn't terminated before a backup exists.
    EXPECT_EQ(DeviceSnapshotStore::restore(sample("33333333-3333-4333-8333-333333333333", 0), app, device),
              DeviceSnapshotStore::RestoreOutcome::notStarted);
    EXPECT_EQ(standin::callArguments().size(), 1u); // only the backup copy was tried
    EXPECT_TRUE(backups().empty());
}

namespace {

// Members are initialized in the order declared, and that order is needed: the home must exist
// before the device is attached, and device copies deviceID.
struct DeviceWorld {
    testsupport::TemporaryHome home;
    std::string deviceID = standin::attachDevice("Phone", {"--app", "com.example.app,App,1.0,1"});
    DeviceApp app;
    PhysicalDevice device{.id = deviceID, .name = "Phone"};

    // Takes the bundle URL from the device's own app listing. If the app isn't listed, app keeps
    // no URL, which the test checks before going on.
    DeviceWorld() {
        const auto listed = nlohmann::json::parse(standin::check(
            {"devicectl", "device", "info", "apps", "--device", deviceID, "--json-output", "-", "-q"}));
        for (const auto& entry : listed["result"]["apps"])
            if (entry["bundleIdentifier"] == "com.example.app")
                app = {.id = "com.example.app", .name = "App", .bundleURL = entry["url"].get<std::string>()};
    }
    fs::path container() const {
        return home.path() / "Library/Developer/CoreSimulator/DeviceAppData" / deviceID / "com.example.app";
    }
    // Makes the nth copy from now on fail, counting both directions; in a restore number 1 is the
    // backup.
    void failCopyAt(int n) const {
        writeText(home.path() / "Library/Developer/CoreSimulator/devicectl-copy-failure", std::to_string(n));
    }
    // A file that can't be opened reads as an empty string, so a missing file shows up as a
    // mismatch in the comparison.
    std::string read(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace

TEST(DeviceSnapshotStore, SaveAndTheFourRestoreOutcomes) {
    DeviceWorld world;
    ASSERT_TRUE(world.app.bundleURL);
    // The app has to be running, or the restore below would find no process to terminate.
    standin::check(
        {"devicectl", "device", "process", "launch", "--device", world.deviceID, "com.example.app"});
    standin::check(
        {"devicectl", "device", "info", "processes", "--device", world.deviceID}); // makes the container
    standin::check({"devicectl", "device", "copy", "from", "--device", world.deviceID, "--domain-type",
                    "appDataContainer", "--domain-identifier", "com.example.app", "--source", "/",
                    "--destination", (world.home.path() / "warmup").string()});
    writeText(world.container() / "Documents/state.txt", "saved");
    writeText(world.container() / "Library/Preferences/p.plist", "prefs");

    const auto saved = DeviceSnapshotStore::save("Snap", world.app, world.device);
    EXPECT_EQ(world.read(DeviceSnapshotStore::folder(saved) / "data/Documents/state.txt"), "saved");
    EXPECT_EQ(DeviceSnapshotStore::snapshots("com.example.app"), (std::vector<DeviceSnapshot>{saved}));
    EXPECT_GT(saved.size, 0);

    // Restored: the app is terminated and the three folders are written back.
    writeText(world.container() / "Documents/state.txt", "changed");
    // Drops the calls of the setup and the save, so the counts below belong to the restore alone.
    standin::clearCalls();
    EXPECT_EQ(DeviceSnapshotStore::restore(saved, world.app, world.device),
              DeviceSnapshotStore::RestoreOutcome::restored);
    EXPECT_EQ(world.read(world.container() / "Documents/state.txt"), "saved");
    int terminations = 0, pushes = 0;
    for (const auto& call : standin::callArguments()) {
        // The size is tested first because shorter calls have no index 3; a match adds 1, anything
        // else 0.
        terminations += call.size() > 3 && call[2] == "process" && call[3] == "terminate";
        pushes += call.size() > 3 && call[2] == "copy" && call[3] == "to";
    }
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(pushes, 3);
    EXPECT_TRUE(backups().empty());

    // Rolled back: the second write of the snapshot fails, the backup goes back whole.
    writeText(world.container() / "Documents/state.txt", "before");
    world.failCopyAt(3); // 1 backup, 2 Documents, 3 Library
    EXPECT_EQ(DeviceSnapshotStore::restore(saved, world.app, world.device),
              DeviceSnapshotStore::RestoreOutcome::rolledBack);
    // Documents had already been overwritten with "saved" when Library failed, so "before" can
    // only have come from the backup.
    EXPECT_EQ(world.read(world.container() / "Documents/state.txt"), "before");
    EXPECT_TRUE(backups().empty());

    // Failed: the write-back fails too.
    world.failCopyAt(2);
    standin::setFault("devicectl device copy to", "");
    EXPECT_EQ(DeviceSnapshotStore::restore(saved, world.app, world.device),
              DeviceSnapshotStore::RestoreOutcome::rolledBack);
    // Only copies to the device fail now. The backup, a copy from it, still succeeds, then both
    // the snapshot's write and the write-back fail, which separates failed from rolledBack.
    standin::setFault("devicectl device copy to", "fail");
    EXPECT_EQ(DeviceSnapshotStore::restore(saved, world.app, world.device),
              DeviceSnapshotStore::RestoreOutcome::failed);
    EXPECT_TRUE(backups().empty());

    // Not started: the backup copy fails.
    standin::setFault("devicectl device copy to", "");
    world.failCopyAt(1);
    EXPECT_EQ(DeviceSnapshotStore::restore(saved, world.app, world.device),
              DeviceSnapshotStore::RestoreOutcome::notStarted);
    // Still the text written ahead of the rollback case: none of the unsuccessful restores since
    // then has changed it.
    EXPECT_EQ(world.read(world.container() / "Documents/state.txt"), "before");
    EXPECT_TRUE(backups().empty());
}
