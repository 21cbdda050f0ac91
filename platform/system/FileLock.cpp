#include "platform/system/FileLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/Home.h"

namespace fs = std::filesystem;

namespace platform {

fs::path lockFileBeside(const fs::path& path) {
    return path.parent_path() / ("." + path.filename().string() + ".lock");
}

FileLock::FileLock(const fs::path& lockFile)
    : fd_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (fd_ < 0)
        error_ = errno;
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        fail(errno);
    }
}

FileLock::FileLock(int folder, const std::string& name, Kind kind, bool make) {
    fd_ = ::openat(folder, name.c_str(),
                   O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (make ? O_CREAT : 0), 0600);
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
    const int fd = openOwnFolder(folder, make);
    if (fd < 0) {
        FileLock none;
        none.error_ = errno;
        return none;
    }
    FileLock lock(fd, name, kind, make);
    ::close(fd);
    return lock;
}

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
    , kept_(other.kept_) {
    other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0 && !kept_)
            ::close(fd_);
        fd_ = other.fd_;
        error_ = other.error_;
        kept_ = other.kept_;
        other.fd_ = -1;
    }
    return *this;
}

} // namespace platform
