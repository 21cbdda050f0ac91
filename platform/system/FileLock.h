#pragma once

#include <cerrno>
#include <filesystem>
#include <string>

namespace platform {

// The lock file beside `path` that orders its changes across running copies:
// "<folder>/.<name>.lock".
std::filesystem::path lockFileBeside(const std::filesystem::path& path);

// A flock on a lock file, held for the object's life (or the process's, see keepUntilExit()).
// The file is made with mode 0600 when missing, opened for reading and writing (a file system that
// lends locks over the network grants an exclusive one only so) and never through a link; its
// descriptor is closed on exec, so a program started meanwhile never holds the lock on after this
// process. A lock that is not held says which file or folder it refused and why (refusal()).
class FileLock {
public:
    enum class Kind { exclusive, shared };

    // Waits for an exclusive flock on `lockFile`. When the file cannot be opened or locked,
    // `held()` is false.
    explicit FileLock(const std::filesystem::path& lockFile);

    // Tries once, without waiting, for a `kind` flock on the file `name` in the open folder
    // `folder` (a descriptor, O_PATH will do). Only a regular file of this user's is locked; with
    // `make` false a missing file is not made (and is not held). When it is not held, error() says
    // why: EWOULDBLOCK when another open of the file holds a lock that excludes this one.
    FileLock(int folder, const std::string& name, Kind kind, bool make = true);

    // As above, in the user's own folder `folder` (checked, and with `make` made, as
    // openOwnFolder does: a link or another user's folder is refused, with EPERM).
    static FileLock inOwnFolder(const std::filesystem::path& folder, const std::string& name, Kind kind,
                                bool make = true);

    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Why the lock is not held (an errno value); 0 while it is.
    int error() const { return error_; }
    // True when the lock was not taken because another holder has it.
    bool heldElsewhere() const { return error_ == EWOULDBLOCK; }
    // Why the lock is not held, for the user: the lock file (or the folder on the way to it that
    // was refused) by its path, and what is wrong with it. Empty while it is held.
    std::string refusal() const;

    // Keeps a held lock until the process ends: destroying this object no longer releases it.
    void keepUntilExit() { kept_ = true; }

private:
    FileLock() = default;
    void fail(int error);

    int fd_ = -1;
    int error_ = 0;
    bool kept_ = false;
    // The lock file, or the folder that was refused on the way to it (folderRefused_).
    std::filesystem::path path_;
    bool folderRefused_ = false;
};

} // namespace platform
