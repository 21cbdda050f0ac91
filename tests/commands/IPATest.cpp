#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include "app/commands/IPA.h"
#include "app/commands/ProcessRunner.h"
#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"
#include "platform/system/ToolPaths.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace si = testsupport::standin;
using platform::PlistValue;
using Outcome = IPA::Outcome;

namespace {

struct Entry {
    std::string path;
    std::string content; // a file's bytes
    std::string link;    // a symbolic link's target
    bool directory = false;
};

// Writes a zip archive holding exactly `entries`, as an outside tool might.
fs::path zip(const fs::path& file, const std::vector<Entry>& entries) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    EXPECT_EQ(archive_write_open_filename(writer, file.c_str()), ARCHIVE_OK);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        if (item.directory) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (!item.link.empty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.link.c_str());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        }
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << item.path;
        if (!item.content.empty())
            archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return file;
}

std::string infoPlist(PlistValue::Dictionary values) {
    return platform::serializePlist(PlistValue(std::move(values)));
}

const std::string simulatorInfo =
    infoPlist({{"CFBundleIdentifier", "com.example.shop"},
               {"CFBundleName", "Shop"},
               {"CFBundleExecutable", "Shop"},
               {"CFBundleSupportedPlatforms", PlistValue::Array{PlistValue("iPhoneSimulator")}}});

std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(platform::userTemporaryDirectory()))
        names.push_back(entry.path().filename().string());
    return names;
}

struct IPAFixture : ::testing::Test {
    testsupport::TemporaryHome home;
    fs::path file(const std::string& name) { return home.path() / name; }
};

} // namespace

TEST_F(IPAFixture, RoundTripsGoodBrokenAndEscapingArchives) {
    const auto udid = si::bootedSimulator("iPhone 16");
    const auto good = zip(file("Shop.ipa"), {{"Payload/", "", "", true},
                                             {"Payload/Shop.app/Info.plist", simulatorInfo},
                                             {"Payload/Shop.app/Shop", "\xCF\xFA\xED\xFE"}});
    EXPECT_EQ(IPA::installOnSimulator(good, udid), Outcome::installed("Shop", "com.example.shop"));
    EXPECT_NE(si::check({"simctl", "listapps", udid}).find("com.example.shop"), std::string::npos);
    EXPECT_TRUE(leftovers().empty());

    fs::path broken = file("Broken.ipa");
    platform::writeFileAtomically(broken, "PK\x03\x04 this is not really a zip archive");
    EXPECT_EQ(IPA::installOnSimulator(broken, udid), std::nullopt);
    EXPECT_EQ(IPA::installOnSimulator(file("Missing.ipa"), udid), std::nullopt);
    EXPECT_TRUE(leftovers().empty());

    // Archives whose entries would land outside the unpacking folder are refused whole.
    const struct {
        const char* name;
        std::vector<Entry> entries;
    } escaping[] = {
        {"dot-dot", {{"Payload/Shop.app/Info.plist", simulatorInfo}, {"../escaped.txt", "gotcha"}}},
        {"nested dot-dot", {{"Payload/Shop.app/../../../escaped.txt", "gotcha"}}},
        {"absolute", {{"Payload/Shop.app/Info.plist", simulatorInfo}, {"/tmp/escaped.txt", "gotcha"}}},
        {"link out",
         {{"Payload/Shop.app/Info.plist", simulatorInfo}, {"Payload/Shop.app/up", "", "../../../.."}}},
        {"absolute link", {{"Payload/Shop.app/Info.plist", simulatorInfo}, {"Payload/etc", "", "/etc"}}},
        {"through a link",
         {{"Payload/Shop.app/Info.plist", simulatorInfo},
          {"Payload/here", "", "."},
          {"Payload/here/../../escaped.txt", "gotcha"}}},
        // Each link stays inside when read alone; followed on disk, the second ends outside.
        {"link chain",
         {{"Payload/Shop.app/Info.plist", simulatorInfo},
          {"Payload/a/b/c/top", "", "../../../.."},
          {"Payload/Shop.app/out", "", "../a/b/c/top/.."}}},
    };
    for (const auto& row : escaping) {
        const auto archive = zip(file(std::string(row.name) + ".ipa"), row.entries);
        EXPECT_EQ(IPA::installOnSimulator(archive, udid), std::nullopt) << row.name;
        EXPECT_TRUE(leftovers().empty()) << row.name;
        EXPECT_FALSE(fs::exists(platform::userTemporaryDirectory().parent_path() / "escaped.txt"))
            << row.name;
        EXPECT_FALSE(fs::exists(platform::userTemporaryDirectory() / "escaped.txt")) << row.name;
        EXPECT_FALSE(fs::exists("/tmp/escaped.txt")) << row.name;
    }
}

TEST_F(IPAFixture, OutcomesByBundle) {
    const auto udid = si::bootedSimulator("iPhone 16");
    const auto deviceBuild =
        infoPlist({{"CFBundleName", "Shop"},
                   {"DTPlatformName", "iphoneos"},
                   {"CFBundleSupportedPlatforms", PlistValue::Array{PlistValue("iPhoneOS")}}});
    const auto nameOnly = infoPlist({{"CFBundleName", "Named"}, {"DTPlatformName", "iPhoneSIMULATOR"}});
    const struct {
        const char* name;
        std::vector<Entry> entries;
        std::optional<Outcome> outcome;
    } rows[] = {
        {"device build", {{"Payload/Shop.app/Info.plist", deviceBuild}}, Outcome::notForSimulator("Shop")},
        {"no Info.plist, capital extension",
         {{"Payload/Bare.APP/", "", "", true}},
         Outcome::notForSimulator("Bare")},
        {"only a link named like an app",
         {{"Payload/Real/Info.plist", simulatorInfo}, {"Payload/Linked.app", "", "Real"}},
         std::nullopt},
        {"no Payload folder", {{"Shop.app/Info.plist", simulatorInfo}}, std::nullopt},
        // A simulator build by its platform name, with no identifier: installed under its name.
        {"platform name only", {{"Payload/N.app/Info.plist", nameOnly}}, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto archive = zip(file(std::string(row.name) + ".ipa"), row.entries);
        const auto outcome = IPA::installOnSimulator(archive, udid);
        if (std::string(row.name) == "platform name only") {
            // The stand-in, like the real tool, needs an identifier to install: the command fails.
            EXPECT_EQ(outcome, Outcome::failed("Named"));
        } else {
            EXPECT_EQ(outcome, row.outcome) << row.name;
        }
        EXPECT_TRUE(leftovers().empty()) << row.name;
    }

    // A device install hands any bundle to the device tool and never answers notForSimulator.
    const auto device = zip(file("Device.ipa"), {{"Payload/Shop.app/Info.plist", deviceBuild}});
    EXPECT_EQ(IPA::installOnDevice(device, "00008110-000000000000001E"), Outcome::failed("Shop"));
    EXPECT_TRUE(leftovers().empty());
}

TEST(IPA, AppInfoAndPlatform) {
    testsupport::TemporaryHome home;
    const auto bundle = home.path() / "Demo.app";
    fs::create_directories(bundle);
    EXPECT_EQ(IPA::appInfo(bundle), (IPA::AppInfo{"Demo", std::nullopt}));
    EXPECT_FALSE(IPA::isSimulatorBuild(bundle));
    platform::writePlistFileAtomically(
        bundle / "Info.plist",
        PlistValue::Dictionary{
            {"CFBundleDisplayName", ""},
            {"CFBundleName", "Named"},
            {"CFBundleIdentifier", "com.example.demo"},
            {"CFBundleSupportedPlatforms", PlistValue::Array{PlistValue("iPhoneOS"), PlistValue(1)}},
            {"DTPlatformName", "iphonesimulator"}});
    // An empty display name is still the name; a list holding a number counts as empty.
    EXPECT_EQ(IPA::appInfo(bundle), (IPA::AppInfo{"", "com.example.demo"}));
    EXPECT_TRUE(IPA::isSimulatorBuild(bundle));
}

TEST(XcodeSelect, PrintsTheDeveloperFolder) {
    const auto tool = platform::toolPath(platform::Tool::xcodeSelect);
    EXPECT_EQ(runProcess(tool, {"-p"}), "/Applications/Xcode.app/Contents/Developer\n");
    EXPECT_EQ(runProcess(tool, {"--switch", "/x"}), std::nullopt);
}
