/*
 * Counts and deletes an app's keychain items by running sqlite3 on the simulator's database file.
 * Both operations first refuse protected identifiers, then locate the database, and use the same
 * access group condition on the same four tables, so what is counted is what would be deleted.
 * Deletion also stops the app beforehand and restarts the security daemon afterwards.
 */
#include "app/commands/SimulatorKeychain.h"

#include <array>
#include <vector>

#include "app/commands/ProcessRunner.h"
#include "app/commands/SimulatorFolders.h"
#include "app/commands/SystemHelpers.h"
#include "platform/system/ToolPaths.h"

namespace DeviceTools {

namespace {

// These names go into the statements unquoted, so they must remain fixed identifiers.
constexpr std::array<const char*, 4> tables{"genp", "inet", "cert", "keys"};

} // namespace

std::optional<std::filesystem::path> keychainDatabase(const std::string& udid) {
    auto data = simulatorDataFolder(udid);
    if (!data)
        return std::nullopt;
    return *data / "Library/Keychains/keychain-2-debug.db";
}

bool isProtectedKeychainGroup(const std::string& bundleID) {
    if (trimmed(bundleID).empty())
        return true;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (bundleID.rfind("com.apple.", 0) == 0)
        return true;
    return bundleID == "apple" || bundleID == "ichat" || bundleID == "lockdown-identities" ||
           bundleID == "com.apple.token";
}

std::string keychainAccessGroupMatch(const std::string& bundleID) {
    const std::string literal = sqlStringLiteral(bundleID);
    std::string teamPrefix;
    // One character class for each of the ten prefix characters; GLOB is case-sensitive, so
    // lower-case letters don't match.
    for (int i = 0; i < 10; ++i)
        teamPrefix += "[A-Z0-9]";
    // For "ABCDE12345.com.x.app" the first ten characters fit the pattern, the eleventh is the
    // dot, and the first eleven joined to "com.x.app" equal the whole group. The identifier is
    // compared with =, so a * in it is no wildcard.
    return "(agrp = " + literal + " OR (substr(agrp, 1, 10) GLOB '" + teamPrefix +
           "' AND substr(agrp, 11, 1) = '.' AND agrp = substr(agrp, 1, 11) || " + literal + "))";
}

std::optional<long long> keychainItemCount(const std::string& bundleID, const std::string& udid) {
    if (isProtectedKeychainGroup(bundleID))
        return 0;
    auto database = keychainDatabase(udid);
    if (!database)
        return std::nullopt;
    if (!itemExists(*database))
        return 0;
    std::string statement;
    for (const char* table : tables) {
        // UNION ALL keeps equal rows. With plain UNION, counts of 2 and 2 would merge into one row
        // and the sum would be 2 instead of 4.
        if (!statement.empty())
            statement += " UNION ALL ";
        statement +=
            std::string("SELECT count(*) FROM ") + table + " WHERE " + keychainAccessGroupMatch(bundleID);
    }
    auto output =
        runProcess(platform::toolPath(platform::Tool::sqlite3), {"-readonly", database->string(), statement});
    if (!output)
        return std::nullopt;
    const std::string text = decodedText(*output);
    long long sum = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        // Adds up only lines that are whole numbers, so any other output is passed over. A sign
        // needs at least one character after it.
        bool digits = true;
        for (std::size_t i = 0; i < line.size(); ++i)
            if (!((line[i] >= '0' && line[i] <= '9') ||
                  (i == 0 && line.size() > 1 && (line[i] == '-' || line[i] == '+'))))
                digits = false;
        if (!digits)
            continue;
        // A number too large for long long makes stoll throw, and that line is left out of the
        // sum.
        try {
            sum += std::stoll(line);
        } catch (...) {
        }
    }
    return sum;
}

bool clearKeychain(const std::string& bundleID, const std::string& udid) {
    if (isProtectedKeychainGroup(bundleID))
        return false;
    auto database = keychainDatabase(udid);
    if (!database)
        return false;
    if (!itemExists(*database))
        return true;
    const auto xcrun = platform::toolPath(platform::Tool::xcrun);
    // Stops the app so that it doesn't use its items during the deletion. The result is ignored
    // because the app may not be running.
    runProcess(xcrun, {"simctl", "terminate", udid, bundleID});
    // Waits up to 3 seconds for a locked database, and BEGIN IMMEDIATE takes the write lock before
    // the first deletion. With -bail an error ends sqlite3 before COMMIT, so the open transaction
    // is rolled back.
    std::vector<std::string> arguments{"-bail", "-cmd", ".timeout 3000", database->string(),
                                       "BEGIN IMMEDIATE;"};
    for (const char* table : tables)
        arguments.push_back(std::string("DELETE FROM ") + table + " WHERE " +
                            keychainAccessGroupMatch(bundleID) + ";");
    arguments.push_back("COMMIT;");
    if (!runProcess(platform::toolPath(platform::Tool::sqlite3), arguments))
        return false;
    // The deletion is already committed here, so a failed restart doesn't change the answer.
    runProcess(xcrun, {"simctl", "spawn", udid, "launchctl", "kickstart", "-k",
                       "user/foreground/com.apple.securityd"});
    return true;
}

} // namespace DeviceTools
