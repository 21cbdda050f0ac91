#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

// The storage cleaner's value types and its catalogue of ten kinds of removable data. All types
// are plain values, copied freely between threads; nothing refers back to a model.

using Date = std::chrono::system_clock::time_point;

enum class CleanupSafety { safe, review, verify };

// One of AppKit's dynamic system colours; the windows map it to their palette.
enum class SystemColor { blue, indigo, purple, brown, teal, cyan, pink, green, orange, gray };

// How an item is removed: a file or folder (to the Trash or deleted), a simulator or a runtime
// deleted through the simulator tool.
struct CleanupRemoval {
    struct File {
        std::filesystem::path url;
        bool operator==(const File&) const = default;
    };
    struct Simulator {
        std::string udid;
        bool operator==(const Simulator&) const = default;
    };
    struct Runtime {
        std::string identifier;
        bool operator==(const Runtime&) const = default;
    };
    std::variant<File, Simulator, Runtime> value;

    static CleanupRemoval file(std::filesystem::path url) { return {File{std::move(url)}}; }
    static CleanupRemoval simulator(std::string udid) { return {Simulator{std::move(udid)}}; }
    static CleanupRemoval runtime(std::string identifier) { return {Runtime{std::move(identifier)}}; }

    bool operator==(const CleanupRemoval&) const = default;
};

struct CleanupItem {
    enum class Tag { old, unavailable, orphaned, recommended, uploaded };

    std::string id; // identity in lists and in the selection (a kind prefix and a name or path)
    std::string title;
    std::string subtitle;
    std::int64_t size = 0; // bytes that removing the item frees
    std::optional<Date> date;
    CleanupRemoval removal;
    std::optional<std::string> protectedReason; // present: cannot be selected or removed
    std::set<Tag> tags;
    std::optional<std::string> bundleID;
    std::optional<std::string> iconPath;

    bool operator==(const CleanupItem&) const = default;
};

// A chip that selects or deselects the unprotected items of its category carrying `tag`.
struct QuickSelection {
    std::string title; // also its identity in lists
    std::string symbol;
    CleanupItem::Tag tag;

    bool operator==(const QuickSelection&) const = default;
};

struct CleanupCategory {
    enum class Kind {
        derivedData,
        simulators,
        runtimes,
        archives,
        deviceSupport,
        xcodes,
        documentation,
        logs,
        packageCaches,
        caches
    };
    static const std::vector<Kind>& allCases();

    Kind kind;
    std::string title;
    std::string symbol;
    SystemColor tint;
    CleanupSafety safety;
    std::string explanation;
    std::string consequence;
    std::vector<QuickSelection> quickSelections;
    std::vector<CleanupItem> items;

    // The catalogue's category of `kind` with no items. No side effects; any thread.
    explicit CleanupCategory(Kind kind);

    // The raw value of the kind.
    std::string id() const;

    // The category with the items on the disk now, largest first (a stable sort: equal sizes keep
    // the scanner's order). Blocks while tools run and folders are walked; never fails; call it
    // from background work.
    static CleanupCategory scan(Kind kind);

    // The scanners, one per kind (the two folder lists go through scanLocations). Each reads the
    // disk and the simulator tool afresh, never fails and touches no shared state.
    static std::vector<CleanupItem> scanDerivedData();
    static std::vector<CleanupItem> scanSimulators();
    static std::vector<CleanupItem> scanRuntimes();
    static std::vector<CleanupItem> scanArchives();
    static std::vector<CleanupItem> scanDeviceSupport();
    static std::vector<CleanupItem> scanXcodes();
    static std::vector<CleanupItem> scanDocumentation();
    static std::vector<CleanupItem> scanLogs();

    // One folder of a fixed list (package caches, other caches).
    struct CacheLocation {
        std::string title;
        std::string subtitle;
        std::filesystem::path url;
    };
    static std::vector<CleanupItem> scanLocations(const std::vector<CacheLocation>& locations);
    // The two fixed lists, below the home folder.
    static std::vector<CacheLocation> packageCacheLocations();
    static std::vector<CacheLocation> otherCacheLocations();
};

// The raw value of a kind (its case name) and back; the raw value is compared case-sensitively.
std::string rawValue(CleanupCategory::Kind kind);
std::optional<CleanupCategory::Kind> kindFromRawValue(const std::string& text);
