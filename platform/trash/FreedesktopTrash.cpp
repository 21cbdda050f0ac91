/*
 * Moves an item into the Trash by a rename within its own file system, beside a small text record
 * of where it came from. moveToTrash turns the path into a resolved folder plus the item's own
 * name, asks volumeTop_ whether that folder lies off the home trash's file system, and picks the
 * trash to use from the answer. It then claims a free name by creating the record exclusively, and
 * only afterwards renames the item in. When the rename fails the record is unlinked again, so the
 * order of these two steps must stay.
 */
#include "platform/trash/FreedesktopTrash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>

#include "platform/system/Environment.h"
#include "platform/system/Home.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Room for ".trashinfo" and a ".NNNN" suffix within a file name's 255 bytes.
constexpr std::size_t maxTrashNameBytes = 255 - 10 - 5;

std::string reason(int number) {
    return std::strerror(number);
}

// A folder of the trash, made private when it is missing; answers whether it is now a real
// folder (not a link) owned by this user.
bool ensurePrivateFolder(const fs::path& folder) {
    // EEXIST is not a failure: the lstat below judges whatever already holds the name.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

// Finds the mount's top by comparing device numbers while climbing. With home on device 1 and the
// folder /media/disk/a on device 2, the climb stops at /media/disk, because /media is on another
// device. Nothing is returned when both share a device, and also when either one can't be
// examined, so the caller then uses the home trash.
std::optional<fs::path> deviceVolumeTop(const fs::path& folder, const fs::path& homeTrash) {
    struct stat item {};
    if (::stat(folder.c_str(), &item) != 0)
        return std::nullopt;
    // The home trash may not exist yet: its nearest existing folder stands for it.
    struct stat home {};
    for (auto probe = homeTrash;; probe = probe.parent_path()) {
        if (::stat(probe.c_str(), &home) == 0)
            break;
        // The root is its own parent, so this ends the climb when not even the root can be
        // examined.
        if (probe == probe.parent_path())
            return std::nullopt;
    }
    if (item.st_dev == home.st_dev)
        return std::nullopt;
    auto top = folder;
    while (top != top.parent_path()) {
        struct stat parent {};
        if (::stat(top.parent_path().c_str(), &parent) != 0 || parent.st_dev != item.st_dev)
            break;
        top = top.parent_path();
    }
    return top;
}

// The trash of the file system whose top folder is `top`: $top/.Trash/$uid when $top/.Trash is
// a real folder (not a link) with the sticky bit, otherwise $top/.Trash-$uid.
std::optional<fs::path> topDirectoryTrash(const fs::path& top) {
    const auto uid = std::to_string(::getuid());
    struct stat shared {};
    const auto sharedTrash = top / ".Trash";
    if (::lstat(sharedTrash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX) != 0) {
        // A shared trash whose user folder can't be used is not an error; the user's own folder
        // below is tried next.
        if (ensurePrivateFolder(sharedTrash / uid))
            return sharedTrash / uid;
    }
    const auto own = top / (".Trash-" + uid);
    if (ensurePrivateFolder(own))
        return own;
    return std::nullopt;
}

// A relative XDG_DATA_HOME is ignored like an unset one, since it would make the Trash depend on
// the current directory.
fs::path dataHome() {
    const auto dataHome = environmentValue("XDG_DATA_HOME");
    return dataHome && dataHome->starts_with('/') ? fs::path(*dataHome)
                                                  : homeDirectory() / ".local" / "share";
}

// Local time without a zone: 19 characters and the terminator, well within the buffer.
std::string deletionDate() {
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return date;
}

// Repeats until all bytes are out, because write may accept only part of them. An interrupted call
// is retried; a call that makes no progress counts as failure, so the loop can't spin.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Renames without replacing whatever may have appeared at `to` meanwhile.
int renameNoReplace(const fs::path& from, const fs::path& to) {
    // Answers 0 or the error number itself, so the caller needn't read errno after later calls
    // have changed it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL comes from a file system without the no-replace flag and ENOSYS from a kernel without
    // the call. Only these lead to the plain rename below; any other error is final.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    struct stat taken {};
    // lstat also finds a dangling link, which a plain rename would replace.
    if (::lstat(to.c_str(), &taken) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

// An empty function would throw when called, so it is exchanged for the device comparison here and
// volumeTop_ can be called without a check.
FreedesktopTrash::FreedesktopTrash(VolumeTop volumeTop)
    : volumeTop_(volumeTop ? std::move(volumeTop) : VolumeTop(deviceVolumeTop)) {}

std::string FreedesktopTrash::infoRecord(const std::string& path, const std::string& date) {
    // The slash is kept as it is: "a b/c" becomes "a%20b/c", and a line break in a name becomes
    // %0A.
    const QByteArray encoded = QByteArray::fromStdString(path).toPercentEncoding("/");
    return "[Trash Info]\nPath=" + encoded.toStdString() + "\nDeletionDate=" + date + "\n";
}

bool FreedesktopTrash::moveToTrash(const fs::path& item, std::string& error) {
    std::error_code status;
    auto absolute = fs::absolute(item, status);
    // A trailing slash leaves an empty file name: "/tmp/dir/" becomes "/tmp/dir". The root stays
    // the root, and its empty name is refused below.
    if (!absolute.has_filename())
        absolute = absolute.parent_path();
    const std::string name = absolute.filename().string();
    struct stat itself {};
    if (name.empty() || name == "." || name == ".." || ::lstat(absolute.c_str(), &itself) != 0) {
        error = "The file “" + name + "” doesn’t exist.";
        return false;
    }
    // The folder is resolved so the record names where the item really is; the item itself is
    // not followed, so a link is trashed as a link.
    char* resolved = ::realpath(absolute.parent_path().c_str(), nullptr);
    if (resolved == nullptr) {
        error = "“" + name + "” couldn’t be moved to the Trash: " + reason(errno) + ".";
        return false;
    }
    const fs::path folder = resolved;
    // realpath allocated this buffer with malloc; the path above holds its own copy.
    std::free(resolved);
    const auto original = folder / name;

    const auto data = dataHome();
    const auto homeTrash = data / "Trash";
    fs::path trash;
    std::string recordedPath;
    if (const auto top = volumeTop_(folder, homeTrash)) {
        const auto topTrash = topDirectoryTrash(*top);
        if (!topTrash) {
            error = "“" + name + "” couldn’t be moved to the Trash: its disk has no Trash that can be used.";
            return false;
        }
        trash = *topTrash;
        // With the top at /media/disk, /media/disk/a/b.txt is recorded as a/b.txt, which stays
        // true when the disk is mounted elsewhere.
        recordedPath = original.lexically_relative(*top).string();
    } else {
        // A fresh account may lack the data folder; the Trash and its parts are private.
        if (!fs::exists(data, status)) {
            // mkdir makes a single level, so the missing parents have to exist before the Trash
            // folder is made. A failure here isn't reported at once; it shows when that folder
            // can't be made.
            fs::create_directories(data, status);
            fs::permissions(data, fs::perms::owner_all, status);
        }
        if (!ensurePrivateFolder(homeTrash)) {
            error = "The Trash can’t be written: " + reason(errno) + ".";
            return false;
        }
        trash = homeTrash;
        recordedPath = original.string();
    }
    if (!ensurePrivateFolder(trash / "files") || !ensurePrivateFolder(trash / "info")) {
        error = "The Trash can’t be written: " + reason(errno) + ".";
        return false;
    }

    const std::string record = infoRecord(recordedPath, deletionDate());
    // The cut counts bytes, not characters. A 250-byte name keeps 240, and with ".9999" and
    // ".trashinfo" comes to exactly 255.
    const std::string base = name.size() > maxTrashNameBytes ? name.substr(0, maxTrashNameBytes) : name;
    for (int attempt = 1; attempt <= 9999; ++attempt) {
        const auto candidate = attempt == 1 ? base : base + "." + std::to_string(attempt);
        const auto info = trash / "info" / (candidate + ".trashinfo");
        const auto target = trash / "files" / candidate;
        // The exclusive create is what reserves the name: of two processes trashing the same name,
        // one gets the file and the other sees EEXIST and tries the next number.
        const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            error = "The Trash can’t be written: " + reason(errno) + ".";
            return false;
        }
        const bool written = writeAll(fd, record);
        // Closing can report a delayed write error, so its result counts as much as the write's.
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlink(info.c_str());
            error = "The Trash can’t be written.";
            return false;
        }
        const int failure = renameNoReplace(original, target);
        if (failure == 0)
            return true;
        ::unlink(info.c_str());
        // The files folder may hold a name that has no record. The claim on it was given up above,
        // and the next number is tried.
        if (failure == EEXIST || failure == ENOTEMPTY)
            continue;
        error = "“" + name + "” couldn’t be moved to the Trash: " + reason(failure) + ".";
        return false;
    }
    error = "The Trash has too many items named “" + name + "”.";
    return false;
}

} // namespace platform
