/*
 * Holds the latest scan result of each kind together with one set of selected item ids, and turns
 * that selection into cleaning runs. A scan works in the background and comes back through store,
 * which replaces the category and drops selected ids that no longer apply. The selection holds ids
 * alone, so selectedItems looks them up again in the current categories. A cleaning run takes such
 * a snapshot, removes its items one after another in the background through perform, then scans
 * the touched kinds again. The scan and removal work sent to the background uses no member of the
 * model; state changes happen between those steps.
 */
#include "app/cleaner/StorageCleanerModel.h"

#include "app/cleaner/Cleanup.h"
#include "app/cleaner/CleanupHUD.h"
#include "app/cleaner/SpaceSaved.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "platform/system/ToolPaths.h"
#include "platform/tasks/MainThread.h"
#include "platform/trash/Trash.h"

namespace fs = std::filesystem;
using Kind = CleanupCategory::Kind;

void StorageCleanerModel::scan(const std::vector<Kind>& kinds) {
    // The kind is marked as scanning before its task starts, so a kind listed twice, or asked for
    // again meanwhile, starts no second scan. A placeholder category is added for a first scan,
    // while an earlier result stays visible until store replaces it.
    for (const auto kind : kinds) {
        if (scanning.count(kind) != 0)
            continue;
        scanning.insert(kind);
        if (categories.count(kind) == 0)
            categories.emplace(kind, CleanupCategory(kind));
        notify();
        owner_.hold(scanTask(kind));
    }
}

tasks::Task<> StorageCleanerModel::scanTask(Kind kind) {
    // The lambda captures the kind and not the model, so the worker has no access to members.
    auto result = co_await owner_.guard(tasks::background([kind] { return CleanupCategory::scan(kind); }));
    store(std::move(result));
}

void StorageCleanerModel::store(CleanupCategory category) {
    // The kind is copied first because the category is moved from on the next line.
    const auto kind = category.kind;
    categories.insert_or_assign(kind, std::move(category));
    scanning.erase(kind);
    // The selection is checked against all categories, not just the new one, since it spans all
    // kinds. Ids of items that vanished or became protected are dropped: with a, b and c selected,
    // b gone and c now protected, a alone remains.
    std::set<std::string> present;
    for (const auto& [_, stored] : categories)
        for (const auto& item : stored.items)
            if (!item.protectedReason)
                present.insert(item.id);
    std::set<std::string> kept;
    for (const auto& id : selection)
        if (present.count(id) != 0)
            kept.insert(id);
    selection = std::move(kept);
    notify();
}

// Answers a copy, and for a kind not scanned yet a newly made category, so callers needn't test
// for absence.
CleanupCategory StorageCleanerModel::category(Kind kind) const {
    const auto it = categories.find(kind);
    return it != categories.end() ? it->second : CleanupCategory(kind);
}

std::vector<CleanupItem> StorageCleanerModel::items(Kind kind) const {
    const auto it = categories.find(kind);
    if (it == categories.end())
        return {};
    // The archive filter narrows the archives kind and no other. Under a filter, archives without
    // a bundle ID are left out. Methods that go through items, such as selectedItems and
    // setAllSelected, follow the filter as a result.
    if (kind != Kind::archives || !archiveFilter)
        return it->second.items;
    std::vector<CleanupItem> filtered;
    for (const auto& item : it->second.items)
        if (item.bundleID && *item.bundleID == archiveFilter->bundleID)
            filtered.push_back(item);
    return filtered;
}

// Counts protected items and ignores the archive filter, so it can exceed what could be selected.
std::int64_t StorageCleanerModel::totalSize() const {
    std::int64_t total = 0;
    for (const auto& [_, stored] : categories)
        for (const auto& item : stored.items)
            total += item.size;
    return total;
}

// Goes through items, so a selected archive hidden by the filter stays selected but isn't part of
// the answer, nor of a cleaning run. The entries are copies, and a later scan doesn't change them.
std::vector<StorageCleanerModel::Entry> StorageCleanerModel::selectedItems() const {
    std::vector<Entry> entries;
    for (const auto kind : CleanupCategory::allCases()) {
        const auto all = items(kind);
        std::optional<CleanupCategory> owner;
        for (const auto& item : all) {
            if (selection.count(item.id) == 0 || item.protectedReason)
                continue;
            // The category is copied on the first match, so kinds with nothing selected cost no
            // such copy.
            if (!owner)
                owner = category(kind);
            entries.emplace_back(*owner, item);
        }
    }
    return entries;
}

std::int64_t StorageCleanerModel::selectedSize() const {
    std::int64_t total = 0;
    for (const auto& [_, item] : selectedItems())
        total += item.size;
    return total;
}

int StorageCleanerModel::selectedCount(Kind kind) const {
    int count = 0;
    for (const auto& item : items(kind))
        count += selection.count(item.id) != 0 ? 1 : 0;
    return count;
}

std::vector<CleanupItem> StorageCleanerModel::selectableItems(Kind kind, CleanupItem::Tag tag) const {
    std::vector<CleanupItem> found;
    for (const auto& item : items(kind))
        if (!item.protectedReason && item.tags.count(tag) != 0)
            found.push_back(item);
    return found;
}

// Reads the categories directly, so unlike selectableItems it also finds archives the current
// filter hides.
std::vector<CleanupItem> StorageCleanerModel::recommendedItems() const {
    std::vector<CleanupItem> found;
    for (const auto& [_, stored] : categories)
        for (const auto& item : stored.items)
            if (!item.protectedReason && item.tags.count(CleanupItem::Tag::recommended) != 0)
                found.push_back(item);
    return found;
}

void StorageCleanerModel::toggle(const CleanupItem& item) {
    if (item.protectedReason)
        return;
    // erase answers how many ids it removed; 0 means the item wasn't selected and is to be added.
    if (selection.erase(item.id) == 0)
        selection.insert(item.id);
    notify();
}

void StorageCleanerModel::toggleQuickSelection(CleanupItem::Tag tag, Kind kind) {
    const auto tagged = selectableItems(kind, tag);
    // Acts as one switch for the whole tag: with two of three tagged items selected the third is
    // added, and with all three selected all are removed. With no tagged items `all` stays true,
    // and the loop below changes nothing.
    bool all = true;
    for (const auto& item : tagged)
        all = all && selection.count(item.id) != 0;
    for (const auto& item : tagged) {
        if (all)
            selection.erase(item.id);
        else
            selection.insert(item.id);
    }
    notify();
}

void StorageCleanerModel::setAllSelected(bool selected, Kind kind) {
    for (const auto& item : items(kind)) {
        if (item.protectedReason)
            continue;
        if (selected)
            selection.insert(item.id);
        else
            selection.erase(item.id);
    }
    notify();
}

void StorageCleanerModel::selectRecommended() {
    for (const auto& item : recommendedItems())
        selection.insert(item.id);
    notify();
}

bool StorageCleanerModel::runXcrun(const std::vector<std::string>& arguments) {
    return runProcess(platform::toolPath(platform::Tool::xcrun), arguments).has_value();
}

std::optional<std::string> StorageCleanerModel::perform(const CleanupRemoval& removal, bool trash) {
    if (const auto* simulator = std::get_if<CleanupRemoval::Simulator>(&removal.value)) {
        if (!runXcrun({"simctl", "delete", simulator->udid}))
            return std::string("simctl couldn’t delete it");
        return std::nullopt;
    }
    if (const auto* runtime = std::get_if<CleanupRemoval::Runtime>(&removal.value)) {
        if (!runXcrun({"simctl", "runtime", "delete", runtime->identifier}))
            return std::string("simctl couldn’t delete the runtime");
        return std::nullopt;
    }
    // Simulators and runtimes have returned by now. std::get throws if the value isn't a file, and
    // runClean records that as a failure.
    const auto& url = std::get<CleanupRemoval::File>(removal.value).url;
    // An item that is already gone counts as removed, so runClean adds its scanned size to the
    // freed bytes.
    if (!itemExists(url))
        return std::nullopt;
    // This check stands before both the Trash and the permanent removal, so neither may be moved
    // above it.
    if (!isSafeToDelete(url))
        return std::string("outside the folders Marrowind may clean");
    std::string error;
    bool ok = false;
    if (trash) {
        ok = platform::sharedTrash().moveToTrash(url, error);
    } else {
        // remove_all never follows a link: a link is removed as a link.
        std::error_code failure;
        fs::remove_all(url, failure);
        ok = !failure;
        if (failure)
            error = "“" + url.filename().string() + "” couldn’t be removed: " + failure.message() + ".";
    }
    if (ok)
        return std::nullopt;
    // For an application bundle this hint replaces the underlying error text, whichever way of
    // removal failed.
    if (url.extension() == ".app")
        return std::string("needs your password — drag it to the Trash in Finder");
    return error;
}

// Failures take precedence: 5 items with 2 failures give "3 of 5 items cleaned" and the first
// failure followed by " (+1 more)". Without failures, a total of 3,500,000 bytes with 1,000,000
// trashed gives "Freed 2.5 MB. Moved 1 MB to the Trash. Empty it to free the space." When both
// parts are zero the message is "Done.".
StorageCleanerModel::Outcome StorageCleanerModel::outcome(int count, const std::vector<std::string>& failures,
                                                          std::int64_t total, std::int64_t trashed) {
    const int f = static_cast<int>(failures.size());
    if (f > 0) {
        auto message = failures.front();
        if (f > 1)
            message += " (+" + std::to_string(f - 1) + " more)";
        return {std::to_string(count - f) + " of " + std::to_string(count) + " items cleaned", true, message};
    }
    std::vector<std::string> parts;
    const auto deleted = total - trashed;
    if (deleted > 0)
        parts.push_back("Freed " + sizeText(deleted) + ".");
    if (trashed > 0)
        parts.push_back("Moved " + sizeText(trashed) + " to the Trash. Empty it to free the space.");
    std::string message;
    for (const auto& part : parts)
        message += (message.empty() ? "" : " ") + part;
    return {"Cleaned up", false, message.empty() ? "Done." : message};
}

void StorageCleanerModel::clean(Mode mode) {
    auto entries = selectedItems();
    // These tests come before the busy flag is taken, so returning here leaves no flag held. Once
    // taken, the flag is given back by runClean.
    if (entries.empty() || isCleaning)
        return;
    if (!Cleanup::shared().takeBusyFlag())
        return;
    isCleaning = true;
    notify();
    CleanupHUD::shared().show(mode == Mode::trash ? "Moving to Trash" : "Cleaning Up");
    lastRun = runClean(std::move(entries), mode);
    owner_.hold(lastRun);
}

// Takes the entries by value, so they live as long as the coroutine does, and scans or selection
// changes during the run don't affect them.
tasks::Task<> StorageCleanerModel::runClean(std::vector<Entry> entries, Mode mode) {
    auto& hud = CleanupHUD::shared();
    const int n = static_cast<int>(entries.size());
    std::int64_t total = 0;
    for (const auto& [_, item] : entries)
        total += item.size;
    std::int64_t freed = 0, trashed = 0, processed = 0;
    std::vector<std::string> failures;
    hud.update(std::nullopt, CleanupProgress::Phase::deleting(0, total));
    for (const auto& [_, item] : entries) {
        // Simulators and runtimes have no file to move, so even in trash mode their size counts as
        // freed directly.
        const bool toTrash =
            mode == Mode::trash && std::holds_alternative<CleanupRemoval::File>(item.removal.value);
        std::optional<std::string> failure;
        try {
            // Items are removed one at a time, and the lambda carries its own copy of the removal.
            // An exception other than cancellation becomes this item's failure, and the run goes
            // on with the next.
            failure = co_await owner_.guard(
                tasks::background([removal = item.removal, toTrash] { return perform(removal, toTrash); }));
        } catch (const tasks::Cancelled&) {
            // The model has gone: release the busy flag it holds and stop.
            Cleanup::shared().isWorking = false;
            throw;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (failure) {
            failures.push_back(item.title + ": " + *failure);
        } else {
            freed += item.size;
            if (toTrash)
                trashed += item.size;
        }
        // Failed items advance the progress too, so the bar reaches the total at the end.
        processed += item.size;
        hud.update(std::nullopt, CleanupProgress::Phase::deleting(processed, total));
    }
    SpaceSaved::shared().record(freed);
    std::set<Kind> kinds;
    // Ids leave the selection whether or not their removal succeeded; a failed item has to be
    // selected again for another try.
    for (const auto& [category, item] : entries) {
        kinds.insert(category.kind);
        selection.erase(item.id);
    }
    // The flags are released before the rescan, which runs in the background and isn't waited for,
    // so the result card can appear while sizes are still being refreshed.
    isCleaning = false;
    Cleanup::shared().isWorking = false;
    notify();
    scan(std::vector<Kind>(kinds.begin(), kinds.end()));
    const auto result = outcome(n, failures, total, trashed);
    hud.update(result.title, result.failed ? CleanupProgress::Phase::failure(result.message)
                                           : CleanupProgress::Phase::success(result.message));
}
