// The simulators and runtimes kinds against the xcrun stand-in, and the shapes it never prints
// through a scripted tool.
#include <gtest/gtest.h>

#include "app/cleaner/CleanupScanners.h"
#include "app/cleaner/ScanHelpers.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/state/RuntimeImages.h"
#include "tests/cleaner/CleanerFixture.h"
#include "tests/support/StandIn.h"

using namespace cleanertest;
namespace standin = testsupport::standin;
using Tag = CleanupItem::Tag;

namespace {

fs::path devicesFolder(const testsupport::TemporaryHome& home) {
    return home.path() / "Library/Developer/CoreSimulator/Devices";
}

// A simulator on a runtime the stand-in does not have installed.
std::string simulatorOnMissingRuntime(const std::string& name) {
    const xcrun::Runtime gone{"com.apple.CoreSimulator.SimRuntime.iOS-17-2", "iOS 17.2", "17.2", "21C62",
                              "iOS"};
    return xcrun::DeviceSet().create(name, *xcrun::findDeviceType("iPhone 16"), gone).udid;
}

} // namespace

// Sets up three simulators and one folder that belongs to none, then checks each resulting item by
// its id: a "sim:" or "orphan:" prefix followed by the UDID or folder name.
TEST(SimulatorScan, ListsSimulatorsWithTheirTagsProtectionAndOrphanedFolders) {
    testsupport::TemporaryHome home;
    const auto booted = standin::bootedSimulator("Running Phone");
    const auto stale = simulatorOnMissingRuntime("Old Phone");
    // The dates read back are compared with these, not with a time taken after a slow scan.
    const auto staleLastUsed = daysAgo(100);
    xcrun::DeviceSet().setLastUsed(stale, staleLastUsed);
    const auto recent = standin::createSimulator("Fresh Pad", "iPad Air 11-inch (M2)", "iOS 17.5");
    // 89 days must not count as old while the 100 days above do, so the limit lies between the
    // two.
    xcrun::DeviceSet().setLastUsed(recent, daysAgo(89));
    // Has the form of a simulator's folder name, but no simulator in the list carries this UDID.
    // That is what makes the folder orphaned.
    const auto orphan = platform::makeUUID();
    writeFile(devicesFolder(home) / orphan / "data/stuff", 40000);
    const auto orphanModified = daysAgo(3);
    // Comes after the write, since creating "data" would set the folder's date to now.
    setModified(devicesFolder(home) / orphan, orphanModified);
    // Neither this file nor the hidden name below may turn into an item; the count of four depends
    // on both being passed over.
    writeFile(devicesFolder(home) / "device_set.plist", 10);
    writeFile(devicesFolder(home) / ("." + platform::makeUUID()), 10);

    const auto items = CleanupCategory::scanSimulators();
    ASSERT_EQ(items.size(), 4u);

    const auto* running = findItem(items, "sim:" + booted);
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->title, "Running Phone");
    EXPECT_EQ(running->subtitle, "iOS 18.2");
    // A protected item still appears in the list, with the reason it cannot be chosen.
    EXPECT_EQ(running->protectedReason, "Running — shut it down first");
    EXPECT_TRUE(running->tags.empty());
    EXPECT_EQ(running->removal, CleanupRemoval::simulator(booted));
    // A simulator is measured by its "data" folder alone, an orphaned folder further down as a
    // whole.
    EXPECT_EQ(running->size, allocatedSize(devicesFolder(home) / booted / "data"));
    EXPECT_GT(running->size, 0);
    ASSERT_TRUE(running->date.has_value());

    const auto* old = findItem(items, "sim:" + stale);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->subtitle, "iOS 17.2 · runtime not installed");
    // The last use gives "old" and the missing runtime gives "unavailable". The recommendation
    // comes with the latter: other tests here expect "old" on its own without it, and
    // "unavailable" with it.
    EXPECT_EQ(tagText(*old), "old,unavailable,recommended");
    EXPECT_EQ(old->protectedReason, std::nullopt);
    EXPECT_LT(std::chrono::abs(*old->date - staleLastUsed), std::chrono::seconds(5));

    const auto* fresh = findItem(items, "sim:" + recent);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->subtitle, "iOS 17.5");
    EXPECT_TRUE(fresh->tags.empty());

    const auto* folder = findItem(items, "orphan:" + orphan);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->title, "Orphaned simulator folder");
    EXPECT_EQ(folder->subtitle, orphan);
    EXPECT_EQ(tagText(*folder), "orphaned,recommended");
    EXPECT_EQ(folder->size, allocatedSize(devicesFolder(home) / orphan));
    // Removed as a plain folder, since the tool knows no simulator by that name.
    EXPECT_EQ(folder->removal, CleanupRemoval::file(devicesFolder(home) / orphan));
    EXPECT_LT(std::chrono::abs(*folder->date - orphanModified), std::chrono::seconds(5));
    // The simulators come before the orphaned folders.
    EXPECT_EQ(items.back().id, "orphan:" + orphan);
}

TEST(SimulatorScan, NeverCallsFoldersOrphanedWithoutAListThatKnowsSimulators) {
    testsupport::TemporaryHome home;
    const auto folder = platform::makeUUID();
    writeFile(devicesFolder(home) / folder / "data/file", 5000);

    // The tool answers, but knows no simulator: the folder may still be a live simulator's.
    EXPECT_TRUE(CleanupCategory::scanSimulators().empty());

    // The tool fails: no items at all.
    standin::createSimulator("Phone");
    // One simulator now exists, so a working list would make the folder above count as orphaned.
    // The empty results here and below therefore come from the faults.
    standin::setFault("simctl list", "fail");
    EXPECT_TRUE(CleanupCategory::scanSimulators().empty());
    standin::setFault("simctl list", "empty");
    EXPECT_TRUE(CleanupCategory::scanSimulators().empty());
}

// Feeds a hand-written list to the scan. A wrong type or unreadable value costs only that field,
// while a device without a UDID is dropped, so two of the three devices remain.
TEST(SimulatorScan, ReadsWhatItCanOfOtherShapes) {
    testsupport::TemporaryHome home;
    const std::string list = R"({"devices": {
        "com.apple.CoreSimulator.SimRuntime.xrOS-2-0": [
            {"name": "No UDID", "state": "Shutdown"},
            {"udid": "AAAAAAAA-0000-0000-0000-000000000001", "isAvailable": "no", "dataPathSize": "12",
             "lastUsedAt": "last week", "state": "booted"},
            {"udid": "AAAAAAAA-0000-0000-0000-000000000002", "name": "Vision", "dataPathSize": 5e3,
             "lastUsedAt": "2001-02-03T04:05:06Z"}
        ],
        "com.apple.CoreSimulator.SimRuntime.iOS-18-2": []}})";
    ScriptedXcrun tool(home.path() / "tool", list);
    const auto items = CleanupCategory::scanSimulators();
    ASSERT_EQ(items.size(), 2u);
    // Without a name the UDID serves as the title.
    EXPECT_EQ(items[0].title, "AAAAAAAA-0000-0000-0000-000000000001");
    EXPECT_EQ(items[0].subtitle, "visionOS 2.0");
    // The size was given as the text "12", which is not taken as a number. The date "last week"
    // cannot be parsed and stays unset.
    EXPECT_EQ(items[0].size, 0);
    EXPECT_EQ(items[0].date, std::nullopt);
    EXPECT_EQ(items[0].protectedReason, std::nullopt); // "booted" is not "Booted"
    // The text "no" is not the boolean false, so the simulator still counts as available.
    EXPECT_TRUE(items[0].tags.empty());
    // 5e3 is a valid JSON number and reads as 5000. The date from 2001 makes this one old, and the
    // missing isAvailable does not make it unavailable.
    EXPECT_EQ(items[1].size, 5000);
    EXPECT_EQ(tagText(items[1]), "old");

    // Numbers stand where device objects belong. The scan has to pass over them and return nothing
    // rather than fail.
    ScriptedXcrun broken(home.path() / "broken", R"({"devices": {"x": [1, 2]}})");
    EXPECT_TRUE(CleanupCategory::scanSimulators().empty());
}

TEST(RuntimeScan, MarksEveryRuntimeButTheNewestOfItsPlatformOld) {
    testsupport::TemporaryHome home;
    const std::string prefix = "com.apple.CoreSimulator.SimRuntime.";
    const auto lastUsed = daysAgo(10);
    // The three tvOS images probe the comparison of versions: "18" ranks below "18.0", and two
    // images with the same newest version must both stay untagged. The visionOS image ends in
    // false, which marks it as not deletable.
    xcrun::RuntimeImages().save({
        {"11111111-1111-1111-1111-111111111111", prefix + "iOS-17-2", "17.2", "21C62", 7'000'000'000,
         lastUsed},
        {"22222222-2222-2222-2222-222222222222", prefix + "iOS-18-0", "18.0", "22A3351", 8'000'000'000},
        {"33333333-3333-3333-3333-333333333333", prefix + "watchOS-10-2", "10.2", "21S364", 3'000'000'000},
        {"44444444-4444-4444-4444-444444444444", prefix + "xrOS-2-0", "2.0", "22N320", 9, {}, false},
        {"55555555-5555-5555-5555-555555555555", prefix + "tvOS-18", "18", "22J1", 1},
        {"66666666-6666-6666-6666-666666666666", prefix + "tvOS-18-0", "18.0", "22J2", 1},
        {"77777777-7777-7777-7777-777777777777", prefix + "tvOS-18-0", "18.0", "22J3", 1},
    });
    const auto items = CleanupCategory::scanRuntimes();
    struct Row {
        std::string uuid, title, subtitle, tags;
    };
    // Only iOS 17.2 and tvOS 18 have a newer runtime on their own platform. watchOS 10.2 stays
    // untagged although its number is below that of iOS 18.0.
    const std::vector<Row> rows = {
        {"11111111-1111-1111-1111-111111111111", "iOS 17.2", "Build 21C62", "old"},
        {"22222222-2222-2222-2222-222222222222", "iOS 18.0", "Build 22A3351", ""},
        {"33333333-3333-3333-3333-333333333333", "watchOS 10.2", "Build 21S364", ""},
        {"44444444-4444-4444-4444-444444444444", "visionOS 2.0", "Build 22N320", ""},
        {"55555555-5555-5555-5555-555555555555", "tvOS 18", "Build 22J1", "old"},
        {"66666666-6666-6666-6666-666666666666", "tvOS 18.0", "Build 22J2", ""},
        {"77777777-7777-7777-7777-777777777777", "tvOS 18.0", "Build 22J3", ""},
    };
    ASSERT_EQ(items.size(), rows.size());
    for (const auto& row : rows) {
        const auto* item = findItem(items, "rt:" + row.uuid);
        ASSERT_NE(item, nullptr) << row.uuid;
        EXPECT_EQ(item->title, row.title);
        EXPECT_EQ(item->subtitle, row.subtitle);
        EXPECT_EQ(tagText(*item), row.tags) << row.title;
        EXPECT_EQ(item->removal, CleanupRemoval::runtime(row.uuid));
    }
    const auto* iOS17 = findItem(items, "rt:11111111-1111-1111-1111-111111111111");
    EXPECT_EQ(iOS17->size, 7'000'000'000);
    EXPECT_LT(std::chrono::abs(*iOS17->date - lastUsed), std::chrono::seconds(5));
    EXPECT_EQ(findItem(items, "rt:44444444-4444-4444-4444-444444444444")->protectedReason,
              "Installed with Xcode, can’t be deleted");

    // Deleting a runtime through the tool removes it from the next scan.
    standin::check({"simctl", "runtime", "delete", "11111111-1111-1111-1111-111111111111"});
    EXPECT_EQ(findItem(CleanupCategory::scanRuntimes(), "rt:11111111-1111-1111-1111-111111111111"), nullptr);
    // The tool refuses the image that the scan reported as protected, so the two agree.
    EXPECT_NE(
        standin::run({"simctl", "runtime", "delete", "44444444-4444-4444-4444-444444444444"}).exitStatus, 0);

    // The fault names only the leading words of a command and still reaches the scan's call.
    standin::setFault("simctl runtime", "fail");
    EXPECT_TRUE(CleanupCategory::scanRuntimes().empty());
}

TEST(RuntimeScan, NamesAndDefaultsOfOtherShapes) {
    // The prefix up to the last dot is dropped, the first dash separates platform from version,
    // and further dashes become dots, so iOS-17-0-1 reads "iOS 17.0.1". xrOS is shown as visionOS,
    // and a name without a version stays alone.
    EXPECT_EQ(runtimeDisplayName("com.apple.CoreSimulator.SimRuntime.xrOS-2-0"), "visionOS 2.0");
    EXPECT_EQ(runtimeDisplayName("com.apple.CoreSimulator.SimRuntime.watchOS-10-2"), "watchOS 10.2");
    EXPECT_EQ(runtimeDisplayName("com.apple.CoreSimulator.SimRuntime.iOS"), "iOS");
    EXPECT_EQ(runtimeDisplayName("iOS-17-0-1"), "iOS 17.0.1");

    testsupport::TemporaryHome home;
    // "A" has no identifier and is dropped. "B" has a number as its version, text as its size and
    // text for deletable, so each falls back to its default: an empty version, 0 and not
    // protected.
    ScriptedXcrun tool(home.path() / "tool", R"({"A": {"version": "17.2"},
        "B": {"identifier": "B-ID", "version": 17, "sizeBytes": "big", "deletable": "no"}})");
    const auto items = CleanupCategory::scanRuntimes();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, "rt:B-ID");
    // The trailing space is what remains when the version is empty.
    EXPECT_EQ(items[0].title, "Runtime ");
    EXPECT_EQ(items[0].subtitle, "Build ?");
    EXPECT_EQ(items[0].size, 0);
    EXPECT_EQ(items[0].protectedReason, std::nullopt);
}

TEST(RuntimeScan, TheStandInsDefaultImagesMakeSimulatorsAvailableUntilDeleted) {
    testsupport::TemporaryHome home;
    const auto phone = standin::createSimulator("Phone", "iPhone 16", "iOS 17.5");
    const auto items = CleanupCategory::scanRuntimes();
    EXPECT_EQ(items.size(), xcrun::runtimes().size());
    std::string image;
    for (const auto& item : items)
        if (item.title == "iOS 17.5") {
            // The identifier is taken from the item's own removal, so the test deletes exactly
            // what the cleaner would. std::get throws if the item were to be removed in another
            // way.
            image = std::get<CleanupRemoval::Runtime>(item.removal.value).identifier;
            EXPECT_EQ(tagText(item), "old");
        }
    // Guards against a loop that met no iOS 17.5 item, which would leave nothing to delete.
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(findItem(CleanupCategory::scanSimulators(), "sim:" + phone)->tags.empty());
    standin::check({"simctl", "runtime", "delete", image});
    // The same simulator changes its tags only because its image is gone. It is not old, so the
    // recommendation rests on the missing runtime alone.
    EXPECT_EQ(tagText(*findItem(CleanupCategory::scanSimulators(), "sim:" + phone)),
              "unavailable,recommended");
}
