#include "app/snapshots/SnapshotStore.h"

#include <algorithm>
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
#include "platform/system/PropertyList.h"

namespace fs = std::filesystem;

namespace {

const std::string containerManagerPrefix = ".com.apple.mobile_container_manager";
const std::string backupPrefix = ".moorage-backup-";
const char* const containerItems[] = {"Documents", "Library", "tmp"};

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

[[noreturn]] void fail(const char* what, const fs::path& from, const fs::path& to, int code = errno) {
    throw fs::filesystem_error(what, from, to, std::error_code(code, std::generic_category()));
}

// Copies the bytes of one regular file into a new file, in the kernel where it can.
void copyFileContent(const fs::path& from, const fs::path& to, const struct stat& info) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        fail("cannot copy", from, to);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        fail("cannot copy", from, to, code);
    }
    int code = 0;
    bool kernel = true;
    for (;;) {
        ssize_t n = 0;
        if (kernel) {
            n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernel = false;
                continue;
            }
        } else {
            char buffer[1 << 16];
            n = ::read(in, buffer, sizeof buffer);
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t written = ::write(out, buffer + done, std::size_t(n - done));
                if (written < 0 && errno == EINTR)
                    continue;
                if (written < 0) {
                    n = -1;
                    break;
                }
                done += written;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            code = errno;
            break;
        }
        if (n == 0)
            break;
    }
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (code == 0 && (::fchmod(out, info.st_mode & 07777) != 0 || ::futimens(out, times) != 0))
        code = errno;
    if (::close(out) != 0 && code == 0)
        code = errno;
    ::close(in);
    if (code != 0) {
        ::unlink(to.c_str());
        fail("cannot copy", from, to, code);
    }
}

// Copies `from` and everything below it to `to` as `cp -a` does: links as links, modes and
// modification times kept. A folder's mode and times are set after its content is in, so that a
// read-only folder can be filled and its time is not changed by the filling.
void copyTree(const fs::path& from, const fs::path& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0)
        fail("cannot copy", from, to);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        const auto target = fs::read_symlink(from, error);
        if (error || ::symlink(target.c_str(), to.c_str()) != 0)
            fail("cannot copy", from, to, error ? error.value() : errno);
        ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    } else if (S_ISDIR(info.st_mode)) {
        if (::mkdir(to.c_str(), 0700) != 0)
            fail("cannot copy", from, to);
        std::error_code error;
        for (fs::directory_iterator it(from, error), end; it != end; it.increment(error)) {
            if (error)
                break;
            copyTree(it->path(), to / it->path().filename());
        }
        if (error)
            fail("cannot copy", from, to, error.value());
        if (::chmod(to.c_str(), info.st_mode & 07777) != 0 ||
            ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            fail("cannot copy", from, to);
    } else if (S_ISREG(info.st_mode)) {
        copyFileContent(from, to, info);
    } else {
        fail("cannot copy", from, to, ENOTSUP);
    }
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
    copyTree(from, to);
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
    return homeDirectory() / "Library" / "Application Support" / "Skiffmoor" / "Snapshots";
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
    if (!isSafeComponent(bundleID))
        return found;
    for (const auto& item : folderEntries(root() / bundleID)) {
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

AppSnapshot save(const std::string& name, const SimulatorApp& app, const SimulatorInstall& install) {
    if (!install.dataContainer)
        throw SnapshotError("The app has no data container yet. Launch it once first.");
    if (!isSafeComponent(app.id))
        throw SnapshotError("The app’s bundle identifier can’t name a folder.");
    for (const auto& [group, _] : install.groupContainers)
        if (!isSafeComponent(group))
            throw SnapshotError("App group " + group + " can’t name a folder.");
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

    try {
        fs::create_directories(snapshotFolder / "data");
        for (const auto* item : containerItems) {
            const auto source = *install.dataContainer / item;
            if (fs::exists(source))
                operations->copyItem(source, snapshotFolder / "data" / item);
        }
        for (const auto& [group, groupFolder] : install.groupContainers) {
            const auto target = snapshotFolder / "groups" / group;
            fs::create_directories(target);
            for (const auto& entry : folderEntries(groupFolder))
                if (!entry.filename().string().starts_with(containerManagerPrefix))
                    operations->copyItem(entry, target / entry.filename());
        }
        runXcrun({"simctl", "spawn", install.udid, "defaults", "export", app.id,
                  (snapshotFolder / "preferences.plist").string()});
        snapshot.size = allocatedSize(snapshotFolder);
        const auto manifest = encode(snapshot);
        std::ofstream out(snapshotFolder / "info.json", std::ios::binary | std::ios::trunc);
        out << manifest;
        out.close();
        if (!out)
            throw fs::filesystem_error("cannot write the manifest", snapshotFolder / "info.json",
                                       std::make_error_code(std::errc::io_error));
    } catch (const fs::filesystem_error& error) {
        deleteQuietly(snapshotFolder);
        // The library's text names both paths and its own wording; the user is told what failed.
        throw SnapshotError("Couldn’t save the snapshot (" + error.code().message() + ").");
    } catch (...) {
        deleteQuietly(snapshotFolder);
        throw;
    }
    return snapshot;
}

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
    Cleanup::deleteItem(target);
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
