/*
 * Serves typed settings from memory and puts changes into a property list from one background
 * thread. A change is applied to view_, which readers see, and queued in pending_; runWriter takes
 * the queue as a batch and writeChanges applies it again to the values of the file, under the file
 * lock. Both sides compare stamps of the file to learn when it must be read again. mutex_ guards
 * the state shared between threads and is released during the write, while writerState_ is left to
 * the writer thread. Sequence and attempt numbers tell a waiting flush how its changes fared.
 */
#include "platform/system/Defaults.h"
#include "platform/system/FileLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/Home.h"
#include "platform/system/NoDestructor.h"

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

// Temporary files of writers that died before renaming them. Only called under the lock, when
// no living writer has one.
void removeStrayTemporaries(const fs::path& target) {
    std::error_code error;
    // A folder that can't be listed ends the loop without an exception, and a file that can't be
    // removed is passed over; neither stops the write that follows.
    for (fs::directory_iterator it(target.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        if (isTemporaryFileOf(it->path().filename().string(), target))
            fs::remove(it->path(), ignored);
    }
}

// The result of one look at the file. `values` is filled only for ok, so a missing or damaged file
// reads as an empty store; `error` holds the reason for damaged and unreadable.
struct Loaded {
    enum class Status { ok, missing, damaged, unreadable };
    Status status = Status::missing;
    PlistValue::Dictionary values;
    std::string error;
};

// Only what the file is (its type, its size, its content) makes it damaged. An open or read that
// fails for the moment (EMFILE, ENFILE, ENOMEM, EIO, EACCES…) says nothing about the file.
bool isDamage(const FileRead& file) {
    // Number 0 stands for a refusal that no failed system call caused. ENXIO and ELOOP do come
    // from a call, but they tell of what stands at the path, so a later try would end the same
    // way.
    return file.errorNumber == 0 || file.errorNumber == ENXIO || file.errorNumber == ELOOP;
}

Loaded load(const fs::path& path) {
    Loaded loaded;
    auto file = readRegularFile(path);
    if (file.status == FileRead::Status::missing)
        return loaded;
    if (file.status == FileRead::Status::refused) {
        loaded.status = isDamage(file) ? Loaded::Status::damaged : Loaded::Status::unreadable;
        loaded.error = file.error;
        return loaded;
    }
    // Set before parsing so that each early return below reports damage; it becomes ok only once
    // the top level has proved to be a dictionary.
    loaded.status = Loaded::Status::damaged;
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
    loaded.values = std::move(*value->get<PlistValue::Dictionary>());
    return loaded;
}

// Renames the damaged settings beside themselves and answers what happened. A link to something
// that is no regular file (a device, a FIFO) is set aside itself.
Defaults::Reset setAside(const fs::path& path, const std::string& why) {
    const auto target = settingsTarget(path);
    std::error_code error;
    const fs::path moved = fs::is_regular_file(target, error) ? target : path;
    // The UUID keeps an earlier damaged file from being lost, since rename silently replaces a
    // file that already has the new name.
    const auto aside = moved.parent_path() / (moved.filename().string() + ".damaged-" + makeUUID());
    Defaults::Reset reset{path, std::nullopt,
                          "The settings file " + path.string() + " can't be read (" + why + ")"};
    if (std::rename(moved.c_str(), aside.c_str()) == 0) {
        reset.keptAs = aside;
        reset.message += "; it was set aside as " + aside.string() + " and the settings start empty.";
    } else {
        reset.message += " and couldn't be set aside (" + std::string(std::strerror(errno)) +
                         "); the settings start empty.";
    }
    return reset;
}

// Whether `value` can go into the file under `key`; `why` receives the reason when not.
bool encodable(const std::string& key, const PlistValue& value, std::string& why) {
    // Serializes a dictionary of this one entry, so the key is tested along with the value. Empty
    // bytes mean failure, as a property list that was encoded is never empty.
    return !serializePlist(PlistValue(PlistValue::Dictionary{{key, value}}), PlistFormat::binary, &why)
                .empty();
}

// A failed write is tried again after this long, or at once when flush() asks.
constexpr auto retryDelay = std::chrono::seconds(2);

} // namespace

// Carries the result of a write made without mutex_ back to runWriter, which merges it into the
// shared state once it holds the mutex again. `error` is set whenever `written` is false; `reset`
// can come with either result.
struct Defaults::Outcome {
    bool written = false;
    // The writer read the file (it held something else than the writer knew); `readStamp` is the
    // version it read. Readers take its values unless they had read that version themselves.
    bool reloaded = false;
    Stamp readStamp;
    Stamp stamp;
    std::optional<std::string> error;
    std::optional<Reset> reset;
};

Defaults& Defaults::shared() {
    // Never destroyed: the quit path flushes it.
    static NoDestructor<Defaults> instance;
    return *instance;
}

Defaults::Defaults(std::optional<std::filesystem::path> file)
    : fixedFile_(std::move(file)) {}

Defaults::~Defaults() {
    {
        // The flags change under the mutex so that the writer can't miss them between testing its
        // condition and going to sleep. It then makes one last attempt at what is pending and
        // ends.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        urgent_ = true;
    }
    changed_.notify_all();
    // No thread exists when no change was ever queued.
    if (writer_.joinable())
        writer_.join();
}

std::filesystem::path Defaults::file() const {
    if (fixedFile_)
        return *fixedFile_;
    return homeDirectory() / "Library" / "Preferences" /
           (std::string(applicationBundleIdentifier) + ".plist");
}

Defaults::Stamp Defaults::stampOf(const std::filesystem::path& path) {
    // stat follows a link, so the stamp describes the target. Replacing the file by a rename
    // normally shows in the inode even when size and time agree. A time of 5 s and 7 ns becomes
    // 5000000007; a file that can't be examined gets the empty stamp, like a missing one.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// Runs once on the view of the readers and again on the writer's values. The answer says whether
// the dictionary changed, which lets writeChanges skip the file when, for example, a stored value
// is already there.
bool Defaults::apply(PlistValue::Dictionary& values, const Pending& change) {
    const auto found = values.find(change.key);
    switch (change.kind) {
    case Pending::Kind::store:
        if (found != values.end() && found->second == change.value)
            return false;
        values.insert_or_assign(change.key, change.value);
        return true;
    case Pending::Kind::remove:
        if (found == values.end())
            return false;
        values.erase(found);
        return true;
    case Pending::Kind::modify: {
        // The function gets nothing when the key is absent. Its result is tested again here
        // because the file may hold another value than the one Defaults::modify tried it on, and
        // one value that can't be encoded would make the whole dictionary fail.
        auto next =
            change.change(found == values.end() ? std::nullopt : std::optional<PlistValue>(found->second));
        std::string why;
        if (!next || !encodable(change.key, *next, why))
            return false;
        values.insert_or_assign(change.key, std::move(*next));
        return true;
    }
    }
    return false;
}

// Puts the unwritten changes, oldest first, on top of values just read, so a caller doesn't lose
// sight of its own change: with a=1 in the file and a store of a=2 pending, readers go on seeing
// 2.
void Defaults::replayPending(PlistValue::Dictionary values) {
    for (const auto& change : pending_)
        apply(values, change);
    view_ = std::move(values);
}

void Defaults::followFile(std::unique_lock<std::mutex>& lock) {
    const auto path = file();
    if (path == loadedFrom_)
        return;
    // loadedFrom_ must still name the old file here, because the writer takes its path from it
    // while flushLocked waits with the mutex released.
    if (!pending_.empty() && !flushLocked(lock)) {
        std::cerr << "Settings for " << loadedFrom_.string()
                  << " were not written: " << lastError_.value_or("unknown error") << '\n';
        // Left in the queue, these changes would go into the file of the new location.
        pending_.clear();
    }
    loadedFrom_ = path;
    loaded_ = false;
    loadedStamp_ = {};
    view_.clear();
}

void Defaults::reloadIfChanged() {
    // While this store's writer holds the file lock, the file is what it was or what the writer
    // writes, and readers already see that.
    if (writing_)
        return;
    const auto& path = loadedFrom_;
    // Taken before the file is read: if the file is replaced in between, the recorded stamp is the
    // older one and the next look reads again. The other order would hide that change.
    const auto stamp = stampOf(path);
    if (loaded_ && stamp == loadedStamp_)
        return;
    auto loaded = load(path);
    if (loaded.status == Loaded::Status::damaged) {
        // Set aside under the lock, after a second look: a writer may have just replaced it.
        platform::FileLock lock(platform::lockFileBeside(path));
        const auto again = stampOf(path);
        loaded = load(path);
        if (loaded.status == Loaded::Status::damaged) {
            noteReset(setAside(path, loaded.error));
            loaded_ = true;
            // Taken anew, since setting the file aside changed what is at the path.
            loadedStamp_ = stampOf(path);
            replayPending({});
            return;
        }
        if (loaded.status != Loaded::Status::unreadable) {
            loaded_ = true;
            loadedStamp_ = again;
            replayPending(std::move(loaded.values));
            return;
        }
    }
    if (loaded.status == Loaded::Status::unreadable) {
        // The values read before stay; the next look reads again.
        lastError_ = "The settings file " + path.string() + " can't be read for the moment (" + loaded.error +
                     "); the settings read before stay in use.";
        return;
    }
    loaded_ = true;
    loadedStamp_ = stamp;
    replayPending(std::move(loaded.values));
}

// Called with mutex_ held, so it only queues the reset; reportResets passes it on after the mutex
// is released.
void Defaults::noteReset(Reset reset) {
    lastError_ = reset.message;
    std::cerr << reset.message << '\n';
    unreported_.push_back(std::move(reset));
}

void Defaults::setResetHandler(std::function<void(const Reset&)> handler) {
    {
        std::lock_guard lock(mutex_);
        resetHandler_ = std::move(handler);
    }
    reportResets();
}

void Defaults::reportResets() {
    std::vector<Reset> resets;
    std::function<void(const Reset&)> handler;
    {
        std::lock_guard lock(mutex_);
        if (!resetHandler_ || unreported_.empty())
            return;
        // Taking the whole list under the mutex gives each reset to one thread only. The handler
        // is copied too, so that it can run unlocked and may itself use the store, whose mutex is
        // not recursive.
        resets.swap(unreported_);
        handler = resetHandler_;
    }
    for (const auto& reset : resets)
        handler(reset);
}

std::optional<PlistValue> Defaults::value(const std::string& key) {
    std::optional<PlistValue> found;
    {
        std::unique_lock lock(mutex_);
        // Has to come before reloadIfChanged, which looks only at loadedFrom_.
        followFile(lock);
        reloadIfChanged();
        if (auto it = view_.find(key); it != view_.end())
            found = it->second;
    }
    reportResets();
    return found;
}

namespace {
// Converts nothing: a value of another type answers nothing, just like a missing key.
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

void Defaults::enqueue(Pending change) {
    std::unique_lock lock(mutex_);
    followFile(lock);
    reloadIfChanged();
    apply(view_, change);
    // A later store or removal of a key makes every earlier change of it moot.
    if (change.kind != Pending::Kind::modify)
        std::erase_if(pending_, [&](const Pending& earlier) { return earlier.key == change.key; });
    // Numbers follow the order of the queue, so the last one of a written batch also covers
    // earlier changes, even dropped ones: after setting a to 1 and then to 2 only number 2 is
    // queued, and writing it settles number 1.
    change.sequence = ++lastSequence_;
    pending_.push_back(std::move(change));
    if (!writer_.joinable())
        writer_ = std::thread([this] { runWriter(); });
    // reportResets locks mutex_ itself, so it must be free by then.
    lock.unlock();
    changed_.notify_all();
    reportResets();
}

bool Defaults::set(const std::string& key, PlistValue value) {
    std::string why;
    // Refused before it is queued, because apply doesn't test a plain store: a bad value in the
    // queue would make every write of the dictionary fail, along with the good changes beside it.
    if (!encodable(key, value, why)) {
        std::lock_guard lock(mutex_);
        lastError_ = "A setting can't be stored: " + why;
        return false;
    }
    enqueue(Pending{Pending::Kind::store, key, std::move(value), {}, 0});
    return true;
}

bool Defaults::remove(const std::string& key) {
    enqueue(Pending{Pending::Kind::remove, key, {}, {}, 0});
    return true;
}

bool Defaults::modify(
    const std::string& key,
    const std::function<std::optional<PlistValue>(const std::optional<PlistValue>&)>& change) {
    // Checked on what readers see now; the writer applies it again onto the file's value.
    const auto current = value(key);
    if (const auto next = change(current)) {
        std::string why;
        if (!encodable(key, *next, why)) {
            std::lock_guard lock(mutex_);
            lastError_ = "A setting can't be stored: " + why;
            return false;
        }
    }
    // Queued even when the function answered nothing just now, since it may answer something for
    // the value that the file holds at the write.
    enqueue(Pending{Pending::Kind::modify, key, {}, change, 0});
    return true;
}

bool Defaults::flush() {
    bool written;
    {
        std::unique_lock lock(mutex_);
        written = flushLocked(lock);
    }
    reportResets();
    return written;
}

bool Defaults::flushLocked(std::unique_lock<std::mutex>& lock) {
    const auto target = lastSequence_;
    if (writtenSequence_ >= target)
        return true;
    // An attempt already under way may lack the newest changes, so its failure doesn't end the
    // wait. If attempt 3 is running, mark is 3 and only a failure of attempt 4 or later counts.
    const auto mark = attemptsStarted_;
    urgent_ = true;
    changed_.notify_all();
    // Waiting releases mutex_, which the writer needs to take the batch and to record the result.
    changed_.wait(lock, [&] { return writtenSequence_ >= target || lastFailedAttempt_ > mark; });
    return writtenSequence_ >= target;
}

void Defaults::runWriter() {
    std::unique_lock lock(mutex_);
    std::optional<std::chrono::steady_clock::time_point> retryAt;
    for (;;) {
        // After a failure, pending changes alone don't wake the writer until the delay is over; a
        // flush or the destructor does so at once.
        const auto ready = [&] { return stopping_ || urgent_ || (!pending_.empty() && !retryAt); };
        if (retryAt)
            changed_.wait_until(lock, *retryAt, ready);
        else
            changed_.wait(lock, ready);
        // Once the delay has passed, the pending changes count again and the loop goes on to write
        // them.
        if (retryAt && std::chrono::steady_clock::now() >= *retryAt)
            retryAt.reset();
        if (pending_.empty()) {
            // Cleared although nothing was written, or the condition would stay true and the loop
            // would spin.
            urgent_ = false;
            if (stopping_)
                return;
            continue;
        }
        if (!stopping_ && !urgent_ && retryAt)
            continue;
        // Cleared before the write, so that a flush asked for during it sets the flag again and
        // gets an attempt of its own.
        urgent_ = false;
        auto batch = std::move(pending_);
        pending_.clear();
        const auto path = loadedFrom_;
        const auto attempt = ++attemptsStarted_;
        // The batch is now in neither pending_ nor, for certain, the file. A reload at this point
        // would build a view without it, so the flag holds readers to the view they have.
        writing_ = true;
        lock.unlock();
        auto outcome = writeChanges(path, batch);
        lock.lock();
        writing_ = false;
        if (outcome.reset)
            noteReset(std::move(*outcome.reset));
        if (outcome.written) {
            retryAt.reset();
            writtenSequence_ = batch.back().sequence;
            // The store may have moved to another file during the write; what was learnt of the
            // old one must not be recorded for the new.
            if (path == loadedFrom_) {
                // Readers that hadn't read the version the writer found take its values, with the
                // changes queued meanwhile on top. Otherwise their view already includes the batch
                // and stays.
                if (outcome.reloaded && !(loaded_ && outcome.readStamp == loadedStamp_))
                    replayPending(writerState_.values);
                loaded_ = true;
                loadedStamp_ = outcome.stamp;
            }
        } else {
            lastError_ = outcome.error;
            lastFailedAttempt_ = attempt;
            // The failed batch goes in front of the changes queued meanwhile, which keeps the
            // queue in sequence order, so the later store of a key still wins.
            batch.insert(batch.end(), std::make_move_iterator(pending_.begin()),
                         std::make_move_iterator(pending_.end()));
            pending_ = std::move(batch);
            // No further attempt follows once the store is going: with the queue emptied, the loop
            // can end.
            if (stopping_) {
                std::cerr << "Settings were not written: " << outcome.error.value_or("unknown error") << '\n';
                pending_.clear();
                writtenSequence_ = lastSequence_;
            } else {
                retryAt = std::chrono::steady_clock::now() + retryDelay;
            }
        }
        changed_.notify_all();
        // Resets found by this thread have no caller to report them, so it does so itself, with
        // the mutex released around the handler.
        if (!unreported_.empty() && resetHandler_) {
            lock.unlock();
            reportResets();
            lock.lock();
        }
    }
}

Defaults::Outcome Defaults::writeChanges(const std::filesystem::path& path,
                                         const std::vector<Pending>& changes) {
    Outcome outcome;
    auto& state = writerState_;
    std::error_code error;
    // The folder has to exist before a lock file can be made in it. An error isn't looked at here,
    // as failing to get the lock is reported below.
    fs::create_directories(path.parent_path(), error);
    platform::FileLock lock(platform::lockFileBeside(path));
    if (!lock.held()) {
        outcome.error = "The settings file " + path.string() + " can't be locked: " + std::strerror(errno);
        return outcome;
    }
    const auto target = settingsTarget(path);
    fs::create_directories(target.parent_path(), error);
    removeStrayTemporaries(target);
    // Values and stamp of another file are worthless here; with `loaded` false the new file is
    // read below.
    if (state.path != path) {
        state = WriterState{path, false, {}, {}};
    }
    // What other writers stored since this store last looked is kept: the changes go onto the
    // file as it is now.
    const auto stamp = stampOf(path);
    if (!state.loaded || stamp != state.stamp) {
        auto loaded = load(path);
        if (loaded.status == Loaded::Status::unreadable) {
            outcome.error = "The settings file " + path.string() + " can't be read for the moment (" +
                            loaded.error + "); the changes are written later.";
            return outcome;
        }
        if (loaded.status == Loaded::Status::damaged)
            outcome.reset = setAside(path, loaded.error);
        // Empty after a missing or damaged file, so the changes then start a new dictionary.
        state.values = std::move(loaded.values);
        state.loaded = true;
        state.stamp = stampOf(path);
        outcome.reloaded = true;
        // A damaged file counts as a missing one, whose stamp is the empty one: readers that saw
        // no file already have the same empty values.
        outcome.readStamp = loaded.status == Loaded::Status::damaged ? Stamp{} : stamp;
    }
    bool changed = false;
    // apply stands before `||` so that it runs for each change; the other way round, the first
    // change that took effect would keep the rest from being applied.
    for (const auto& change : changes)
        changed = apply(state.values, change) || changed;
    // When no change had an effect the file is left alone, and the batch still counts as written.
    if (changed) {
        std::string why;
        const std::string bytes = serializePlist(PlistValue(state.values), PlistFormat::binary, &why);
        if (bytes.empty() || !writeFileAtomically(target, bytes)) {
            // What the writer holds is no longer the file: read it again next time.
            state.loaded = false;
            outcome.error = bytes.empty() ? "A setting can't be stored: " + why
                                          : "The settings file " + target.string() + " can't be written";
            return outcome;
        }
        // Records the file just written, so that the next batch doesn't take this write for
        // another process's and read the file again.
        state.stamp = stampOf(path);
    }
    outcome.written = true;
    outcome.stamp = state.stamp;
    return outcome;
}

} // namespace platform
