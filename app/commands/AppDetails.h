#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/commands/SimulatorApps.h"
#include "platform/system/PropertyList.h"

// What an installed simulator app was signed with: its entitlements with readable names, its app
// groups and keychain-access groups and its signing team, read from the entitlements section of
// its own executable. The Mach-O reader checks every read against the file's length and bounds
// its loops (16 architectures, 512 load commands, 64 sections), so a truncated or hostile file
// ends in a shorter result, never in a read outside the bytes.
struct AppDetails {
    struct Entitlement {
        std::string key;
        std::string name;
        std::vector<std::string> values;
        bool operator==(const Entitlement&) const = default;
    };

    std::vector<Entitlement> entitlements; // sorted by display name
    std::vector<std::string> appGroups;
    std::vector<std::string> keychainGroups;
    std::optional<std::string> teamID;

    bool operator==(const AppDetails&) const = default;

    using Bytes = std::span<const std::uint8_t>;

    // Never fails: without readable entitlements, the simulator-reported app groups and nothing else.
    static AppDetails load(const SimulatorInstall& install);

    static std::vector<std::int64_t> sliceOffsets(Bytes data);
    static std::optional<Bytes> findSection(Bytes data, std::int64_t slice, const std::string& segment,
                                            const std::string& section);
    static std::optional<std::uint32_t> readUInt32(Bytes data, std::int64_t offset, bool bigEndian);
    static std::optional<std::string> readName(Bytes data, std::int64_t offset);

    static std::vector<Entitlement> entitlementsFrom(const platform::PlistValue::Dictionary& dictionary);
    static std::vector<std::string> renderedValues(const platform::PlistValue& value);
    static std::string displayName(const std::string& key);
    static std::optional<std::string> teamIDFrom(const platform::PlistValue::Dictionary& dictionary);
    static const std::map<std::string, std::string>& entitlementNames();
};
