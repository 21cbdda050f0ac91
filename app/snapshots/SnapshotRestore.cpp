// The restore of a simulator snapshot: checks, a sweep of this app's leftovers, a staged copy,
// a swap made only of journalled moves, and either discarding the backup or undoing the journal.

#include <fstream>
#include <sstream>

#include "app/cleaner/Cleanup.h"
#include "app/commands/CommandText.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "app/snapshots/SnapshotStore.h"

#include <QUuid>

namespace fs = std::filesystem;

namespace SnapshotStore {

namespace {

const std::string containerManagerPrefix = ".com.apple.mobile_container_manager";
const std::string restorePrefix = ".moorage-restore-";
const std::string backupPrefix = ".moorage-backup-";
const std::string ownerMarker = ".moorage-app";
const char* const containerItems[] = {"Documents", "Library", "tmp"};

std::string description(const std::exception& error) {
    if (const auto* fsError = dynamic_cast<const fs::filesystem_error*>(&error))
        return fsError->code().message();
    return error.what();
}

void deleteQuietly(const fs::path& url) {
    try {
        Cleanup::deleteItem(url);
    } catch (const std::exception&) {
    }
}

std::optional<std::string> markerOf(const fs::path& folder) {
    std::ifstream in(folder / ownerMarker, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeMarker(const fs::path& folder, const std::string& bundleID) {
    std::ofstream out(folder / ownerMarker, std::ios::binary | std::ios::trunc);
    out << bundleID;
    out.close();
    if (!out)
        throw fs::filesystem_error("cannot mark the folder", folder,
                                   std::make_error_code(std::errc::io_error));
}

std::string upperUUID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

struct Move {
    fs::path from;
    fs::path to;
};

} // namespace

void restore(const AppSnapshot& snapshot, const SimulatorApp& app, const SimulatorInstall& install) {
    // Phase 1: checks that change nothing.
    if (snapshot.bundleID != app.id)
        throw SnapshotError("This snapshot belongs to another app.");
    // The bundle identifier names the preferences file and marks this app's working folders.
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
    if (!isSafeToDelete(container))
        throw SnapshotError("Unexpected container location.");
    for (const auto& [group, groupFolder] : groups)
        if (!isSafeToDelete(groupFolder))
            throw SnapshotError("Unexpected container location.");

    // Phase 2: sweep what interrupted restores of this app left beside the containers.
    auto containerPath = container.lexically_normal().string();
    while (containerPath.size() > 1 && containerPath.back() == '/')
        containerPath.pop_back();
    const auto containerParent = fs::path(containerPath).parent_path();
    for (const auto& item : folderEntries(containerParent)) {
        const auto name = item.filename().string();
        if (!name.starts_with(restorePrefix) && !name.starts_with(backupPrefix))
            continue;
        if (!itemExists(item) || !Cleanup::isInsideUserLibrary(item) || markerOf(item) != app.id)
            continue;
        if (name.starts_with(backupPrefix))
            unlockBackup(item);
        deleteQuietly(item);
    }

    auto& files = fileOperations();
    const auto staging = containerParent / (restorePrefix + upperUUID());
    const auto backup = containerParent / (backupPrefix + upperUUID());

    // Phase 3: read the whole snapshot into the staging folder while the app keeps running.
    try {
        files.createDirectory(staging);
        writeMarker(staging, app.id);
        for (const auto* item : containerItems)
            if (itemExists(snapshotFolder / "data" / item))
                files.copyItem(snapshotFolder / "data" / item, staging / item);
        files.createDirectory(staging / "groups");
        for (const auto& [group, _] : groups)
            if (itemExists(snapshotFolder / "groups" / group))
                files.copyItem(snapshotFolder / "groups" / group, staging / "groups" / group);
    } catch (const std::exception& error) {
        deleteQuietly(staging);
        throw SnapshotError("Couldn’t read the snapshot (" + description(error) + "). " + app.name +
                            "’s data wasn’t changed.");
    }

    // Phase 4: stop the app. Its preferences go into the backup before the domain is emptied, so
    // that a rollback can load them again.
    runProcess(commandtext::xcrun(), {"simctl", "terminate", install.udid, app.id});
    std::optional<std::string> swapFailure;
    try {
        fs::create_directories(backup / "groups");
        writeMarker(backup, app.id);
    } catch (const std::exception& error) {
        swapFailure = description(error);
    }
    const auto previousPreferences = backup / "preferences.plist";
    if (!swapFailure) {
        runProcess(commandtext::xcrun(), {"simctl", "spawn", install.udid, "defaults", "export", app.id,
                                          previousPreferences.string()});
        runProcess(commandtext::xcrun(), {"simctl", "spawn", install.udid, "defaults", "delete", app.id});
    }

    // Phase 5: the swap, every move journalled.
    std::vector<Move> journal;
    const auto move = [&](const fs::path& from, const fs::path& to) {
        files.moveItem(from, to);
        journal.push_back({from, to});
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
                    files.createDirectory(container / item);
                    journal.push_back({staging / item, container / item});
                }
            }
            for (const auto& [group, groupFolder] : groups)
                for (const auto& entry : folderEntries(staging / "groups" / group))
                    move(entry, groupFolder / entry.filename());
        } catch (const std::exception& error) {
            swapFailure = description(error);
        }
    }

    if (!swapFailure) {
        // Phase 6: finish.
        unlockBackup(backup);
        deleteQuietly(backup);
        if (itemExists(snapshotFolder / "preferences.plist"))
            runProcess(commandtext::xcrun(), {"simctl", "spawn", install.udid, "defaults", "import", app.id,
                                              (snapshotFolder / "preferences.plist").string()});
        deleteQuietly(staging);
        return;
    }

    // Rollback: undo the journal from its end.
    bool keptBackup = false;
    const auto stagingPath = staging.string() + "/";
    for (auto entry = journal.rbegin(); entry != journal.rend(); ++entry) {
        if (itemExists(entry->from))
            continue;
        if (entry->from.string().starts_with(stagingPath)) {
            if (!itemExists(entry->to))
                continue;
            try {
                files.moveItem(entry->to, entry->from);
            } catch (const std::exception&) {
            }
            if (itemExists(entry->to)) {
                std::error_code ignored;
                fs::remove_all(entry->to, ignored);
            }
        } else {
            try {
                files.moveItem(entry->to, entry->from);
            } catch (const std::exception&) {
                keptBackup = true; // the item is only in the backup now: keep it there
            }
        }
    }
    const auto containerPreferences = container / "Library" / "Preferences" / (app.id + ".plist");
    const auto preferences = itemExists(previousPreferences) ? previousPreferences : containerPreferences;
    if (itemExists(preferences))
        runProcess(commandtext::xcrun(),
                   {"simctl", "spawn", install.udid, "defaults", "import", app.id, preferences.string()});
    if (!keptBackup) {
        unlockBackup(backup);
        deleteQuietly(backup);
    }
    deleteQuietly(staging);
    throw SnapshotError("Couldn’t restore (" + *swapFailure + "). " + app.name +
                        "’s previous data was put back.");
}

} // namespace SnapshotStore
