// The simulator snapshot store against the xcrun stand-in in a temporary home: save, list and
// delete; restore, its refusals, the sweep, and a failure injected at every move of the swap with
// the app's data compared to its state before the restore.
#include <csignal>
#include <fstream>
#include <optional>
#include <random>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/cleaner/ScanHelpers.h"
#include "app/commands/ProcessRunner.h"
#include "app/snapshots/DeviceSnapshotStore.h"
#include "app/snapshots/SnapshotJournal.h"
#include "app/snapshots/SnapshotListings.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

namespace fs = std::filesystem;
namespace standin = testsupport::standin;

namespace {

const std::string appID = "com.example.notes";
const std::string ownGroup = "group.com.example.notes";
const std::string sharedGroup = "group.com.example.shared";
const std::string metadata = ".com.apple.mobile_container_manager.metadata.plist";

using testsupport::readText;
using testsupport::writeText;

// Fails the Nth move (1-based) and, optionally, every copy after the Nth.
class FailingOperations : public SnapshotFileOperations {
public:
    int failMove = 0;
    int failCopy = 0;
    int moves = 0;
    int copies = 0;
    void moveItem(const fs::path& from, const fs::path& to) override {
        if (++moves == failMove)
            throw fs::filesystem_error("cannot move", from, to, std::make_error_code(std::errc::io_error));
        SnapshotFileOperations::moveItem(from, to);
    }
    void copyItem(const fs::path& from, const fs::path& to) override {
        if (++copies == failCopy)
            throw fs::filesystem_error("cannot copy", from, to,
                                       std::make_error_code(std::errc::no_space_on_device));
        SnapshotFileOperations::copyItem(from, to);
    }
};

// Ends the process at one point of a restore, as a kill would: at a step, or just before or just
// after its Nth move.
class KillingOperations : public SnapshotFileOperations {
public:
    std::optional<RestoreStep> step;
    int move = 0;
    bool afterMove = false;
    int moves = 0;
    void checkpoint(RestoreStep reached) override {
        if (step && reached == *step)
            ::raise(SIGKILL);
    }
    void moveItem(const fs::path& from, const fs::path& to) override {
        const bool stop = ++moves == move;
        if (stop && !afterMove)
            ::raise(SIGKILL);
        SnapshotFileOperations::moveItem(from, to);
        if (stop)
            ::raise(SIGKILL);
    }
};

class SnapshotStoreTest : public ::testing::Test {
protected:
    testsupport::TemporaryHome home;
    std::string udid;
    SimulatorApp app;
    SimulatorInstall install;
    FailingOperations operations;

    void SetUp() override {
        udid = standin::bootedSimulator("Snap Phone");
        install = installNotes(udid, "Snap Phone");
        ASSERT_TRUE(install.dataContainer);
        ASSERT_EQ(install.groupContainers.size(), 2u);
        app = {.id = appID, .name = "Notes", .devices = {udid}, .installs = {install}};
        fillContainer("one");
        SnapshotStore::setFileOperations(&operations);
        standin::clearCalls();
    }
    void TearDown() override { SnapshotStore::setFileOperations(nullptr); }

    // Installs the app on the simulator `udid` and answers where its containers are.
    static SimulatorInstall installNotes(const std::string& udid, const std::string& deviceName,
                                         const std::string& bundleID = appID) {
        standin::installApp(udid, {.bundleIdentifier = bundleID,
                                   .name = "Notes",
                                   .displayName = "Notes",
                                   .appGroups = {ownGroup, sharedGroup}});
        xcrun::DeviceSet devices;
        for (const auto& installed : devices.installedApps(devices.require(udid)))
            if (installed.bundleIdentifier == bundleID)
                return {.udid = udid,
                        .deviceName = deviceName,
                        .bundle = installed.bundle,
                        .dataContainer = installed.dataContainer,
                        .groupContainers = installed.groupContainers,
                        .sharedGroups = {sharedGroup}};
        return {};
    }

    fs::path container() const { return *install.dataContainer; }
    fs::path group(const std::string& id) const { return install.groupContainers.at(id); }

    // The app's data, marked with `mark` so that two states differ everywhere.
    void fillContainer(const std::string& mark) {
        writeText(container() / "Documents/note.txt", "note " + mark);
        writeText(container() / "Documents/deep/er/file.bin", std::string(10000, mark[0]));
        fs::permissions(container() / "Documents/deep/er/file.bin", fs::perms(0600));
        std::error_code ignored;
        fs::remove(container() / "Documents/link", ignored);
        fs::create_symlink("note.txt", container() / "Documents/link");
        writeText(container() / ("Library/Caches/cache-" + mark), mark);
        ASSERT_TRUE(platform::writePlistFileAtomically(
            container() / "Library/Preferences" / (appID + ".plist"),
            platform::PlistValue::Dictionary{{"mark", platform::PlistValue(mark)}},
            platform::PlistFormat::binary));
        writeText(container() / ("tmp/scratch-" + mark), mark);
        writeText(group(ownGroup) / ("Library/shared-" + mark), mark);
        writeText(group(sharedGroup) / ("other-" + mark), mark);
    }

    // The state of a tree: file contents by diff against a copy, modes and link targets by listing.
    struct Picture {
        fs::path copy;
        std::string listing;
    };
    static std::string listing(const fs::path& folder) {
        return runProcess("/bin/sh",
                          {"-c", "cd \"$0\" && find . -printf '%p %y %m %l\\n' | sort", folder.string()})
            .value_or("<unlistable>");
    }
    Picture picture(const fs::path& folder, const std::string& name) {
        const auto copy = home.path() / "pictures" / name;
        fs::create_directories(copy.parent_path());
        EXPECT_TRUE(runProcess("/bin/cp", {"-a", folder.string(), copy.string()}));
        return {copy, listing(folder)};
    }
    static void expectSame(const Picture& before, const fs::path& now) {
        const auto diff =
            runProcess("/usr/bin/diff", {"-r", "--no-dereference", before.copy.string(), now.string()});
        EXPECT_TRUE(diff.has_value()) << "differs: " << now;
        EXPECT_EQ(listing(now), before.listing) << now;
    }
    static fs::path journals() { return SnapshotStore::root().parent_path() / "Restores"; }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(container().parent_path()))
            if (entry.path().filename().string().starts_with(".moorage-"))
                names.push_back(entry.path().filename().string());
        return names;
    }
    std::string preference() const {
        const auto plist = platform::readPlistFile(container() / "Library/Preferences" / (appID + ".plist"));
        if (!plist || !plist->dictionary() || !plist->dictionary()->contains("mark"))
            return "<none>";
        const auto* text = plist->dictionary()->at("mark").string();
        return text != nullptr ? *text : "<not text>";
    }
    std::string errorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const SnapshotStore::SnapshotError& error) {
            return error.what();
        }
        return "<no error>";
    }
};

} // namespace

TEST_F(SnapshotStoreTest, SaveListAndDelete) {
    EXPECT_TRUE(SnapshotStore::snapshots(appID).empty());
    EXPECT_FALSE(fs::exists(SnapshotStore::root())); // listing creates nothing

    const auto saved = SnapshotStore::save("First", app, install);
    const auto folder = SnapshotStore::root() / appID / saved.id;
    EXPECT_EQ(saved.folder, folder);
    EXPECT_EQ(saved.name, "First");
    EXPECT_EQ(saved.appName, "Notes");
    EXPECT_EQ(saved.deviceName, "Snap Phone");
    const auto calls = standin::callArguments();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), (std::vector<std::string>{"simctl", "terminate", udid, appID}));
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"simctl", "spawn", udid, "defaults", "export", appID,
                                                      (folder / "preferences.plist").string()}));

    // Layout: data items, own and shared groups without the container manager's metadata.
    EXPECT_EQ(readText(folder / "data/Documents/note.txt"), "note one");
    EXPECT_EQ(fs::read_symlink(folder / "data/Documents/link"), "note.txt");
    EXPECT_EQ(fs::status(folder / "data/Documents/deep/er/file.bin").permissions(), fs::perms(0600));
    EXPECT_TRUE(fs::exists(folder / "data/tmp/scratch-one"));
    EXPECT_EQ(readText(folder / "groups" / ownGroup / "Library/shared-one"), "one");
    EXPECT_FALSE(fs::exists(folder / "groups" / ownGroup / metadata));
    EXPECT_TRUE(fs::exists(folder / "groups" / sharedGroup / "other-one"));
    const auto preferences = platform::readPlistFile(folder / "preferences.plist");
    ASSERT_TRUE(preferences && preferences->dictionary());
    ASSERT_NE(preferences->dictionary()->at("mark").string(), nullptr);
    EXPECT_EQ(*preferences->dictionary()->at("mark").string(), "one");
    EXPECT_EQ(saved.size, allocatedSize(folder) - allocatedSize(folder / "info.json"));

    // The manifest has exactly the stored keys, the date in whole seconds with Z.
    const auto manifest = nlohmann::json::parse(readText(folder / "info.json"));
    EXPECT_EQ(manifest.size(), 7u);
    EXPECT_EQ(manifest["id"], saved.id);
    EXPECT_EQ(manifest["created"].get<std::string>().size(), 20u);
    EXPECT_EQ(manifest["created"].get<std::string>().back(), 'Z');

    // An older snapshot, a broken one and a stray file: listed newest first, broken ones left out.
    auto older = saved;
    older.id = "0F0F0F0F-0000-4000-8000-000000000001";
    older.name = "Older";
    older.created -= std::chrono::hours(24);
    writeText(SnapshotStore::root() / appID / older.id / "info.json", SnapshotStore::encode(older));
    older.folder = SnapshotStore::root() / appID / older.id;
    writeText(SnapshotStore::root() / appID / "broken/info.json", R"({"id":"x"})");
    writeText(SnapshotStore::root() / appID / ".hidden-file", "x");
    EXPECT_EQ(SnapshotStore::snapshots(appID), (std::vector<AppSnapshot>{saved, older}));

    // Delete: refused outside the root's app folders, silent when already gone.
    auto outside = saved;
    outside.folder = SnapshotStore::root() / saved.id;
    EXPECT_EQ(errorOf([&] { SnapshotStore::deleteSnapshot(outside); }),
              "The snapshot isn’t in the snapshot folder.");
    outside.folder = home.path() / "Library/Other/x" / saved.id;
    EXPECT_EQ(errorOf([&] { SnapshotStore::deleteSnapshot(outside); }),
              "The snapshot isn’t in the snapshot folder.");
    EXPECT_TRUE(fs::exists(folder));
    SnapshotStore::deleteSnapshot(saved);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_NO_THROW(SnapshotStore::deleteSnapshot(saved));
    EXPECT_EQ(SnapshotStore::snapshots(appID), (std::vector<AppSnapshot>{older}));
}

TEST_F(SnapshotStoreTest, SaveFailures) {
    auto noContainer = install;
    noContainer.dataContainer.reset();
    EXPECT_EQ(errorOf([&] { SnapshotStore::save("x", app, noContainer); }),
              "The app has no data container yet. Launch it once first.");
    EXPECT_TRUE(standin::callArguments().empty());

    auto unsafe = app;
    unsafe.id = "../escape";
    EXPECT_NE(errorOf([&] { SnapshotStore::save("x", unsafe, install); }), "<no error>");

    // A copy that fails half-way leaves no snapshot folder and no journal; the app folder stays.
    // The file system's error comes through as it is, told by its own message.
    operations.failCopy = 3;
    try {
        SnapshotStore::save("x", app, install);
        ADD_FAILURE() << "saved";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
        EXPECT_EQ(SnapshotStore::errorDescription(error), "No space left on device");
    }
    EXPECT_TRUE(fs::is_directory(SnapshotStore::root() / appID));
    EXPECT_TRUE(fs::is_empty(SnapshotStore::root() / appID));
    EXPECT_TRUE(fs::is_empty(journals()));

    // Missing items: no tmp in the snapshot, an empty data folder still made; no preferences.
    operations.failCopy = 0;
    fs::remove_all(container() / "tmp");
    fs::remove(container() / "Library/Preferences" / (appID + ".plist"));
    const auto saved = SnapshotStore::save("x", app, install);
    EXPECT_FALSE(fs::exists(*saved.folder / "data/tmp"));
    EXPECT_FALSE(fs::exists(*saved.folder / "preferences.plist"));
}

TEST_F(SnapshotStoreTest, RestorePutsTheSnapshotBack) {
    // Modification times come back too, as `cp -a` keeps them (the preferences, which the
    // simulator writes anew, aside).
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 5);
    fs::last_write_time(container() / "Documents/note.txt", old);
    fs::last_write_time(container() / "Documents/deep/er", old);
    const auto times = [](const fs::path& folder) {
        return runProcess("/bin/sh", {"-c",
                                      "cd \"$0\" && find . -mindepth 1 -not -path './Library/Preferences*' "
                                      "-printf '%p %T@\\n' | sort",
                                      folder.string()})
            .value_or("<unlistable>");
    };
    const auto timesBefore = times(container());
    const auto before = picture(container(), "container");
    const auto ownBefore = picture(group(ownGroup), "own");
    const auto saved = SnapshotStore::save("First", app, install);
    fs::remove_all(container() / "Documents");
    fs::remove_all(container() / "Library/Caches");
    fillContainer("two");
    const auto sharedBefore = picture(group(sharedGroup), "shared");
    standin::clearCalls();

    SnapshotStore::restore(saved, app, install);

    expectSame(before, container());
    EXPECT_EQ(times(container()), timesBefore);
    expectSame(ownBefore, group(ownGroup));
    expectSame(sharedBefore, group(sharedGroup)); // shared with another app: untouched
    EXPECT_EQ(preference(), "one");
    EXPECT_TRUE(leftovers().empty());
    const auto calls = standin::callArguments();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"simctl", "spawn", udid, "defaults", "import", appID,
                                                      (*saved.folder / "preferences.plist").string()}));
    for (const auto& call : calls)
        EXPECT_NE(call[1], "launch"); // not relaunched

    // A snapshot without tmp or the group's data or preferences leaves those empty.
    fs::remove_all(*saved.folder / "data/tmp");
    fs::remove_all(*saved.folder / "groups" / ownGroup);
    fs::remove(*saved.folder / "preferences.plist");
    fs::remove(*saved.folder / "data/Library/Preferences" / (appID + ".plist"));
    fillContainer("three");
    SnapshotStore::restore(saved, app, install);
    EXPECT_TRUE(fs::is_directory(container() / "tmp"));
    EXPECT_TRUE(fs::is_empty(container() / "tmp"));
    std::vector<std::string> groupItems;
    for (const auto& entry : fs::directory_iterator(group(ownGroup)))
        groupItems.push_back(entry.path().filename().string());
    EXPECT_EQ(groupItems, (std::vector<std::string>{metadata}));
    EXPECT_EQ(preference(), "<none>");
}

TEST_F(SnapshotStoreTest, RestoreRefusals) {
    const auto saved = SnapshotStore::save("First", app, install);
    const auto untouched = picture(container(), "container");

    auto other = saved;
    other.bundleID = "com.example.other";
    auto gone = saved;
    gone.folder = SnapshotStore::root() / appID / "missing";
    auto noContainer = install;
    noContainer.dataContainer.reset();
    EXPECT_EQ(errorOf([&] { SnapshotStore::restore(other, app, install); }),
              "This snapshot belongs to another app.");
    EXPECT_EQ(errorOf([&] { SnapshotStore::restore(gone, app, install); }), "The snapshot is missing.");
    EXPECT_EQ(errorOf([&] { SnapshotStore::restore(saved, app, noContainer); }),
              "The app has no data container on Snap Phone.");
    auto unsafeApp = app;
    unsafeApp.id = "../..";
    auto unsafeSnapshot = saved;
    unsafeSnapshot.bundleID = unsafeApp.id;
    EXPECT_EQ(errorOf([&] { SnapshotStore::restore(unsafeSnapshot, unsafeApp, install); }),
              "The app’s bundle identifier can’t name a folder.");
    EXPECT_TRUE(SnapshotStore::snapshots("..").empty());

    fs::rename(group(ownGroup) / "Library", group(ownGroup) / "Library-real");
    fs::create_directory_symlink(group(ownGroup) / "Library-real", group(ownGroup) / "Library");
    EXPECT_EQ(errorOf([&] { SnapshotStore::restore(saved, app, install); }),
              "App group " + ownGroup + " is a link. Restore refused to avoid writing elsewhere.");
    fs::remove(group(ownGroup) / "Library");
    fs::rename(group(ownGroup) / "Library-real", group(ownGroup) / "Library");

    fs::rename(container() / "Library", container() / "Library-real");
    fs::create_directory_symlink(container() / "Library-real", container() / "Library");
    EXPECT_EQ(errorOf([&] { SnapshotStore::restore(saved, app, install); }),
              "Library in the app’s container is a link. Restore refused to avoid writing elsewhere.");
    EXPECT_TRUE(leftovers().empty());
    fs::remove(container() / "Library");
    fs::rename(container() / "Library-real", container() / "Library");
    expectSame(untouched, container());

    // A failed staging copy changes nothing and leaves no staging folder: one failed by the
    // operations, and one the copy itself meets deep inside the snapshot.
    operations.failCopy = operations.copies + 2;
    EXPECT_EQ(errorOf([&] { SnapshotStore::restore(saved, app, install); }),
              "Couldn’t read the snapshot (No space left on device). Notes’s data wasn’t changed.");
    EXPECT_TRUE(leftovers().empty());
    expectSame(untouched, container());
    operations.failCopy = 0;
    ASSERT_EQ(::mkfifo((*saved.folder / "data/Documents/deep/er/pipe").c_str(), 0600), 0);
    EXPECT_EQ(errorOf([&] { SnapshotStore::restore(saved, app, install); }),
              "Couldn’t read the snapshot (Operation not supported). Notes’s data wasn’t changed.");
    EXPECT_TRUE(leftovers().empty());
    expectSame(untouched, container());
}

// The sweep removes what restores of any app left beside the containers (a backup locked inside,
// one from before restores kept a journal), but not the folders of a restore still running in
// another copy of the program, which the next launch settles once that copy is gone.
TEST_F(SnapshotStoreTest, SweepRemovesLeftoversOfEveryAppButNotThoseOfARunningRestore) {
    const auto saved = SnapshotStore::save("First", app, install);
    const auto parent = container().parent_path();

    // A restore of this app in another process, stopped once its staging and backup folders exist.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct Pausing : SnapshotFileOperations {
            int signal = -1;
            void checkpoint(RestoreStep step) override {
                if (step != RestoreStep::preferencesSaved)
                    return;
                (void)::write(signal, "x", 1);
                for (;;)
                    ::pause();
            }
        } pausing;
        pausing.signal = ready[1];
        SnapshotStore::setFileOperations(&pausing);
        try {
            SnapshotStore::restore(saved, app, install);
        } catch (...) {
        }
        ::_exit(3);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool paused = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    writeText(parent / ".moorage-backup-MINE/Documents/x", "x");
    fs::permissions(parent / ".moorage-backup-MINE/Documents", fs::perms(0500));
    writeText(parent / ".moorage-restore-MINE/Documents/y", "y");
    writeText(parent / ".moorage-backup-OTHER/Documents/only-copy", "x");
    writeText(parent / ".moorage-restore-OTHER/Library/z", "z");
    writeText(parent / ".moorage-keep/file", "not ours");
    const auto running = leftovers();

    if (paused)
        EXPECT_NO_THROW(SnapshotStore::restore(saved, app, install));
    auto names = leftovers();
    std::sort(names.begin(), names.end());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(paused);
    ASSERT_EQ(running.size(), 7u) << "the five planted and the running restore's two";
    std::vector<std::string> expected;
    for (const auto& name : running)
        if (!name.ends_with("MINE") && !name.ends_with("OTHER"))
            expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(fs::exists(parent / ".moorage-keep/file"));

    SnapshotStore::recoverInterrupted();
    EXPECT_EQ(leftovers(), std::vector<std::string>{".moorage-keep"});
    EXPECT_TRUE(fs::is_empty(journals()));
    EXPECT_EQ(readText(container() / "Documents/note.txt"), "note one");
}

// A move failure at every step of the swap: the container and groups come back byte for byte,
// modes and links included, with no staging or backup folder left and the old preferences loaded.
TEST_F(SnapshotStoreTest, MoveFailureAtEachStepRollsBack) {
    const auto saved = SnapshotStore::save("First", app, install);
    fs::remove_all(container() / "Documents");
    fs::remove_all(container() / "Library/Caches");
    fs::remove_all(container() / "tmp");
    fillContainer("two");
    fs::remove_all(container() / "tmp"); // the swap creates tmp empty: a journalled creation too

    // Count the moves of a full swap on a copy of the same state.
    int total = 0;
    {
        const auto before = picture(container(), "count");
        operations.moves = 0;
        SnapshotStore::restore(saved, app, install);
        total = operations.moves;
        fs::remove_all(container());
        ASSERT_TRUE(runProcess("/bin/cp", {"-a", before.copy.string(), container().string()}));
        fillContainer("two"); // the group containers come back to the same state
        fs::remove_all(group(ownGroup) / "Library/shared-one");
        fs::remove_all(container() / "tmp");
    }
    ASSERT_GT(total, 4);

    for (int failing = 1; failing <= total; ++failing) {
        SCOPED_TRACE("failing move " + std::to_string(failing));
        const auto containerBefore = picture(container(), "c" + std::to_string(failing));
        const auto groupBefore = picture(group(ownGroup), "g" + std::to_string(failing));
        operations.moves = 0;
        operations.failMove = failing;
        const auto error = errorOf([&] { SnapshotStore::restore(saved, app, install); });
        EXPECT_EQ(error, "Couldn’t restore (Input/output error). Notes’s previous data was put back.");
        expectSame(containerBefore, container());
        expectSame(groupBefore, group(ownGroup));
        EXPECT_EQ(preference(), "two");
        EXPECT_TRUE(leftovers().empty());
    }
}

// A restore killed at any point, from the end of staging through every move of the swap, is
// rolled back to exactly the old data by the recovery the next launch runs, preferences included;
// one killed after its swap is finished. Either way no staging or backup folder and no journal is
// left.
TEST_F(SnapshotStoreTest, ARestoreKilledAtAnyPointIsSettledAtTheNextLaunch) {
    const auto saved = SnapshotStore::save("First", app, install);
    fs::remove_all(*saved.folder / "data/tmp"); // the swap creates tmp empty: journalled too
    fs::remove_all(container() / "Documents");
    fs::remove_all(container() / "Library/Caches");
    fillContainer("two");
    const auto settledEmpty = [&] {
        EXPECT_TRUE(leftovers().empty());
        EXPECT_TRUE(!fs::exists(journals()) || fs::is_empty(journals()));
    };
    // Runs the restore in a child that the point given kills; false when it ran to its end.
    const auto killedAt = [&](KillingOperations killer) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            SnapshotStore::setFileOperations(&killer);
            try {
                SnapshotStore::restore(saved, app, install);
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    };

    int round = 0;
    const auto expectPutBack = [&](const KillingOperations& killer, const std::string& what) {
        SCOPED_TRACE(what);
        const auto containerBefore = picture(container(), "c" + std::to_string(++round));
        const auto groupBefore = picture(group(ownGroup), "g" + std::to_string(round));
        if (!killedAt(killer))
            return false;
        EXPECT_FALSE(leftovers().empty());
        SnapshotStore::recoverInterrupted();
        expectSame(containerBefore, container());
        expectSame(groupBefore, group(ownGroup));
        EXPECT_EQ(preference(), "two");
        settledEmpty();
        return true;
    };
    for (const auto step : {RestoreStep::staged, RestoreStep::stopped, RestoreStep::preferencesSaved,
                            RestoreStep::preferencesDeleted}) {
        KillingOperations killer;
        killer.step = step;
        ASSERT_TRUE(expectPutBack(killer, "step " + std::to_string(static_cast<int>(step))));
    }
    int move = 1;
    for (;; ++move) {
        KillingOperations before, after;
        before.move = after.move = move;
        after.afterMove = true;
        if (!expectPutBack(before, "before move " + std::to_string(move)))
            break; // no such move: the child restored everything
        ASSERT_TRUE(expectPutBack(after, "after move " + std::to_string(move)));
    }
    ASSERT_GT(move, 6);
    EXPECT_EQ(readText(container() / "Documents/note.txt"), "note one");
    settledEmpty();

    // Killed after its last move, one of the group's: while the simulator is shut down its apps'
    // groups can't be listed, so recovery leaves the restore as it is, journal and backup kept and
    // nothing set aside; once it is booted again, the restore is rolled back.
    {
        SCOPED_TRACE("after the last move, the simulator shut down");
        fillContainer("four");
        const auto containerBefore = picture(container(), "c-shut");
        const auto groupBefore = picture(group(ownGroup), "g-shut");
        KillingOperations lastMove;
        lastMove.move = move - 1;
        lastMove.afterMove = true;
        ASSERT_TRUE(killedAt(lastMove));
        standin::check({"simctl", "shutdown", udid});
        const auto cutOff = leftovers();
        SnapshotStore::recoverInterrupted();
        EXPECT_EQ(leftovers(), cutOff);
        ASSERT_TRUE(fs::exists(journals()));
        ASSERT_EQ(std::distance(fs::directory_iterator(journals()), fs::directory_iterator()), 1);
        EXPECT_EQ(fs::directory_iterator(journals())->path().extension(),
                  SnapshotStore::journal::journalSuffix);
        standin::check({"simctl", "boot", udid});
        SnapshotStore::recoverInterrupted();
        expectSame(containerBefore, container());
        expectSame(groupBefore, group(ownGroup));
        settledEmpty();
    }

    // Killed once the swap is complete: the next launch finishes the restore.
    fillContainer("three");
    KillingOperations afterSwap;
    afterSwap.step = RestoreStep::swapped;
    ASSERT_TRUE(killedAt(afterSwap));
    SnapshotStore::recoverInterrupted();
    EXPECT_EQ(readText(container() / "Documents/note.txt"), "note one");
    EXPECT_EQ(preference(), "one");
    settledEmpty();
}

// A save killed in the middle of its copies leaves a folder without a manifest that no listing
// shows; the next launch removes it (the app folder stays). One killed once its manifest is on disk
// is complete and stays. Either way no journal is left.
TEST_F(SnapshotStoreTest, ASaveKilledMidCopyIsClearedAtTheNextLaunch) {
    struct Killing : SnapshotFileOperations {
        int copy = 0; // kill right after the copy with this number
        int copies = 0;
        void copyItem(const fs::path& from, const fs::path& to) override {
            SnapshotFileOperations::copyItem(from, to);
            if (++copies == copy)
                ::raise(SIGKILL);
        }
        void checkpointSave(SaveStep) override {
            if (copy == 0)
                ::raise(SIGKILL);
        }
    };
    const auto killedAt = [&](Killing killer) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            SnapshotStore::setFileOperations(&killer);
            try {
                SnapshotStore::save("Cut", app, install);
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    };
    const auto appFolder = SnapshotStore::root() / appID;
    int copy = 1;
    for (;; ++copy) {
        SCOPED_TRACE("killed after copy " + std::to_string(copy));
        Killing killer;
        killer.copy = copy;
        if (!killedAt(killer))
            break; // no such copy: the child saved the snapshot
        ASSERT_EQ(std::distance(fs::directory_iterator(appFolder), fs::directory_iterator()), 1);
        EXPECT_FALSE(fs::exists(fs::directory_iterator(appFolder)->path() / "info.json"));
        EXPECT_TRUE(SnapshotStore::snapshots(appID).empty());
        SnapshotStore::recoverInterrupted();
        EXPECT_TRUE(fs::is_directory(appFolder));
        EXPECT_TRUE(fs::is_empty(appFolder));
        EXPECT_TRUE(fs::is_empty(journals()));
    }
    ASSERT_GT(copy, 3);
    ASSERT_EQ(SnapshotStore::snapshots(appID).size(), 1u);

    ASSERT_TRUE(killedAt(Killing{}));
    ASSERT_EQ(SnapshotStore::snapshots(appID).size(), 2u);
    EXPECT_FALSE(fs::is_empty(journals()));
    SnapshotStore::recoverInterrupted();
    EXPECT_EQ(SnapshotStore::snapshots(appID).size(), 2u);
    EXPECT_TRUE(fs::is_empty(journals()));
}

// An app whose data holds a folder 560 levels deep is saved and restored under the usual limit of
// 1,024 open descriptors.
TEST_F(SnapshotStoreTest, A560LevelFolderIsSavedAndRestoredUnder1024Descriptors) {
    fs::path deep = container() / "Documents/deep";
    for (int level = 0; level < 560; ++level)
        deep /= "d";
    writeText(deep / "bottom.txt", "bottom");
    const auto relative = fs::relative(deep / "bottom.txt", container());

    const testsupport::ScopedDescriptorLimit limit(1024);
    AppSnapshot saved;
    ASSERT_NO_THROW(saved = SnapshotStore::save("Deep", app, install));
    EXPECT_EQ(readText(*saved.folder / "data" / relative), "bottom");
    fs::remove_all(container() / "Documents/deep");
    EXPECT_NO_THROW(SnapshotStore::restore(saved, app, install));
    EXPECT_EQ(readText(container() / relative), "bottom");
    EXPECT_TRUE(leftovers().empty());
}

// Journals that name anything but what their job makes (written by hand, or left by a home folder
// that moved or came from another machine): each is set aside untouched, told once, and nothing it
// names is moved, renamed or removed, inside the simulators' folders or out of them.
TEST_F(SnapshotStoreTest, RecoverySetsAsideJournalsThatNameAnythingButTheirOwnFoldersAndTouchesNothing) {
    namespace journal = SnapshotStore::journal;
    testsupport::ensureApplication();
    testsupport::ToastRecorder toasts;
    Toasts::setSurface(&toasts);
    const auto simulators = home.path() / "Library/Developer/CoreSimulator";
    const auto victims = home.path() / "Library/Victims";
    const auto parent = container().parent_path();
    const auto staging = parent / ".moorage-restore-1", backup = parent / ".moorage-backup-1";
    const auto data = simulators / "Devices" / udid / "data";
    // Another app on this simulator, and this app on another one.
    const auto other = *installNotes(udid, "Snap Phone", "com.example.other").dataContainer;
    const auto otherUdid = standin::bootedSimulator("Other Phone");
    const auto theirs = *installNotes(otherUdid, "Other Phone").dataContainer;
    writeText(other / "Documents/theirs", "theirs");
    writeText(theirs / "Documents/theirs", "theirs");
    using Records = std::vector<std::vector<std::string>>;
    // A restore cut off mid-swap right after it moved `from` (in its staging folder) to `to`.
    const auto undone = [](std::vector<std::string> first, const fs::path& from, const fs::path& to) {
        fs::create_directories(from.parent_path());
        return Records{std::move(first), {"move", from.string(), to.string()}};
    };
    // A restore's first record for a container with its work folders beside it.
    const auto restoreOf = [&](const fs::path& folder) {
        return std::vector<std::string>{"restore",
                                        folder.string(),
                                        (folder.parent_path() / ".moorage-restore-1").string(),
                                        (folder.parent_path() / ".moorage-backup-1").string(),
                                        appID,
                                        udid};
    };
    // What a restore cut off mid-swap leaves of a container in `folder`: its Documents in the
    // backup beside it, and a journal that moved them there.
    const auto cutOffIn = [&](const fs::path& folder) {
        writeText(folder.parent_path() / ".moorage-backup-1/Documents/only-copy", "x");
        writeText(folder.parent_path() / ".moorage-restore-1/Documents/new", "y");
        fs::create_directories(folder / "Library");
        return Records{restoreOf(folder),
                       {"move", (folder / "Documents").string(),
                        (folder.parent_path() / ".moorage-backup-1/Documents").string()}};
    };
    // An app in no group on this simulator.
    const std::string lighthouseID = "com.example.lighthouse";
    standin::installApp(
        udid, {.bundleIdentifier = lighthouseID, .name = "Lighthouse", .displayName = "Lighthouse"});
    std::optional<fs::path> lighthouse;
    {
        xcrun::DeviceSet devices;
        for (const auto& installed : devices.installedApps(devices.require(udid)))
            if (installed.bundleIdentifier == lighthouseID)
                lighthouse = installed.dataContainer;
    }
    ASSERT_TRUE(lighthouse);
    // Bytes with no line end, so no whole record.
    std::string noRecord(300, ' ');
    std::mt19937 random(7);
    for (auto& byte : noRecord)
        if ((byte = static_cast<char>(random() % 256)) == '\n')
            byte = 'n';
    const struct {
        std::string name;
        std::function<Records()> plant;
        std::string bytes; // the journal's whole text, in place of `plant`'s records
    } rows[] = {
        {"a container outside the simulators' folders", [&] { return cutOffIn(victims / "1/Container"); }},
        {"a path through \"..\"",
         [&] {
             cutOffIn(victims / "2/Container");
             return cutOffIn(simulators / "../../Victims/2/Container");
         }},
        {"a linked folder on the way",
         [&] {
             fs::create_directories(victims / "3");
             fs::create_directory_symlink(victims / "3", simulators / "Devices/LINKED");
             return cutOffIn(simulators / "Devices/LINKED/Container");
         }},
        {"a container elsewhere in the simulators' folders moved into",
         [&] {
             writeText(backup / "Documents/only-copy", "x");
             return Records{restoreOf(container()),
                            {"move", (simulators / "Devices/OTHER/Documents").string(),
                             (backup / "Documents").string()}};
         }},
        {"a move between files outside",
         [&] {
             writeText(victims / "5/victim.txt", "victim");
             return Records{
                 restoreOf(container()),
                 {"move", (victims / "5/renamed.txt").string(), (victims / "5/victim.txt").string()}};
         }},
        {"a preferences file outside",
         [&] {
             writeText(victims / "6/saved.plist", "saved");
             return Records{restoreOf(container()),
                            {"preferences", (victims / "6/saved.plist").string(),
                             (victims / "6/Preferences.plist").string()}};
         }},
        {"work folders that are not beside the container",
         [&] {
             writeText(victims / "7/.moorage-backup-1/Documents/only-copy", "x");
             return Records{{"restore", container().string(), staging.string(),
                             (victims / "7/.moorage-backup-1").string(), appID, udid},
                            {"swapped"}};
         }},
        {"a save through a linked app folder",
         [&] {
             writeText(victims / "8/SNAPSHOT/data/Documents/kept", "kept");
             fs::create_directories(SnapshotStore::root());
             fs::create_directory_symlink(victims / "8", SnapshotStore::root() / "com.example.linked");
             return Records{{"save", (SnapshotStore::root() / "com.example.linked/SNAPSHOT").string()}};
         }},
        {"a save outside the snapshot folder",
         [&] {
             writeText(victims / "9/app/SNAPSHOT/kept", "kept");
             return Records{{"save", (victims / "9/app/SNAPSHOT").string()}};
         }},
        {"a record of no job",
         [&] {
             return Records{restoreOf(container()), {"delete", victims.string()}};
         }},
        // Journals inside the simulators' folders whose rollback would move what they name into
        // a staging folder, which then goes.
        {"another app's data container, whose metadata names that app",
         [&] { return undone(restoreOf(other), staging / "Documents", other / "Documents"); }},
        {"the app's data container on another simulator",
         [&] {
             const auto elsewhere = theirs.parent_path();
             return undone(restoreOf(theirs), elsewhere / ".moorage-restore-1/Documents",
                           theirs / "Documents");
         }},
        {"the simulator's data folder",
         [&] {
             return undone(restoreOf(data), data.parent_path() / ".moorage-restore-1/Library",
                           data / "Library");
         }},
        {"the simulator's Keychains through a group move",
         [&] {
             return undone(restoreOf(container()), staging / "groups" / ownGroup / "Keychains",
                           data / "Library/Keychains");
         }},
        {"the simulator's TCC through a group move",
         [&] {
             return undone(restoreOf(container()), staging / "groups" / ownGroup / "TCC",
                           data / "Library/TCC");
         }},
        {"a group move into another app's data container",
         [&] {
             return undone(restoreOf(container()), staging / "groups" / ownGroup / "Documents",
                           other / "Documents");
         }},
        {"a group move into another group's container",
         [&] {
             return undone(restoreOf(container()), staging / "groups" / ownGroup / "other-one",
                           group(sharedGroup) / "other-one");
         }},
        {"a group move into a group of others for an app in no group",
         [&] {
             writeText(group(sharedGroup) / "Library/Preferences/kept.plist", "kept");
             auto first = restoreOf(*lighthouse);
             first[4] = lighthouseID;
             return undone(first,
                           lighthouse->parent_path() / ".moorage-restore-1/groups" / sharedGroup / "Library",
                           group(sharedGroup) / "Library");
         }},
        {"a group move into a group that another app on the simulator has too",
         [&] {
             return undone(restoreOf(container()), staging / "groups" / sharedGroup / "other-one",
                           group(sharedGroup) / "other-one");
         }},
        {"bytes without a whole record", [] { return Records{}; }, noRecord},
        {"a backup folder that is a link",
         [&] {
             writeText(victims / "10/Documents/kept", "kept");
             fs::create_directory_symlink(victims / "10", parent / ".moorage-backup-link");
             return Records{{"restore", container().string(), (parent / ".moorage-restore-link").string(),
                             (parent / ".moorage-backup-link").string(), appID, udid},
                            {"swapped"}};
         }},
        {"a staging folder that is a link",
         [&] {
             writeText(victims / "11/Documents/kept", "kept");
             fs::create_directory_symlink(victims / "11", parent / ".moorage-restore-linked");
             return Records{{"restore", container().string(), (parent / ".moorage-restore-linked").string(),
                             (parent / ".moorage-backup-linked").string(), appID, udid},
                            {"swapped"}};
         }},
    };
    // Everything in the home but the journals and the simulator tool's log of its calls (recovery
    // lists the simulator's apps).
    const auto everything = [&] {
        return runProcess("/bin/sh",
                          {"-c",
                           "cd \"$0\" && find . -path ./Library/Application\\ Support/Skiffmoor/Restores "
                           "-prune -o -path ./Library/Developer/CoreSimulator/xcrun-calls.jsonl -prune -o "
                           "-printf '%p %y %m %s %l\\n' | sort",
                           home.path().string()})
            .value_or("<unlistable>");
    };
    int number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto records = row.plant();
        const auto file =
            journal::journalFolder() / ("ROW-" + std::to_string(++number) + journal::journalSuffix);
        if (!row.bytes.empty()) {
            writeText(file, row.bytes);
        } else {
            journal::Writer writer(file, records[0]);
            for (std::size_t index = 1; index < records.size(); ++index)
                writer.append(records[index]);
        }
        const auto before = everything();
        toasts.shown.clear();

        SnapshotStore::recoverInterrupted();
        testsupport::drainMainQueue();
        EXPECT_EQ(everything(), before);
        const auto aside = fs::path(file).replace_extension(".set-aside");
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(fs::exists(aside));
        EXPECT_EQ(toasts.shown.size(), 1u);
        if (toasts.shown.size() == 1) {
            EXPECT_EQ(toasts.shown[0].title, "A snapshot journal was set aside");
            EXPECT_TRUE(toasts.shown[0].detail && toasts.shown[0].detail->ends_with(aside.string() + "."));
            EXPECT_TRUE(toasts.shown[0].failed);
        }

        SnapshotStore::recoverInterrupted(); // told once
        testsupport::drainMainQueue();
        EXPECT_EQ(toasts.shown.size(), 1u);
        EXPECT_EQ(everything(), before);
    }
    Toasts::setSurface(nullptr);

    // The restore itself refuses containers that recovery would not settle.
    const auto saved = SnapshotStore::save("First", app, install);
    const struct {
        std::string name;
        std::optional<fs::path> dataContainer;
        std::map<std::string, fs::path> groupContainers;
    } refused[] = {
        {"outside the simulators' folders", victims / "1/Container", install.groupContainers},
        {"another app's", other, install.groupContainers},
        {"on another simulator", theirs, install.groupContainers},
        {"a group folder of another group", container(), {{ownGroup, group(sharedGroup)}}},
    };
    for (const auto& row : refused) {
        auto elsewhere = install;
        elsewhere.dataContainer = row.dataContainer;
        elsewhere.groupContainers = row.groupContainers;
        EXPECT_EQ(errorOf([&] { SnapshotStore::restore(saved, app, elsewhere); }),
                  "Unexpected container location.")
            << row.name;
    }

    // A backup that a set-aside journal names may hold the only copy of what it took: the next
    // restore's sweep leaves it for the user.
    ASSERT_TRUE(fs::exists(backup / "Documents/only-copy"));
    EXPECT_NO_THROW(SnapshotStore::restore(saved, app, install));
    EXPECT_TRUE(fs::exists(backup / "Documents/only-copy"));
}

// A save that fails with descriptors short, once a folder 1,000 levels deep is copied, leaves no
// half-written folder: removing it needs no descriptor per level.
TEST_F(SnapshotStoreTest, ASaveThatFailsOnA1000LevelFolderLeavesNoFolderUnder64Descriptors) {
    fs::path deep = container() / "Documents/deep";
    for (int level = 0; level < 1000; ++level)
        deep /= "d";
    writeText(deep / "bottom.txt", "bottom");
    struct Starving : SnapshotFileOperations {
        std::optional<testsupport::ScopedDescriptorLimit> limit;
        void copyItem(const fs::path& from, const fs::path& to) override {
            SnapshotFileOperations::copyItem(from, to);
            limit.emplace(64);
            throw fs::filesystem_error("cannot copy", from, to,
                                       std::make_error_code(std::errc::too_many_files_open));
        }
    } starving;
    SnapshotStore::setFileOperations(&starving);
    EXPECT_THROW(SnapshotStore::save("Deep", app, install), fs::filesystem_error);
    starving.limit.reset();
    ASSERT_TRUE(fs::is_directory(SnapshotStore::root() / appID));
    EXPECT_TRUE(fs::is_empty(SnapshotStore::root() / appID));
    EXPECT_TRUE(fs::is_empty(journals()));
}

// A FIFO, a link to /dev/zero and an oversized file at "info.json" are skipped at once, by both
// stores; the listing the menus use is read on the background pool and arrives later.
TEST_F(SnapshotStoreTest, ManifestsThatAreNoSmallRegularFileAreSkippedAtOnce) {
    const auto saved = SnapshotStore::save("First", app, install);
    const auto hostile = [](const fs::path& folder) {
        fs::create_directories(folder / "FIFO");
        ASSERT_EQ(::mkfifo((folder / "FIFO/info.json").c_str(), 0600), 0);
        fs::create_directories(folder / "ZERO");
        fs::create_symlink("/dev/zero", folder / "ZERO/info.json");
        writeText(folder / "BIG/info.json", std::string(2 << 20, ' ') + "{}");
    };
    hostile(SnapshotStore::root() / appID);
    hostile(DeviceSnapshotStore::root() / DeviceSnapshotStore::folderName(appID));
    EXPECT_EQ(SnapshotStore::snapshots(appID), std::vector<AppSnapshot>{saved});
    EXPECT_TRUE(DeviceSnapshotStore::snapshots(appID).empty());

    auto& listings = SnapshotListings::shared();
    EXPECT_EQ(listings.simulator(appID), std::nullopt);
    ASSERT_TRUE(testsupport::spinUntil([&] { return listings.simulator(appID).has_value(); }));
    EXPECT_EQ(listings.simulator(appID), std::vector<AppSnapshot>{saved});
}
