#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/xcrun/state/DeviceSet.h"

namespace xcrun {

// The stores a simulator keeps below its data folder that privacy and keychain tools read:
//   Library/TCC/TCC.db                                 privacy database, table `access`
//   Library/BulletinBoard/VersionedSectionInfo.plist   notification settings, {"sectionInfo": {}}
//   Library/Caches/locationd/clients.plist             location clients, one dictionary each
//   Library/Keychains/keychain-2-debug.db              keychain, tables genp, inet, cert, keys
// The databases are made with the sqlite3 tool.
std::filesystem::path privacyDatabase(const Simulator& simulator);
std::filesystem::path notificationSettings(const Simulator& simulator);
std::filesystem::path locationClients(const Simulator& simulator);
std::filesystem::path keychainDatabase(const Simulator& simulator);

// Creates whichever of the four stores is missing; existing ones are left as they are.
void ensureSimulatorStores(const Simulator& simulator);

// Runs the sqlite3 tool on `database` with the statements as separate arguments; true when it
// exits with 0. Values inside statements must come through sqlLiteral().
bool runSQLite(const std::filesystem::path& database, const std::vector<std::string>& statements);
// `value` as an SQL string literal, quotes doubled.
std::string sqlLiteral(const std::string& value);

// Records that `bundleIdentifier` asked for notification permission, with `status` (0 not
// determined, 1 denied, 2 allowed): its section in the notification settings is a keyed archive
// (binary, with CF$UID references: "$top" {"root": UID 1}, the section object's "$class" and
// "sectionID") whose "$objects" holds the section object with {"authorizationStatus": status}.
// Test set-up uses this as the app's request.
void recordNotificationRequest(const Simulator& simulator, const std::string& bundleIdentifier,
                               std::int64_t status);

// The location authorization recorded for an app (4 always, 2 while in use, 1 denied), or none.
void setLocationAuthorization(const Simulator& simulator, const std::string& bundleIdentifier,
                              std::optional<std::int64_t> authorization);

} // namespace xcrun
