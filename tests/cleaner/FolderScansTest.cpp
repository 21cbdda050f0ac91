// DerivedData, device support, documentation and the folder lists on fixture homes: a table of
// folders and what each becomes.
#include <gtest/gtest.h>

#include "app/cleaner/CleanupScanners.h"
#include "app/cleaner/ScanHelpers.h"
#include "tests/cleaner/CleanerFixture.h"

using namespace cleanertest;
using platform::PlistValue;

namespace {

std::vector<std::string> ids(const std::vector<CleanupItem>& items) {
    std::vector<std::string> all;
    for (const auto& item : items)
        all.push_back(item.id);
    return all;
}

} // namespace

TEST(DerivedDataScan, OneItemPerEntryNamedAfterItsProject) {
    testsupport::TemporaryHome home;
    const auto root = home.path() / "Library/Developer/Xcode/DerivedData";
    const auto app = root / "App-abcdefghijklmnopqrstuvwxyz";
    writeFile(app / "Build/Products/App", 30000);
    writePlist(app / "info.plist",
               PlistValue::Dictionary{{"WorkspacePath", (home.path() / "Code/App.xcworkspace").string()},
                                      {"LastAccessedDate", PlistValue(daysAgo(31))}});
    const auto tool = root / "My-Tool-fgh";
    writePlist(tool / "info.plist", PlistValue::Dictionary{{"WorkspacePath", "/Volumes/Work/Tool.xcodeproj"},
                                                           {"LastAccessedDate", PlistValue(daysAgo(29))}});
    const auto modules = root / "ModuleCache.noindex";
    writeFile(modules / "x.pcm", 5000);
    setModified(modules, daysAgo(40));
    const auto textDate = root / "Text-xyz";
    writePlist(textDate / "info.plist", PlistValue::Dictionary{{"LastAccessedDate", "2001-01-01T00:00:00Z"}});
    setModified(textDate, daysAgo(2));
    const auto broken = root / "Broken-q";
    writeFile(broken / "info.plist", 12);
    writeFile(root / "loose-file", 0);
    writeFile(root / ".DS_Store", 100);

    const auto items = CleanupCategory::scanDerivedData();
    struct Row {
        std::string name, title, subtitle, tags;
    };
    const std::vector<Row> rows = {
        {"App-abcdefghijklmnopqrstuvwxyz", "App", "~/Code/App.xcworkspace", "old"},
        {"Broken-q", "Broken", "Shared by all projects", ""},
        {"ModuleCache.noindex", "ModuleCache", "Shared by all projects", "old"},
        {"My-Tool-fgh", "My-Tool", "/Volumes/Work/Tool.xcodeproj", ""},
        {"Text-xyz", "Text", "Shared by all projects", ""},
        {"loose-file", "loose", "Shared by all projects", ""},
    };
    ASSERT_EQ(items.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(items[i].id, "dd:" + rows[i].name);
        EXPECT_EQ(items[i].title, rows[i].title);
        EXPECT_EQ(items[i].subtitle, rows[i].subtitle);
        EXPECT_EQ(tagText(items[i]), rows[i].tags);
        EXPECT_EQ(items[i].size, allocatedSize(root / rows[i].name));
        EXPECT_EQ(items[i].removal, CleanupRemoval::file(root / rows[i].name));
    }
    EXPECT_GT(items[0].size, 30000);
    EXPECT_LT(std::chrono::abs(*items[0].date - daysAgo(31)), std::chrono::seconds(5));
    EXPECT_LT(std::chrono::abs(*items[4].date - daysAgo(2)),
              std::chrono::seconds(5)); // a text date is no date
    EXPECT_EQ(items[5].size, 0);
}

TEST(DeviceSupportScan, TagsVersionsMoreThanOneMajorBehindTheNewestOfTheirPlatform) {
    testsupport::TemporaryHome home;
    const auto xcode = home.path() / "Library/Developer/Xcode";
    for (const auto* name :
         {"iPhone15,3 17.4 (21E219)", "16.7 (20H19)", "15.8 (19H370)", "Symbols", ".DS_Store"})
        writeFile(xcode / "iOS DeviceSupport" / name / "Symbols/dyld", 4096);
    writeFile(xcode / "watchOS DeviceSupport/Watch6,2 9.0 (20R362)/x", 4096);
    writeFile(xcode / "visionOS DeviceSupport/2.0 (22N320)/x", 4096);
    writeFile(xcode / "xrOS DeviceSupport/1.0 (21N305)  arm64e/x", 4096);
    writeFile(xcode / "xrOS DeviceSupport/Vision1,1 0.9 (old)/x", 4096);

    const auto items = CleanupCategory::scanDeviceSupport();
    struct Row {
        std::string title, subtitle, tags;
    };
    const std::vector<Row> rows = {
        {"iOS 15.8 (19H370)", "Debug symbols", "old,recommended"},
        {"iOS 16.7 (20H19)", "Debug symbols", ""},
        {"iOS  ", "Debug symbols", "old,recommended"},
        {"iOS 17.4 (21E219)", "From iPhone15,3", ""},
        {"watchOS 9.0 (20R362)", "From Watch6,2", ""},
        {"visionOS 2.0 (22N320)", "Debug symbols", ""},
        {"visionOS 1.0 (21N305)  arm64e", "Debug symbols", ""},
        {"visionOS 0.9 (old)", "From Vision1,1", "old,recommended"},
    };
    ASSERT_EQ(items.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(items[i].title, rows[i].title);
        EXPECT_EQ(items[i].subtitle, rows[i].subtitle) << rows[i].title;
        EXPECT_EQ(tagText(items[i]), rows[i].tags) << rows[i].title;
        EXPECT_GT(items[i].size, 0);
        EXPECT_TRUE(items[i].date.has_value());
    }
    EXPECT_EQ(items[3].id, "ds:" + (xcode / "iOS DeviceSupport/iPhone15,3 17.4 (21E219)").string());
}

TEST(DocumentationScan, KeepsTheNewestDownloadAndTagsTheRest) {
    testsupport::TemporaryHome home;
    const auto cache = home.path() / "Library/Developer/Xcode/DocumentationCache";
    const auto docsets = home.path() / "Library/Developer/Shared/Documentation/DocSets";
    EXPECT_TRUE(CleanupCategory::scanDocumentation().empty());

    writeFile(cache / "release-246/index", 8192);
    writeFile(cache / "release-258.1/index", 4096);
    writeFile(docsets / "com.apple.adc.documentation.Xcode.docset/Contents/Info.plist", 100);
    const auto items = CleanupCategory::scanDocumentation();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "doc:" + (cache / "release-246").string());
    EXPECT_EQ(items[0].title, "Documentation release-246");
    EXPECT_EQ(items[0].subtitle, "From an older Xcode");
    EXPECT_EQ(tagText(items[0]), "old,recommended");
    EXPECT_EQ(items[1].subtitle, "Current documentation download");
    EXPECT_TRUE(items[1].tags.empty());
    EXPECT_EQ(items[2].id, "docset:" + (docsets / "com.apple.adc.documentation.Xcode.docset").string());
    EXPECT_EQ(items[2].title, "com.apple.adc.documentation.Xcode");
    EXPECT_EQ(items[2].subtitle, "Legacy docset");
    EXPECT_EQ(tagText(items[2]), "old,recommended");

    // Equal numbers (none, or the same digits): the first listed stays current.
    struct Case {
        std::vector<std::string> names;
        std::string current;
    };
    for (const auto& c : std::vector<Case>{{{"alpha", "beta"}, "alpha"},
                                           {{"v1-2", "v12"}, "v1-2"},
                                           {{"solo-1"}, "solo-1"},
                                           {{"x99999999999999999999", "y3"}, "y3"}}) {
        fs::remove_all(cache);
        fs::remove_all(docsets);
        for (const auto& name : c.names)
            writeFile(cache / name / "f", 10);
        for (const auto& item : CleanupCategory::scanDocumentation())
            EXPECT_EQ(item.tags.empty(), item.title == "Documentation " + c.current) << item.title;
    }
}

TEST(LocationScan, OneRecommendedItemPerFolderThatHoldsData) {
    testsupport::TemporaryHome home;
    writeFile(home.path() / "Library/Caches/com.apple.dt.Xcode/db", 9000);
    writeFile(home.path() / "Library/Developer/CoreSimulator/Caches/empty-file", 0);
    writeFile(home.path() / "Library/Developer/XCTestDevices/clone/data", 4096);
    const auto products = home.path() / "Library/Developer/Xcode/Products";
    writeFile(products / "App/new", 4096);
    setModified(products / "App", daysAgo(1));
    setModified(products, daysAgo(200));

    const auto items = CleanupCategory::scanLocations(CleanupCategory::otherCacheLocations());
    EXPECT_EQ(ids(items),
              (std::vector<std::string>{"f:" + (home.path() / "Library/Caches/com.apple.dt.Xcode").string(),
                                        "f:" + (home.path() / "Library/Developer/XCTestDevices").string(),
                                        "f:" + products.string()}));
    for (const auto& item : items) {
        EXPECT_GE(item.size, 1);
        EXPECT_EQ(tagText(item), "recommended");
    }
    EXPECT_EQ(items[1].title, "Test device clones");
    EXPECT_EQ(items[1].subtitle,
              "Simulators cloned for parallel testing · ~/Library/Developer/XCTestDevices");
    // The folder's own date, not its contents'.
    EXPECT_LT(std::chrono::abs(*items[2].date - daysAgo(200)), std::chrono::seconds(5));
}

TEST(LocationScan, PrivateSpecReposAreNotRecommended) {
    testsupport::TemporaryHome home;
    const auto repos = home.path() / ".cocoapods/repos";
    writeFile(repos / "trunk/Specs/a.podspec", 4096);
    writeFile(repos / ".DS_Store", 10);
    auto item = locationItem({"CocoaPods spec repos", "Pod specs · ~/.cocoapods/repos", repos});
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->subtitle, "Pod specs · ~/.cocoapods/repos");
    EXPECT_EQ(tagText(*item), "recommended");

    writeFile(repos / "internal/Pod.podspec.json", 10);
    writeFile(repos / "acme-pods/Pod.podspec.json", 10);
    writeFile(repos / "master/Pod.podspec.json", 10);
    item = locationItem({"CocoaPods spec repos", "Pod specs · ~/.cocoapods/repos", repos});
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->subtitle, "Includes private spec repos: acme-pods, internal · ~/.cocoapods/repos");
    EXPECT_TRUE(item->tags.empty());
    EXPECT_EQ(privateSpecRepos(home.path() / "missing"), std::vector<std::string>{});
    EXPECT_EQ(locationItem({"t", "s", home.path() / "missing"}), std::nullopt);
}
