#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

using Data = std::vector<std::uint8_t>;

// One property-list value. Booleans, integers, reals, strings, data, dates, arrays and
// dictionaries are kept apart, as the platform's property lists keep them.
struct PlistValue {
    using Array = std::vector<PlistValue>;
    using Dictionary = std::map<std::string, PlistValue>;
    using Date = std::chrono::system_clock::time_point;
    using Storage = std::variant<bool, std::int64_t, double, std::string, Data, Date, Array, Dictionary>;

    Storage value;

    PlistValue()
        : value(Dictionary{}) {}
    PlistValue(bool v)
        : value(v) {}
    PlistValue(int v)
        : value(std::int64_t{v}) {}
    PlistValue(std::int64_t v)
        : value(v) {}
    PlistValue(double v)
        : value(v) {}
    PlistValue(const char* v)
        : value(std::string(v)) {}
    PlistValue(std::string v)
        : value(std::move(v)) {}
    PlistValue(Data v)
        : value(std::move(v)) {}
    PlistValue(Date v)
        : value(v) {}
    PlistValue(Array v)
        : value(std::move(v)) {}
    PlistValue(Dictionary v)
        : value(std::move(v)) {}

    template <typename T> bool is() const { return std::holds_alternative<T>(value); }
    template <typename T> const T* get() const { return std::get_if<T>(&value); }
    template <typename T> T* get() { return std::get_if<T>(&value); }

    // Typed look-ups that answer nothing when the value has another type.
    const std::string* string() const { return get<std::string>(); }
    const Dictionary* dictionary() const { return get<Dictionary>(); }
    const Array* array() const { return get<Array>(); }
    // The member `key` of a dictionary, or null.
    const PlistValue* find(const std::string& key) const;

    bool operator==(const PlistValue& other) const = default;
};

enum class PlistFormat { xml, binary };

// Parses XML or binary property-list bytes (libplist), or nothing when they are neither.
std::optional<PlistValue> parsePlist(const std::string& bytes);
// Parses the old-style (OpenStep) text format that Xcode's tools print: quoted and bare strings,
// nested dictionaries and arrays, escapes and <hex data>. Nothing on any syntax error.
std::optional<PlistValue> parseOpenStepPlist(const std::string& text);
// Any of the three formats.
std::optional<PlistValue> parseAnyPlist(const std::string& bytes);

std::string serializePlist(const PlistValue& value, PlistFormat format = PlistFormat::xml);
// Writes the old-style text format (strings quoted where needed, data as <hex>).
std::string serializeOpenStepPlist(const PlistValue& value);

std::optional<PlistValue> readPlistFile(const std::filesystem::path& path);
// Writes to a temporary file beside `path`, flushes it to disk and renames it into place, so a
// reader sees either the old or the new file, never a half-written one.
bool writePlistFileAtomically(const std::filesystem::path& path, const PlistValue& value,
                              PlistFormat format = PlistFormat::xml);

// Writes `bytes` to `path` atomically (temporary file, fsync, rename). False on any failure.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, unsigned mode = 0644);
// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

} // namespace platform
