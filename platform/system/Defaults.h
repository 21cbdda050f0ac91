#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/system/PropertyList.h"

namespace platform {

// The application's bundle identifier, which names its settings file.
inline constexpr const char* applicationBundleIdentifier = "com.corvantel.RezororeruZaz";

// The application's settings: one typed store kept as a property list named after the bundle
// identifier in the home folder's Library/Preferences. Values keep their types: a Bool read of a
// string answers nothing. A change made to the file by another process (a script, a test) is
// picked up on the next read. Safe to use from any thread and from several processes at once.
//
// Writers, in this process or another, take turns on a lock file beside the settings file
// (flock); each re-reads the file under the lock and writes its change onto what it finds, so no
// update is lost. Every write goes to a temporary file that is renamed into place; temporary files
// left by writers that died are removed by the next writer. A settings file that is a symbolic
// link is written through to its target and stays a link.
//
// Only a regular file of at most maxPlistFileSize bytes is read. A settings file that can't be
// read as a dictionary (damaged, holding texts libplist can't take, a FIFO, a link to a device)
// is set aside as "<name>.damaged-<UUID>" beside it, the store starts empty, and lastError() (and
// standard error) says what happened; nothing aborts or blocks.
class Defaults {
public:
    // The store of the current home folder. The file's location follows $HOME on every call.
    static Defaults& shared();

    explicit Defaults(std::optional<std::filesystem::path> file = std::nullopt);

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

    // Stores `value` under `key`; false when the value can't be encoded (a text that is not
    // valid UTF-8 or holds U+0000) or the file could not be written. The file is left as it was
    // then.
    bool set(const std::string& key, PlistValue value);
    bool remove(const std::string& key);
    // Reads `key` and stores what `change` makes of it in one step under the file lock, so that no
    // writer in this process or another can store between the read and the write (a dictionary of
    // per-item entries updated by several callers keeps every caller's entry). `change` gets the
    // value as the file holds it now and answers the new value, or nothing to leave it as it is.
    // False when the new value can't be encoded or the file could not be written.
    bool modify(const std::string& key,
                const std::function<std::optional<PlistValue>(const std::optional<PlistValue>&)>& change);

    // What went wrong with the settings file most recently (set aside, not writable, a value
    // that can't be encoded), or nothing.
    std::optional<std::string> lastError();

private:
    std::optional<std::filesystem::path> fixedFile_;
    std::mutex mutex_;
    std::filesystem::path loadedFrom_;
    struct Stamp {
        bool exists = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modifiedNanoseconds = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp loadedStamp_;
    PlistValue::Dictionary values_;
    std::optional<std::string> lastError_;

    static Stamp stampOf(const std::filesystem::path& path);
    void reloadIfChanged(const std::filesystem::path& path);
    // Reads the file at once, setting a damaged one aside; the caller holds the file lock.
    void reloadLocked(const std::filesystem::path& path);
    // Applies `change` to the file's current content under the file lock and writes the result
    // when `change` answers true; false when the write failed.
    bool update(const std::function<bool(PlistValue::Dictionary&)>& change);
};

} // namespace platform
