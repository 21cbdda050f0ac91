#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Counting and deleting the keychain items of one app on one simulator, in the simulator's own
// keychain database, through the sqlite3 tool. An app's items are those whose access group is its
// bundle identifier, alone or behind a ten-character team prefix and a dot; shared groups are
// left alone. Both operations block on child processes; call them from background work.
namespace DeviceTools {

// The simulator's keychain database, or nothing unless `udid` has the UUID form and the
// simulator's folder exists.
std::optional<std::filesystem::path> keychainDatabase(const std::string& udid);

// True for identifiers both operations refuse: blank ones, "com.apple." ones and the system
// groups "apple", "ichat", "lockdown-identities" and "com.apple.token".
bool isProtectedKeychainGroup(const std::string& bundleID);

// The SQL condition that matches the app's access groups. The identifier enters only as an SQL
// string literal with its quotes doubled, so it can never change the statement.
std::string keychainAccessGroupMatch(const std::string& bundleID);

// The number of the app's items; 0 for a protected identifier or a missing database; nothing
// when the UDID is refused or sqlite3 fails.
std::optional<long long> keychainItemCount(const std::string& bundleID, const std::string& udid);

// Deletes the app's items in one immediate transaction, then restarts the security daemon. True
// when they are gone (or there was no database); false for a protected identifier, a refused UDID
// or a failed deletion, in which case nothing is committed.
bool clearKeychain(const std::string& bundleID, const std::string& udid);

} // namespace DeviceTools
