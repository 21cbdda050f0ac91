#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/PropertyList.h"

namespace platform {

// The application's bundle identifier, which names its settings file.
inline constexpr const char* applicationBundleIdentifier = "com.corvantel.RezororeruZaz";

// The application's settings: one typed store kept as a property list named after the bundle
// identifier in the home folder's Library/Preferences. Values keep their types: a Bool read of a
// string answers nothing. A change made to the file by another process (a script, a test) is
// picked up on the next read. Safe to use from any thread and from several processes at once.
//
// A write changes what every reader of this store sees at once and returns; the store's own
// writer thread puts it into the file soon after, several changes made meanwhile in one write,
// so no caller waits on the disk. Writers, in this process or another, take turns on a lock file
// beside the settings file (flock); each re-reads the file under the lock when another process
// changed it and writes its changes onto what it finds, so no update is lost. Every write goes to
// a temporary file that is renamed into place; temporary files left by writers that died are
// removed by the next writer. A settings file that is a symbolic link is written through to its
// target and stays a link. Changes not yet written are written when the store goes or at flush();
// the shared store is never destroyed, so a program flushes it on its way out.
//
// Only a regular file of at most maxPlistFileSize bytes is read. A settings file that is damaged
// (not a regular file, too large, not a dictionary that libplist can take) is set aside as
// "<name>.damaged-<UUID>" beside it, the store starts empty, lastError() and standard error say
// what happened, and the reset handler hears of it once. A file that can't be opened or read for
// the moment (too many open files, no memory, an input/output error, no permission) is no damage:
// the values read before stay in use and the file is read again at the next look. Nothing aborts
// or blocks.
class Defaults {
public:
    // The store of the current home folder. The file's location follows $HOME: when it moves,
    // changes still unwritten are written to the old file first.
    static Defaults& shared();

    explicit Defaults(std::optional<std::filesystem::path> file = std::nullopt);
    // Writes the changes not yet written, then ends the writer thread.
    ~Defaults();
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    std::filesystem::path file() const;

    std::optional<PlistValue> value(const std::string& key);
    std::optional<bool> boolValue(const std::string& key);
    std::optional<std::int64_t> integerValue(const std::string& key);
    // Integers read as doubles too, as the platform's store does.
    std::optional<double> doubleValue(const std::string& key);
    std::optional<std::string> stringValue(const std::string& key);
    std::optional<Data> dataValue(const std::string& key);
    std::optional<PlistValue::Array> arrayValue(const std::string& key);
    std::optional<PlistValue::Dictionary> dictionaryValue(const std::string& key);

    // Stores `value` under `key`; false, with nothing changed, when the key or value can't be
    // encoded (a text that is not valid UTF-8 or holds U+0000). A write to the file that fails
    // later is kept and tried again; lastError() says why.
    bool set(const std::string& key, PlistValue value);
    bool remove(const std::string& key);
    // Stores what `change` makes of the value of `key`, applied onto the value as the settings
    // file holds it at the moment of writing, under the file lock, so that no writer in this
    // process or another stores between the read and the write (a dictionary of per-item entries
    // updated by several callers keeps every caller's entry). `change` gets the value and answers
    // the new one, or nothing to leave it as it is. It runs at once on the caller's thread (so
    // reads see the change) and again on the writer thread, so it must own what it captures and
    // have no other effect. False when the new value can't be encoded.
    bool modify(const std::string& key,
                const std::function<std::optional<PlistValue>(const std::optional<PlistValue>&)>& change);

    // Waits until every change made so far is in the file, or one attempt to write it failed;
    // true when all are written.
    bool flush();

    // What went wrong with the settings file most recently (set aside, not readable or writable
    // for the moment, a value that can't be encoded), or nothing.
    std::optional<std::string> lastError();

    // A damaged settings file that was set aside: the store started empty.
    struct Reset {
        std::filesystem::path file;
        // Where the damaged file was kept, or nothing when it couldn't be moved.
        std::optional<std::filesystem::path> keptAs;
        std::string message;
    };
    // Calls `handler` once for every reset, on whichever thread found the damage and never with
    // the store's lock held; resets found before a handler was set are passed on when it is set.
    void setResetHandler(std::function<void(const Reset&)> handler);

private:
    struct Pending {
        enum class Kind { store, remove, modify };
        Kind kind = Kind::store;
        std::string key;
        PlistValue value;
        std::function<std::optional<PlistValue>(const std::optional<PlistValue>&)> change;
        std::uint64_t sequence = 0;
    };
    struct Stamp {
        bool exists = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modifiedNanoseconds = 0;
        bool operator==(const Stamp&) const = default;
    };
    // What the writer thread knows of the file; touched by that thread alone.
    struct WriterState {
        std::filesystem::path path;
        bool loaded = false;
        Stamp stamp;
        PlistValue::Dictionary values;
    };
    struct Outcome;

    std::optional<std::filesystem::path> fixedFile_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // The file that readers look at and what it was when last read.
    std::filesystem::path loadedFrom_;
    bool loaded_ = false;
    Stamp loadedStamp_;
    // Changes not yet in the file, oldest first, and the file's values with them applied: what
    // readers see.
    std::vector<Pending> pending_;
    PlistValue::Dictionary view_;
    std::uint64_t lastSequence_ = 0;
    std::uint64_t writtenSequence_ = 0;
    std::uint64_t attemptsStarted_ = 0;
    std::uint64_t lastFailedAttempt_ = 0;
    bool writing_ = false;
    bool urgent_ = false;
    bool stopping_ = false;
    std::optional<std::string> lastError_;
    std::vector<Reset> unreported_;
    std::function<void(const Reset&)> resetHandler_;
    WriterState writerState_;
    std::thread writer_;

    static Stamp stampOf(const std::filesystem::path& path);
    static bool apply(PlistValue::Dictionary& values, const Pending& change);
    // Points the store at the file of the current home folder, writing what is pending for the
    // old one first.
    void followFile(std::unique_lock<std::mutex>& lock);
    void reloadIfChanged();
    void replayPending(PlistValue::Dictionary values);
    void enqueue(Pending change);
    void runWriter();
    // Writes `changes` onto the file under the file lock; runs on the writer thread without mutex_.
    Outcome writeChanges(const std::filesystem::path& path, const std::vector<Pending>& changes);
    bool flushLocked(std::unique_lock<std::mutex>& lock);
    void noteReset(Reset reset);
    void reportResets();
};

} // namespace platform
