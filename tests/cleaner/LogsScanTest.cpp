// The logs kind on a fixture home with simulators of the stand-in: titles from the simulator list,
// the 30-day rule on the newest date inside, orphaned log folders, crash-report names.
#include <gtest/gtest.h>

#include "app/cleaner/CleanupScanners.h"
#include "app/cleaner/ScanHelpers.h"
#include "tests/cleaner/CleanerFixture.h"
#include "tests/support/StandIn.h"

using namespace cleanertest;
namespace standin = testsupport::standin;

namespace {

// The tests put one folder per simulator directly under this path, named by the simulator's
// identifier, so the folder name is what a scan can match against the simulator list.
fs::path simulatorLogs(const testsupport::TemporaryHome& home) {
    return home.path() / "Library/Logs/CoreSimulator";
}

// A log folder whose every entry (and itself) was last changed `days` ago.
fs::path agedFolder(const fs::path& folder, double days) {
    // The log gives the folder a size above zero and a dated entry, since the age rule looks at
    // what is inside a folder as well as at the folder.
    writeFile(folder / "system.log", 3000);
    setModified(folder / "system.log", daysAgo(days));
    // The folder's date is set last because creating system.log in it moves the folder's own
    // modification time to now. Without this step a folder aged 40 days would still carry today's
    // date.
    setModified(folder, daysAgo(days));
    return folder;
}

} // namespace

TEST(LogsScan, SimulatorLogsAreTitledAgedAndOrphaned) {
    testsupport::TemporaryHome home;
    const auto phone = standin::createSimulator("iPhone 15");
    // Forty days is past the 30-day rule and the simulator is in the list, so this folder is old
    // but not orphaned.
    agedFolder(simulatorLogs(home) / phone, 40);
    const auto gone = platform::makeUUID();
    agedFolder(simulatorLogs(home) / gone, 40);
    // Two days is well inside the limit. The row for this folder expects "orphaned,recommended",
    // so a deleted simulator's logs are recommended whatever their age.
    const auto goneRecent = platform::makeUUID();
    agedFolder(simulatorLogs(home) / goneRecent, 2);
    // An identifier in lower case, unlike the ones from makeUUID, must still be recognised as a
    // simulator folder and come out as orphaned.
    const auto lower = "abcdefab-1234-4321-abcd-abcdefabcdef";
    agedFolder(simulatorLogs(home) / lower, 2);
    // A loose file beside the simulator folders becomes an item of its own, with the general title
    // and no tags, because its name is no simulator identifier.
    writeFile(simulatorLogs(home) / "CoreSimulator.log", 100);
    // Hidden entries are left out. This file has no row below, so listing it would break the count
    // check.
    writeFile(simulatorLogs(home) / ".hidden", 100);
    // An old folder with one file changed yesterday is not old.
    const auto touched = agedFolder(home.path() / "Library/Logs/Xcode/session", 60);
    // Creating new.log sets the folder's date to now, so both dates are put back afterwards: the
    // file to 1 day, then the folder to 60. The newest date inside is then 1 day old and the "old"
    // tag must be missing.
    writeFile(touched / "new.log", 10);
    setModified(touched / "new.log", daysAgo(1));
    setModified(touched, daysAgo(60));
    // At 31 days this folder is just past the limit, the closest case here that still counts as
    // old.
    agedFolder(home.path() / "Library/Logs/Xcode/older", 31);

    const auto items = CleanupCategory::scanLogs();
    struct Row {
        fs::path path;
        std::string title, subtitle, tags;
    };
    // The rows needn't follow the scan's order, because each is looked up by its id. Tags are
    // compared as one comma-separated text, so their order counts.
    const std::vector<Row> rows = {
        {simulatorLogs(home) / "CoreSimulator.log", "Simulator logs", "CoreSimulator.log", ""},
        {simulatorLogs(home) / phone, "iPhone 15 logs", phone, "old,recommended"},
        {simulatorLogs(home) / gone, "Logs of a deleted simulator", gone, "old,orphaned,recommended"},
        {simulatorLogs(home) / goneRecent, "Logs of a deleted simulator", goneRecent, "orphaned,recommended"},
        {simulatorLogs(home) / lower, "Logs of a deleted simulator", lower, "orphaned,recommended"},
        {home.path() / "Library/Logs/Xcode/older", "older", "Xcode log", "old,recommended"},
        {home.path() / "Library/Logs/Xcode/session", "session", "Xcode log", ""},
    };
    // With equal counts and a different path in each row, finding every row also proves that the
    // scan returned nothing else.
    ASSERT_EQ(items.size(), rows.size());
    for (const auto& row : rows) {
        const auto* item = findItem(items, "log:" + row.path.string());
        // This has to be an ASSERT, because the lines after it read through the pointer.
        ASSERT_NE(item, nullptr) << row.path;
        EXPECT_EQ(item->title, row.title);
        EXPECT_EQ(item->subtitle, row.subtitle);
        EXPECT_EQ(tagText(*item), row.tags) << row.title;
        EXPECT_EQ(item->size, allocatedSize(row.path));
        // Removal targets the listed path itself, so cleaning a simulator's logs takes its whole
        // folder.
        EXPECT_EQ(item->removal, CleanupRemoval::file(row.path));
    }
    // Simulator logs first, then Xcode's.
    EXPECT_EQ(items.back().subtitle, "Xcode log");
    // The item carries the newest date inside, 1 day, and not the folder's own 60 days. A few
    // seconds are allowed because daysAgo is worked out again here, later than when the file was
    // dated.
    EXPECT_LT(std::chrono::abs(*findItem(items, "log:" + touched.string())->date - daysAgo(1)),
              std::chrono::seconds(5));
}

TEST(LogsScan, NoFolderIsOrphanedWhenTheListIsMissingOrEmpty) {
    testsupport::TemporaryHome home;
    // The name has the form of a simulator identifier, so only the empty list keeps this folder
    // from being called orphaned.
    const auto folder = platform::makeUUID();
    agedFolder(simulatorLogs(home) / folder, 2);
    // The tool answers but lists no simulator: no evidence the folder's simulator is gone.
    auto items = CleanupCategory::scanLogs();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "Simulator logs");
    EXPECT_TRUE(items[0].tags.empty());
    // An empty map means the tool answered with no simulators, while nullopt further down means it
    // gave no answer. The scan treats both as no evidence, but callers can tell them apart.
    EXPECT_EQ(simulatorNamesByUDID(), (std::map<std::string, std::string>{}));

    // The tool fails: titles fall back, nothing is orphaned (the new simulator has a log folder
    // too).
    standin::createSimulator("Phone");
    // The fault is set after the simulator is created, so the simulator exists and only the
    // listing fails.
    standin::setFault("simctl list", "fail");
    EXPECT_EQ(simulatorNamesByUDID(), std::nullopt);
    items = CleanupCategory::scanLogs();
    // One item is the folder made above, the other belongs to the new simulator. Neither can be
    // named without the list.
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) {
        EXPECT_EQ(item.title, "Simulator logs");
        EXPECT_TRUE(item.tags.empty());
    }
}

TEST(LogsScan, CrashReportsOfDeveloperToolsAndDeviceLogs) {
    testsupport::TemporaryHome home;
    const auto reports = home.path() / "Library/Logs/DiagnosticReports";
    // Three of these seven names count. XcodeHelper has no separator after the tool name, xcode
    // differs in letter case, Safari is no developer tool, and the last name is hidden.
    for (const auto* name :
         {"xcodebuild-2024-05-01.ips", "Xcode_2024-05-01.ips", "com.apple.dt.SKAgent-2024.ips",
          "XcodeHelper-2024.ips", "xcode-2024.ips", "Safari-2024.ips", ".Xcode-hidden.ips"})
        writeFile(reports / name, 100);
    const auto deviceLogs = home.path() / "Library/Developer/Xcode/iOS Device Logs";
    // The device log folder exists but holds only an empty folder, so it adds no item and the
    // count stays at the three crash reports.
    fs::create_directories(deviceLogs / "empty");
    EXPECT_EQ(CleanupCategory::scanLogs().size(), 3u);

    // One file is enough to make the device logs appear, as a single item for the whole folder and
    // not one per device.
    writeFile(deviceLogs / "iPhone/log.db", 5000);
    const auto items = CleanupCategory::scanLogs();
    ASSERT_EQ(items.size(), 4u);
    std::vector<std::string> titles;
    for (const auto& item : items)
        titles.push_back(item.title);
    // Reports come in byte order, capital X before c before small x, and the device logs follow
    // after all of them.
    EXPECT_EQ(titles, (std::vector<std::string>{"Xcode_2024-05-01.ips", "com.apple.dt.SKAgent-2024.ips",
                                                "xcodebuild-2024-05-01.ips", "Device logs"}));
    EXPECT_EQ(items[0].subtitle, "Crash report");
    EXPECT_EQ(items[3].id, "log:" + deviceLogs.string());
    EXPECT_EQ(items[3].subtitle, "Crash and console logs copied from devices");

    // A tool name must be followed by a hyphen or an underscore, but "com.apple.dt." matches as a
    // plain prefix, even with nothing after it.
    for (const auto* name :
         {"Simulator-x", "SourceKitService_1", "IBAgent-1", "ibtoold-1", "swift-frontend-1",
          "lldb-rpc-server_1", "Instruments-1", "DeviceHub-1", "com.apple.dt."})
        EXPECT_TRUE(isDeveloperToolReport(name)) << name;
    // These fail on what follows the name: nothing at all, a dot, or another letter.
    // "com.apple.dtx" lacks the dot that ends the prefix.
    for (const auto* name : {"Xcode", "Xcode.ips", "com.apple.dtx", "Simulatorx-1", ""})
        EXPECT_FALSE(isDeveloperToolReport(name)) << name;
}
