#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/commands/SimulatorApps.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/tasks/Task.h"

class CleanupHUD;

namespace platform {
class Workspace;
}

// A removal the cleanup engine refused or the file system failed; what() is the user-facing
// description. `code` is 513 for a refusal (no permission to write there), or the errno value.
struct CleanupError : std::runtime_error {
    CleanupError(int code, const std::string& description)
        : std::runtime_error(description)
        , code(code) {}
    int code;
};

// The cleanup engine: the application-wide busy flag, the guarded deletion every permanent
// removal goes through, the one delete job with progress, and the app-data erase.
//
// Busy protocol: every long job (cleanups, the erase, snapshots, downloads of app data) reads
// `isWorking` on the main thread first; when set it shows busyRefusal() and does nothing;
// otherwise it sets the flag and clears it on the main thread when it ends, whatever the outcome.
class Cleanup {
public:
    // The one engine, made on first use. Its fields are main-thread only.
    static Cleanup& shared();

    bool isWorking = false;
    // The bundles of the Xcode copies the everything clean asked to quit, reopened afterwards.
    std::vector<std::filesystem::path> xcodeToReopen;

    // The "Please wait" notice of a job refused because another holds the busy flag.
    static void showBusyRefusal();
    // The busy guard: false, after the "Please wait" notice, when another job holds the flag;
    // otherwise sets it and answers true (the job clears it when it ends).
    bool takeBusyFlag();

    // ---- Quick cleans ----

    // The five fixed clean-ups of Xcode data, in menu order.
    enum class Target { derivedData, packages, documentation, oldLogs, everything };
    static const std::vector<Target>& allTargets();
    // The alert, HUD and menu title ("Clean DerivedData"), the HUD's title on success and the
    // symbol shown beside the target in menus.
    static std::string title(Target target);
    static std::string doneTitle(Target target);
    static std::string symbol(Target target);
    // The line the status menu shows under the target's item, for all projects or one app (empty
    // for the targets that have no per-app form).
    static std::string subtitle(Target target, const SimulatorApp* app);

    // Starts the quick clean of `target`, for all projects (`app` null) or limited to the project
    // folders of one simulator app: busy check, collecting in the background, the confirmation
    // alert, Xcode quit for everything, the delete job with the HUD, Xcode reopened, flag cleared.
    // Main thread; returns at once (the status menu and the host window's ⌃⌥D call this).
    void clean(Target target, const SimulatorApp* app = nullptr);

    // The fixed locations below ~/Library the quick cleans empty.
    static std::filesystem::path libraryFolder();
    static std::filesystem::path derivedDataRoot();
    static std::vector<std::filesystem::path> packageCacheURLs();
    static std::vector<std::filesystem::path> documentationURLs();

    // What the quick clean would delete, in order (reads the disk and, for an app, the settings).
    // Any thread.
    static std::vector<std::filesystem::path> urls(Target target, const SimulatorApp* app);
    // urls() reduced to the items that exist and pass the Library rule. Any thread.
    static std::vector<std::filesystem::path> collectURLs(Target target, const SimulatorApp* app);
    // The entries directly inside a project folder but its "SourcePackages"; nothing when the
    // folder is a link or cannot be listed.
    static std::vector<std::filesystem::path> buildItems(const std::filesystem::path& folder);
    // The confirmation alert listing `urls`; true only when the user chose to delete. Main thread.
    static bool confirm(Target target, const SimulatorApp* app,
                        const std::vector<std::filesystem::path>& urls);
    // The alert confirm() shows, as a request (also for an empty list: "Nothing to clean").
    static dialogs::AlertRequest confirmation(Target target, const SimulatorApp* app,
                                              const std::vector<std::filesystem::path>& urls,
                                              bool quitsXcode);
    // "Freed <size>."
    static std::string freedMessage(const std::string& size);

    // Asks every running Xcode to quit (never forced) and waits up to 120 checks 0.5 s apart;
    // true when all have quit. Remembers their bundles in xcodeToReopen. Main thread.
    tasks::Task<bool> quitXcode();
    // The everything clean's preparation: quitXcode() with the HUD telling what happens.
    tasks::Task<bool> quitXcodeForCleaning(Target target, std::string suffix);
    // Opens again the remembered copies that are not running now, the first one in front.
    void reopenXcode();

    // ---- Project folders of an app ----

    // The app's folders in DerivedData, found by its product in their build products and
    // remembered in "knownProjectFolders" (so a folder stays the app's after its products were
    // cleaned), sorted ascending. Any thread; may rewrite the setting (only this app's entry).
    static std::vector<std::filesystem::path> projectFolders(const SimulatorApp& app);
    static bool isProjectFolder(const std::filesystem::path& folder, const SimulatorApp& app);
    static bool hasProduct(const std::filesystem::path& configuration, const SimulatorApp& app);

    // ---- Guarded deletion (any thread; synchronous; no state) ----

    // The Library rule: true when an item exists at `url` (a dangling link included) and the path,
    // with "." and ".." removed and its parent folder resolved through links, lies strictly inside
    // the resolved ~/Library. The last component is not resolved: a link is judged by where it
    // stands, never by where it points.
    static bool isInsideUserLibrary(const std::filesystem::path& url);

    // Removes the item at `url` for good when it passes the Library rule: a folder with everything
    // in it, never following a link (a link is removed as a link). Nothing at `url` is no error.
    // Throws CleanupError 513 when the rule refuses, or the file system's error.
    static void deleteItem(const std::filesystem::path& url);
    // As deleteItem; where a removal inside the item is refused for want of permission, that folder
    // (below `url`, never the one holding it) first gets its owner's read, write and search bits
    // added. For folders of our own making whose content may have been left locked.
    static void deleteItemUnlocking(const std::filesystem::path& url);

    // Allocated bytes on disk of a regular file, or of every regular file below a folder (links
    // never followed, folders and links add nothing); 0 when nothing can be read.
    static std::int64_t allocatedSize(const std::filesystem::path& url);

    struct MeasuredItem {
        std::filesystem::path url;
        std::int64_t size = 0;
        bool operator==(const MeasuredItem&) const = default;
    };

    // Runs `collect` and keeps, in order, the URLs at which an item exists and that pass the
    // Library rule. Never fails.
    static std::vector<std::filesystem::path>
    deletableURLs(const std::function<std::vector<std::filesystem::path>()>& collect);

    // Expands each URL two levels deep into the items that will be deleted, with their sizes:
    // a real folder (not a link to one) gives its entries, and an entry that is a real folder gives
    // its own entries in turn; anything else is listed itself. Never fails.
    static std::vector<MeasuredItem> measureItems(const std::vector<std::filesystem::path>& urls);

    // Deletes the measured items, then the roots, each under the Library rule, posting byte
    // progress to `hud` (throttled to one post per 1/200 of the sum, plus a last one). Stops at the
    // first refusal or failure by throwing it. Answers the sum of the item sizes.
    static std::int64_t deleteItems(const std::vector<MeasuredItem>& items,
                                    const std::vector<std::filesystem::path>& roots, CleanupHUD* hud,
                                    std::int64_t total);

    // Posts a deleting(done, total) update of `hud` to the main thread and returns at once.
    static void postProgress(std::int64_t done, std::int64_t total, CleanupHUD* hud);

    // ---- The delete job ----

    // Shows the HUD, runs `prepare` (when given; false ends the job), collects in the background,
    // measures, deletes with progress, records the space saved and leaves the HUD on its success
    // or failure card. Main thread; never throws. Neither reads nor sets the busy flag.
    static tasks::Task<> run(std::string title, std::string doneTitle,
                             std::function<std::string(std::string)> message,
                             std::function<tasks::Task<bool>()> prepare,
                             std::function<std::vector<std::filesystem::path>()> collect);

    // ---- App-data erase ----

    // Starts erasing the app's data on every install (after asking when `confirm`); true when the
    // job was started, false for no installs, busy (with the notice) or declined. Main thread.
    bool eraseData(const SimulatorApp& app, bool confirm);
    // The confirmation alert; true when "Erase Data" was chosen.
    static bool confirmErase(const SimulatorApp& app);
    // Stops the app and deletes its defaults on each install, then lists what to delete: the
    // entries of the data container's "Documents", "Library" and "tmp", and of each group
    // container no other app uses (its "Library" emptied rather than removed, the container
    // manager's own files kept). Folders that are links are not listed through. Blocking.
    static std::vector<std::filesystem::path> eraseTargets(const SimulatorApp& app);
    // "<device name>" for one install, else "<n> simulators".
    static std::string eraseTargetText(const SimulatorApp& app);

    // ---- Seams for tests ----

    // The running applications and the launcher the Xcode quit and reopen go through (null
    // restores the system's). The caller keeps ownership.
    static void setWorkspace(platform::Workspace* workspace);
    static platform::Workspace& workspace();

    // Called in the delete job's background work after measuring and before deleting, with the
    // measured items (null removes it): lets a test change the disk between the two steps.
    using MeasuredHook = std::function<void(const std::vector<MeasuredItem>&)>;
    static void setBeforeDeleting(MeasuredHook hook);

    // Replaces the permanent removal of one item that passed the rule (null restores the file
    // system's). The replacement answers an error to fail the removal.
    using Remover = std::function<std::error_code(const std::filesystem::path&)>;
    static void setRemover(Remover remover);

    // The last erase job started, and the last quick clean (for waiting on them); invalid before
    // the first.
    tasks::Task<> lastJob;
    tasks::Task<> lastQuickClean;

private:
    tasks::Task<> quickClean(Target target, std::optional<SimulatorApp> app);
};
