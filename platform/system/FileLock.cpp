/*
 * Takes flock locks on files and, when that fails, keeps the errno value and the path from which
 * refusal() words its message. One constructor blocks until the lock is granted; the other never
 * waits, and first checks on the open descriptor that the file is regular and the user's own.
 * inOwnFolder() opens the folder, then goes through that second constructor. fd_ carries the
 * ownership: it is -1 whenever nothing is held, and a move hands it on.
 */
#include "platform/system/FileLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/Home.h"

namespace fs = std::filesystem;

namespace platform {

fs::path lockFileBeside(const fs::path& path) {
    // For example, "/a/b.txt" gives "/a/.b.txt.lock".
    return path.parent_path() / ("." + path.filename().string() + ".lock");
}

namespace {

// The path of the folder open on `fd`, as the kernel knows it; empty when it can't be read.
fs::path folderOf(int fd) {
    std::error_code unreadable;
    auto path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), unreadable);
    return unreadable ? fs::path() : path;
}

} // namespace

FileLock::FileLock(const fs::path& lockFile)
    : fd_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    , path_(lockFile) {
    if (fd_ < 0)
        error_ = errno;
    // A signal only restarts the wait; any other error goes to fail(), whose fd_ of -1 ends the
    // loop.
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        fail(errno);
    }
}

FileLock::FileLock(int folder, const std::string& name, Kind kind, bool make)
    : path_(folderOf(folder) / name) {
    // The file's type is checked only after this open, so O_NONBLOCK keeps a special file from
    // stalling it.
    fd_ = ::openat(folder, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (make ? O_CREAT : 0),
                   0600);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        fail(errno);
    } else if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        fail(EPERM);
    } else {
        const int operation = (kind == Kind::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        int result = 0;
        while ((result = ::flock(fd_, operation)) != 0 && errno == EINTR) {
        }
        if (result != 0)
            fail(errno);
    }
}

FileLock FileLock::inOwnFolder(const fs::path& folder, const std::string& name, Kind kind, bool make) {
    fs::path refused = folder;
    const int fd = openOwnFolder(folder, make, &refused);
    if (fd < 0) {
        FileLock none;
        none.error_ = errno;
        none.path_ = refused;
        none.folderRefused_ = true;
        return none;
    }
    // The lock has its own descriptor for the file, so the folder's can be closed straight
    // afterwards.
    FileLock lock(fd, name, kind, make);
    ::close(fd);
    // Messages then show the path as the caller gave it, not as the kernel resolved it.
    lock.path_ = folder / name;
    return lock;
}

std::string FileLock::refusal() const {
    if (held())
        return {};
    const auto named = "“" + path_.string() + "”";
    // The same errno value means different things for the folder and for the file, so the folder's
    // cases come first.
    if (folderRefused_) {
        if (error_ == EPERM)
            return "the folder " + named + " belongs to another user";
        if (error_ == ENOTDIR || error_ == ELOOP)
            return "the folder " + named + " is a link or not a folder";
        return "the folder " + named + " can’t be used: " + std::strerror(error_);
    }
    if (error_ == EWOULDBLOCK)
        return "the lock file " + named + " is held by another process";
    if (error_ == EPERM)
        return "the lock file " + named + " is not a file of this user’s own";
    if (error_ == ELOOP)
        return "the lock file " + named + " is a link";
    return "the lock file " + named + " can’t be used: " + std::strerror(error_);
}

// The errno value comes in as an argument, taken before close() can overwrite it.
void FileLock::fail(int error) {
    ::close(fd_);
    fd_ = -1;
    error_ = error;
}

// A kept lock's descriptor is left open on purpose: the process's end releases it.
FileLock::~FileLock() {
    if (fd_ >= 0 && !kept_)
        ::close(fd_);
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(other.fd_)
    , error_(other.error_)
    , kept_(other.kept_)
    , path_(std::move(other.path_))
    , folderRefused_(other.folderRefused_) {
    other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is released here, unless it was kept: then its descriptor stays
        // open until the process ends.
        if (fd_ >= 0 && !kept_)
            ::close(fd_);
        fd_ = other.fd_;
        error_ = other.error_;
        kept_ = other.kept_;
        path_ = std::move(other.path_);
        folderRefused_ = other.folderRefused_;
        other.fd_ = -1;
    }
    return *this;
}

} // namespace platform
