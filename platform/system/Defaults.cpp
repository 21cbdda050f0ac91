#include "platform/system/Defaults.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/Home.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The file that holds the settings: the link's target when `path` is a symbolic link, so that a
// write replaces the target and the link stays.
fs::path settingsTarget(const fs::path& path) {
    std::error_code error;
    if (fs::is_symlink(path, error)) {
        auto resolved = fs::weakly_canonical(path, error);
        if (!error)
            return resolved;
    }
    return path;
}

fs::path lockPath(const fs::path& path) {
    return path.parent_path() / ("." + path.filename().string() + ".lock");
}

// An exclusive flock on the lock file, held for the object's life.
class FileLock {
public:
    explicit FileLock(const fs::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR)
                continue;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

// Temporary files of writers that died before renaming them. Only called under the lock, when
// no living writer has one.
void removeStrayTemporaries(const fs::path& target) {
    std::error_code error;
    for (fs::directory_iterator it(target.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        if (isTemporaryFileOf(it->path().filename().string(), target))
            fs::remove(it->path(), ignored);
    }
}

struct Loaded {
    enum class Status { ok, missing, damaged };
    Status status = Status::missing;
    PlistValue::Dictionary values;
    std::string error;
};

Loaded load(const fs::path& path) {
    Loaded loaded;
    auto file = readRegularFile(path);
    if (file.status == FileRead::Status::missing)
        return loaded;
    loaded.status = Loaded::Status::damaged;
    if (file.status == FileRead::Status::refused) {
        loaded.error = file.error;
        return loaded;
    }
    std::string why;
    auto value = parsePlist(file.bytes, &why);
    if (!value) {
        loaded.error = why;
        return loaded;
    }
    if (value->dictionary() == nullptr) {
        loaded.error = "its top level is not a dictionary";
        return loaded;
    }
    loaded.status = Loaded::Status::ok;
    loaded.values = *value->dictionary();
    return loaded;
}

// Renames the damaged settings beside themselves and answers the message that says so. A link
// to something that is no regular file (a device, a FIFO) is set aside itself.
std::string setAside(const fs::path& path, const std::string& why) {
    const auto target = settingsTarget(path);
    std::error_code error;
    const fs::path moved = fs::is_regular_file(target, error) ? target : path;
    const auto aside = moved.parent_path() / (moved.filename().string() + ".damaged-" + makeUUID());
    std::string message = "The settings file " + path.string() + " can't be read (" + why + ")";
    if (std::rename(moved.c_str(), aside.c_str()) == 0)
        message += "; it was set aside as " + aside.string() + " and the settings start empty.";
    else
        message += " and couldn't be set aside (" + std::string(std::strerror(errno)) +
                   "); the settings start empty.";
    return message;
}

} // namespace

Defaults& Defaults::shared() {
    static Defaults instance;
    return instance;
}

Defaults::Defaults(std::optional<std::filesystem::path> file)
    : fixedFile_(std::move(file)) {}

std::filesystem::path Defaults::file() const {
    if (fixedFile_)
        return *fixedFile_;
    return homeDirectory() / "Library" / "Preferences" /
           (std::string(applicationBundleIdentifier) + ".plist");
}

Defaults::Stamp Defaults::stampOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

void Defaults::reloadIfChanged(const std::filesystem::path& path) {
    const auto stamp = stampOf(path);
    if (loadedFrom_ == path && stamp == loadedStamp_)
        return;
    auto loaded = load(path);
    if (loaded.status == Loaded::Status::damaged) {
        // Set aside under the lock, after a second look: a writer may have just replaced it.
        FileLock lock(lockPath(path));
        reloadLocked(path);
        return;
    }
    values_ = std::move(loaded.values);
    loadedFrom_ = path;
    loadedStamp_ = stamp;
}

void Defaults::reloadLocked(const std::filesystem::path& path) {
    const auto stamp = stampOf(path);
    auto loaded = load(path);
    loadedFrom_ = path;
    if (loaded.status != Loaded::Status::damaged) {
        values_ = std::move(loaded.values);
        loadedStamp_ = stamp;
        return;
    }
    lastError_ = setAside(path, loaded.error);
    std::cerr << *lastError_ << '\n';
    values_.clear();
    loadedStamp_ = stampOf(path);
}

std::optional<PlistValue> Defaults::value(const std::string& key) {
    std::lock_guard lock(mutex_);
    reloadIfChanged(file());
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

namespace {
template <typename T> std::optional<T> typed(const std::optional<PlistValue>& value) {
    if (!value)
        return std::nullopt;
    if (const T* v = value->get<T>())
        return *v;
    return std::nullopt;
}
} // namespace

std::optional<bool> Defaults::boolValue(const std::string& key) {
    return typed<bool>(value(key));
}
std::optional<std::int64_t> Defaults::integerValue(const std::string& key) {
    return typed<std::int64_t>(value(key));
}
std::optional<double> Defaults::doubleValue(const std::string& key) {
    auto v = value(key);
    if (v && v->is<std::int64_t>())
        return static_cast<double>(*v->get<std::int64_t>());
    return typed<double>(v);
}
std::optional<std::string> Defaults::stringValue(const std::string& key) {
    return typed<std::string>(value(key));
}
std::optional<Data> Defaults::dataValue(const std::string& key) {
    return typed<Data>(value(key));
}
std::optional<PlistValue::Array> Defaults::arrayValue(const std::string& key) {
    return typed<PlistValue::Array>(value(key));
}
std::optional<PlistValue::Dictionary> Defaults::dictionaryValue(const std::string& key) {
    return typed<PlistValue::Dictionary>(value(key));
}

std::optional<std::string> Defaults::lastError() {
    std::lock_guard lock(mutex_);
    return lastError_;
}

bool Defaults::set(const std::string& key, PlistValue value) {
    std::lock_guard lock(mutex_);
    return update([&](PlistValue::Dictionary& values) {
        values.insert_or_assign(key, std::move(value));
        return true;
    });
}

bool Defaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    return update([&](PlistValue::Dictionary& values) { return values.erase(key) > 0; });
}

bool Defaults::modify(
    const std::string& key,
    const std::function<std::optional<PlistValue>(const std::optional<PlistValue>&)>& change) {
    std::lock_guard lock(mutex_);
    return update([&](PlistValue::Dictionary& values) {
        const auto found = values.find(key);
        auto next = change(found == values.end() ? std::nullopt : std::optional<PlistValue>(found->second));
        if (!next)
            return false;
        values.insert_or_assign(key, std::move(*next));
        return true;
    });
}

bool Defaults::update(const std::function<bool(PlistValue::Dictionary&)>& change) {
    const auto path = file();
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    FileLock lock(lockPath(path));
    if (!lock.held()) {
        lastError_ = "The settings file " + path.string() + " can't be locked: " + std::strerror(errno);
        return false;
    }
    const auto target = settingsTarget(path);
    fs::create_directories(target.parent_path(), error);
    removeStrayTemporaries(target);
    // What other writers stored since this store last looked is kept: the change goes onto the
    // file as it is now.
    reloadLocked(path);
    auto updated = values_;
    if (!change(updated))
        return true;
    std::string why;
    const std::string bytes = serializePlist(PlistValue(updated), PlistFormat::binary, &why);
    if (bytes.empty()) {
        lastError_ = "A setting can't be stored: " + why;
        return false;
    }
    if (!writeFileAtomically(target, bytes)) {
        lastError_ = "The settings file " + target.string() + " can't be written";
        return false;
    }
    values_ = std::move(updated);
    loadedStamp_ = stampOf(path);
    return true;
}

} // namespace platform
