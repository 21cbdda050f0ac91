#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/system/PropertyList.h"

namespace platform {

// The application's bundle identifier, which names its settings file.
inline constexpr const char* applicationBundleIdentifier = "com.corvantel.RezororeruZaz";

// The application's settings: one typed store kept as a property list named after the bundle
// identifier in the home folder's Library/Preferences. Values keep their types: a Bool read of a
// string answers nothing. Every write goes to disk atomically; a change made to the file by
// another process (a script, a test) is picked up on the next read. Safe to use from any thread.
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

    // Stores `value` under `key`; false when the file could not be written.
    bool set(const std::string& key, PlistValue value);
    bool remove(const std::string& key);

private:
    std::optional<std::filesystem::path> fixedFile_;
    std::mutex mutex_;
    std::filesystem::path loadedFrom_;
    std::filesystem::file_time_type loadedTime_{};
    std::uintmax_t loadedSize_ = 0;
    PlistValue::Dictionary values_;

    void reloadIfChanged(const std::filesystem::path& path);
    // Writes `updated` to `path` and keeps it as the loaded state; false when the write failed.
    bool store(const std::filesystem::path& path, PlistValue::Dictionary updated);
};

} // namespace platform
