#pragma once

#include <filesystem>

namespace platform {

// The lock file beside `path` that orders its changes across running copies:
// "<folder>/.<name>.lock".
std::filesystem::path lockFileBeside(const std::filesystem::path& path);

// An exclusive flock on `lockFile` (made with mode 0600 when missing, never through a link),
// held for the object's life. When the file cannot be opened or locked, `held()` is false.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace platform
