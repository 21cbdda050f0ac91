// The three permission stores inside a simulator's data folder: the privacy database (through the
// sqlite3 tool), the notification settings file and the location clients list.

#include <map>
#include <mutex>
#include <sys/stat.h>
#include <tuple>

#include "app/commands/Permissions.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SimulatorFolders.h"
#include "app/commands/SystemHelpers.h"
#include "platform/system/ToolPaths.h"

using platform::PlistValue;

namespace {

std::string xcrun() {
    return platform::toolPath(platform::Tool::xcrun);
}

// The property list at `path` as a dictionary; a symbolic link is never followed.
std::optional<PlistValue::Dictionary> readDictionary(const std::filesystem::path& path) {
    if (isSymbolicLink(path))
        return std::nullopt;
    // Reading is bounded by the size limit for property lists, so an oversized file isn't taken in
    // whole.
    auto bytes = platform::readFile(path, platform::maxPlistFileSize);
    if (!bytes)
        return std::nullopt;
    auto parsed = platform::parsePlist(*bytes);
    if (!parsed || !parsed->dictionary())
        return std::nullopt;
    // A copy, because the pointer leads into parsed, which ends with this function.
    return *parsed->dictionary();
}

// Accepts an optional sign followed by decimal digits and nothing else: "-12" gives -12, while
// "-", "12 " and "1.5" give nothing.
std::optional<std::int64_t> parseInteger(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size())
        return std::nullopt;
    // Needed because std::stoll alone would skip leading spaces and stop quietly at the first
    // other character, reading "12x" as 12.
    for (std::size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9')
            return std::nullopt;
    try {
        // Only overflow is left to fail here: a number beyond 64 bits throws and becomes an empty
        // result.
        return std::stoll(text);
    } catch (...) {
        return std::nullopt;
    }
}

// What identifies one state of the database on disk: the file and its write-ahead log, each by
// inode, size, change and modification times. A write to either changes one of these.
struct DatabaseStamp {
    struct File {
        dev_t device = 0;
        ino_t inode = 0;
        // No existing file has size -1, so the default value stands for an absent file and never
        // equals the stamp of a present one.
        off_t size = -1;
        timespec changed{}, modified{};
        // Written out by hand because timespec has no equality operator of its own.
        bool operator==(const File& other) const {
            return device == other.device && inode == other.inode && size == other.size &&
                   changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec &&
                   modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
        }
    };
    File database, log;
    bool operator==(const DatabaseStamp&) const = default;
    // Whether a write could still land in the same timestamp: file times move in coarse steps, so
    // a stamp younger than a second may not tell a later write apart.
    bool settled() const {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The newest of the four times counts; an absent log has times of 0 and so doesn't affect
        // the maximum.
        const auto latest = std::max(
            {database.changed.tv_sec, database.modified.tv_sec, log.changed.tv_sec, log.modified.tv_sec});
        // Whole seconds are compared, so a difference of 1 can mean only a few milliseconds. With
        // now at 100, a latest time of 99 is not settled and 98 is.
        return now.tv_sec - latest >= 2;
    }
};

// A failed stat gives the default File. A log that is absent both times therefore compares equal,
// and its later appearance changes the stamp.
DatabaseStamp::File stampOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return {info.st_dev, info.st_ino, info.st_size, info.st_ctim, info.st_mtim};
}

// The panel reads an app's privacy settings every two seconds; the tool runs again only when the
// database has changed on disk since the last answer for the same app.
class DatabaseReads {
public:
    std::optional<std::map<std::string, std::int64_t>> find(const std::string& key,
                                                            const DatabaseStamp& stamp) {
        std::lock_guard lock(mutex_);
        auto it = answers_.find(key);
        // An answer with another stamp is left in place; the next store for the same key
        // overwrites it.
        if (it == answers_.end() || !(it->second.first == stamp))
            return std::nullopt;
        return it->second.second;
    }
    void store(const std::string& key, const DatabaseStamp& stamp,
               std::map<std::string, std::int64_t> values) {
        std::lock_guard lock(mutex_);
        // Bounds the memory in the simplest way: at 64 entries everything is dropped, which costs
        // no more than running the tool again for each key.
        if (answers_.size() >= 64)
            answers_.clear();
        answers_[key] = {stamp, std::move(values)};
    }

private:
    // Guards answers_. It is held only inside find and store, not while the tool runs, so a slow
    // query doesn't block readers of other apps.
    std::mutex mutex_;
    std::map<std::string, std::pair<DatabaseStamp, std::map<std::string, std::int64_t>>> answers_;
};

// One cache for the whole process; the initialization of a local static is thread-safe.
DatabaseReads& databaseReads() {
    static DatabaseReads reads;
    return reads;
}

// Maps service names to auth_value for one app. An empty map means that the query ran and found no
// rows, while no value means that the tool failed; readDatabase treats the two differently.
std::optional<std::map<std::string, std::int64_t>> queryDatabase(const std::filesystem::path& database,
                                                                 const std::string& bundleID) {
    const std::string query =
        "SELECT service, auth_value FROM access WHERE client = " + sqlStringLiteral(bundleID) +
        " AND client_type = 0;";
    // Opened read-only, so reading the panel's state can't alter the simulator's database.
    auto output =
        runProcess(platform::toolPath(platform::Tool::sqlite3), {"-readonly", database.string(), query});
    if (!output)
        return std::nullopt;
    std::map<std::string, std::int64_t> values;
    const std::string text = decodedText(*output);
    std::size_t start = 0;
    // Each line is expected as name|value. For "kTCCServiceCamera|2\n" the first line runs from 0
    // to 19 and gives two pieces; start then becomes 20, the text's length, so one empty line
    // follows and is skipped before start passes the end.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> pieces;
        std::size_t from = 0;
        while (from <= line.size()) {
            auto bar = line.find('|', from);
            if (bar == std::string::npos)
                bar = line.size();
            // Empty pieces are dropped, so a row with an empty value, "name|", has one piece and
            // is ignored below.
            if (bar > from)
                pieces.push_back(line.substr(from, bar - from));
            from = bar + 1;
        }
        if (pieces.size() != 2)
            continue;
        if (auto value = parseInteger(pieces[1]))
            values[pieces[0]] = *value;
    }
    return values;
}

// Fills in the services kept in the database. A service that can't be determined is left out of
// result, which differs from reset.
void readDatabase(const std::filesystem::path& database, const std::string& bundleID,
                  Permissions::States& result) {
    if (!itemExists(database))
        return;
    // The path is part of the key because the same app can be installed in several simulators.
    const std::string key = database.string() + '\n' + bundleID;
    // SQLite in write-ahead mode can put a committed change into the "-wal" file alone, so
    // stamping only the database would miss it.
    const DatabaseStamp stamp{stampOf(database), stampOf(database.string() + "-wal")};
    auto values = databaseReads().find(key, stamp);
    if (!values) {
        values = queryDatabase(database, bundleID);
        // With a failed query no state is set, so a failure isn't shown as "never asked".
        if (!values)
            return;
        // Stamped before the read: a write during the read leaves a stamp that no longer matches.
        if (stamp.settled())
            databaseReads().store(key, stamp, *values);
    }
    for (auto service : permissions::allServices()) {
        auto name = Permissions::databaseServiceName(service);
        if (!name)
            continue;
        auto found = values->find(*name);
        // No row means that the app has not been asked. Values 2 and 3 count as granted and 0 as
        // denied; another value, such as 1, leaves the service out of result.
        if (found == values->end())
            result[service] = PermissionAction::reset;
        else if (found->second == 2 || found->second == 3)
            result[service] = PermissionAction::grant;
        else if (found->second == 0)
            result[service] = PermissionAction::revoke;
    }
}

// Derives both location services from the single Authorization number of the app's entry. An
// unreadable list sets neither of them.
void readLocation(const std::filesystem::path& clients, const std::string& bundleID,
                  Permissions::States& result) {
    auto top = readDictionary(clients);
    if (!top)
        return;
    // Points into top, which must therefore outlive its use below.
    const PlistValue::Dictionary* match = nullptr;
    for (const auto& [key, value] : *top) {
        const auto* client = value.dictionary();
        if (client == nullptr)
            continue;
        // Entries are matched by their BundleId value, not by the key they are stored under.
        if (auto it = client->find("BundleId");
            it != client->end() && it->second.string() && *it->second.string() == bundleID) {
            match = client;
            break;
        }
    }
    const std::int64_t* authorization = nullptr;
    if (match != nullptr)
        if (auto it = match->find("Authorization"); it != match->end())
            authorization = it->second.get<std::int64_t>();
    // Null covers both an app without an entry and an entry without a usable Authorization; either
    // way the app counts as never asked.
    if (authorization == nullptr) {
        result[PermissionService::location] = PermissionAction::reset;
        result[PermissionService::locationAlways] = PermissionAction::reset;
    } else if (*authorization == 4) {
        result[PermissionService::location] = PermissionAction::grant;
        result[PermissionService::locationAlways] = PermissionAction::grant;
    } else if (*authorization == 2) {
        // Only the while-using service is granted; locationAlways gets no entry, since this number
        // doesn't say whether it was asked for.
        result[PermissionService::location] = PermissionAction::grant;
    } else if (*authorization == 1) {
        result[PermissionService::location] = PermissionAction::revoke;
        result[PermissionService::locationAlways] = PermissionAction::revoke;
    }
}

} // namespace

// Gives the database's name for a service, as used in the service column of the access table.
// readDatabase skips the services without one.
std::optional<std::string> Permissions::databaseServiceName(PermissionService service) {
    switch (service) {
    case PermissionService::calendar:
        return "kTCCServiceCalendar";
    case PermissionService::camera:
        return "kTCCServiceCamera";
    case PermissionService::contacts:
        return "kTCCServiceAddressBook";
    case PermissionService::photosAdd:
        return "kTCCServicePhotosAdd";
    case PermissionService::photos:
        return "kTCCServicePhotos";
    case PermissionService::mediaLibrary:
        return "kTCCServiceMediaLibrary";
    case PermissionService::microphone:
        return "kTCCServiceMicrophone";
    case PermissionService::motion:
        return "kTCCServiceMotion";
    case PermissionService::reminders:
        return "kTCCServiceReminders";
    case PermissionService::siri:
        return "kTCCServiceSiri";
    // Covers contactsLimited, location, locationAlways and notifications. The last three are read
    // from the other two stores, while contactsLimited gets no state from readStates.
    default:
        return std::nullopt;
    }
}

// Only builds the path: nothing is returned when the simulator has no data folder, but the
// database itself may still be absent, so callers test for it.
std::optional<std::filesystem::path> Permissions::privacyDatabaseURL(const std::string& udid) {
    auto data = simulatorDataFolder(udid);
    if (!data)
        return std::nullopt;
    return *data / "Library/TCC/TCC.db";
}

std::optional<std::filesystem::path> Permissions::notificationSettingsURL(const std::string& udid) {
    auto data = simulatorDataFolder(udid);
    if (!data)
        return std::nullopt;
    return *data / "Library/BulletinBoard/VersionedSectionInfo.plist";
}

std::optional<std::filesystem::path> Permissions::locationClientsURL(const std::string& udid) {
    auto data = simulatorDataFolder(udid);
    if (!data)
        return std::nullopt;
    return *data / "Library/Caches/locationd/clients.plist";
}

bool Permissions::run(const std::string& path, const std::vector<std::string>& arguments) {
    // The output is discarded; only whether runProcess gave a result counts as success.
    return runProcess(path, arguments).has_value();
}

// Collects the states from the three stores in turn. Each store fills in its own services, so one
// that is absent or unreadable leaves the others' answers intact.
Permissions::States Permissions::readStates(const std::string& bundleID, const std::string& udid) {
    States result;
    auto database = privacyDatabaseURL(udid);
    if (!database)
        return result;
    readDatabase(*database, bundleID, result);

    // The reverse of the numbers that setNotifications writes: 1 is revoke, 0 is reset, and 2 or
    // another value counts as grant.
    if (auto status = notificationStatus(bundleID, udid)) {
        if (*status == 1)
            result[PermissionService::notifications] = PermissionAction::revoke;
        else if (*status == 0)
            result[PermissionService::notifications] = PermissionAction::reset;
        else
            result[PermissionService::notifications] = PermissionAction::grant;
    } else if (auto settings = notificationSettingsURL(udid); settings && itemExists(*settings)) {
        // The settings file exists but yields no status for this app, which is taken as never
        // asked. Without the file the state stays unknown.
        result[PermissionService::notifications] = PermissionAction::reset;
    }

    if (auto clients = locationClientsURL(udid))
        readLocation(*clients, bundleID, result);
    return result;
}

// Digs out the app's own settings, a property list stored as data inside the outer one. Nothing is
// returned if a level is missing or has another type.
std::optional<PlistValue::Dictionary> Permissions::sectionArchive(const PlistValue::Dictionary& settings,
                                                                  const std::string& bundleID) {
    auto info = settings.find("sectionInfo");
    if (info == settings.end() || !info->second.dictionary())
        return std::nullopt;
    const auto* sections = info->second.dictionary();
    auto section = sections->find(bundleID);
    if (section == sections->end())
        return std::nullopt;
    const auto* blob = section->second.get<platform::Data>();
    if (blob == nullptr)
        return std::nullopt;
    auto archive = platform::parsePlist(std::string(blob->begin(), blob->end()));
    if (!archive || !archive->dictionary())
        return std::nullopt;
    return *archive->dictionary();
}

// Gives nothing for elements that are not dictionaries or lack an integer status, so callers can
// try it on a mixed list of objects.
std::optional<std::int64_t> Permissions::authorizationStatus(const PlistValue& element) {
    const auto* dictionary = element.dictionary();
    if (dictionary == nullptr)
        return std::nullopt;
    auto it = dictionary->find("authorizationStatus");
    if (it == dictionary->end())
        return std::nullopt;
    if (const auto* value = it->second.get<std::int64_t>())
        return *value;
    return std::nullopt;
}

std::optional<std::int64_t> Permissions::notificationStatus(const std::string& bundleID,
                                                            const std::string& udid) {
    auto url = notificationSettingsURL(udid);
    if (!url)
        return std::nullopt;
    auto settings = readDictionary(*url);
    if (!settings)
        return std::nullopt;
    auto archive = sectionArchive(*settings, bundleID);
    if (!archive)
        return std::nullopt;
    auto objects = archive->find("$objects");
    if (objects == archive->end() || !objects->second.array())
        return std::nullopt;
    // The first element with a status decides; writeNotificationStatus changes that same element,
    // so a later read returns what was written.
    for (const auto& element : *objects->second.array())
        if (auto status = authorizationStatus(element))
            return status;
    return std::nullopt;
}

// Replaces the status inside the app's nested archive and rewrites the whole settings file. It can
// only change a status that already exists, and nothing reaches the disk before the last step, so
// the early returns leave the file as it was.
bool Permissions::writeNotificationStatus(std::int64_t status, const std::string& bundleID,
                                          const std::string& udid) {
    auto url = notificationSettingsURL(udid);
    if (!url)
        return false;
    auto settings = readDictionary(*url);
    if (!settings)
        return false;
    auto info = settings->find("sectionInfo");
    if (info == settings->end() || !info->second.dictionary())
        return false;
    // A copy to edit; it goes back into settings once the new archive is ready, which keeps the
    // entries of other apps.
    auto sections = *info->second.dictionary();
    auto archive = sectionArchive(*settings, bundleID);
    if (!archive)
        return false;
    auto objects = archive->find("$objects");
    if (objects == archive->end() || !objects->second.array())
        return false;
    auto elements = *objects->second.array();
    bool changed = false;
    for (auto& element : elements) {
        if (!authorizationStatus(element))
            continue;
        (*element.get<PlistValue::Dictionary>())["authorizationStatus"] = PlistValue(status);
        changed = true;
        break;
    }
    if (!changed)
        return false;
    (*archive)["$objects"] = PlistValue(std::move(elements));
    // The inner list must be serialized first, because the outer one holds it as plain bytes. An
    // empty text signals failure and must not be stored as the app's settings.
    const std::string archiveBytes =
        platform::serializePlist(PlistValue(*archive), platform::PlistFormat::binary);
    if (archiveBytes.empty())
        return false;
    sections[bundleID] = PlistValue(platform::Data(archiveBytes.begin(), archiveBytes.end()));
    (*settings)["sectionInfo"] = PlistValue(std::move(sections));
    const std::string bytes = platform::serializePlist(PlistValue(*settings), platform::PlistFormat::binary);
    if (bytes.empty())
        return false;
    // Atomic, so that a crash or a full disk never leaves the simulator a half-written file.
    return platform::writeFileAtomically(*url, bytes);
}

// Changes the status while the simulator is shut down, then boots it again. This is slow and
// interrupts whatever runs in that simulator.
bool Permissions::setNotifications(PermissionAction action, const std::string& bundleID,
                                   const std::string& udid) {
    // Relies on the order of the enum: grant (0) gives 2, revoke (1) gives 1 and reset (2) gives
    // 0.
    const std::int64_t status = 2 - static_cast<std::int64_t>(action);
    // Checked before anything is stopped, so an app without a stored status doesn't cost a
    // pointless restart.
    if (!notificationStatus(bundleID, udid))
        return false;
    // terminate fails when the app isn't running, so its success tells whether to launch the app
    // again at the end.
    const bool wasRunning = run(xcrun(), {"simctl", "terminate", udid, bundleID});
    if (!run(xcrun(), {"simctl", "shutdown", udid})) {
        // The simulator's services still hold the file; a write now would be lost or undone, so
        // the change is reported as failed and the file left alone.
        return false;
    }
    const bool written = writeNotificationStatus(status, bundleID, udid);
    // Runs even when the write failed, so the simulator isn't left shut down; the outcome is kept
    // in written.
    run(xcrun(), {"simctl", "boot", udid});
    // Waits until the boot has finished, because a launch right after boot could come too early.
    run(xcrun(), {"simctl", "bootstatus", udid});
    if (wasRunning)
        run(xcrun(), {"simctl", "launch", udid, bundleID});
    return written;
}

// Edits the camera row directly in the privacy database, then restarts the service that answers
// permission requests. Unlike setNotifications, it needs no reboot of the simulator.
bool Permissions::setCamera(PermissionAction action, const std::string& bundleID, const std::string& udid) {
    auto database = privacyDatabaseURL(udid);
    std::error_code error;
    // sqlite3 would create a missing database when opening it for writing, so the file must
    // already exist.
    if (!database || !std::filesystem::is_regular_file(*database, error))
        return false;
    std::string statement;
    // Removing the row is what reset means, since readDatabase reports a service without a row as
    // reset.
    if (action == PermissionAction::reset) {
        statement = "DELETE FROM access WHERE service = 'kTCCServiceCamera' AND client = " +
                    sqlStringLiteral(bundleID) + ";";
    } else {
        // The same numbers that readDatabase turns back into grant and revoke.
        const char* value = action == PermissionAction::grant ? "2" : "0";
        // OR REPLACE lets a repeated change overwrite the existing row instead of failing on its
        // key. The client_type of 0 matches the filter in queryDatabase, so the new row is found
        // on the next read.
        statement = "INSERT OR REPLACE INTO access (service, client, client_type, auth_value, auth_reason, "
                    "auth_version, "
                    "flags) VALUES ('kTCCServiceCamera', " +
                    sqlStringLiteral(bundleID) + ", 0, " + value + ", 4, 1, 0);";
    }
    if (!run(platform::toolPath(platform::Tool::sqlite3), {database->string(), statement}))
        return false;
    // The result is ignored, because the app may simply not be running.
    run(xcrun(), {"simctl", "terminate", udid, bundleID});
    // With -k a running tccd is killed and started anew, so that it doesn't go on answering from
    // its earlier state. If this step fails the method returns false although the row has already
    // changed.
    return run(xcrun(),
               {"simctl", "spawn", udid, "launchctl", "kickstart", "-k", "user/foreground/com.apple.tccd"});
}
