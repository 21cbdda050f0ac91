// The restore of a simulator snapshot: checks, a sweep of leftovers, a staged copy, a swap made
// only of journalled moves, and either discarding the backup or undoing the journal.
//
// The journal (SnapshotJournal.h) is written ahead of every change it names, so that a restore cut
// off at any point is rolled back to exactly the old data at the next launch or before the next
// restore. Its records after the first ("restore <container> <staging> <backup> <bundle id>
// <udid>"):
//   preferences <saved copy> <the container's preferences file>  before the domain is emptied
//   move <from> <to>        before each move (a folder created empty is entered as a move from
//                           its place in the staging folder)
//   swapped                 once the swap is complete: from here on the restore is finished
// A restore that ended, either way, removes its journal last, after its staging and backup folders.
// Recovery acts on a journal only when it names nothing but what a restore makes: the data
// container of the journal's app on the journal's simulator (a folder of that simulator's data
// containers whose container manager's metadata names the app), its own staging and backup folders
// beside it (no links), and the moves of the swap between them and the app's items or the items
// of the containers of the app's own groups on that simulator (those its install lists and no
// other app there has, as the restore itself takes them); any other journal is set aside
// untouched. A journal with group moves whose simulator's apps can't be listed now (it is not
// booted) waits for a later recovery.

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/cleaner/Cleanup.h"
#include "app/cleaner/ScanHelpers.h"
#include "app/commands/CommandText.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SimulatorApps.h"
#include "app/commands/SystemHelpers.h"
#include "app/snapshots/SnapshotJournal.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/system/ContainedPath.h"
#include "platform/system/DataArea.h"
#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"

#include <QUuid>

namespace fs = std::filesystem;

namespace SnapshotStore {

namespace {

const std::string restorePrefix = ".moorage-restore-";
const std::string savedPreferences = ".moorage-preferences.plist";

void deleteQuietly(const fs::path& url) {
    try {
        Cleanup::deleteItem(url);
    } catch (const std::exception&) {
    }
}

std::string upperUUID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

struct Move {
    fs::path from;
    fs::path to;
};

// One restore's journal as read back.
struct Journal {
    fs::path container, staging, backup;
    std::string bundleID, udid;
    std::optional<std::pair<fs::path, fs::path>> preferences; // saved copy, container's file
    std::vector<Move> moves;
    bool swapped = false;
};

// The restore that a journal's records describe; nothing when they describe something else.
std::optional<Journal> restoreJournal(const std::vector<std::vector<std::string>>& records) {
    if (records.empty() || records[0][0] != "restore" || records[0].size() != 6)
        return std::nullopt;
    Journal journal;
    journal.container = records[0][1];
    journal.staging = records[0][2];
    journal.backup = records[0][3];
    journal.bundleID = records[0][4];
    journal.udid = records[0][5];
    for (std::size_t index = 1; index < records.size(); ++index) {
        const auto& fields = records[index];
        const auto& kind = fields[0];
        if (kind == "preferences" && fields.size() == 3)
            journal.preferences = {fs::path(fields[1]), fs::path(fields[2])};
        else if (kind == "move" && fields.size() == 3)
            journal.moves.push_back({fields[1], fields[2]});
        else if (kind == "swapped" && fields.size() == 1)
            journal.swapped = true;
        else
            return std::nullopt;
    }
    return journal;
}

// The folder of the simulators' device sets: every container a restore works on lies in it.
fs::path simulatorsFolder() {
    return homeDirectory() / "Library" / "Developer" / "CoreSimulator";
}

bool isInsideSimulators(const fs::path& path) {
    return platform::isInsideFolder(path, simulatorsFolder());
}

fs::path withoutTrailingSlashes(const fs::path& path) {
    auto text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// What the container manager's metadata in `folder` names as the folder's owner (a bundle or group
// identifier); nothing when it is no regular file or names none.
std::optional<std::string> containerOwner(const fs::path& folder) {
    const auto file = folder / (containerManagerPrefix + ".metadata.plist");
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const auto metadata = platform::readPlistFile(file);
    const auto* owner = metadata ? metadata->find("MCMMetadataIdentifier") : nullptr;
    if (owner == nullptr || owner->string() == nullptr)
        return std::nullopt;
    return *owner->string();
}

// Whether `folder` is a container of the simulator `udid` among those of `kind` ("Data/Application"
// for apps' data, "Shared/AppGroup" for app groups): a folder named by a UUID in that simulator's
// folder of such containers, reached without a link, whose metadata names `owner`.
bool isContainerOf(const fs::path& folder, const std::string& udid, const fs::path& kind,
                   const std::string& owner) {
    if (!isSafeComponent(udid))
        return false;
    const auto containers = simulatorsFolder() / "Devices" / udid / "data" / "Containers" / kind;
    const auto path = platform::pathBelow(containers, folder);
    return path && platform::isUUID(path->filename().string()) && isInsideSimulators(*path) &&
           !isSymbolicLink(*path) && containerOwner(*path) == owner;
}

bool isAppDataContainer(const fs::path& folder, const std::string& udid, const std::string& bundleID) {
    return isContainerOf(folder, udid, "Data/Application", bundleID);
}

bool isGroupContainer(const fs::path& folder, const std::string& udid, const std::string& group) {
    return isContainerOf(folder, udid, "Shared/AppGroup", group);
}

// The app's groups whose items a restore moves, by identifier: their folders.
using AppGroups = std::map<std::string, fs::path>;

// The groups of the app `bundleID` on the simulator `udid` whose items a restore of it moves: those
// its install lists, but those another app there has too, as the app list reads them (which is
// where the restore learns them). Nothing when the simulator is not among the booted ones, whose
// apps alone can be listed.
std::optional<AppGroups> restorableGroups(const std::string& bundleID, const std::string& udid) {
    const auto [apps, devices] = SimulatorApps::scan();
    if (std::none_of(devices.begin(), devices.end(),
                     [&](const SimulatorDevice& device) { return device.udid == udid; }))
        return std::nullopt;
    AppGroups groups;
    for (const auto& app : apps)
        if (app.id == bundleID)
            for (const auto& install : app.installs)
                if (install.udid == udid)
                    for (const auto& [group, folder] : install.groupContainers)
                        if (!install.sharedGroups.contains(group))
                            groups.emplace(group, withoutTrailingSlashes(folder));
    return groups;
}

bool isContainerItemMove(const Move& move, const Journal& journal, const fs::path& container) {
    for (const auto* item : containerItems)
        if ((move.from == container / item && move.to == journal.backup / item) ||
            (move.from == journal.staging / item && move.to == container / item))
            return true;
    return false;
}

// Whether `move` is one the swap makes: a container item into the backup or out of the staging
// folder into the container, or an item of an app group's folder into the backup's "groups/<group
// id>" or out of the staging folder's back into its group folder, which must be a group container
// of the journal's simulator that belongs to that group and, unless `groups` is null, one of the
// app's groups in `groups`, in the folder listed there. The container manager's files never move.
bool isOwnMove(const Move& move, const Journal& journal, const fs::path& container, const AppGroups* groups) {
    if (isContainerItemMove(move, journal, container))
        return true;
    const auto groupItem = [&](const fs::path& kept, const fs::path& workFolder, const fs::path& inGroup) {
        const auto group = kept.parent_path();
        const auto groupID = group.filename().string();
        const auto name = kept.filename().string();
        const auto listed = groups != nullptr ? groups->find(groupID) : AppGroups::const_iterator();
        return group.parent_path() == workFolder / "groups" && isSafeComponent(groupID) &&
               isSafeComponent(name) && !name.starts_with(containerManagerPrefix) &&
               inGroup.filename() == kept.filename() &&
               isGroupContainer(inGroup.parent_path(), journal.udid, groupID) &&
               (groups == nullptr ||
                (listed != groups->end() && listed->second == withoutTrailingSlashes(inGroup.parent_path())));
    };
    return groupItem(move.to, journal.backup, move.from) || groupItem(move.from, journal.staging, move.to);
}

// Whether the journal names nothing but what a restore of ours makes and moves, every path in the
// simulators' folders and reached without a link: see the top of this file. Its group moves are
// held against the app's groups in `groups`, or, when that is null, against the group containers
// of its simulator alone.
bool isOwnRestore(const Journal& journal, const AppGroups* groups) {
    const auto container = withoutTrailingSlashes(journal.container);
    const auto workFolder = [&](const fs::path& folder, const std::string& prefix) {
        const auto name = folder.filename().string();
        return folder.parent_path() == container.parent_path() && name.starts_with(prefix) &&
               isSafeComponent(name) && isInsideSimulators(folder) && !isSymbolicLink(folder);
    };
    if (!isSafeComponent(journal.bundleID) ||
        !isAppDataContainer(container, journal.udid, journal.bundleID) ||
        !workFolder(journal.staging, restorePrefix) || !workFolder(journal.backup, backupPrefix))
        return false;
    if (journal.preferences &&
        (journal.preferences->first != journal.backup / savedPreferences ||
         journal.preferences->second !=
             container / "Library" / "Preferences" / (journal.bundleID + ".plist") ||
         !isInsideSimulators(journal.preferences->first) || !isInsideSimulators(journal.preferences->second)))
        return false;
    return std::all_of(journal.moves.begin(), journal.moves.end(), [&](const Move& move) {
        return isOwnMove(move, journal, container, groups) && isInsideSimulators(move.from) &&
               isInsideSimulators(move.to);
    });
}

bool hasGroupMoves(const Journal& journal) {
    const auto container = withoutTrailingSlashes(journal.container);
    return std::any_of(journal.moves.begin(), journal.moves.end(),
                       [&](const Move& move) { return !isContainerItemMove(move, journal, container); });
}

// Removes a backup folder in one pass: folders inside it that were left without write permission
// are opened up as the removal reaches them (what unlockBackup does ahead of a removal). A folder
// that is no backup of ours in the user's Library is only removed under the plain rule.
void discardBackup(const fs::path& backup) {
    try {
        if (backup.filename().string().starts_with(backupPrefix) && Cleanup::isInsideUserLibrary(backup))
            Cleanup::deleteItemUnlocking(backup);
        else
            Cleanup::deleteItem(backup);
    } catch (const std::exception&) {
    }
}

bool renameBack(const fs::path& to, const fs::path& from) {
    try {
        fileOperations().moveItem(to, from);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void removeWorkFolders(const Journal& journal) {
    discardBackup(journal.backup);
    deleteQuietly(journal.staging);
}

bool gone(const fs::path& path) {
    return !itemExists(path);
}

// Undoes the journal's moves, last first, and puts the app's preferences file back. True when
// every item is back where it was; the backup is then no longer needed.
bool rollBack(const Journal& journal) {
    bool complete = true;
    for (auto entry = journal.moves.rbegin(); entry != journal.moves.rend(); ++entry) {
        if (itemExists(entry->from) || !itemExists(entry->to))
            continue; // never made, or already undone
        if (!renameBack(entry->to, entry->from))
            complete = false;
    }
    if (journal.preferences) {
        const auto& [saved, file] = *journal.preferences;
        if (!itemExists(file) && itemExists(saved)) {
            std::error_code error;
            fs::create_directories(file.parent_path(), error);
            if (!renameBack(saved, file))
                complete = false;
        }
    }
    if (itemExists(journal.preferences
                       ? journal.preferences->second
                       : journal.container / "Library" / "Preferences" / (journal.bundleID + ".plist")))
        runProcess(commandtext::xcrun(),
                   {"simctl", "spawn", journal.udid, "defaults", "import", journal.bundleID,
                    (journal.preferences
                         ? journal.preferences->second
                         : journal.container / "Library" / "Preferences" / (journal.bundleID + ".plist"))
                        .string()});
    return complete;
}

// Ends a restore cut off before its swap was complete by rolling it back, one cut off after it
// by finishing it; its journal goes once its work folders are gone, while one whose rollback could
// not move everything back stays for the next attempt, and so does its backup.
void settleRestore(const fs::path& file, const Journal& restore) {
    if (!restore.swapped && !rollBack(restore))
        return;
    removeWorkFolders(restore);
    if (gone(restore.backup) && gone(restore.staging))
        journal::removeJournal(file);
}

// Ends the job the journal at `file` describes (a save by settleSave) unless a job still running
// holds it. A journal that can't be read, has no whole first record (a job's journal appears under
// its name only once that is on disk) or names anything its job could not have made is set aside
// and acted on in no part: answers where it is now.
std::optional<fs::path> settle(const fs::path& file) {
    // A job still running (in this or another copy of the program) holds its journal locked.
    const journal::Claim claim(file);
    if (!claim.held())
        return std::nullopt;
    const auto records = journal::readRecords(file);
    if (records && !records->empty() && (*records)[0][0] == "save") {
        if (journal::settleSave(file, *records))
            return std::nullopt;
    } else if (const auto restore = records && !records->empty() ? restoreJournal(*records) : std::nullopt;
               restore && isOwnRestore(*restore, nullptr)) {
        std::optional<AppGroups> groups = AppGroups();
        if (hasGroupMoves(*restore)) {
            groups = restorableGroups(restore->bundleID, restore->udid);
            if (!groups)
                return std::nullopt; // its simulator's apps can't be listed now
        }
        if (isOwnRestore(*restore, &*groups)) {
            settleRestore(file, *restore);
            return std::nullopt;
        }
    }
    return journal::setAside(file);
}

void settleAll() {
    journal::removeUnfinished();
    std::vector<fs::path> setAside;
    for (const auto& file : journal::journals())
        if (auto aside = settle(file))
            setAside.push_back(std::move(*aside));
    journal::tellSetAside(setAside);
}

// The names of the staging and backup folders that journals still name: those of restores still
// running, of restores whose rollback could not put everything back (their backup holds the only
// copy of what stayed behind), and of journals set aside, which were acted on in no part.
std::set<std::string> journalledWorkFolders() {
    std::set<std::string> names;
    auto files = journal::journals();
    for (auto& aside : journal::setAsideJournals())
        files.push_back(std::move(aside));
    for (const auto& file : files) {
        const auto records = journal::readRecords(file);
        if (!records || records->empty() || (*records)[0][0] != "restore" || (*records)[0].size() != 6)
            continue;
        names.insert(fs::path((*records)[0][2]).filename().string());
        names.insert(fs::path((*records)[0][3]).filename().string());
    }
    return names;
}

// One restore once its checks have passed: what it works on, and what it has made so far.
struct RestoreRun {
    const SimulatorApp& app;
    const SimulatorInstall& install;
    fs::path snapshotFolder;
    fs::path container; // as the install names it
    // The restorable groups: the install's own groups whose folders exist.
    std::vector<std::pair<std::string, fs::path>> groups;
    fs::path staging, backup;
    std::optional<journal::Writer> journal;
    std::vector<Move> moves; // journalled so far

    fs::path preferencesFile() const { return container / "Library" / "Preferences" / (app.id + ".plist"); }
    // Enters a move of the swap in the journal (a folder created empty as a move from its place in
    // the staging folder).
    void enter(const fs::path& from, const fs::path& to) {
        journal->append({"move", from.string(), to.string()});
        moves.push_back({from, to});
    }
    // Enters a move in the journal, then makes it.
    void move(const fs::path& from, const fs::path& to) {
        enter(from, to);
        fileOperations().moveItem(from, to);
    }
    // The simulator's folder that holds the container, where the work folders go.
    fs::path containerParent() const {
        return withoutTrailingSlashes(container.lexically_normal()).parent_path();
    }
};

// Among the checks: the container is still where the app list saw it, and none of its items is
// a link.
void checkContainer(const RestoreRun& run) {
    if (!itemExists(run.container) || isSymbolicLink(run.container))
        throw SnapshotError(run.app.name + "’s data on " + run.install.deviceName +
                            " moved. Open the menu again and retry.");
    for (const auto* item : containerItems)
        if (isSymbolicLink(run.container / item))
            throw SnapshotError(
                std::string(item) +
                " in the app’s container is a link. Restore refused to avoid writing elsewhere.");
}

// Among the checks: no restorable group is or holds a link, and every folder the restore writes
// in may be deleted from and is the container of the app or of its group on the install's
// simulator, reached without a link (all that a recovery would settle the journal of a restore cut
// off in).
void checkGroupsAndLocations(const RestoreRun& run) {
    for (const auto& [group, groupFolder] : run.groups) {
        if (isSymbolicLink(groupFolder) || isSymbolicLink(groupFolder / "Library"))
            throw SnapshotError("App group " + group +
                                " is a link. Restore refused to avoid writing elsewhere.");
        if (!isSafeComponent(group))
            throw SnapshotError("App group " + group + " can’t name a folder.");
    }
    if (!isSafeToDelete(run.container) || !isAppDataContainer(run.container, run.install.udid, run.app.id))
        throw SnapshotError("Unexpected container location.");
    for (const auto& [group, groupFolder] : run.groups)
        if (!isSafeToDelete(groupFolder) || !isGroupContainer(groupFolder, run.install.udid, group))
            throw SnapshotError("Unexpected container location.");
}

// Phase 1: checks that change nothing; fills in what they found.
void check(RestoreRun& run, const AppSnapshot& snapshot) {
    const auto& app = run.app;
    const auto& install = run.install;
    if (snapshot.bundleID != app.id)
        throw SnapshotError("This snapshot belongs to another app.");
    // The bundle identifier names the preferences file.
    if (!isSafeComponent(app.id))
        throw SnapshotError("The app’s bundle identifier can’t name a folder.");
    if (!install.dataContainer)
        throw SnapshotError("The app has no data container on " + install.deviceName + ".");
    run.snapshotFolder = folder(snapshot);
    if (!itemExists(run.snapshotFolder / "info.json"))
        throw SnapshotError("The snapshot is missing.");
    // Read only from folders of our own, never through a link on the way to them or in their
    // place: what lies behind one is no snapshot of ours.
    try {
        checkSnapshotFolder(run.snapshotFolder);
    } catch (const platform::NotOwnFolder& refused) {
        throw SnapshotError(refused.what());
    }
    run.container = *install.dataContainer;
    checkContainer(run);
    for (const auto& [group, groupFolder] : install.groupContainers)
        if (itemExists(groupFolder) && !install.sharedGroups.contains(group))
            run.groups.emplace_back(group, groupFolder);
    checkGroupsAndLocations(run);
}

// Phase 2, after every job that was cut off is settled (so that a restore's backup is put back,
// not swept): removes the staging and backup folders that restores of any app of this simulator
// left in `parent`, except those a journal still names. The folder is listed before the journals
// are read: a restore elsewhere writes its journal before it makes its folders.
void sweepLeftovers(const fs::path& parent) {
    const auto listed = folderEntries(parent);
    const auto kept = journalledWorkFolders();
    for (const auto& item : listed) {
        const auto name = item.filename().string();
        if (!name.starts_with(restorePrefix) && !name.starts_with(backupPrefix))
            continue;
        if (kept.contains(name) || !itemExists(item) || !Cleanup::isInsideUserLibrary(item))
            continue;
        if (name.starts_with(backupPrefix))
            discardBackup(item);
        else
            deleteQuietly(item);
    }
}

// Names the staging and backup folders and writes the journal, before anything is made or changed.
void beginJournal(RestoreRun& run) {
    const auto parent = run.containerParent();
    run.staging = parent / (restorePrefix + upperUUID());
    const auto backupID = upperUUID();
    run.backup = parent / (backupPrefix + backupID);
    try {
        run.journal.emplace(journal::journalFolder() / (backupID + journal::journalSuffix),
                            std::vector<std::string>{"restore", run.container.string(), run.staging.string(),
                                                     run.backup.string(), run.app.id, run.install.udid});
    } catch (const std::exception& error) {
        throw SnapshotError("Couldn’t restore (" + errorDescription(error) + "). " + run.app.name +
                            "’s data wasn’t changed.");
    }
}

// Phase 3: reads the whole snapshot into the staging folder while the app keeps running. A
// failure removes the staging folder again and changes nothing.
void stage(RestoreRun& run) {
    auto& files = fileOperations();
    try {
        files.createDirectory(run.staging);
        for (const auto* item : containerItems)
            if (itemExists(run.snapshotFolder / "data" / item))
                files.copyItem(run.snapshotFolder / "data" / item, run.staging / item);
        files.createDirectory(run.staging / "groups");
        for (const auto& [group, _] : run.groups)
            if (itemExists(run.snapshotFolder / "groups" / group))
                files.copyItem(run.snapshotFolder / "groups" / group, run.staging / "groups" / group);
    } catch (const std::exception& error) {
        deleteQuietly(run.staging);
        if (gone(run.staging))
            run.journal->remove();
        throw SnapshotError("Couldn’t read the snapshot (" + errorDescription(error) + "). " + run.app.name +
                            "’s data wasn’t changed.");
    }
    files.checkpoint(RestoreStep::staged);
}

// Keeps the app's preferences file in the backup, on disk and journalled, before the domain is
// emptied, so that neither a rollback nor a recovery can lose it.
void savePreferences(RestoreRun& run) {
    fs::create_directories(run.backup / "groups");
    const auto file = run.preferencesFile();
    if (!itemExists(file) || isSymbolicLink(file))
        return;
    fileOperations().copyItem(file, run.backup / savedPreferences);
    const int fd = ::open((run.backup / savedPreferences).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    run.journal->append({"preferences", (run.backup / savedPreferences).string(), file.string()});
}

// Phase 4: stops the app and empties its preferences domain once the file is kept. Answers the
// failure that keeping it met, which starts the rollback.
std::optional<std::string> stopApp(RestoreRun& run) {
    auto& files = fileOperations();
    runProcess(commandtext::xcrun(), {"simctl", "terminate", run.install.udid, run.app.id});
    files.checkpoint(RestoreStep::stopped);
    try {
        savePreferences(run);
    } catch (const std::exception& error) {
        return errorDescription(error);
    }
    files.checkpoint(RestoreStep::preferencesSaved);
    runProcess(commandtext::xcrun(), {"simctl", "spawn", run.install.udid, "defaults", "delete", run.app.id});
    files.checkpoint(RestoreStep::preferencesDeleted);
    return std::nullopt;
}

// Moves the old data into the backup: the container's items, then each group's items but the
// container manager's.
void moveOldDataAside(RestoreRun& run) {
    for (const auto* item : containerItems)
        if (itemExists(run.container / item))
            run.move(run.container / item, run.backup / item);
    for (const auto& [group, groupFolder] : run.groups) {
        fileOperations().createDirectory(run.backup / "groups" / group);
        for (const auto& entry : folderEntries(groupFolder))
            if (!entry.filename().string().starts_with(containerManagerPrefix))
                run.move(entry, run.backup / "groups" / group / entry.filename());
    }
}

// Moves the staged data in; a container item that the snapshot lacks is made empty.
void moveStagedDataIn(RestoreRun& run) {
    for (const auto* item : containerItems) {
        if (itemExists(run.staging / item)) {
            run.move(run.staging / item, run.container / item);
        } else {
            run.enter(run.staging / item, run.container / item);
            fileOperations().createDirectory(run.container / item);
        }
    }
    for (const auto& [group, groupFolder] : run.groups)
        for (const auto& entry : folderEntries(run.staging / "groups" / group))
            run.move(entry, groupFolder / entry.filename());
}

// Phase 5: the swap, every move journalled before it is made. Answers the first failure, which
// stops the swap and starts the rollback.
std::optional<std::string> swap(RestoreRun& run) {
    try {
        moveOldDataAside(run);
        moveStagedDataIn(run);
        run.journal->append({"swapped"});
    } catch (const std::exception& error) {
        return errorDescription(error);
    }
    return std::nullopt;
}

// Phase 6, after a complete swap: the old data goes, the snapshot's preferences are loaded.
void finish(RestoreRun& run) {
    fileOperations().checkpoint(RestoreStep::swapped);
    discardBackup(run.backup);
    // The saved domain is read by the import: only a file of the snapshot's own, never a link.
    struct stat preferences {};
    if (::lstat((run.snapshotFolder / "preferences.plist").c_str(), &preferences) == 0 &&
        S_ISREG(preferences.st_mode))
        runProcess(commandtext::xcrun(), {"simctl", "spawn", run.install.udid, "defaults", "import",
                                          run.app.id, (run.snapshotFolder / "preferences.plist").string()});
    deleteQuietly(run.staging);
    if (gone(run.backup) && gone(run.staging))
        run.journal->remove();
}

// Rollback: undoes the journal from its end and throws `failure`'s text. A move back that fails
// keeps the backup and the journal, so the next launch tries again and no sweep takes the only
// copy.
[[noreturn]] void rollBackAndThrow(RestoreRun& run, const std::string& failure) {
    Journal undo;
    undo.container = run.container;
    undo.staging = run.staging;
    undo.backup = run.backup;
    undo.bundleID = run.app.id;
    undo.udid = run.install.udid;
    undo.moves = run.moves;
    if (itemExists(run.backup / savedPreferences))
        undo.preferences = {run.backup / savedPreferences, run.preferencesFile()};
    if (rollBack(undo)) {
        removeWorkFolders(undo);
        if (gone(run.backup) && gone(run.staging))
            run.journal->remove();
    }
    throw SnapshotError("Couldn’t restore (" + failure + "). " + run.app.name +
                        "’s previous data was put back.");
}

} // namespace

void recoverInterrupted() {
    const std::lock_guard lock(journal::journalLock());
    settleAll();
}

void restore(const AppSnapshot& snapshot, const SimulatorApp& app, const SimulatorInstall& install) {
    RestoreRun run{.app = app, .install = install};
    check(run, snapshot);
    const std::lock_guard lock(journal::journalLock());
    settleAll();
    sweepLeftovers(run.containerParent());
    beginJournal(run);
    stage(run);
    auto failure = stopApp(run);
    if (!failure)
        failure = swap(run);
    if (failure)
        rollBackAndThrow(run, *failure);
    finish(run);
}

} // namespace SnapshotStore
