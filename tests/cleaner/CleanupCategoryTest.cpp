// The catalogue, the value types' equality and the category scan's order.
#include <gtest/gtest.h>

#include "app/cleaner/CleanupCategory.h"
#include "tests/cleaner/CleanerFixture.h"

using namespace cleanertest;
using Kind = CleanupCategory::Kind;
using Tag = CleanupItem::Tag;

// Checks the fixed part of each category against a table, without scanning anything. Adding a
// kind, or changing a title, symbol, safety level or quick selection, needs the matching change in
// this table.
TEST(CleanupCatalogue, EveryKindHasItsPresentationAndQuickSelections) {
    struct Row {
        Kind kind;
        const char* raw;
        const char* title;
        const char* symbol;
        CleanupSafety safety;
        std::vector<std::string> selections;
    };
    // The rows stand in the order of allCases(), because the loop below compares the two by index.
    // Moving a kind in one of them means moving it in the other.
    const std::vector<Row> rows = {
        {Kind::derivedData,
         "derivedData",
         "DerivedData",
         "hammer.fill",
         CleanupSafety::safe,
         {"Not built in 30 days"}},
        {Kind::simulators,
         "simulators",
         "Simulators",
         "iphone.gen3",
         CleanupSafety::review,
         {"Unavailable", "Orphaned folders", "Not used in 90 days"}},
        {Kind::runtimes,
         "runtimes",
         "Simulator Runtimes",
         "square.stack.3d.down.right.fill",
         CleanupSafety::verify,
         {"Not the newest per platform"}},
        {Kind::archives,
         "archives",
         "Archives",
         "archivebox.fill",
         CleanupSafety::review,
         {"Uploaded to App Store Connect", "Older than 6 months"}},
        {Kind::deviceSupport,
         "deviceSupport",
         "Device Support",
         "cable.connector",
         CleanupSafety::safe,
         {"Older than the last 2 versions"}},
        {Kind::xcodes,
         "xcodes",
         "Xcode Versions",
         "hammer.circle.fill",
         CleanupSafety::verify,
         {"All but the active one"}},
        {Kind::documentation,
         "documentation",
         "Documentation",
         "book.closed.fill",
         CleanupSafety::safe,
         {"Older versions"}},
        {Kind::logs,
         "logs",
         "Logs",
         "doc.text.magnifyingglass",
         CleanupSafety::safe,
         {"Older than 30 days", "From deleted simulators"}},
        {Kind::packageCaches,
         "packageCaches",
         "Package Caches",
         "shippingbox.fill",
         CleanupSafety::safe,
         {"All"}},
        {Kind::caches, "caches", "Other Caches", "tray.full.fill", CleanupSafety::safe, {"All"}},
    };
    // Has to stop the test on a mismatch, since the loop indexes allCases() by the table's length.
    ASSERT_EQ(CleanupCategory::allCases().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(CleanupCategory::allCases()[i], row.kind);
        const CleanupCategory category(row.kind);
        EXPECT_EQ(category.id(), row.raw);
        // The raw value must lead back to the same kind, so id() and kindFromRawValue have to stay
        // in step.
        EXPECT_EQ(kindFromRawValue(row.raw), row.kind);
        EXPECT_EQ(category.title, row.title);
        EXPECT_EQ(category.symbol, row.symbol);
        EXPECT_EQ(category.safety, row.safety);
        // The long texts are checked for being present; the wording is compared for the runtimes'
        // consequence alone, further down.
        EXPECT_FALSE(category.explanation.empty());
        EXPECT_FALSE(category.consequence.empty());
        // Constructing a category fills in its catalogue data and leaves the items empty. They
        // come from scan().
        EXPECT_TRUE(category.items.empty());
        std::vector<std::string> titles;
        for (const auto& selection : category.quickSelections)
            titles.push_back(selection.title);
        EXPECT_EQ(titles, row.selections);
    }
    // Raw values match exactly. A capital first letter, a trailing space or an empty string finds
    // no kind, and neither does the title "DerivedData", whose raw value is "derivedData".
    for (const auto* other : {"PackageCaches", "DerivedData", "", "logs "})
        EXPECT_EQ(kindFromRawValue(other), std::nullopt) << other;
    EXPECT_EQ(
        CleanupCategory(Kind::runtimes).consequence,
        "Simulators on a deleted runtime become unavailable. Getting it back means re-downloading it in "
        "Xcode › Settings › Components (5–8 GB).");
    // The table compares just the titles of the selections, so this one is compared whole, with
    // its symbol and the tag it selects by.
    EXPECT_EQ(CleanupCategory(Kind::logs).quickSelections[1],
              (QuickSelection{"From deleted simulators", "iphone.slash", Tag::orphaned}));
}

TEST(CleanupCatalogue, ItemsAndRemovalsCompareByValue) {
    const CleanupItem a{
        .id = "dd:App-abc", .title = "App", .size = 10, .removal = CleanupRemoval::file("/x")};
    // A changed size makes the items unequal though their ids agree, so equality can't stand in
    // for "the same item"; that takes the id.
    auto b = a;
    b.size = 11;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(CleanupRemoval::file("/x/y"), CleanupRemoval::file("/x/y"));
    // The same identifier under two kinds of removal must differ, or deleting a simulator could be
    // taken for deleting a runtime.
    EXPECT_NE(CleanupRemoval::simulator("ABC"), CleanupRemoval::runtime("ABC"));
}

// Three of the four caches hold 4096 bytes each, so their order depends wholly on how ties are
// handled.
TEST(CategoryScan, SortsLargestFirstAndKeepsTheListOrderOfEqualSizes) {
    testsupport::TemporaryHome home;
    // Package caches: list order is CocoaPods cache, CocoaPods repos, SwiftPM cache, SourcePackages.
    writeFile(home.path() / "Library/Caches/CocoaPods/a", 4096);
    writeFile(home.path() / ".cocoapods/repos/trunk/Pod.podspec.json", 4096);
    // Third in list order but 16 times as large as each of the others, so it has to move to the
    // front while the other three keep their places: cache, repos, SourcePackages. A sort that is
    // not stable could swap them.
    writeFile(home.path() / "Library/Caches/org.swift.swiftpm/big", 64 * 1024);
    writeFile(home.path() / "Library/Developer/Xcode/SourcePackages/b", 4096);
    const auto category = CleanupCategory::scan(Kind::packageCaches);
    EXPECT_EQ(category.title, "Package Caches");
    std::vector<std::string> titles;
    for (const auto& item : category.items)
        titles.push_back(item.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Swift Package Manager cache", "CocoaPods cache",
                                                "CocoaPods spec repos", "Xcode SourcePackages"}));

    // Nothing on the disk: every kind still answers its catalogue category with no items.
    testsupport::TemporaryHome empty;
    // For these kinds an empty home must give an empty list under the usual title, not an error,
    // so callers can show the category without a special case.
    for (const auto kind : {Kind::derivedData, Kind::archives, Kind::deviceSupport, Kind::documentation,
                            Kind::packageCaches, Kind::caches}) {
        const auto scanned = CleanupCategory::scan(kind);
        EXPECT_EQ(scanned.kind, kind);
        EXPECT_EQ(scanned.title, CleanupCategory(kind).title);
        EXPECT_TRUE(scanned.items.empty()) << rawValue(kind);
    }
}
