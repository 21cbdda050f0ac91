/*
 * Builds small Mach-O executables byte by byte and checks what AppDetails reads from the
 * entitlements embedded in them. The put helpers write fields into a buffer, machO lays out one
 * image, universal packs several images behind an architecture table, and installWith stores the
 * result as the executable of a bundle that AppDetails::load can open. One test damages chosen
 * fields or cuts the file short and expects the same fallback each time. The last test needs no
 * file and checks names, rendered values and the team choice directly.
 */
#include <cstdint>
#include <fstream>

#include <gtest/gtest.h>

#include "app/commands/AppDetails.h"
#include "platform/system/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using platform::PlistValue;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Lowest byte first: 0xFEEDFACF becomes CF FA ED FE. The buffer must already reach at + 4, because
// indexing does not grow it.
void putLE32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putLE64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Highest byte first, as the universal header and its table need: 0xCAFEBABE becomes CA FE BA BE.
void putBE32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}
// Name fields are 16 bytes wide and zero-padded. The padding is whatever the buffer already holds,
// so the field must be zero beforehand; longer names are cut.
void putName(Bytes& b, std::size_t at, const std::string& name) {
    for (std::size_t i = 0; i < name.size() && i < 16; ++i)
        b[at + i] = static_cast<std::uint8_t>(name[i]);
}

struct Section {
    std::string name;
    std::string bytes;
};

// A 64-bit little-endian Mach-O image: a UUID load command, then a "__TEXT" segment command
// with the given sections, whose bytes follow the load commands.
Bytes machO(const std::vector<Section>& sections, std::uint32_t firstCommandSize = 24) {
    // 72 bytes of segment command plus 80 per section header. With one section that is 152, so the
    // commands end at 32 + 24 + 152 = 208, where the section's bytes begin.
    const std::size_t segmentSize = 72 + 80 * sections.size();
    const std::size_t commandsEnd = 32 + 24 + segmentSize;
    Bytes b(commandsEnd, 0);
    putLE32(b, 0, 0xFEEDFACF);
    putLE32(b, 4, 0x0100000C); // arm64
    putLE32(b, 12, 2);         // executable
    putLE32(b, 16, 2);
    putLE32(b, 20, static_cast<std::uint32_t>(commandsEnd - 32));
    putLE32(b, 32, 0x1B); // LC_UUID
    // The segment stays at offset 56 whatever size is written here, so any value but 24 leads a
    // reader that steps by command size away from it.
    putLE32(b, 36, firstCommandSize);
    const std::size_t segment = 56;
    putLE32(b, segment, 0x19);
    putLE32(b, segment + 4, static_cast<std::uint32_t>(segmentSize));
    putName(b, segment + 8, "__TEXT");
    putLE32(b, segment + 64, static_cast<std::uint32_t>(sections.size()));
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::size_t header = segment + 72 + 80 * i;
        putName(b, header, sections[i].name);
        putName(b, header + 16, "__TEXT");
        putLE64(b, header + 40, sections[i].bytes.size());
        // The offset is the buffer's current end, so it must be taken before the bytes are
        // appended. It counts from the start of this image, not of a universal file holding it.
        putLE32(b, header + 48, static_cast<std::uint32_t>(b.size()));
        b.insert(b.end(), sections[i].bytes.begin(), sections[i].bytes.end());
    }
    return b;
}

// A universal file holding `slices` (each 16-byte aligned) and announcing `announced` of them.
Bytes universal(const std::vector<Bytes>& slices, std::uint32_t announced = 0) {
    // Announcing more slices than are given leaves the surplus table entries zero. The table is
    // sized for the larger number, so the slices always start after it.
    const std::uint32_t count = announced != 0 ? announced : static_cast<std::uint32_t>(slices.size());
    Bytes b(8 + 20 * std::max<std::size_t>(count, slices.size()), 0);
    putBE32(b, 0, 0xCAFEBABE);
    putBE32(b, 4, count);
    for (std::size_t i = 0; i < slices.size(); ++i) {
        // The padding must come before the offset is recorded. Three slices need 68 bytes of
        // header and table, so the first one starts at 80.
        while (b.size() % 16 != 0)
            b.push_back(0);
        putBE32(b, 8 + 20 * i, i == 0 ? 0x01000007 : 0x0100000C);
        putBE32(b, 8 + 20 * i + 8, static_cast<std::uint32_t>(b.size()));
        putBE32(b, 8 + 20 * i + 12, static_cast<std::uint32_t>(slices[i].size()));
        b.insert(b.end(), slices[i].begin(), slices[i].end());
    }
    return b;
}

std::string entitlements(const PlistValue::Dictionary& values, platform::PlistFormat format) {
    return platform::serializePlist(PlistValue(values), format);
}

// An installed bundle whose executable holds `executable`.
SimulatorInstall installWith(const fs::path& home, const Bytes& executable) {
    const auto bundle = home / "Shop.app";
    fs::create_directories(bundle);
    platform::writePlistFileAtomically(bundle / "Info.plist",
                                       PlistValue::Dictionary{{"CFBundleExecutable", "Shop"}});
    // Truncating lets a test install one executable after another in the same home. The stream
    // closes at the end of the statement, before load reads the file.
    std::ofstream(bundle / "Shop", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(executable.data()),
               static_cast<std::streamsize>(executable.size()));
    SimulatorInstall install;
    install.bundle = bundle;
    install.groupContainers = {{"group.z", home / "Z"}, {"group.y", home / "Y"}};
    return install;
}

const PlistValue::Dictionary shopEntitlements{
    {"application-identifier", "ABCDE12345.com.example.shop"},
    {"keychain-access-groups",
     PlistValue::Array{PlistValue("ABCDE12345.com.example.shop"), PlistValue("ABCDE12345.shared")}},
    {"com.apple.security.application-groups",
     PlistValue::Array{PlistValue("group.shop.b"), PlistValue("group.shop.a")}},
    {"aps-environment", "development"},
    {"get-task-allow", true},
};

} // namespace

TEST(AppDetails, ThinExecutableGivesEntitlementsGroupsAndTeam) {
    testsupport::TemporaryHome home;
    // Two section headers put the contents of __text at 288 and the entitlements at 352, so the
    // search has to go past the first section.
    const auto install = installWith(
        home.path(), machO({{"__text", std::string(64, '\x1f')},
                            {"__entitlements", entitlements(shopEntitlements, platform::PlistFormat::xml)}}));
    const auto details = AppDetails::load(install);
    std::vector<std::string> names;
    for (const auto& entitlement : details.entitlements)
        names.push_back(entitlement.name);
    // Ordered by displayed name, not by key: application-identifier would otherwise come first.
    EXPECT_EQ(names, (std::vector<std::string>{"App Groups", "App ID", "Debuggable (get-task-allow)",
                                               "Keychain Sharing", "Push Notifications"}));
    EXPECT_EQ(details.entitlements[0].key, "com.apple.security.application-groups");
    // The entitlement keeps the order of the property list, while appGroups below is sorted and
    // comes from the entitlements instead of the install's group.z and group.y.
    EXPECT_EQ(details.entitlements[0].values, (std::vector<std::string>{"group.shop.b", "group.shop.a"}));
    EXPECT_EQ(details.entitlements[2].values, (std::vector<std::string>{"Enabled"}));
    EXPECT_EQ(details.appGroups, (std::vector<std::string>{"group.shop.a", "group.shop.b"}));
    EXPECT_EQ(details.keychainGroups,
              (std::vector<std::string>{"ABCDE12345.com.example.shop", "ABCDE12345.shared"}));
    EXPECT_EQ(details.teamID, "ABCDE12345");
}

TEST(AppDetails, UniversalExecutableTakesTheFirstSliceWithAReadableSection) {
    testsupport::TemporaryHome home;
    const auto withoutSection = machO({{"__text", "code"}});
    const auto withBinary =
        machO({{"__entitlements", entitlements({{"com.apple.developer.team-identifier", "T1"}},
                                               platform::PlistFormat::binary)}});
    const auto withXML =
        machO({{"__entitlements",
                entitlements({{"com.apple.developer.team-identifier", "T2"}}, platform::PlistFormat::xml)}});
    const auto broken = machO({{"__entitlements", "not a property list"}});

    EXPECT_EQ(
        AppDetails::load(installWith(home.path(), universal({withoutSection, withBinary, withXML}))).teamID,
        "T1");
    // A section that is found but does not parse must not end the search.
    EXPECT_EQ(AppDetails::load(installWith(home.path(), universal({broken, withXML}))).teamID, "T2");
    const auto bytes = universal({withoutSection, withBinary});
    const auto offsets = AppDetails::sliceOffsets(bytes);
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_EQ(offsets[0] % 16, 0);
    EXPECT_FALSE(AppDetails::findSection(bytes, offsets[0], "__TEXT", "__entitlements"));
    EXPECT_TRUE(AppDetails::findSection(bytes, offsets[1], "__TEXT", "__entitlements"));
    EXPECT_FALSE(AppDetails::findSection(bytes, offsets[1], "__DATA", "__entitlements"));

    // Only the first 16 of 40 announced architectures are examined.
    std::vector<Bytes> many(16, withoutSection);
    many.push_back(withBinary);
    // The entitlements sit in the seventeenth slice, just beyond the limit, so no team is found
    // although the section itself is good.
    const auto seventeenth = universal(many, 40);
    EXPECT_EQ(AppDetails::sliceOffsets(seventeenth).size(), 16u);
    EXPECT_EQ(AppDetails::load(installWith(home.path(), seventeenth)).teamID, std::nullopt);
}

TEST(AppDetails, DamagedOrMissingPiecesGiveTheFallback) {
    testsupport::TemporaryHome home;
    // What remains without readable entitlements: the install's own group containers, sorted, and
    // nothing else.
    const AppDetails fallback{{}, {"group.y", "group.z"}, {}, std::nullopt};
    const auto good = machO({{"__entitlements", entitlements(shopEntitlements, platform::PlistFormat::xml)}});
    auto truncated = good;
    truncated.resize(good.size() - 10); // the section runs past the end
    auto pastEnd = good;
    // Offset 168 holds the section's 64-bit size. The contents start at 208, and 208 plus this
    // value wraps round to 192, which would pass a plain comparison with the file size.
    putLE64(pastEnd, 56 + 72 + 40, 0xFFFFFFFFFFFFFFF0ULL);
    auto hugeOffset = good;
    putLE32(hugeOffset, 56 + 72 + 48, 0xFFFFFFF0u);
    // A first command of size 0 would keep a reader that steps by it in place for ever. The
    // 40-byte row ends eight bytes into the UUID command, just after its size field.
    const struct {
        const char* name;
        Bytes bytes;
    } rows[] = {
        {"empty file", {}},
        {"32-bit image", Bytes{0xCE, 0xFA, 0xED, 0xFE, 0, 0, 0, 0}},
        {"first command of size 0", machO({{"__entitlements", "x"}}, 0)},
        {"first command past the end", machO({{"__entitlements", "x"}}, 0x7FFFFFF0)},
        {"truncated section", truncated},
        {"section size beyond the file", pastEnd},
        {"section offset beyond the file", hugeOffset},
        {"headers only", Bytes(good.begin(), good.begin() + 40)},
        {"no entitlements section", machO({{"__text", "code"}})},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AppDetails::load(installWith(home.path(), row.bytes)), fallback) << row.name;

    // The executable is intact here; only the Info.plist entry that names it is gone.
    SimulatorInstall noExecutable = installWith(home.path(), good);
    platform::writePlistFileAtomically(noExecutable.bundle / "Info.plist", PlistValue::Dictionary{});
    EXPECT_EQ(AppDetails::load(noExecutable), fallback);
    EXPECT_EQ(AppDetails::readUInt32(good, -1, false), std::nullopt);
    // Three bytes are left where four are needed, and the name read below has 15 of its 16.
    EXPECT_EQ(AppDetails::readUInt32(good, static_cast<std::int64_t>(good.size()) - 3, false), std::nullopt);
    EXPECT_EQ(AppDetails::readName(good, static_cast<std::int64_t>(good.size()) - 15), std::nullopt);
}

TEST(AppDetails, NamesValuesAndTeam) {
    EXPECT_EQ(AppDetails::entitlementNames().size(), 39u);
    EXPECT_EQ(AppDetails::displayName("com.apple.developer.kernel.extended-virtual-addressing"),
              "Kernel Extended Virtual Addressing");
    EXPECT_EQ(AppDetails::displayName("aps-environment"), "Push Notifications");
    EXPECT_EQ(AppDetails::displayName("plain"), "Plain");

    // An empty array is shown as None, whereas an empty dictionary further down gives no lines at
    // all.
    EXPECT_EQ(AppDetails::renderedValues(PlistValue(PlistValue::Array{})),
              (std::vector<std::string>{"None"}));
    EXPECT_EQ(AppDetails::renderedValues(PlistValue(false)), (std::vector<std::string>{"Disabled"}));
    EXPECT_EQ(AppDetails::renderedValues(PlistValue(42)), (std::vector<std::string>{"42"}));
    EXPECT_EQ(AppDetails::renderedValues(PlistValue(PlistValue::Dictionary{
                  {"b", PlistValue::Array{PlistValue("x"), PlistValue("y")}}, {"a", true}})),
              (std::vector<std::string>{"a: Enabled", "b: x, y"}));
    EXPECT_TRUE(AppDetails::renderedValues(PlistValue(PlistValue::Dictionary{})).empty());

    // A team identifier entitlement wins even when it is not ten characters long, but an empty one
    // counts as absent. The application identifier's prefix is used next: lower case or the
    // nine-character ABCDE1234 gives no team, and a leading dot is passed over.
    const struct {
        PlistValue::Dictionary entitlements;
        std::optional<std::string> team;
    } rows[] = {
        {{{"com.apple.developer.team-identifier", "SHORT"}, {"application-identifier", "ABCDE12345.x"}},
         "SHORT"},
        {{{"com.apple.developer.team-identifier", ""}, {"application-identifier", "ABCDE12345.x"}},
         "ABCDE12345"},
        {{{"application-identifier", "abcde12345.x"}}, std::nullopt},
        {{{"application-identifier", "ABCDE1234.x"}}, std::nullopt},
        {{{"com.apple.application-identifier", ".QWERTY7890.x"}}, "QWERTY7890"},
        {{}, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AppDetails::teamIDFrom(row.entitlements), row.team);
}
