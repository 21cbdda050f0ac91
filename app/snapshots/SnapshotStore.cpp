#include "app/snapshots/SnapshotStore.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUuid>
#include <nlohmann/json.hpp>

#include "app/cleaner/Cleanup.h"
#include "app/cleaner/ScanHelpers.h"
#include "app/commands/CommandText.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "app/snapshots/SnapshotJournal.h"
#include "platform/system/ContainedPath.h"
#include "platform/system/DataArea.h"
#include "platform/system/FileTree.h"
#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"

namespace fs = std::filesystem;

namespace {

SnapshotFileOperations plainOperations;
SnapshotFileOperations* operations = &plainOperations;

std::string newUUID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

void runXcrun(const std::vector<std::string>& arguments) {
    runProcess(commandtext::xcrun(), arguments);
}

void deleteQuietly(const fs::path& url) {
    try {
        Cleanup::deleteItem(url);
    } catch (const std::exception&) {
    }
}

// Writes the manifest and has it on disk before the save's journal goes.
void writeManifest(const fs::path& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw fs::filesystem_error("cannot write the manifest", file,
                                   std::error_code(errno, std::generic_category()));
    std::size_t written = 0;
    int code = 0;
    while (written < text.size() && code == 0) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            code = errno;
        else
            written += static_cast<std::size_t>(n);
    }
    if (code == 0 && ::fsync(fd) != 0)
        code = errno;
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code != 0)
        throw fs::filesystem_error("cannot write the manifest", file,
                                   std::error_code(code, std::generic_category()));
}

} // namespace

void SnapshotFileOperations::moveItem(const fs::path& from, const fs::path& to) {
    if (itemExists(to))
        throw fs::filesystem_error("cannot move", from, to, std::make_error_code(std::errc::file_exists));
    fs::rename(from, to);
}

void SnapshotFileOperations::copyItem(const fs::path& from, const fs::path& to) {
    if (itemExists(to))
        throw fs::filesystem_error("cannot copy", from, to, std::make_error_code(std::errc::file_exists));
    platform::copyTree(from, to);
}

void SnapshotFileOperations::createDirectory(const fs::path& folder) {
    std::error_code error;
    if (!fs::create_directory(folder, error)) {
        if (!error)
            error = std::make_error_code(std::errc::file_exists);
        throw fs::filesystem_error("cannot create folder", folder, error);
    }
}

namespace SnapshotStore {

SnapshotFileOperations& fileOperations() {
    return *operations;
}

void setFileOperations(SnapshotFileOperations* replacement) {
    operations = replacement != nullptr ? replacement : &plainOperations;
}

fs::path root() {
    return platform::dataFolderPath(platform::DataFolder::snapshots);
}

fs::path folder(const AppSnapshot& snapshot) {
    if (snapshot.folder)
        return *snapshot.folder;
    return root() / snapshot.bundleID / snapshot.id;
}

bool isSafeComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string encode(const AppSnapshot& snapshot) {
    const nlohmann::json json = {
        {"id", snapshot.id},
        {"name", snapshot.name},
        {"bundleID", snapshot.bundleID},
        {"appName", snapshot.appName},
        {"created", formatISO8601(snapshot.created)},
        {"deviceName", snapshot.deviceName},
        {"size", snapshot.size},
    };
    return json.dump();
}

std::optional<AppSnapshot> decode(const std::string& text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    for (const auto* key : {"id", "name", "bundleID", "appName", "created", "deviceName"})
        if (!json.contains(key) || !json[key].is_string())
            return std::nullopt;
    if (!json.contains("size") || !json["size"].is_number_integer())
        return std::nullopt;
    const auto id = QUuid::fromString(QString::fromStdString(json["id"].get<std::string>()));
    const auto created = parseISO8601(json["created"].get<std::string>());
    if (id.isNull() || !created)
        return std::nullopt;
    AppSnapshot snapshot;
    snapshot.id = id.toString(QUuid::WithoutBraces).toUpper().toStdString();
    snapshot.name = json["name"].get<std::string>();
    snapshot.bundleID = json["bundleID"].get<std::string>();
    snapshot.appName = json["appName"].get<std::string>();
    snapshot.created = *created;
    snapshot.deviceName = json["deviceName"].get<std::string>();
    snapshot.size = json["size"].get<std::int64_t>();
    return snapshot;
}

std::vector<AppSnapshot> snapshots(const std::string& bundleID) {
    std::vector<AppSnapshot> found;
    // What lies behind a link, or in another user's folder, is no snapshot of ours.
    if (!isSafeComponent(bundleID) || !platform::isOwnFolder(root() / bundleID))
        return found;
    for (const auto& item : folderEntries(root() / bundleID)) {
        try {
            checkSnapshotFolder(item);
        } catch (const platform::NotOwnFolder&) {
            continue;
        }
        const auto text = platform::readFile(item / "info.json", platform::maxManifestFileSize);
        if (!text)
            continue;
        auto snapshot = decode(*text);
        if (!snapshot)
            continue;
        snapshot->folder = item;
        found.push_back(std::move(*snapshot));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const AppSnapshot& a, const AppSnapshot& b) { return a.created > b.created; });
    return found;
}

void checkSnapshotFolder(const fs::path& folder) {
    platform::checkOwnFolderToRead(folder, {"data", "groups"});
    for (const auto& group : folderEntries(folder / "groups"))
        platform::checkOwnFolderToRead(group);
}

AppSnapshot save(const std::string& name, const SimulatorApp& app, const SimulatorInstall& install) {
    if (!install.dataContainer)
        throw SnapshotError("The app has no data container yet. Launch it once first.");
    if (!isSafeComponent(app.id))
        throw SnapshotError("The app’s bundle identifier can’t name a folder.");
    for (const auto& [group, _] : install.groupContainers)
        if (!isSafeComponent(group))
            throw SnapshotError("App group " + group + " can’t name a folder.");
    // Every folder the save writes in (the app's folder of snapshots, the journals) is checked
    // before the app is stopped: nothing is saved into a link or another user's folder, and a
    // refused save leaves the app running.
    platform::checkOwnFolder(root() / app.id);
    platform::ownDataFolder(platform::DataFolder::restores);
    runXcrun({"simctl", "terminate", install.udid, app.id});

    AppSnapshot snapshot;
    snapshot.id = newUUID();
    snapshot.created = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    snapshot.name = name;
    snapshot.bundleID = app.id;
    snapshot.appName = app.name;
    snapshot.deviceName = install.deviceName;
    snapshot.size = 0;
    const auto snapshotFolder = root() / snapshot.bundleID / snapshot.id;
    snapshot.folder = snapshotFolder;

    // The journal names the folder before it exists, so that a save cut off before its manifest
    // is written leaves nothing that the next recovery does not remove.
    std::optional<journal::Writer> entry;
    {
        const std::lock_guard lock(journal::journalLock());
        entry.emplace(journal::journalFolder() / (snapshot.id + journal::journalSuffix),
                      std::vector<std::string>{"save", snapshotFolder.string()});
    }
    try {
        // The folders below it are checked too: none may be another user's.
        platform::checkOwnFolder(snapshotFolder / "data");
        for (const auto* item : containerItems) {
            const auto source = *install.dataContainer / item;
            if (fs::exists(source))
                operations->copyItem(source, snapshotFolder / "data" / item);
        }
        for (const auto& [group, groupFolder] : install.groupContainers) {
            const auto target = snapshotFolder / "groups" / group;
            platform::checkOwnFolder(target);
            for (const auto& item : folderEntries(groupFolder))
                if (!item.filename().string().starts_with(containerManagerPrefix))
                    operations->copyItem(item, target / item.filename());
        }
        runXcrun({"simctl", "spawn", install.udid, "defaults", "export", app.id,
                  (snapshotFolder / "preferences.plist").string()});
        snapshot.size = allocatedSize(snapshotFolder);
        writeManifest(snapshotFolder / "info.json", encode(snapshot));
        operations->checkpointSave(SaveStep::manifestWritten);
    } catch (...) {
        // The file system's error goes to the caller as it is; the half-written snapshot goes.
        deleteQuietly(snapshotFolder);
        if (!itemExists(snapshotFolder))
            entry->remove();
        throw;
    }
    entry->remove();
    return snapshot;
}

namespace journal {

bool settleSave(const fs::path& file, const std::vector<std::vector<std::string>>& records) {
    if (records[0].size() != 2)
        return false;
    // Only ever a snapshot folder directly inside an app folder of the root.
    const auto below = platform::pathBelow(root(), records[0][1], 2);
    if (!below)
        return false;
    const fs::path& snapshotFolder = *below;
    // Nothing is removed through a link in place of the snapshot folder or of a folder above it
    // (another user's folder neither): no save of ours wrote there. A missing folder is no refusal:
    // the save made nothing there.
    try {
        platform::checkOwnFolder(snapshotFolder.parent_path(), false);
    } catch (const platform::NotOwnFolder& refused) {
        if (refused.error() != ENOENT)
            return false;
    }
    // Cut off after its manifest was written, the save is complete.
    const auto manifest = platform::readFile(snapshotFolder / "info.json", platform::maxManifestFileSize);
    const bool complete = manifest && decode(*manifest);
    if (!complete)
        deleteQuietly(snapshotFolder);
    if (complete || !itemExists(snapshotFolder))
        removeJournal(file);
    return true;
}

} // namespace journal

void deleteSnapshot(const AppSnapshot& snapshot) {
    const auto target = folder(snapshot);
    auto path = target.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto grandparent = fs::path(path).parent_path().parent_path();
    const auto resolved = (fs::path(resolvedPath(grandparent.parent_path())) / grandparent.filename())
                              .lexically_normal()
                              .string();
    if (resolved != resolvedPath(root()))
        throw SnapshotError("The snapshot isn’t in the snapshot folder.");
    // Nothing is removed through a link on the way to it, nor in another user's folder.
    if (itemExists(target))
        platform::checkOwnFolder(target, false);
    Cleanup::deleteItem(target);
}

std::string errorDescription(const std::exception& error) {
    // File system errors are system errors.
    if (const auto* systemError = dynamic_cast<const std::system_error*>(&error))
        return systemError->code().message();
    return error.what();
}

void unlockBackup(const fs::path& backup) {
    if (!backup.filename().string().starts_with(backupPrefix) || !Cleanup::isInsideUserLibrary(backup))
        return;
    // Each folder is opened up before the walk descends into it, so that folders below a locked
    // one are reached too.
    const auto unlock = [](const fs::path& item) {
        struct stat info {};
        if (::lstat(item.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 0700) != 0700)
            ::chmod(item.c_str(), (info.st_mode & 07777) | 0700);
    };
    unlock(backup);
    std::error_code error;
    for (fs::recursive_directory_iterator it(backup, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error))
        unlock(it->path());
}

} // namespace SnapshotStore
