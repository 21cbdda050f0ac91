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

// One property-list value. Booleans, integers, reals, strings, data, dates, arrays,
// dictionaries and keyed-archive references (UIDs) are kept apart, as the platform's property
// lists keep them, so a file read and written again keeps every value's type.
struct PlistValue {
    using Array = std::vector<PlistValue>;
    using Dictionary = std::map<std::string, PlistValue>;
    using Date = std::chrono::system_clock::time_point;
    // A keyed archive's reference to an entry of its "$objects" (written as CF$UID).
    struct UID {
        std::uint64_t value = 0;
        bool operator==(const UID&) const = default;
    };
    using Storage = std::variant<bool, std::int64_t, double, std::string, Data, Date, Array, Dictionary, UID>;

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
    PlistValue(UID v)
        : value(v) {}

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

// Nesting deeper than this (arrays and dictionaries inside each other) is refused by every
// reader and writer, so a hostile file can't exhaust the stack.
inline constexpr int maxPlistDepth = 256;
// Property-list files larger than this are not read.
inline constexpr std::uintmax_t maxPlistFileSize = 64u << 20;

// Parses XML or binary property-list bytes (libplist), or nothing when they are neither. Bytes
// that libplist 2.2 can't take safely are refused before they reach it: a text or key holding
// U+0000, nesting deeper than maxPlistDepth, references that loop. `error`, when given, receives
// why the bytes were refused.
std::optional<PlistValue> parsePlist(const std::string& bytes, std::string* error = nullptr);
// Parses the old-style (OpenStep) text format that Xcode's tools print: quoted and bare strings,
// nested dictionaries and arrays, escapes (\Uxxxx with UTF-16 surrogate pairs) and <hex data>.
// Nothing on any syntax error.
std::optional<PlistValue> parseOpenStepPlist(const std::string& text);
// Any of the three formats.
std::optional<PlistValue> parseAnyPlist(const std::string& bytes);

// The XML or binary bytes of `value`; empty when it can't be encoded: a text or key that is not
// valid UTF-8 or holds U+0000, or nesting deeper than maxPlistDepth. `error` receives why.
std::string serializePlist(const PlistValue& value, PlistFormat format = PlistFormat::xml,
                           std::string* error = nullptr);
// Writes the old-style text format as Xcode's tools print it: a string is bare only when it is
// made of ASCII letters, digits, "_" and "$"; quoted strings escape quotes, backslashes, new
// lines and tabs, and print every other control or non-ASCII character as \Uxxxx (lower-case
// hex, a surrogate pair beyond U+FFFF); data as <hex>; a UID as {"CF$UID" = n;}.
std::string serializeOpenStepPlist(const PlistValue& value);

// The result of reading a file that must be a regular file of bounded size.
struct FileRead {
    enum class Status {
        ok,
        missing, // nothing at the path (or a link to nothing)
        refused, // not a regular file, too large, or unreadable; `error` says which
    };
    Status status = Status::missing;
    std::string bytes;
    std::string error;
    // The system's error number when a refusal came from opening or reading (EMFILE, EIO,
    // EACCES…); 0 when the file was refused for what it is (its type or size).
    int errorNumber = 0;
};
// Reads `path` (following links) only when it is a regular file of at most `limit` bytes; a FIFO
// or a device is refused without blocking on it.
FileRead readRegularFile(const std::filesystem::path& path, std::uintmax_t limit = maxPlistFileSize);

// The property list in a regular file of at most maxPlistFileSize bytes, or nothing; `error`
// receives why when the file exists but was refused.
std::optional<PlistValue> readPlistFile(const std::filesystem::path& path, std::string* error = nullptr);
// Writes to a temporary file beside `path`, flushes it to disk and renames it into place, so a
// reader sees either the old or the new file, never a half-written one. False when the value
// can't be encoded or the file can't be written.
bool writePlistFileAtomically(const std::filesystem::path& path, const PlistValue& value,
                              PlistFormat format = PlistFormat::xml);

// Writes `bytes` to `path` atomically (temporary file ".<name>.<UUID>.tmp" beside it, fsync,
// rename). False on any failure.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, unsigned mode = 0644);
// True when `name` is the name writeFileAtomically gives its temporary files for `target`.
bool isTemporaryFileOf(const std::string& name, const std::filesystem::path& target);
// Bounds for readFile: manifests and markers of our own formats, and state files of the tools.
inline constexpr std::uintmax_t maxManifestFileSize = 1u << 20;
inline constexpr std::uintmax_t maxStateFileSize = 64u << 20;
// The content of `path` when it is a regular file (links followed) of at most `limit` bytes;
// nothing when it is missing, unreadable, too large, or not a regular file (a FIFO or a device is
// refused without blocking on it). Every file that a user or another program can replace is read
// through here or readRegularFile.
std::optional<std::string> readFile(const std::filesystem::path& path, std::uintmax_t limit);

} // namespace platform
