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
// Recovery acts on a journal only when it names nothing but what a restore makes: a container in
// the simulators' folders, its own staging and backup folders beside it, and the moves of the swap
// between them; any other journal is set aside untouched.

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "app/cleaner/Cleanup.h"
#include "app/cleaner/ScanHelpers.h"
#include "app/commands/CommandText.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "app/snapshots/SnapshotJournal.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/system/ContainedPath.h"
#include "platform/system/PropertyList.h"

#include <QUuid>

namespace fs = std::filesystem;

namespace SnapshotStore {

namespace {

const std::string containerManagerPrefix = ".com.apple.mobile_container_manager";
const std::string restorePrefix = ".moorage-restore-";
const std::string backupPrefix = ".moorage-backup-";
const std::string savedPreferences = ".moorage-preferences.plist";
const char* const containerItems[] = {"Documents", "Library", "tmp"};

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

// Whether `move` is one the swap makes: a container item into the backup or out of the staging
// folder into the container, or an item of an app group's folder into the backup's "groups/<group
// id>" or out of the staging folder's back into its group folder.
bool isOwnMove(const Move& move, const fs::path& container, const fs::path& staging, const fs::path& backup) {
    for (const auto* item : containerItems)
        if ((move.from == container / item && move.to == backup / item) ||
            (move.from == staging / item && move.to == container / item))
            return true;
    const auto groupItem = [](const fs::path& kept, const fs::path& workFolder, const fs::path& inGroup) {
        const auto group = kept.parent_path();
        return group.parent_path() == workFolder / "groups" && isSafeComponent(group.filename().string()) &&
               isSafeComponent(kept.filename().string()) && inGroup.filename() == kept.filename();
    };
    return groupItem(move.to, backup, move.from) || groupItem(move.from, staging, move.to);
}

// Whether the journal names nothing but what a restore of ours makes and moves, every path in the
// simulators' folders and reached without a link: see the top of this file.
bool isOwnRestore(const Journal& journal) {
    const auto container = withoutTrailingSlashes(journal.container);
    const auto workFolder = [&](const fs::path& folder, const std::string& prefix) {
        const auto name = folder.filename().string();
        return folder.parent_path() == container.parent_path() && name.starts_with(prefix) &&
               isSafeComponent(name) && isInsideSimulators(folder);
    };
    if (!isInsideSimulators(container) || !workFolder(journal.staging, restorePrefix) ||
        !workFolder(journal.backup, backupPrefix) || !isSafeComponent(journal.bundleID))
        return false;
    if (journal.preferences &&
        (journal.preferences->first != journal.backup / savedPreferences ||
         journal.preferences->second !=
             container / "Library" / "Preferences" / (journal.bundleID + ".plist") ||
         !isInsideSimulators(journal.preferences->first) || !isInsideSimulators(journal.preferences->second)))
        return false;
    return std::all_of(journal.moves.begin(), journal.moves.end(), [&](const Move& move) {
        return isOwnMove(move, container, journal.staging, journal.backup) && isInsideSimulators(move.from) &&
               isInsideSimulators(move.to);
    });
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
// holds it. A journal that can't be read or names anything its job could not have made is set
// aside and acted on in no part: answers where it is now.
std::optional<fs::path> settle(const fs::path& file) {
    // A job still running (in this or another copy of the program) holds its journal locked.
    const journal::Claim claim(file);
    if (!claim.held())
        return std::nullopt;
    const auto records = journal::readRecords(file);
    if (records && records->empty()) {
        // Cut off before its first record was on disk: nothing was changed yet.
        journal::removeJournal(file);
        return std::nullopt;
    }
    if (records && (*records)[0][0] == "save") {
        if (journal::settleSave(file, *records))
            return std::nullopt;
    } else if (const auto restore = records ? restoreJournal(*records) : std::nullopt;
               restore && isOwnRestore(*restore)) {
        settleRestore(file, *restore);
        return std::nullopt;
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
// running, and of restores whose rollback could not put everything back (their backup holds the
// only copy of what stayed behind).
std::set<std::string> journalledWorkFolders() {
    std::set<std::string> names;
    for (const auto& file : journal::journals()) {
        const auto records = journal::readRecords(file);
        if (!records || records->empty() || (*records)[0][0] != "restore" || (*records)[0].size() != 6)
            continue;
        names.insert(fs::path((*records)[0][2]).filename().string());
        names.insert(fs::path((*records)[0][3]).filename().string());
    }
    return names;
}

} // namespace

void recoverInterrupted() {
    const std::lock_guard lock(journal::journalLock());
    settleAll();
}

void restore(const AppSnapshot& snapshot, const SimulatorApp& app, const SimulatorInstall& install) {
    // Phase 1: checks that change nothing.
    if (snapshot.bundleID != app.id)
        throw SnapshotError("This snapshot belongs to another app.");
    // The bundle identifier names the preferences file.
    if (!isSafeComponent(app.id))
        throw SnapshotError("The app’s bundle identifier can’t name a folder.");
    if (!install.dataContainer)
        throw SnapshotError("The app has no data container on " + install.deviceName + ".");
    const auto snapshotFolder = folder(snapshot);
    if (!itemExists(snapshotFolder / "info.json"))
        throw SnapshotError("The snapshot is missing.");
    const auto container = *install.dataContainer;
    if (!itemExists(container) || isSymbolicLink(container))
        throw SnapshotError(app.name + "’s data on " + install.deviceName +
                            " moved. Open the menu again and retry.");
    for (const auto* item : containerItems)
        if (isSymbolicLink(container / item))
            throw SnapshotError(
                std::string(item) +
                " in the app’s container is a link. Restore refused to avoid writing elsewhere.");
    std::vector<std::pair<std::string, fs::path>> groups;
    for (const auto& [group, groupFolder] : install.groupContainers)
        if (itemExists(groupFolder) && !install.sharedGroups.contains(group))
            groups.emplace_back(group, groupFolder);
    for (const auto& [group, groupFolder] : groups) {
        if (isSymbolicLink(groupFolder) || isSymbolicLink(groupFolder / "Library"))
            throw SnapshotError("App group " + group +
                                " is a link. Restore refused to avoid writing elsewhere.");
        if (!isSafeComponent(group))
            throw SnapshotError("App group " + group + " can’t name a folder.");
    }
    // Also in the simulators' folders, reached without a link: the only place where a recovery
    // would settle the journal of a restore cut off.
    if (!isSafeToDelete(container) || !isInsideSimulators(container))
        throw SnapshotError("Unexpected container location.");
    for (const auto& [group, groupFolder] : groups)
        if (!isSafeToDelete(groupFolder) || !isInsideSimulators(groupFolder))
            throw SnapshotError("Unexpected container location.");

    const std::lock_guard lock(journal::journalLock());

    // Phase 2: first settle every job that was cut off (so that a restore's backup is put back,
    // not swept), then sweep the staging and backup folders that restores of any app of this
    // simulator left beside the containers, except those a journal still names. The folder is
    // listed before the journals are read: a restore elsewhere writes its journal before it makes
    // its folders.
    settleAll();
    auto containerPath = container.lexically_normal().string();
    while (containerPath.size() > 1 && containerPath.back() == '/')
        containerPath.pop_back();
    const auto containerParent = fs::path(containerPath).parent_path();
    const auto listed = folderEntries(containerParent);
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

    auto& files = fileOperations();
    const auto staging = containerParent / (restorePrefix + upperUUID());
    const auto backupID = upperUUID();
    const auto backup = containerParent / (backupPrefix + backupID);

    // The journal exists before anything is made or changed.
    std::optional<journal::Writer> journal;
    try {
        journal.emplace(journal::journalFolder() / (backupID + journal::journalSuffix),
                        std::vector<std::string>{"restore", container.string(), staging.string(),
                                                 backup.string(), app.id, install.udid});
    } catch (const std::exception& error) {
        throw SnapshotError("Couldn’t restore (" + errorDescription(error) + "). " + app.name +
                            "’s data wasn’t changed.");
    }

    // Phase 3: read the whole snapshot into the staging folder while the app keeps running.
    try {
        files.createDirectory(staging);
        for (const auto* item : containerItems)
            if (itemExists(snapshotFolder / "data" / item))
                files.copyItem(snapshotFolder / "data" / item, staging / item);
        files.createDirectory(staging / "groups");
        for (const auto& [group, _] : groups)
            if (itemExists(snapshotFolder / "groups" / group))
                files.copyItem(snapshotFolder / "groups" / group, staging / "groups" / group);
    } catch (const std::exception& error) {
        deleteQuietly(staging);
        if (gone(staging))
            journal->remove();
        throw SnapshotError("Couldn’t read the snapshot (" + errorDescription(error) + "). " + app.name +
                            "’s data wasn’t changed.");
    }
    files.checkpoint(RestoreStep::staged);

    std::optional<std::string> swapFailure;

    // Phase 4: stop the app. The preferences file is kept in the backup, on disk and journalled,
    // before the domain is emptied, so that neither a rollback nor a recovery can lose it.
    runProcess(commandtext::xcrun(), {"simctl", "terminate", install.udid, app.id});
    files.checkpoint(RestoreStep::stopped);
    const auto preferencesFile = container / "Library" / "Preferences" / (app.id + ".plist");
    try {
        fs::create_directories(backup / "groups");
        if (itemExists(preferencesFile) && !isSymbolicLink(preferencesFile)) {
            files.copyItem(preferencesFile, backup / savedPreferences);
            const int fd = ::open((backup / savedPreferences).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
            journal->append({"preferences", (backup / savedPreferences).string(), preferencesFile.string()});
        }
    } catch (const std::exception& error) {
        swapFailure = errorDescription(error);
    }
    if (!swapFailure) {
        files.checkpoint(RestoreStep::preferencesSaved);
        runProcess(commandtext::xcrun(), {"simctl", "spawn", install.udid, "defaults", "delete", app.id});
        files.checkpoint(RestoreStep::preferencesDeleted);
    }

    // Phase 5: the swap, every move journalled before it is made.
    std::vector<Move> moves;
    const auto enter = [&](const fs::path& from, const fs::path& to) {
        journal->append({"move", from.string(), to.string()});
        moves.push_back({from, to});
    };
    const auto move = [&](const fs::path& from, const fs::path& to) {
        enter(from, to);
        files.moveItem(from, to);
    };
    if (!swapFailure) {
        try {
            for (const auto* item : containerItems)
                if (itemExists(container / item))
                    move(container / item, backup / item);
            for (const auto& [group, groupFolder] : groups) {
                files.createDirectory(backup / "groups" / group);
                for (const auto& entry : folderEntries(groupFolder))
                    if (!entry.filename().string().starts_with(containerManagerPrefix))
                        move(entry, backup / "groups" / group / entry.filename());
            }
            for (const auto* item : containerItems) {
                if (itemExists(staging / item)) {
                    move(staging / item, container / item);
                } else {
                    enter(staging / item, container / item);
                    files.createDirectory(container / item);
                }
            }
            for (const auto& [group, groupFolder] : groups)
                for (const auto& entry : folderEntries(staging / "groups" / group))
                    move(entry, groupFolder / entry.filename());
            journal->append({"swapped"});
        } catch (const std::exception& error) {
            swapFailure = errorDescription(error);
        }
    }

    if (!swapFailure) {
        files.checkpoint(RestoreStep::swapped);
        // Phase 6: finish.
        discardBackup(backup);
        if (itemExists(snapshotFolder / "preferences.plist"))
            runProcess(commandtext::xcrun(), {"simctl", "spawn", install.udid, "defaults", "import", app.id,
                                              (snapshotFolder / "preferences.plist").string()});
        deleteQuietly(staging);
        if (gone(backup) && gone(staging))
            journal->remove();
        return;
    }

    // Rollback: undo the journal from its end. A move back that fails keeps the backup and the
    // journal, so the next launch tries again and no sweep takes the only copy.
    Journal undo;
    undo.container = container;
    undo.staging = staging;
    undo.backup = backup;
    undo.bundleID = app.id;
    undo.udid = install.udid;
    undo.moves = moves;
    if (itemExists(backup / savedPreferences))
        undo.preferences = {backup / savedPreferences, preferencesFile};
    if (rollBack(undo)) {
        removeWorkFolders(undo);
        if (gone(backup) && gone(staging))
            journal->remove();
    }
    throw SnapshotError("Couldn’t restore (" + *swapFailure + "). " + app.name +
                        "’s previous data was put back.");
}

} // namespace SnapshotStore
