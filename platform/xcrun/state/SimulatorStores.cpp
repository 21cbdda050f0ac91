/*
 * Creates and edits the privacy, keychain, notification and location stores below a simulator's
 * data folder. The two databases are built by running the sqlite3 tool as a child process, while
 * the two property lists are read, changed in memory and written back whole. Both recording
 * functions call ensureSimulatorStores() first, then replace the entry of one app and keep those
 * of the others.
 */
#include "platform/xcrun/state/SimulatorStores.h"

#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/Environment.h"
#include "platform/system/LiveChildren.h"
#include "platform/system/PropertyList.h"
#include "platform/system/ToolPaths.h"

namespace xcrun {

namespace fs = std::filesystem;
using platform::PlistValue;

namespace {

// The primary key spans four columns, so the same service, client and client type can have only
// one row while the indirect object keeps its default 'UNUSED'.
constexpr const char* accessTable =
    "CREATE TABLE IF NOT EXISTS access (service TEXT NOT NULL, client TEXT NOT NULL, client_type INTEGER NOT "
    "NULL, "
    "auth_value INTEGER NOT NULL, auth_reason INTEGER NOT NULL, auth_version INTEGER NOT NULL, csreq BLOB, "
    "policy_id INTEGER, indirect_object_identifier_type INTEGER, indirect_object_identifier TEXT NOT NULL "
    "DEFAULT "
    "'UNUSED', indirect_object_code_identity BLOB, flags INTEGER, last_modified INTEGER NOT NULL DEFAULT "
    "(CAST(strftime('%s','now') AS INTEGER)), PRIMARY KEY (service, client, client_type, "
    "indirect_object_identifier));";

// Each element is one whole statement, because runSQLite() passes each element to the tool as an
// argument of its own.
const std::vector<std::string> keychainTables{
    "CREATE TABLE IF NOT EXISTS genp (rowid INTEGER PRIMARY KEY AUTOINCREMENT, agrp TEXT, acct BLOB, svce "
    "BLOB, "
    "data BLOB);",
    "CREATE TABLE IF NOT EXISTS inet (rowid INTEGER PRIMARY KEY AUTOINCREMENT, agrp TEXT, acct BLOB, srvr "
    "BLOB, "
    "data BLOB);",
    "CREATE TABLE IF NOT EXISTS cert (rowid INTEGER PRIMARY KEY AUTOINCREMENT, agrp TEXT, subj BLOB, data "
    "BLOB);",
    "CREATE TABLE IF NOT EXISTS keys (rowid INTEGER PRIMARY KEY AUTOINCREMENT, agrp TEXT, labl BLOB, data "
    "BLOB);",
};

// An unreadable file and a root that is not a dictionary both give an empty dictionary, so a
// caller that writes afterwards starts the store anew.
PlistValue::Dictionary readDictionary(const fs::path& path) {
    auto value = platform::readPlistFile(path);
    if (value && value->dictionary())
        return *value->dictionary();
    return {};
}

} // namespace

fs::path privacyDatabase(const Simulator& simulator) {
    return simulator.dataPath() / "Library/TCC/TCC.db";
}
fs::path notificationSettings(const Simulator& simulator) {
    return simulator.dataPath() / "Library/BulletinBoard/VersionedSectionInfo.plist";
}
fs::path locationClients(const Simulator& simulator) {
    return simulator.dataPath() / "Library/Caches/locationd/clients.plist";
}
fs::path keychainDatabase(const Simulator& simulator) {
    return simulator.dataPath() / "Library/Keychains/keychain-2-debug.db";
}

std::string sqlLiteral(const std::string& value) {
    std::string literal = "'";
    // Doubling is how SQL escapes a quote inside a literal: it's becomes 'it''s'. Other characters
    // pass through unchanged, and an empty value gives ''.
    for (char c : value)
        literal += c == '\'' ? std::string("''") : std::string(1, c);
    return literal + "'";
}

bool runSQLite(const fs::path& database, const std::vector<std::string>& statements) {
    const std::string tool = platform::toolPath(platform::Tool::sqlite3);
    // With -bail the tool stops at the first failing statement, which shows in its exit status.
    // The .timeout command runs before the statements and lets them wait up to 3000 milliseconds
    // for a locked database.
    std::vector<std::string> arguments{tool, "-bail", "-cmd", ".timeout 3000", database.string()};
    arguments.insert(arguments.end(), statements.begin(), statements.end());
    // These pointers refer to the text held in `arguments`, which must therefore not change until
    // the spawn is done. The closing null pointer marks the end of the array.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Empty input keeps the tool from waiting on the caller's terminal, and its standard output is
    // dropped. Standard error is not redirected, so messages of the tool still appear.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Declared before the spawn and alive until the function returns, so it spans the whole life
    // of the child, including the wait.
    const platform::LiveChild live;
    const platform::EnvironmentCopy environment;
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environment.table());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly; after a failure there is no child to wait
    // for.
    if (spawned != 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR means try again; other
    // errors end the call with false.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    // The exit code has meaning only after a normal exit, so a child ended by a signal counts as a
    // failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ensureSimulatorStores(const Simulator& simulator) {
    std::error_code error;
    const auto tcc = privacyDatabase(simulator);
    if (!fs::exists(tcc, error)) {
        // sqlite3 creates the database file but not the folders above it, so these have to exist
        // before it runs.
        fs::create_directories(tcc.parent_path(), error);
        if (!runSQLite(tcc, {accessTable}))
            throw Failure("Unable to create the privacy database of device " + simulator.udid);
    }
    const auto keychain = keychainDatabase(simulator);
    if (!fs::exists(keychain, error)) {
        fs::create_directories(keychain.parent_path(), error);
        if (!runSQLite(keychain, keychainTables))
            throw Failure("Unable to create the keychain of device " + simulator.udid);
    }
    const auto settings = notificationSettings(simulator);
    if (!fs::exists(settings, error)) {
        fs::create_directories(settings.parent_path(), error);
        platform::writePlistFileAtomically(settings,
                                           PlistValue::Dictionary{{"sectionInfo", PlistValue::Dictionary{}}},
                                           platform::PlistFormat::binary);
    }
    // Clients sit at the top level of this list, so it starts as an empty dictionary, with no
    // wrapping key like "sectionInfo" above.
    const auto clients = locationClients(simulator);
    if (!fs::exists(clients, error)) {
        fs::create_directories(clients.parent_path(), error);
        platform::writePlistFileAtomically(clients, PlistValue::Dictionary{}, platform::PlistFormat::binary);
    }
}

void recordNotificationRequest(const Simulator& simulator, const std::string& bundleIdentifier,
                               std::int64_t status) {
    ensureSimulatorStores(simulator);
    const auto path = notificationSettings(simulator);
    auto settings = readDictionary(path);
    PlistValue::Dictionary sections;
    // The sections of other apps are copied over first; without a usable "sectionInfo" the set
    // starts empty.
    if (auto it = settings.find("sectionInfo"); it != settings.end() && it->second.dictionary())
        sections = *it->second.dictionary();
    // A keyed archive as NSKeyedArchiver writes it: "$objects" starts with "$null", objects refer
    // to each other (and "$top" to the root) through UIDs, and texts stand as objects of their own.
    using UID = PlistValue::UID;
    // The UIDs are positions in "$objects": 1 is the section, 2 the bundle identifier, 3 the class
    // description. Reordering the array means renumbering them. A status of 2 also sets
    // allowsNotifications to true; 0 and 1 leave it false.
    const PlistValue archive = PlistValue::Dictionary{
        {"$archiver", "NSKeyedArchiver"},
        {"$version", 100000},
        {"$top", PlistValue::Dictionary{{"root", UID{1}}}},
        {"$objects",
         PlistValue::Array{
             PlistValue("$null"),
             PlistValue::Dictionary{{"$class", UID{3}},
                                    {"sectionID", UID{2}},
                                    {"authorizationStatus", PlistValue(status)},
                                    {"allowsNotifications", status == 2}},
             PlistValue(bundleIdentifier),
             PlistValue::Dictionary{{"$classname", "BBSectionInfo"},
                                    {"$classes", PlistValue::Array{"BBSectionInfo", "NSObject"}}},
         }},
    };
    const std::string bytes = platform::serializePlist(archive, platform::PlistFormat::binary);
    // The archive goes in as raw bytes, a property list inside a property list, and replaces an
    // earlier section of the same app.
    sections[bundleIdentifier] = PlistValue(platform::Data(bytes.begin(), bytes.end()));
    settings["sectionInfo"] = PlistValue(std::move(sections));
    if (!platform::writePlistFileAtomically(path, settings, platform::PlistFormat::binary))
        throw Failure("Unable to write the notification settings of device " + simulator.udid);
}

void setLocationAuthorization(const Simulator& simulator, const std::string& bundleIdentifier,
                              std::optional<std::int64_t> authorization) {
    ensureSimulatorStores(simulator);
    const auto path = locationClients(simulator);
    auto clients = readDictionary(path);
    // locationd keys its clients by an identifier of its own; "i" + the bundle identifier will do.
    const std::string key = "i" + bundleIdentifier + ":";
    // For com.example.app the key is "icom.example.app:". Without an authorization the entry is
    // erased, which does nothing if it was absent; the file is written again either way.
    if (authorization)
        clients[key] =
            PlistValue::Dictionary{{"BundleId", bundleIdentifier}, {"Authorization", *authorization}};
    else
        clients.erase(key);
    if (!platform::writePlistFileAtomically(path, clients, platform::PlistFormat::binary))
        throw Failure("Unable to write the location clients of device " + simulator.udid);
}

} // namespace xcrun
