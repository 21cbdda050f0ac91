#include "platform/system/FileTree.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/DataArea.h"
#include "platform/system/Home.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// Entries of one folder handed to a thread at a time: enough to be worth a hand-over, few enough
// that a single large folder is shared out.
constexpr std::size_t chunkSize = 64;

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

struct Entry {
    std::string name;
    unsigned char type; // d_type
};

// The entries of the folder open on `fd` (which stays open), "." and ".." left out. The whole
// listing is read before anything in the folder changes.
bool listFolder(int fd, std::vector<Entry>& entries) {
    const int copy = ::dup(fd);
    if (copy < 0)
        return false;
    DIR* folder = ::fdopendir(copy);
    if (folder == nullptr) {
        ::close(copy);
        return false;
    }
    ::rewinddir(folder);
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (!isDotOrDotDot(entry->d_name))
            entries.push_back({entry->d_name, entry->d_type});
        errno = 0;
    }
    const int code = errno;
    ::closedir(folder);
    errno = code;
    return code == 0;
}

// A stack of tasks worked off by a few threads, the calling one among them. A task may push more;
// run() returns once no task is queued or running. Threads are started only while queued work
// finds none idle, so a small tree costs no thread at all. Each task is destroyed before the work
// counts as done, so what its captures release (the folders below) happens inside run().
class Pool {
public:
    using Task = std::function<void()>;

    void push(Task task) {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (idle_ == 0 && static_cast<int>(workers_.size()) + 1 < threads_) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                threads_ = 0; // fewer threads: the work gets done all the same
            }
        } else {
            wake_.notify_one();
        }
    }

    void run(int threads) {
        {
            const std::lock_guard lock(mutex_);
            threads_ = threads;
        }
        work();
        // Every task is done, so none pushes any more: the list of threads stays as it is.
        for (auto& worker : workers_)
            worker.join();
    }

    bool threw() const { return threw_; }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [&] { return !tasks_.empty() || busy_ == 0; });
            --idle_;
            if (tasks_.empty()) {
                wake_.notify_all();
                return;
            }
            {
                Task task = std::move(tasks_.back());
                tasks_.pop_back();
                ++busy_;
                lock.unlock();
                try {
                    task();
                } catch (...) {
                    threw_ = true; // out of memory: the run ends as failed
                }
            }
            lock.lock();
            --busy_;
            if (busy_ == 0 && tasks_.empty())
                wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Task> tasks_;
    std::vector<std::thread> workers_;
    int threads_ = 1;
    int busy_ = 0;
    int idle_ = 0;
    std::atomic<bool> threw_{false};
};

// The first failure of a run; once there is one, no more work is started.
class Failure {
public:
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    void set(int code, const fs::path& from = {}, const fs::path& to = {}) {
        const std::lock_guard lock(mutex_);
        if (failed_)
            return;
        code_ = code;
        from_ = from;
        to_ = to;
        failed_ = true;
    }
    std::error_code code() const {
        return failed() ? std::error_code(code_, std::generic_category()) : std::error_code();
    }
    const fs::path& from() const { return from_; }
    const fs::path& to() const { return to_; }

private:
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    int code_ = 0;
    fs::path from_, to_;
};

template <typename Item, typename Handle> void shareOut(Pool& pool, std::vector<Item> items, Handle handle) {
    // Hands all but the last chunk to the pool and works the last one off here.
    while (items.size() > chunkSize) {
        std::vector<Item> chunk(std::make_move_iterator(items.end() - chunkSize),
                                std::make_move_iterator(items.end()));
        items.resize(items.size() - chunkSize);
        pool.push([handle, chunk = std::move(chunk)]() mutable { handle(chunk); });
    }
    handle(items);
}

// ---- Removal ----
//
// Descriptors: a folder being emptied stays open until everything below it is removed, which is
// one descriptor per level. Only a few of those are held at once: beyond that, a subfolder is
// removed by one thread with two descriptors at most, going down through the folders it opens and
// back up through "..", each checked to be the folder (device and inode) it left; a folder without
// subfolders is removed through its parent without going back up out of it. So a tree of any
// depth is removed under a tight descriptor limit.

// Folders open for a removal, above which subfolders are removed one thread each.
constexpr int heldRemoveFolders = 32;

struct RemoveRun {
    bool unlock = false;
    Pool pool;
    Failure failure;
    std::atomic<int> openFolders{0};
};

// Adds the owner's rwx to the folder open on `fd` (inside the tree only); true when it has them now.
bool unlockFolder(const RemoveRun& run, int fd, bool inTree) {
    if (!run.unlock || !inTree)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    return (info.st_mode & 0700) == 0700 || ::fchmod(fd, (info.st_mode & 07777) | 0700) == 0;
}

// Removes one entry of the folder open on `fd`; false when it turned out to be a folder (to be
// emptied first). Records a failure.
bool removeEntry(RemoveRun& run, int fd, bool inTree, const std::string& name, int flags) {
    for (int attempt = 0;; ++attempt) {
        if (::unlinkat(fd, name.c_str(), flags) == 0 || errno == ENOENT)
            return true;
        if (flags == 0 && errno == EISDIR)
            return false;
        if (attempt == 0 && (errno == EACCES || errno == EPERM) && unlockFolder(run, fd, inTree))
            continue;
        run.failure.set(errno);
        return true;
    }
}

// Opens the subfolder `name` of the folder open on `parentFd`, opening either up when the removal
// may and that is what stands in the way.
int openFolderUnlocking(RemoveRun& run, int parentFd, bool parentInTree, const std::string& name) {
    const auto open = [&] {
        return ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    };
    int fd = open();
    if (fd >= 0 || errno != EACCES || !run.unlock)
        return fd;
    // Either this folder cannot be searched or the one inside cannot be read.
    if (unlockFolder(run, parentFd, parentInTree) && (fd = open()) >= 0)
        return fd;
    struct stat info {};
    if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
        ::fchmodat(parentFd, name.c_str(), (info.st_mode & 07777) | 0700, AT_SYMLINK_NOFOLLOW) == 0)
        return open();
    errno = EACCES;
    return -1;
}

// Opens the subfolder `name` for its removal; -1 when there is nothing to do (gone, removed as
// the file or link it was swapped for, or an empty folder that could not be opened and was removed
// as it is, as `rm -rf` removes one) or a failure was recorded.
int openForRemoval(RemoveRun& run, int parentFd, bool parentInTree, const std::string& name) {
    const int fd = openFolderUnlocking(run, parentFd, parentInTree, name);
    if (fd >= 0 || errno == ENOENT)
        return fd;
    if (errno == ENOTDIR || errno == ELOOP) { // swapped for a file or a link since it was listed
        removeEntry(run, parentFd, parentInTree, name, 0);
        return -1;
    }
    const int openError = errno;
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        run.failure.set(openError);
    return -1;
}

// A folder being emptied. It is removed from its parent when the last task inside it lets go of
// it, which is after everything below it was removed; the parent is held open until then.
class RemoveFolder {
public:
    RemoveFolder(RemoveRun& run, std::shared_ptr<RemoveFolder> parent, std::string name, int fd, bool inTree)
        : run_(run)
        , parent_(std::move(parent))
        , name_(std::move(name))
        , fd_(fd)
        , inTree_(inTree) {
        run_.openFolders.fetch_add(1);
    }
    RemoveFolder(const RemoveFolder&) = delete;
    RemoveFolder& operator=(const RemoveFolder&) = delete;
    ~RemoveFolder() {
        ::close(fd_);
        run_.openFolders.fetch_sub(1);
        if (parent_ && !run_.failure.failed())
            parent_->removeEntry(name_, AT_REMOVEDIR);
    }

    int fd() const { return fd_; }
    bool inTree() const { return inTree_; }

    bool removeEntry(const std::string& name, int flags) {
        return platform::removeEntry(run_, fd_, inTree_, name, flags);
    }

private:
    RemoveRun& run_;
    std::shared_ptr<RemoveFolder> parent_;
    std::string name_;
    int fd_;
    bool inTree_;
};

// Removes the entries of the folder open on `fd` that are no folders; answers the names of its
// subfolders, nothing when it could not be listed (a failure is recorded).
std::optional<std::vector<std::string>> emptyOfFiles(RemoveRun& run, int fd) {
    std::vector<Entry> entries;
    if (!listFolder(fd, entries)) {
        run.failure.set(errno);
        return std::nullopt;
    }
    std::vector<std::string> folders;
    for (auto& entry : entries) {
        if (run.failure.failed())
            return std::nullopt;
        if (entry.type == DT_DIR || !removeEntry(run, fd, true, entry.name, 0))
            folders.push_back(std::move(entry.name));
    }
    return folders;
}

// Removes the subfolder `name` of `top` and everything below it on this thread alone, with two
// descriptors at most whatever its depth.
void removeSubtree(RemoveRun& run, RemoveFolder& top, const std::string& name) {
    struct Level {
        std::string name;
        dev_t device;
        ino_t inode;
        std::vector<std::string> folders; // still to remove
    };
    std::vector<Level> levels;
    int current = -1;
    // Opens `child` of the folder open on `parentFd` and goes down into it; false when there is
    // nothing more to remove there or a failure was recorded. A folder without subfolders is
    // removed from `parentFd` at once: it is never climbed out of, which would need search
    // permission that a folder of mode 0600 or 0400 lacks.
    const auto enter = [&](int parentFd, bool parentInTree, const std::string& child) {
        const int fd = openForRemoval(run, parentFd, parentInTree, child);
        if (fd < 0)
            return false;
        struct stat info {};
        std::optional<std::vector<std::string>> folders;
        if (::fstat(fd, &info) != 0)
            run.failure.set(errno);
        else
            folders = emptyOfFiles(run, fd);
        if (!folders || folders->empty()) {
            ::close(fd);
            if (folders && !run.failure.failed())
                removeEntry(run, parentFd, parentInTree, child, AT_REMOVEDIR);
            return false;
        }
        if (current >= 0)
            ::close(current);
        current = fd;
        levels.push_back({child, info.st_dev, info.st_ino, std::move(*folders)});
        return true;
    };
    if (!enter(top.fd(), top.inTree(), name))
        return;
    while (!run.failure.failed()) {
        auto& level = levels.back();
        if (!level.folders.empty()) {
            const auto child = std::move(level.folders.back());
            level.folders.pop_back();
            enter(current, true, child);
            continue;
        }
        // Empty now: back up to the folder that holds it, which must be the one it was entered from.
        const auto done = std::move(level.name);
        levels.pop_back();
        if (levels.empty()) {
            ::close(current);
            top.removeEntry(done, AT_REMOVEDIR);
            return;
        }
        const int up = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info {};
        if (up < 0 || ::fstat(up, &info) != 0 || info.st_dev != levels.back().device ||
            info.st_ino != levels.back().inode) {
            run.failure.set(up < 0 ? errno : ENOENT); // moved since it was entered
            if (up >= 0)
                ::close(up);
            break;
        }
        ::close(current);
        current = up;
        removeEntry(run, current, true, done, AT_REMOVEDIR);
    }
    ::close(current);
}

void removeFolder(RemoveRun& run, const std::shared_ptr<RemoveFolder>& parent, const std::string& name);

void removeNonFolders(RemoveRun& run, const std::shared_ptr<RemoveFolder>& folder,
                      const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (run.failure.failed())
            return;
        if (!folder->removeEntry(name, 0))
            run.pool.push([&run, folder, name] { removeFolder(run, folder, name); });
    }
}

void removeFolder(RemoveRun& run, const std::shared_ptr<RemoveFolder>& parent, const std::string& name) {
    if (run.failure.failed())
        return;
    if (run.openFolders.load() >= heldRemoveFolders) {
        removeSubtree(run, *parent, name);
        return;
    }
    const int fd = openForRemoval(run, parent->fd(), parent->inTree(), name);
    if (fd < 0)
        return;
    const auto folder = std::make_shared<RemoveFolder>(run, parent, name, fd, true);
    std::vector<Entry> entries;
    if (!listFolder(fd, entries)) {
        run.failure.set(errno);
        return;
    }
    std::vector<std::string> others;
    for (auto& entry : entries) {
        if (entry.type == DT_DIR)
            run.pool.push([&run, folder, name = std::move(entry.name)] { removeFolder(run, folder, name); });
        else
            others.push_back(std::move(entry.name));
    }
    shareOut(run.pool, std::move(others),
             [&run, folder](const std::vector<std::string>& names) { removeNonFolders(run, folder, names); });
}

// The path without trailing slashes, split into the folder that holds it and its own name.
bool splitPath(const fs::path& path, fs::path& parent, std::string& name) {
    auto text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const fs::path trimmed(text);
    name = trimmed.filename().string();
    if (name.empty() || name == "." || name == ".." || name == "/")
        return false;
    parent = trimmed.has_parent_path() ? trimmed.parent_path() : fs::path(".");
    return true;
}

// ---- Copying ----
//
// Descriptors: a folder being copied keeps its copy open until everything below it is copied (its
// mode and times are set last), which is one descriptor per level of the tree. Its source is open
// only while work inside it is running or queued, and only a few of those queued sources are held
// open at once: beyond that, one closed while work inside it is still queued is opened again when
// that work runs, through its parent's source and checked to be the same folder (device and inode)
// it was. So a tree as deep as the descriptor limit allows for one level per descriptor is copied,
// whatever its shape.

// Sources held open for queued work, above which they are closed and opened again on demand.
std::atomic<int> heldSources{32};

struct CopyRun {
    Pool pool;
    Failure failure;
    std::atomic<int> openSources{0};
};

// A folder being copied. Its copy gets the original's mode and times when the last task inside
// it lets go of it, which is after everything below it was copied.
class CopyFolder {
public:
    CopyFolder(CopyRun& run, std::shared_ptr<CopyFolder> parent, int from, int to, const struct stat& info,
               fs::path fromPath, fs::path toPath)
        : run_(run)
        , parent_(std::move(parent))
        , from_(from)
        , to_(to)
        , info_(info)
        , fromPath_(std::move(fromPath))
        , toPath_(std::move(toPath)) {
        run_.openSources.fetch_add(1);
    }
    CopyFolder(const CopyFolder&) = delete;
    CopyFolder& operator=(const CopyFolder&) = delete;
    ~CopyFolder() {
        const struct timespec times[2] = {info_.st_atim, info_.st_mtim};
        if (!run_.failure.failed() &&
            (::fchmod(to_, info_.st_mode & 07777) != 0 || ::futimens(to_, times) != 0))
            run_.failure.set(errno, fromPath_, toPath_);
        closeSource();
        ::close(to_);
    }

    int to() const { return to_; }
    const fs::path& fromPath() const { return fromPath_; }
    const fs::path& toPath() const { return toPath_; }

    // A task that will need the source is queued.
    void expect() {
        const std::lock_guard lock(mutex_);
        ++queued_;
    }
    // A queued task started (whether it goes on to use the source or not).
    void started() {
        const std::lock_guard lock(mutex_);
        --queued_;
        closeIfIdle();
    }
    // The source folder's descriptor, open until the matching release(); -1 with errno set when
    // it had to be opened again and could not be, or is no longer the folder it was.
    int acquire() {
        const std::lock_guard lock(mutex_);
        if (from_ < 0) {
            if (!parent_) { // never closed before the end
                errno = EBADF;
                return -1;
            }
            const int base = parent_->acquire();
            if (base < 0)
                return -1;
            const auto name = fromPath_.filename();
            const int fd = ::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int code = errno;
            parent_->release();
            if (fd < 0) {
                errno = code;
                return -1;
            }
            struct stat now {};
            if (::fstat(fd, &now) != 0 || now.st_dev != info_.st_dev || now.st_ino != info_.st_ino) {
                ::close(fd);
                errno = ENOENT; // moved or replaced since it was listed
                return -1;
            }
            from_ = fd;
            run_.openSources.fetch_add(1);
        }
        ++users_;
        return from_;
    }
    void release() {
        const std::lock_guard lock(mutex_);
        --users_;
        closeIfIdle();
    }

private:
    // The top folder's source stays open for the whole copy: every folder below is opened again
    // through it.
    void closeIfIdle() {
        if (from_ < 0 || users_ > 0 || !parent_)
            return;
        if (queued_ > 0 && run_.openSources.load() <= heldSources.load())
            return;
        closeSource();
    }
    void closeSource() {
        if (from_ < 0)
            return;
        ::close(from_);
        from_ = -1;
        run_.openSources.fetch_sub(1);
    }

    CopyRun& run_;
    std::shared_ptr<CopyFolder> parent_;
    std::mutex mutex_;
    int from_, to_;
    int users_ = 0;
    int queued_ = 0;
    struct stat info_;
    fs::path fromPath_, toPath_;
};

// The source of a folder in use for one scope.
class SourceLease {
public:
    explicit SourceLease(CopyFolder& folder)
        : folder_(folder)
        , fd_(folder.acquire()) {}
    ~SourceLease() {
        if (fd_ >= 0)
            folder_.release();
    }
    SourceLease(const SourceLease&) = delete;
    SourceLease& operator=(const SourceLease&) = delete;
    int fd() const { return fd_; }

private:
    CopyFolder& folder_;
    int fd_;
};

// Copies the link `fromName` in `fromFd` to `toName` in `toFd`, with its times; an errno value.
int copyLink(int fromFd, const char* fromName, int toFd, const char* toName) {
    struct stat info {};
    if (::fstatat(fromFd, fromName, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISLNK(info.st_mode))
        return ENOTSUP;
    std::string target(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(fromFd, fromName, target.data(), target.size());
        if (n < 0)
            return errno;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        target.resize(target.size() * 2); // it grew since the stat
    }
    if (::symlinkat(target.c_str(), toFd, toName) != 0)
        return errno;
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::utimensat(toFd, toName, times, AT_SYMLINK_NOFOLLOW);
    return 0;
}

// Copies the file or link `fromName` in `fromFd` to `toName` in `toFd`; an errno value, EISDIR
// when a folder stands there (to be copied as one) and ENOTSUP for anything else.
int copyNonFolder(int fromFd, const char* fromName, int toFd, const char* toName, unsigned char type) {
    if (type == DT_LNK)
        return copyLink(fromFd, fromName, toFd, toName);
    const int in = ::openat(fromFd, fromName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return errno == ELOOP ? copyLink(fromFd, fromName, toFd, toName) : errno;
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int code = S_ISDIR(info.st_mode) ? EISDIR : info.st_mode != 0 ? ENOTSUP : errno;
        ::close(in);
        return code;
    }
    const int out = ::openat(toFd, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        return code;
    }
    int code = copyBytes(in, out);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (code == 0 && (::fchmod(out, info.st_mode & 07777) != 0 || ::futimens(out, times) != 0))
        code = errno;
    if (::close(out) != 0 && code == 0)
        code = errno;
    ::close(in);
    if (code != 0)
        ::unlinkat(toFd, toName, 0);
    return code;
}

void copySubfolder(CopyRun& run, const std::shared_ptr<CopyFolder>& parent, const std::string& name);

void queueSubfolder(CopyRun& run, const std::shared_ptr<CopyFolder>& parent, std::string name) {
    parent->expect();
    run.pool.push([&run, parent, name = std::move(name)] { copySubfolder(run, parent, name); });
}

// Copies entries of `folder` that are no folders (as listed) from its source open on `fromFd`; a
// folder found in the place of one is queued.
void copyEntries(CopyRun& run, const std::shared_ptr<CopyFolder>& folder, int fromFd,
                 const std::vector<Entry>& entries) {
    for (const auto& entry : entries) {
        if (run.failure.failed())
            return;
        const char* name = entry.name.c_str();
        const int code = copyNonFolder(fromFd, name, folder->to(), name, entry.type);
        if (code == EISDIR)
            queueSubfolder(run, folder, entry.name);
        else if (code != 0)
            run.failure.set(code, folder->fromPath() / entry.name, folder->toPath() / entry.name);
    }
}

// Copies the folder open on `fromFd` (its path `from`) to `toName` in the folder open on `toBase`
// (its path `to`): creates it, queues its subfolders and shares out its other entries. Takes
// `fromFd` over.
void copyOpenFolder(CopyRun& run, const std::shared_ptr<CopyFolder>& parent, int fromFd, int toBase,
                    const fs::path& toName, const fs::path& from, const fs::path& to) {
    struct stat info {};
    if (::fstat(fromFd, &info) != 0) {
        run.failure.set(errno, from, to);
        ::close(fromFd);
        return;
    }
    if (::mkdirat(toBase, toName.c_str(), 0700) != 0) {
        run.failure.set(errno, from, to);
        ::close(fromFd);
        return;
    }
    const int toFd = ::openat(toBase, toName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (toFd < 0) {
        run.failure.set(errno, from, to);
        ::close(fromFd);
        return;
    }
    const auto folder = std::make_shared<CopyFolder>(run, parent, fromFd, toFd, info, from, to);
    // Held for this whole call: tasks queued below may finish meanwhile and would close it.
    const SourceLease source(*folder);
    std::vector<Entry> entries;
    if (!listFolder(source.fd(), entries)) {
        run.failure.set(errno, from, to);
        return;
    }
    std::vector<Entry> others;
    for (auto& entry : entries) {
        if (entry.type == DT_DIR)
            queueSubfolder(run, folder, std::move(entry.name));
        else
            others.push_back(std::move(entry));
    }
    // All but the last chunk go to the pool; the last one is copied here.
    while (others.size() > chunkSize) {
        std::vector<Entry> chunk(std::make_move_iterator(others.end() - chunkSize),
                                 std::make_move_iterator(others.end()));
        others.resize(others.size() - chunkSize);
        folder->expect();
        run.pool.push([&run, folder, chunk = std::move(chunk)] {
            const SourceLease lease(*folder);
            const int code = errno;
            folder->started();
            if (lease.fd() < 0)
                run.failure.set(code, folder->fromPath(), folder->toPath());
            else
                copyEntries(run, folder, lease.fd(), chunk);
        });
    }
    copyEntries(run, folder, source.fd(), others);
}

// Copies the subfolder `name` of `parent`, opened through the parent's source, which is let go
// of as soon as the subfolder is open.
void copySubfolder(CopyRun& run, const std::shared_ptr<CopyFolder>& parent, const std::string& name) {
    const auto from = parent->fromPath() / name;
    const auto to = parent->toPath() / name;
    int fromFd = -1;
    {
        const SourceLease lease(*parent);
        const int code = errno;
        parent->started();
        if (run.failure.failed())
            return;
        if (lease.fd() < 0) {
            run.failure.set(code, from, to);
            return;
        }
        fromFd = ::openat(lease.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fromFd < 0) {
            run.failure.set(errno, from, to);
            return;
        }
    }
    copyOpenFolder(run, parent, fromFd, parent->to(), name, from, to);
}

} // namespace

int copyBytes(int in, int out) {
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
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
    }
}

int setHeldCopySources(int count) {
    return heldSources.exchange(count);
}

int treeThreads() {
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

namespace {

// Opens the folder `path` to work in: in the data area through the own-folder walk, so that no
// folder of ours on the way is a link or another user's; elsewhere as it stands. -1 with errno set.
int openHolder(const fs::path& path) {
    if (isInDataArea(path))
        return openOwnFolder(path, false);
    return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

void copyTree(const fs::path& from, const fs::path& to) {
    const auto fail = [&](int code) {
        throw fs::filesystem_error("cannot copy", from, to, std::error_code(code, std::generic_category()));
    };
    fs::path fromParent, toParent;
    std::string fromName, toName;
    if (!splitPath(from, fromParent, fromName) || !splitPath(to, toParent, toName))
        fail(EINVAL);
    // Both ends are reached through the folders that hold them, opened once: what is read and
    // written below is what was checked.
    const int fromAt = openHolder(fromParent);
    if (fromAt < 0)
        fail(errno);
    const int toAt = openHolder(toParent);
    if (toAt < 0) {
        const int code = errno;
        ::close(fromAt);
        fail(code);
    }
    const auto closeBoth = [&] {
        ::close(fromAt);
        ::close(toAt);
    };
    struct stat info {};
    if (::fstatat(fromAt, fromName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int code = errno;
        closeBoth();
        fail(code);
    }
    if (S_ISDIR(info.st_mode)) {
        CopyRun run;
        run.pool.push([&run, &fromName, &toName, fromAt, toAt, from, to] {
            const int fromFd =
                ::openat(fromAt, fromName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fromFd < 0)
                run.failure.set(errno, from, to);
            else
                copyOpenFolder(run, nullptr, fromFd, toAt, toName, from, to);
        });
        run.pool.run(treeThreads());
        closeBoth();
        if (run.pool.threw())
            run.failure.set(ENOMEM, from, to);
        if (run.failure.failed())
            throw fs::filesystem_error("cannot copy", run.failure.from(), run.failure.to(),
                                       run.failure.code());
        return;
    }
    // A single file or link: copied through the folders that hold it.
    const int code = copyNonFolder(fromAt, fromName.c_str(), toAt, toName.c_str(),
                                   S_ISLNK(info.st_mode) ? DT_LNK : DT_UNKNOWN);
    closeBoth();
    if (code != 0)
        fail(code);
}

std::error_code removeTree(const fs::path& path, const RemoveTreeOptions& options) {
    fs::path parentPath;
    std::string name;
    if (!splitPath(path, parentPath, name))
        return std::make_error_code(std::errc::invalid_argument);
    const int parentFd = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return errno == ENOENT || errno == ENOTDIR ? std::error_code()
                                                   : std::error_code(errno, std::generic_category());
    RemoveRun run;
    run.unlock = options.unlockFolders;
    {
        // The folder that holds the item: never opened up, never removed.
        auto holder = std::make_shared<RemoveFolder>(run, nullptr, std::string(), parentFd, false);
        if (!holder->removeEntry(name, 0)) {
            run.pool.push([&run, holder, name] { removeFolder(run, holder, name); });
            holder.reset();
            run.pool.run(treeThreads());
        }
    }
    if (run.pool.threw())
        run.failure.set(ENOMEM);
    return run.failure.code();
}

} // namespace platform
