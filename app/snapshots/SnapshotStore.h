#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/commands/SimulatorApps.h"

// One saved copy of a simulator app's data. Its manifest "info.json" holds every field but
// `folder`, which is set from where the manifest was found.
struct AppSnapshot {
    std::string id; // upper-case hyphenated UUID, also the folder's name
    std::string name;
    std::string bundleID;
    std::string appName;
    std::chrono::system_clock::time_point created; // whole seconds
    std::string deviceName;
    std::int64_t size = 0; // bytes the snapshot's files occupy, manifest excluded
    std::optional<std::filesystem::path> folder;

    bool operator==(const AppSnapshot&) const = default;
};

// The points a restore passes between its file operations, in order.
enum class RestoreStep {
    staged,             // the snapshot is read into the staging folder
    stopped,            // the app was stopped
    preferencesSaved,   // the preferences file is kept in the backup, the domain not yet emptied
    preferencesDeleted, // the domain was emptied
    swapped,            // every move of the swap is made
};

// The points a save passes between its file operations.
enum class SaveStep {
    manifestWritten, // "info.json" is on disk, the save's journal not yet removed
};

// The file operations the store and the restore's swap go through, so that a failure can be
// injected at any one of them. Each throws std::filesystem::filesystem_error on failure.
class SnapshotFileOperations {
public:
    // Called as a restore passes `step`; does nothing (tests stop there).
    virtual void checkpoint(RestoreStep step) { (void)step; }
    // Called as a save passes `step`; does nothing (tests stop there).
    virtual void checkpointSave(SaveStep step) { (void)step; }
    virtual ~SnapshotFileOperations() = default;
    // Renames `from` to `to` (same volume).
    virtual void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);
    // Copies `from` with everything below it to `to` as `cp -a` does: links as links, modes and
    // modification times kept.
    virtual void copyItem(const std::filesystem::path& from, const std::filesystem::path& to);
    // Creates one folder; its parent must exist and the folder must not.
    virtual void createDirectory(const std::filesystem::path& folder);
};

// Saved app data of simulator apps under ~/Library/Application Support/Skiffmoor/Snapshots/
// <bundle id>/<snapshot id>/: "info.json", "data" (Documents, Library, tmp), "groups/<group id>"
// and "preferences.plist". Stateless; every operation blocks (child processes, whole-folder
// copies), so callers run save and restore off the main thread and serialise long jobs with the
// busy flag Cleanup::shared().isWorking.
namespace SnapshotStore {

// A failure the store detects itself; what() is the user-facing text.
class SnapshotError : public std::runtime_error {
public:
    explicit SnapshotError(const std::string& message)
        : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

std::filesystem::path root();
std::filesystem::path folder(const AppSnapshot& snapshot);

// The items of an app's data container that a snapshot keeps and a restore replaces.
inline constexpr const char* containerItems[] = {"Documents", "Library", "tmp"};
// The beginning of the names of the container manager's own files in a container, which neither
// a save nor a restore takes or moves.
inline const std::string containerManagerPrefix = ".com.apple.mobile_container_manager";
// The beginning of the name of a restore's backup folder, beside the container it restores.
inline const std::string backupPrefix = ".moorage-backup-";

// Whether `name` can name one folder: not empty, no "/", not "." or "..".
bool isSafeComponent(const std::string& name);

// The readable snapshots of the app, newest first (equal dates keep listing order); never fails.
// A snapshot whose folders checkSnapshotFolder refuses is not listed.
std::vector<AppSnapshot> snapshots(const std::string& bundleID);

// Checks the folders of ours in a snapshot's folder before anything in it is read: the folder
// itself, its "data" and "groups", and each group's folder in "groups" (those that are there).
// Throws platform::NotOwnFolder naming the first that is a link, another user's or no folder. What
// lies below them is the app's data, whose links are copied as links.
void checkSnapshotFolder(const std::filesystem::path& folder);

// Stops the app and copies its data into a new snapshot; answers it with `folder` set. Throws
// SnapshotError, or the file system's error unchanged after removing the half-written snapshot.
// The save is journalled: one cut off before its manifest is written leaves a folder that the
// next recovery removes.
AppSnapshot save(const std::string& name, const SimulatorApp& app, const SimulatorInstall& install);

// Removes the snapshot's folder; refuses a folder that does not lie exactly two levels below the
// root. A folder already gone counts as deleted.
void deleteSnapshot(const AppSnapshot& snapshot);

// Replaces the app's data on the install's simulator by the snapshot: staged copy, journalled
// swap of moves, rollback on failure. Throws SnapshotError with the user-facing text.
void restore(const AppSnapshot& snapshot, const SimulatorApp& app, const SimulatorInstall& install);

// Settles every save and restore that was cut off (the program killed or the machine stopped): a
// save's folder without a readable manifest is removed; a restore cut off before its swap was
// complete is rolled back to exactly the old data, one cut off after it is finished, and their
// staging and backup folders are removed. Runs at launch (off the main thread) and before every
// restore. A job still running in this or another copy of the program is left alone.
void recoverInterrupted();

// What the user is told of a failure that save, delete or restore threw: a file system error's
// own message (its paths and the library's wording left out), the text of any other.
std::string errorDescription(const std::exception& error);

// Adds the owner's rwx to every folder below a ".moorage-backup-" folder in the user's Library,
// so that its removal reaches them. Never fails.
void unlockBackup(const std::filesystem::path& backup);

// The manifest's JSON text, and reading it back (nothing when a key is missing or mistyped).
std::string encode(const AppSnapshot& snapshot);
std::optional<AppSnapshot> decode(const std::string& json);

// Replaces the file operations (tests); nullptr puts the plain ones back.
void setFileOperations(SnapshotFileOperations* operations);
SnapshotFileOperations& fileOperations();

} // namespace SnapshotStore
