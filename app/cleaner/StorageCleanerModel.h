#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/cleaner/CleanupCategory.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

// The state behind the storage cleaner window: the section shown, the scanned category of each
// kind, the kinds being scanned, the selection (item ids, over all kinds), the archive filter and
// whether a cleaning run is going on. Main thread only; `changed` notifies after every change.
class StorageCleanerModel {
public:
    // The detail area's content: one kind's detail, or the overview (no kind).
    struct Section {
        std::optional<CleanupCategory::Kind> kind;
        static Section overview() { return {}; }
        static Section category(CleanupCategory::Kind kind) { return {kind}; }
        bool isOverview() const { return !kind; }
        bool operator==(const Section&) const = default;
    };
    // How file items are removed; simulators and runtimes always go through the simulator tool.
    enum class Mode { trash, remove };
    static std::string rawValue(Mode mode) { return mode == Mode::trash ? "trash" : "delete"; }

    struct ArchiveFilter {
        std::string bundleID;
        std::string name;
        bool operator==(const ArchiveFilter&) const = default;
    };
    using Entry = std::pair<CleanupCategory, CleanupItem>;

    std::optional<Section> section = Section::overview();
    std::map<CleanupCategory::Kind, CleanupCategory> categories;
    std::set<CleanupCategory::Kind> scanning;
    std::set<std::string> selection;
    std::optional<ArchiveFilter> archiveFilter;
    bool isCleaning = false;

    tasks::Subject changed;
    void notify() { changed.notify(); }

    // Starts a background scan of each listed kind not already being scanned. Returns at once.
    void scan(const std::vector<CleanupCategory::Kind>& kinds);

    CleanupCategory category(CleanupCategory::Kind kind) const;
    std::vector<CleanupItem> items(CleanupCategory::Kind kind) const;
    std::int64_t totalSize() const;
    std::vector<Entry> selectedItems() const;
    std::int64_t selectedSize() const;
    int selectedCount(CleanupCategory::Kind kind) const;
    std::vector<CleanupItem> selectableItems(CleanupCategory::Kind kind, CleanupItem::Tag tag) const;
    std::vector<CleanupItem> recommendedItems() const;

    void toggle(const CleanupItem& item);
    void toggleQuickSelection(CleanupItem::Tag tag, CleanupCategory::Kind kind);
    void setAllSelected(bool selected, CleanupCategory::Kind kind);
    void selectRecommended();

    // Starts a cleaning run of selectedItems() under the busy flag, with the progress HUD.
    void clean(Mode mode);
    // Removes one item; nothing on success, else the reason. Blocking; never on the main thread.
    static std::optional<std::string> perform(const CleanupRemoval& removal, bool trash);
    // Runs the simulator tool with `arguments`; true when it exited with status 0. Blocking.
    static bool runXcrun(const std::vector<std::string>& arguments);

    // The outcome card of a run: its title and whether it failed, and its message.
    struct Outcome {
        std::string title;
        bool failed = false;
        std::string message;
        bool operator==(const Outcome&) const = default;
    };
    static Outcome outcome(int count, const std::vector<std::string>& failures, std::int64_t total,
                           std::int64_t trashed);

    // The running cleaning run, if any (tests wait on it).
    tasks::Task<> lastRun;

private:
    tasks::Task<> scanTask(CleanupCategory::Kind kind);
    tasks::Task<> runClean(std::vector<Entry> entries, Mode mode);
    void store(CleanupCategory category);

    tasks::Owner owner_;
};
