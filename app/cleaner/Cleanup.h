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
#include "platform/tasks/Task.h"

class CleanupHUD;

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

    // The "Please wait" notice of a job refused because another holds the busy flag.
    static void showBusyRefusal();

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

    // Replaces the permanent removal of one item that passed the rule (null restores the file
    // system's). The replacement answers an error to fail the removal.
    using Remover = std::function<std::error_code(const std::filesystem::path&)>;
    static void setRemover(Remover remover);

    // The last job run() finished (for waiting on it); invalid before the first.
    tasks::Task<> lastJob;
};
