// The quick cleans of the status menu and the host window's shortcut, and the Xcode quit and
// reopen around the everything clean.
#include <chrono>

#include "app/cleaner/Cleanup.h"
#include "app/cleaner/CleanupCategory.h"
#include "app/cleaner/CleanupHUD.h"
#include "app/cleaner/ScanHelpers.h"
#include "app/commands/SystemHelpers.h"
#include "app/commands/Toast.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/MainThread.h"
#include "platform/workspace/Workspace.h"

namespace fs = std::filesystem;

namespace {

// Used to find, quit and recognise running copies of Xcode.
constexpr const char* xcodeBundleID = "com.apple.dt.Xcode";
// With the interval below, 120 checks have 119 pauses of 0.5 s between them, so Xcode gets about
// 59.5 s to quit, including the time the user takes to answer its save dialogs.
constexpr int quitChecks = 120;
constexpr auto quitCheckInterval = std::chrono::milliseconds(500);

// The texts of one target. subtitleAll describes the clean of everything, subtitleApp the clean
// for a single app; it is empty for targets that have no per-app clean.
struct TargetTexts {
    const char* title;
    const char* doneTitle;
    const char* symbol;
    const char* subtitleAll;
    const char* subtitleApp;
};

// The target's numeric value is the row index, so the rows must stand in the order of the
// enumerators. A new target needs its row at the matching place, or the lookup shows another
// target's texts or reads past the table.
const TargetTexts& texts(Cleanup::Target target) {
    static const TargetTexts table[] = {
        {"Clean DerivedData", "DerivedData cleaned", "hammer", "~/Library/Developer/Xcode/DerivedData",
         "Build data of this app’s project"},
        {"Clean Swift Package Manager", "Swift Package Manager caches cleaned", "shippingbox",
         "SwiftPM cache and SourcePackages", "This project’s package checkouts"},
        {"Clean Documentation Cache", "Documentation cache cleaned", "book.closed",
         "Downloaded docs, Xcode gets them again", ""},
        {"Clean Old Logs", "Old logs cleaned", "doc.text.magnifyingglass",
         "Older than 30 days, or of deleted simulators", ""},
        {"Clean All and Restart Xcode", "All Xcode data cleaned", "xmark.app",
         "Quits Xcode, cleans DerivedData and packages, reopens it", "Quits Xcode, cleans both, reopens it"},
    };
    return table[static_cast<int>(target)];
}

// symlink_status looks at the link itself, so a link to a folder gives false. A missing path gives
// false too, without throwing.
bool isRealFolder(const fs::path& url) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(url, error));
}

// Runs the full logs scan and keeps the items tagged old or orphaned. An orphaned simulator folder
// is therefore included even when its logs are fresh. Items whose removal is not a plain file
// removal are skipped, since only paths can be handed on.
std::vector<fs::path> oldLogFiles() {
    std::vector<fs::path> files;
    for (const auto& item : CleanupCategory::scan(CleanupCategory::Kind::logs).items) {
        if (item.tags.count(CleanupItem::Tag::old) == 0 && item.tags.count(CleanupItem::Tag::orphaned) == 0)
            continue;
        if (const auto* file = std::get_if<CleanupRemoval::File>(&item.removal.value))
            files.push_back(file->url);
    }
    return files;
}

std::vector<fs::path> bundlesOf(const std::vector<platform::RunningBundleApplication>& running) {
    std::vector<fs::path> bundles;
    for (const auto& application : running)
        if (application.bundleURL)
            bundles.push_back(*application.bundleURL);
    return bundles;
}

void animatedUpdate(std::optional<std::string> title, CleanupProgress::Phase phase) {
    // The HUD animates every change itself (a spring of 0.45 s); callers only set the state.
    CleanupHUD::shared().update(std::move(title), std::move(phase));
}

} // namespace

const std::vector<Cleanup::Target>& Cleanup::allTargets() {
    static const std::vector<Target> all = {Target::derivedData, Target::packages, Target::documentation,
                                            Target::oldLogs, Target::everything};
    return all;
}

std::string Cleanup::title(Target target) {
    return texts(target).title;
}

std::string Cleanup::doneTitle(Target target) {
    return texts(target).doneTitle;
}

std::string Cleanup::symbol(Target target) {
    return texts(target).symbol;
}

std::string Cleanup::subtitle(Target target, const SimulatorApp* app) {
    return app != nullptr ? texts(target).subtitleApp : texts(target).subtitleAll;
}

// Handed to run as a function: for "1.2 GB" it gives "Freed 1.2 GB."
std::string Cleanup::freedMessage(const std::string& size) {
    return "Freed " + size + ".";
}

fs::path Cleanup::libraryFolder() {
    return homeDirectory() / "Library";
}

fs::path Cleanup::derivedDataRoot() {
    return libraryFolder() / "Developer/Xcode/DerivedData";
}

std::vector<fs::path> Cleanup::packageCacheURLs() {
    return {libraryFolder() / "Caches/org.swift.swiftpm", libraryFolder() / "Developer/Xcode/SourcePackages"};
}

std::vector<fs::path> Cleanup::documentationURLs() {
    return {libraryFolder() / "Developer/Xcode/DocumentationCache",
            libraryFolder() / "Developer/Shared/Documentation"};
}

// Lists what a project folder holds except SourcePackages, which belongs to the packages target.
// Cleaning an app's build data thus keeps its package checkouts.
std::vector<fs::path> Cleanup::buildItems(const fs::path& folder) {
    std::vector<fs::path> items;
    // A project folder that is a link is not listed through: its entries would be named by a path
    // that leads elsewhere, and deletion never follows a link.
    if (!isRealFolder(folder))
        return items;
    for (auto& entry : folderEntries(folder))
        if (entry.filename() != "SourcePackages")
            items.push_back(std::move(entry));
    return items;
}

// Without an app the result is the shared locations; with one it is built from the project folders
// that projectFolders finds for it. The paths are not checked here; collectURLs does that.
std::vector<fs::path> Cleanup::urls(Target target, const SimulatorApp* app) {
    if (app == nullptr) {
        switch (target) {
        case Target::derivedData:
            return {derivedDataRoot()};
        case Target::packages:
            return packageCacheURLs();
        case Target::documentation:
            return documentationURLs();
        case Target::oldLogs:
            return oldLogFiles();
        // Despite the name, this covers DerivedData and the package caches only; documentation and
        // logs keep their own targets.
        case Target::everything: {
            auto all = std::vector<fs::path>{derivedDataRoot()};
            const auto packages = packageCacheURLs();
            all.insert(all.end(), packages.begin(), packages.end());
            return all;
        }
        }
        return {};
    }
    // Documentation and logs are not kept per project, so there is nothing to name for a single
    // app.
    if (target == Target::documentation || target == Target::oldLogs)
        return {};
    std::vector<fs::path> found;
    for (const auto& folder : projectFolders(*app)) {
        switch (target) {
        case Target::derivedData: {
            const auto items = buildItems(folder);
            found.insert(found.end(), items.begin(), items.end());
            break;
        }
        case Target::packages:
            // Named through a project folder that is a link, it would lie elsewhere.
            if (isRealFolder(folder))
                found.push_back(folder / "SourcePackages");
            break;
        // Reached for the everything target: the project folder goes as a whole, including the
        // SourcePackages that buildItems leaves out.
        default:
            found.push_back(folder);
            break;
        }
    }
    return found;
}

// The last filter before paths reach the alert and the deletion: whatever isInsideUserLibrary
// refuses is dropped silently, so an empty result can also mean that all paths were refused.
std::vector<fs::path> Cleanup::collectURLs(Target target, const SimulatorApp* app) {
    std::vector<fs::path> kept;
    for (const auto& url : urls(target, app))
        if (isInsideUserLibrary(url))
            kept.push_back(url);
    return kept;
}

// Only builds the request. With no paths it returns early, with neither the Delete button nor the
// destructive mark. Otherwise Delete must stay the first button, because confirm reads index 0 as
// consent.
dialogs::AlertRequest Cleanup::confirmation(Target target, const SimulatorApp* app,
                                            const std::vector<fs::path>& urls, bool quitsXcode) {
    dialogs::AlertRequest alert;
    alert.style = dialogs::AlertRequest::Style::warning;
    const std::string suffix = app != nullptr ? " for " + app->name : "";
    if (urls.empty()) {
        alert.message = "Nothing to clean";
        alert.informativeText = app != nullptr ? app->name + " has no build data to clean right now."
                                               : "There’s nothing to clean here right now.";
        return alert;
    }
    alert.message = quitsXcode ? "Quit Xcode and clean" + suffix + "?" : title(target) + suffix + "?";
    std::string lines;
    // At most six paths are written out so that the alert stays small. For eight paths, six lines
    // are followed by "• and 2 more".
    for (std::size_t i = 0; i < urls.size() && i < 6; ++i)
        lines += (i == 0 ? "" : "\n") + std::string("• ") + abbreviatingWithTilde(urls[i].string());
    if (urls.size() > 6)
        lines += "\n• and " + std::to_string(urls.size() - 6) + " more";
    alert.informativeText =
        std::string(quitsXcode
                        ? "Xcode quits first and opens again with your projects when cleaning is done. "
                        : "") +
        "This permanently deletes:\n" + lines +
        "\n\nIt can’t be undone. Xcode recreates this data when it needs it.";
    alert.buttons = {quitsXcode ? "Quit Xcode and Delete" : "Delete", "Cancel"};
    alert.destructive = true;
    return alert;
}

bool Cleanup::confirm(Target target, const SimulatorApp* app, const std::vector<fs::path>& urls) {
    // The quit wording appears only if Xcode runs at this moment; with Xcode closed, the
    // everything target asks under its plain title.
    const bool quitsXcode = !urls.empty() && target == Target::everything &&
                            !workspace().runningApplications(xcodeBundleID).empty();
    const auto alert = confirmation(target, app, urls, quitsXcode);
    const auto answer = dialogs::DialogPort::shared().runAlert(alert);
    // The "Nothing to clean" alert may also answer with button 0, so an empty list counts as a
    // refusal whatever was pressed.
    return !urls.empty() && answer.button == 0;
}

// Asks each running copy to quit and waits until all of them are gone. Returns true at once when
// none was running, and false when one is still there after the last check.
tasks::Task<bool> Cleanup::quitXcode() {
    const auto running = workspace().runningApplications(xcodeBundleID);
    // Must come before the quit requests: a copy that has quit is no longer among the running
    // applications, and its location would be lost for reopenXcode.
    xcodeToReopen = bundlesOf(running);
    for (const auto& application : running)
        workspace().terminate(application);
    // Compares process identifiers with the copies found at the start, so a copy of Xcode launched
    // during the wait doesn't count as one that failed to quit.
    auto stillRunning = [&] {
        const auto now = workspace().runningApplications(xcodeBundleID);
        for (const auto& application : running)
            for (const auto& current : now)
                if (current.processIdentifier == application.processIdentifier)
                    return true;
        return false;
    };
    for (int check = 0; check < quitChecks; ++check) {
        if (!stillRunning())
            co_return true;
        // No pause after the last check, as nothing would look at the result.
        if (check + 1 < quitChecks)
            co_await tasks::sleep(quitCheckInterval);
    }
    co_return false;
}

// The preparation step of the everything clean. On success the HUD goes from the quitting text
// back to the clean's own title; on failure it shows why nothing was deleted, and false is
// returned. The suffix is taken by value because the coroutine uses it after its suspension.
tasks::Task<bool> Cleanup::quitXcodeForCleaning(Target target, std::string suffix) {
    animatedUpdate(std::string("Quitting Xcode…"), CleanupProgress::Phase::measuring());
    const bool ok = co_await quitXcode();
    if (ok)
        animatedUpdate(title(target) + suffix, CleanupProgress::Phase::measuring());
    else
        animatedUpdate(std::string("Xcode didn’t quit"),
                       CleanupProgress::Phase::failure(
                           "Nothing was deleted. Save or close your work in Xcode and try again."));
    co_return ok;
}

// Opens the copies that quitXcode recorded, except those running now. That covers a copy the user
// has started again as well as one that never quit.
void Cleanup::reopenXcode() {
    const auto runningNow = bundlesOf(workspace().runningApplications(xcodeBundleID));
    std::vector<fs::path> kept;
    for (const auto& bundle : xcodeToReopen)
        if (std::find(runningNow.begin(), runningNow.end(), bundle) == runningNow.end())
            kept.push_back(bundle);
    // Emptied before the launches, so that a later call can't open the same copies again.
    xcodeToReopen.clear();
    // The launcher starts each copy on its own; the first one opened is the one that comes to the
    // front, so the order is kept.
    for (const auto& bundle : kept) {
        if (workspace().openApplication(bundle))
            continue;
        // A failed launch is reported per copy, and the loop goes on with the next one. The text
        // depends on whether the application still exists on disk.
        const auto reason = itemExists(bundle)
                                ? "The application “" + bundle.filename().string() + "” couldn’t be launched."
                                : "The application “" + bundle.filename().string() + "” can’t be found.";
        showToast("Couldn’t open " + bundle.stem().string() + " again", reason, "hammer", true);
    }
}

void Cleanup::clean(Target target, const SimulatorApp* app) {
    // Taken before any alert or background work, so a second request meanwhile is refused.
    if (!takeBusyFlag())
        return;
    // The app is copied, since the coroutine may still run when the caller's pointer is no longer
    // valid.
    lastQuickClean = quickClean(target, app != nullptr ? std::optional<SimulatorApp>(*app) : std::nullopt);
}

// Collects the paths in the background, asks the user, cleans, and for the everything target
// reopens Xcode. Both the refusal and the normal end clear isWorking, and a new exit must do so
// too, or later cleans would be refused.
tasks::Task<> Cleanup::quickClean(Target target, std::optional<SimulatorApp> app) {
    const std::string suffix = app ? " for " + app->name : "";
    std::vector<fs::path> found;
    try {
        // The task holds its own copies of target and app, and passes a pointer to its copy.
        found =
            co_await tasks::background([target, app] { return collectURLs(target, app ? &*app : nullptr); });
    } catch (...) {
        // A failed search is treated like an empty one: the user sees "Nothing to clean" and
        // confirm returns false.
        found.clear();
    }
    if (!confirm(target, app ? &*app : nullptr, found)) {
        isWorking = false;
        co_return;
    }
    // Stays empty for the other targets, which don't need Xcode to quit.
    std::function<tasks::Task<bool>()> prepare;
    if (target == Target::everything)
        prepare = [this, target, suffix] { return quitXcodeForCleaning(target, suffix); };
    try {
        // The list handed over is the one the user confirmed. Collecting again here could add
        // paths that the alert never showed.
        co_await run(title(target) + suffix, doneTitle(target) + suffix, freedMessage, prepare,
                     [found] { return found; });
    } catch (...) {
    }
    // Runs also after a failed quit or an exception, so that copies which did quit come back. The
    // busy flag is released only afterwards, because another everything clean would overwrite
    // xcodeToReopen.
    if (target == Target::everything)
        reopenXcode();
    isWorking = false;
}
