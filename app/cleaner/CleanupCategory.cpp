/*
 * Describes ten kinds of removable data with fixed texts, symbols and safety levels, and fills a
 * category with what the scanners find on the disk. Kind's numeric value indexes the table, so raw
 * values and the constructor both depend on rows and enumerators sharing one order. A scan copies
 * the row of its kind into a new category, runs the matching scanner, sorts the items by size and
 * moves them in. Package caches and other caches are plain folder lists that share one scanner.
 * The table is read-only once built, and each category owns copies of its texts.
 */
#include "app/cleaner/CleanupCategory.h"

#include "app/commands/SystemHelpers.h"

#include <algorithm>
#include <array>

namespace {

using Kind = CleanupCategory::Kind;
using Tag = CleanupItem::Tag;

// One row of the table. The texts are string literals, so the pointers stay valid for the whole
// run, and the constructor of CleanupCategory turns them into strings.
struct CatalogueEntry {
    const char* raw;
    const char* title;
    const char* symbol;
    SystemColor tint;
    CleanupSafety safety;
    const char* explanation;
    const char* consequence;
    // A chip finds items by tag alone, so each tag here has to be one that the scanner of the same
    // kind sets. The thresholds named in the chip titles live in the scanners, and the two must be
    // changed together.
    std::vector<QuickSelection> quickSelections;
};

// Rows stand in the order of the enumerators of Kind. A new kind needs an enumerator, a row at the
// same position, a larger array size, an entry in allCases() and a case in scan(). With a size
// larger than the number of rows, the array would end in rows with null texts, and building a
// string from one is undefined. The static is built on the first call, which C++ makes safe across
// threads.
const std::array<CatalogueEntry, 10>& catalogue() {
    static const std::array<CatalogueEntry, 10> entries = {{
        {"derivedData",
         "DerivedData",
         "hammer.fill",
         SystemColor::blue,
         CleanupSafety::safe,
         "Build products, indexes, and logs Xcode keeps per project.",
         "Rebuilt on the next build, which takes longer once. Projects you’re actively working on rebuild "
         "from scratch.",
         {{"Not built in 30 days", "clock", Tag::old}}},
        {"simulators",
         "Simulators",
         "iphone.gen3",
         SystemColor::indigo,
         CleanupSafety::review,
         "Simulated devices, each with its own installed apps and data.",
         "The device and everything installed on it are deleted for good (this can’t go to the Trash). You "
         "can create a new one in Xcode any time.",
         {{"Unavailable", "xmark.octagon", Tag::unavailable},
          {"Orphaned folders", "questionmark.folder", Tag::orphaned},
          {"Not used in 90 days", "clock", Tag::old}}},
        {"runtimes",
         "Simulator Runtimes",
         "square.stack.3d.down.right.fill",
         SystemColor::purple,
         CleanupSafety::verify,
         "The iOS, watchOS, tvOS, and visionOS system images simulators run on.",
         "Simulators on a deleted runtime become unavailable. Getting it back means re-downloading it in "
         "Xcode › Settings › Components (5–8 GB).",
         {{"Not the newest per platform", "clock", Tag::old}}},
        {"archives",
         "Archives",
         "archivebox.fill",
         SystemColor::brown,
         CleanupSafety::review,
         "Builds made with Product › Archive, including the dSYMs used to symbolicate crash reports.",
         "Builds already uploaded to App Store Connect keep their dSYMs there. Keep archives you haven’t "
         "uploaded or still need for crash reports.",
         {{"Uploaded to App Store Connect", "icloud.and.arrow.up", Tag::uploaded},
          {"Older than 6 months", "clock", Tag::old}}},
        {"deviceSupport",
         "Device Support",
         "cable.connector",
         SystemColor::teal,
         CleanupSafety::safe,
         "Debug symbols Xcode copies from each OS version of the devices you connect.",
         "Copied again (a few minutes) the next time you connect a device on that version. Keep the versions "
         "your devices run today.",
         {{"Older than the last 2 versions", "clock", Tag::old}}},
        {"xcodes",
         "Xcode Versions",
         "hammer.circle.fill",
         SystemColor::cyan,
         CleanupSafety::verify,
         "Xcode apps installed side by side, e.g. betas or older versions.",
         "Only remove versions you no longer build with. Reinstalling means downloading 3–10 GB again. The "
         "active Xcode is protected.",
         {{"All but the active one", "checkmark.circle", Tag::old}}},
        {"documentation",
         "Documentation",
         "book.closed.fill",
         SystemColor::pink,
         CleanupSafety::safe,
         "Documentation Xcode downloaded for its developer documentation window, and legacy docsets.",
         "Xcode downloads current documentation again when you open it. Older versions are leftovers from "
         "previous Xcode releases.",
         {{"Older versions", "clock", Tag::old}}},
        {"logs",
         "Logs",
         "doc.text.magnifyingglass",
         SystemColor::green,
         CleanupSafety::safe,
         "Simulator and Xcode logs, device logs, and crash reports of Xcode’s own tools.",
         "Logs are only useful while debugging a problem. Deleted logs are gone for good; new ones are "
         "written as you work.",
         {{"Older than 30 days", "clock", Tag::old},
          {"From deleted simulators", "iphone.slash", Tag::orphaned}}},
        {"packageCaches",
         "Package Caches",
         "shippingbox.fill",
         SystemColor::orange,
         CleanupSafety::safe,
         "Downloaded CocoaPods and Swift packages, shared by all projects.",
         "Downloaded again on the next `pod install` or package resolve, which is slow on a slow connection.",
         {{"All", "checkmark.circle", Tag::recommended}}},
        {"caches",
         "Other Caches",
         "tray.full.fill",
         SystemColor::gray,
         CleanupSafety::safe,
         "Previews, test clones, built products, and other caches Xcode recreates when needed.",
         "Recreated automatically the next time Xcode needs them.",
         {{"All", "checkmark.circle", Tag::recommended}}},
    }};
    return entries;
}

// Kind::archives has the value 3 and so picks the fourth row, "archives". The index is not
// range-checked, so the kind must be a declared enumerator and not a cast from some outside
// number.
const CatalogueEntry& entry(Kind kind) {
    return catalogue()[static_cast<std::size_t>(kind)];
}

} // namespace

// The order matches the enumeration. A kind left out here would still have its row, but
// kindFromRawValue() would not find it, because that lookup walks this list.
const std::vector<CleanupCategory::Kind>& CleanupCategory::allCases() {
    static const std::vector<Kind> all = {
        Kind::derivedData, Kind::simulators,    Kind::runtimes, Kind::archives,      Kind::deviceSupport,
        Kind::xcodes,      Kind::documentation, Kind::logs,     Kind::packageCaches, Kind::caches};
    return all;
}

std::string rawValue(CleanupCategory::Kind kind) {
    return entry(kind).raw;
}

// Compares the characters of the whole raw value, not the title: "derivedData" gives
// Kind::derivedData, while "DerivedData" gives nothing. Empty text matches no row and gives
// nothing as well.
std::optional<CleanupCategory::Kind> kindFromRawValue(const std::string& text) {
    for (const auto kind : CleanupCategory::allCases())
        if (text == entry(kind).raw)
            return kind;
    return std::nullopt;
}

// Inside the initialisers kind means the parameter, so they do not depend on the order in which
// the members are set up. The items start empty until scan() fills them.
CleanupCategory::CleanupCategory(Kind kind)
    : kind(kind)
    , title(entry(kind).title)
    , symbol(entry(kind).symbol)
    , tint(entry(kind).tint)
    , safety(entry(kind).safety)
    , explanation(entry(kind).explanation)
    , consequence(entry(kind).consequence)
    , quickSelections(entry(kind).quickSelections) {}

std::string CleanupCategory::id() const {
    return rawValue(kind);
}

// These are candidates that need not exist, since locationItem() drops missing and empty folders.
// It also recognises the spec repos by the ending "/.cocoapods/repos" of their path, so a changed
// path here would end the special treatment of private repos.
std::vector<CleanupCategory::CacheLocation> CleanupCategory::packageCacheLocations() {
    const auto home = homeDirectory();
    return {
        {"CocoaPods cache", "Downloaded pods · ~/Library/Caches/CocoaPods",
         home / "Library/Caches/CocoaPods"},
        {"CocoaPods spec repos", "Pod specs · ~/.cocoapods/repos", home / ".cocoapods/repos"},
        {"Swift Package Manager cache", "Downloaded packages · ~/Library/Caches/org.swift.swiftpm",
         home / "Library/Caches/org.swift.swiftpm"},
        {"Xcode SourcePackages", "~/Library/Developer/Xcode/SourcePackages",
         home / "Library/Developer/Xcode/SourcePackages"},
    };
}

// The subtitles are fixed text for display and the third value is the folder that is measured and
// removed, so a path has to be changed in both places. That folder's path also becomes part of the
// item's id.
std::vector<CleanupCategory::CacheLocation> CleanupCategory::otherCacheLocations() {
    const auto home = homeDirectory();
    return {
        {"Xcode cache", "~/Library/Caches/com.apple.dt.Xcode", home / "Library/Caches/com.apple.dt.Xcode"},
        {"Simulator caches", "~/Library/Developer/CoreSimulator/Caches",
         home / "Library/Developer/CoreSimulator/Caches"},
        {"SwiftUI Previews", "Preview simulators and builds · Xcode/UserData/Previews",
         home / "Library/Developer/Xcode/UserData/Previews"},
        {"Test device clones", "Simulators cloned for parallel testing · ~/Library/Developer/XCTestDevices",
         home / "Library/Developer/XCTestDevices"},
        {"Products", "Built products for Xcode Cloud and previews · ~/Library/Developer/Xcode/Products",
         home / "Library/Developer/Xcode/Products"},
    };
}

CleanupCategory CleanupCategory::scan(Kind kind) {
    CleanupCategory category(kind);
    std::vector<CleanupItem> items;
    // The switch has no default, which lets a compiler warn about an enumerator without a case. A
    // kind that matched none would end up with an empty list.
    switch (kind) {
    case Kind::derivedData:
        items = scanDerivedData();
        break;
    case Kind::simulators:
        items = scanSimulators();
        break;
    case Kind::runtimes:
        items = scanRuntimes();
        break;
    case Kind::archives:
        items = scanArchives();
        break;
    case Kind::deviceSupport:
        items = scanDeviceSupport();
        break;
    case Kind::xcodes:
        items = scanXcodes();
        break;
    case Kind::documentation:
        items = scanDocumentation();
        break;
    case Kind::logs:
        items = scanLogs();
        break;
    case Kind::packageCaches:
        items = scanLocations(packageCacheLocations());
        break;
    case Kind::caches:
        items = scanLocations(otherCacheLocations());
        break;
    }
    // Sorting here gives all kinds the same order, whatever order their scanners use. Sizes 5, 9,
    // 5 become 9, 5, 5 with the two fives in their original sequence.
    std::stable_sort(items.begin(), items.end(),
                     [](const CleanupItem& a, const CleanupItem& b) { return a.size > b.size; });
    category.items = std::move(items);
    return category;
}
