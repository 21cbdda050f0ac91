/*
 * Deletes items below the user's Library for good while a HUD shows progress, and builds the erase
 * of a simulator app's data on top of that. A job gathers candidate paths, keeps those that pass
 * the Library rule, measures their contents, then deletes the measured items before the roots they
 * came from. The rule is judged again at each deletion, because the disk can change between the
 * steps. Disk work runs in the background, while the HUD and the busy flag belong to the main
 * thread. Whoever starts run() has to hold the flag and clear it afterwards.
 */
#include "app/cleaner/Cleanup.h"

#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "app/cleaner/CleanupHUD.h"
#include "app/cleaner/ScanHelpers.h"
#include "app/cleaner/SpaceSaved.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "app/commands/Toast.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/system/FileTree.h"
#include "platform/system/NoDestructor.h"
#include "platform/system/ToolPaths.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/MainThread.h"
#include "platform/workspace/Workspace.h"

namespace fs = std::filesystem;

namespace {

// Built on first use, so it can be set during start-up whatever the initialization order. An empty
// function means the file system's own removal.
Cleanup::Remover& remover() {
    static Cleanup::Remover instance;
    return instance;
}

Cleanup::MeasuredHook& beforeDeleting() {
    static Cleanup::MeasuredHook instance;
    return instance;
}

platform::Workspace*& workspaceInUse() {
    static platform::Workspace* instance = nullptr;
    return instance;
}

std::error_code removeForGood(const fs::path& url, bool unlocking) {
    // A replacement gets only the path, so the unlocking choice has no effect on it.
    if (remover())
        return remover()(url);
    // Every step below `url` goes through the folders already open: a link is removed as a link,
    // never followed, and a folder swapped for a link during the removal is not entered.
    return platform::removeTree(url, {.unlockFolders = unlocking});
}

bool isRealFolder(const fs::path& url) {
    // symlink_status() does not follow a link, so a link to a folder answers false, as does a path
    // that cannot be read.
    std::error_code error;
    return fs::is_directory(fs::symlink_status(url, error));
}

// The entries directly inside `folder` (hidden ones included), in listing order; nothing when
// `folder` is not a real folder (a link to one is not listed through) or cannot be listed.
std::vector<fs::path> entriesOf(const fs::path& folder) {
    if (!isRealFolder(folder))
        return {};
    return folderEntries(folder);
}

std::string stripTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Where the item at `url` stands: its parent folder resolved through links, its own name as it is,
// when that lies strictly inside the resolved ~/Library and something (a dangling link included)
// is there; nothing otherwise.
std::optional<fs::path> placeInLibrary(const fs::path& url) {
    if (url.empty() || !itemExists(url))
        return std::nullopt;
    // lexically_normal() keeps a trailing slash, which would leave the file name empty; without it
    // "Caches/" is judged by the name "Caches".
    const auto standardized = fs::path(stripTrailingSlash(fs::absolute(url).lexically_normal().string()));
    const auto name = standardized.filename().string();
    if (name.empty() || name == "/" || name == "." || name == "..")
        return std::nullopt;
    const auto parent = stripTrailingSlash(resolvedPath(standardized.parent_path()));
    const auto candidate = (parent == "/" ? "" : parent) + "/" + name;
    auto root = resolvedPath(homeDirectory() / "Library");
    // The closing slash makes the test strict: for /Users/me/Library, neither that folder itself
    // nor /Users/me/LibraryOld/x passes, while /Users/me/Library/x does.
    if (root.empty() || root.back() != '/')
        root += "/";
    if (candidate.compare(0, root.size(), root) != 0)
        return std::nullopt;
    return fs::path(candidate);
}

[[noreturn]] void throwRefusal() {
    throw CleanupError(513, "You don’t have permission to save the file.");
}

// Removes the item at `url` under the Library rule; false when nothing is there. The removal
// goes to the place the rule judged (the parent resolved, the last component as it stands), so a
// folder above the item swapped for a link after the check is not followed.
bool removeGuarded(const fs::path& url, bool unlocking = false) {
    // Tested first because placeInLibrary() also answers nothing for a missing item, and that must
    // not become a refusal.
    if (!itemExists(url))
        return false;
    const auto place = placeInLibrary(url);
    if (!place)
        throwRefusal();
    if (const auto error = removeForGood(*place, unlocking))
        throw CleanupError(error.value(),
                           "“" + url.filename().string() + "” couldn’t be removed: " + error.message() + ".");
    return true;
}

// Measuring never lists through a link, so every folder between a measured item and the root it
// was listed from was a real folder then. One that is a link now was swapped in since: deleting
// the item would follow it (into another ~/Library folder, which the Library rule alone accepts).
bool reachedWithoutLinks(const fs::path& item, const std::vector<fs::path>& roots) {
    for (const auto& root : roots) {
        const auto relative = item.lexically_relative(root);
        // Skips a root that is the item itself or does not contain it. For item L/A/b/c, root L/A
        // gives "b/c" and is used, while root L/B gives "../A/b/c" and is passed over.
        if (relative.empty() || relative == "." || *relative.begin() == "..")
            continue;
        // Climbs from the item's parent up to the root, the root included; the item itself may be
        // a link, since it is removed as one.
        for (auto folder = item.parent_path(); folder.native().size() >= root.native().size();
             folder = folder.parent_path()) {
            if (!isRealFolder(folder))
                return false;
            if (folder == root || folder == folder.parent_path())
                break;
        }
        return true;
    }
    return true;
}

} // namespace

Cleanup& Cleanup::shared() {
    static platform::NoDestructor<Cleanup> engine;
    return *engine;
}

bool Cleanup::takeBusyFlag() {
    // Testing and then setting without a lock works because callers stay on the main thread.
    if (isWorking) {
        showBusyRefusal();
        return false;
    }
    isWorking = true;
    return true;
}

void Cleanup::showBusyRefusal() {
    showToast("Please wait", std::string("Another task is still running: a cleanup, snapshot, or download."),
              "hourglass", true);
}

void Cleanup::setRemover(Remover replacement) {
    remover() = std::move(replacement);
}

void Cleanup::setBeforeDeleting(MeasuredHook hook) {
    beforeDeleting() = std::move(hook);
}

void Cleanup::setWorkspace(platform::Workspace* workspace) {
    workspaceInUse() = workspace;
}

platform::Workspace& Cleanup::workspace() {
    return workspaceInUse() != nullptr ? *workspaceInUse() : platform::Workspace::shared();
}

bool Cleanup::isInsideUserLibrary(const fs::path& url) {
    return placeInLibrary(url).has_value();
}

void Cleanup::deleteItem(const fs::path& url) {
    removeGuarded(url);
}

void Cleanup::deleteItemUnlocking(const fs::path& url) {
    removeGuarded(url, true);
}

std::int64_t Cleanup::allocatedSize(const fs::path& url) {
    // The leading colons pick the free function; without them this method would call itself
    // endlessly.
    return ::allocatedSize(url);
}

std::vector<fs::path> Cleanup::deletableURLs(const std::function<std::vector<fs::path>()>& collect) {
    std::vector<fs::path> kept;
    for (const auto& url : collect())
        if (itemExists(url) && isInsideUserLibrary(url))
            kept.push_back(url);
    return kept;
}

// For a folder holding file f and folder A with x and y, the result is f, x and y. A itself is not
// listed and goes later with its root; an empty folder adds nothing.
std::vector<Cleanup::MeasuredItem> Cleanup::measureItems(const std::vector<fs::path>& urls) {
    std::vector<fs::path> expanded;
    for (const auto& url : urls) {
        if (!isRealFolder(url)) {
            expanded.push_back(url);
            continue;
        }
        for (const auto& entry : entriesOf(url)) {
            if (isRealFolder(entry)) {
                const auto inner = entriesOf(entry);
                expanded.insert(expanded.end(), inner.begin(), inner.end());
            } else {
                expanded.push_back(entry);
            }
        }
    }
    std::vector<MeasuredItem> items;
    items.reserve(expanded.size());
    for (auto& url : expanded) {
        // Measured before the next line moves the path away.
        const auto size = allocatedSize(url);
        items.push_back({std::move(url), size});
    }
    return items;
}

std::int64_t Cleanup::deleteItems(const std::vector<MeasuredItem>& items, const std::vector<fs::path>& roots,
                                  CleanupHUD* hud, std::int64_t total) {
    std::int64_t sum = 0;
    for (const auto& item : items)
        sum += item.size;
    const std::int64_t step = sum / 200;
    std::int64_t done = 0;
    std::int64_t lastReported = 0;
    for (const auto& item : items) {
        // Checked right before each removal, as the folders above may have changed since
        // measuring. An item already gone is no refusal, and its measured size still counts as
        // done.
        if (itemExists(item.url) && !reachedWithoutLinks(item.url, roots))
            throwRefusal();
        removeGuarded(item.url);
        done += item.size;
        // Below 200 bytes the step is 0, which even an empty item would reach, so small sums wait
        // for at least one byte. A sum of 1,000,000 posts after every 5,000 bytes or more.
        const bool due = sum < 400 ? done - lastReported >= 1 : done - lastReported >= step;
        if (due) {
            postProgress(done, total, hud);
            lastReported = done;
        }
    }
    // Takes the folders left over from the items and whatever appeared in them since measuring. A
    // root that was itself an item is already gone, which is no error.
    for (const auto& root : roots)
        removeGuarded(root);
    postProgress(sum, total, hud);
    return sum;
}

void Cleanup::postProgress(std::int64_t done, std::int64_t total, CleanupHUD* hud) {
    if (hud == nullptr)
        return;
    // The bare pointer is held until the main thread runs this, so the HUD must outlive the call;
    // run() passes the shared one.
    tasks::postToMain(
        [hud, done, total] { hud->update(std::nullopt, CleanupProgress::Phase::deleting(done, total)); });
}

// Arguments are taken by value because the coroutine goes on after its caller's temporaries are
// gone.
tasks::Task<> Cleanup::run(std::string title, std::string doneTitle,
                           std::function<std::string(std::string)> message,
                           std::function<tasks::Task<bool>()> prepare,
                           std::function<std::vector<fs::path>()> collect) {
    auto& hud = CleanupHUD::shared();
    hud.show(title);
    // An exception from prepare counts as false. Either way the job ends before anything is
    // collected, with the HUD as prepare left it.
    if (prepare) {
        bool ok = false;
        try {
            ok = co_await prepare();
        } catch (...) {
            ok = false;
        }
        if (!ok)
            co_return;
    }
    auto roots = co_await tasks::background([collect] { return deletableURLs(collect); });
    auto items = co_await tasks::background([roots] { return measureItems(roots); });
    std::int64_t total = 0;
    for (const auto& item : items)
        total += item.size;
    hud.update(std::nullopt, CleanupProgress::Phase::deleting(0, total));

    std::optional<std::string> failure;
    try {
        CleanupHUD* target = &hud;
        co_await tasks::background([items, roots, target, total, hook = beforeDeleting()] {
            if (hook)
                hook(items);
            return deleteItems(items, roots, target, total);
        });
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Ends before record(), so a job that stopped partway adds nothing to the space saved.
    if (failure) {
        hud.update(std::string("Couldn’t finish cleaning"), CleanupProgress::Phase::failure(*failure));
        co_return;
    }
    hud.update(std::nullopt, CleanupProgress::Phase::deleting(total, total));
    SpaceSaved::shared().record(total);
    // Keeps the full bar up for 300 ms before the success card; if the sleep throws, the card just
    // comes sooner.
    try {
        co_await tasks::sleep(std::chrono::milliseconds(300));
    } catch (...) {
    }
    const auto line = total < 1 ? std::string("There was nothing to delete.") : message(sizeText(total));
    hud.update(doneTitle, CleanupProgress::Phase::success(line));
}

std::string Cleanup::eraseTargetText(const SimulatorApp& app) {
    if (app.installs.size() == 1)
        return app.installs.front().deviceName;
    return std::to_string(app.installs.size()) + " simulators";
}

bool Cleanup::confirmErase(const SimulatorApp& app) {
    dialogs::AlertRequest request;
    request.style = dialogs::AlertRequest::Style::warning;
    request.message = "Erase " + app.name + "’s data on " + eraseTargetText(app) + "?";
    request.informativeText =
        "The app is stopped, then its documents, settings, caches, and app group data are "
        "deleted. The app stays installed. Keychain items aren’t removed.";
    // A set, so a group shared on several simulators is named once.
    std::set<std::string> shared;
    for (const auto& install : app.installs)
        shared.insert(install.sharedGroups.begin(), install.sharedGroups.end());
    if (!shared.empty()) {
        std::string list;
        for (const auto& group : shared)
            list += (list.empty() ? "" : ", ") + group;
        request.informativeText += "\n\nKept, because other apps use them too: " + list + ".";
    }
    // The order matters: the answer is compared with 0, the position of "Erase Data".
    request.buttons = {"Erase Data", "Cancel"};
    request.destructive = true;
    return dialogs::DialogPort::shared().runAlert(request).button == 0;
}

// Not a mere listing: it stops the app and deletes its defaults on each install, so call it only
// once the erase is decided. The app is stopped first, so that it is not running while its
// defaults and files go. The results of both commands are ignored, and collecting goes on if one
// fails.
std::vector<fs::path> Cleanup::eraseTargets(const SimulatorApp& app) {
    const auto xcrun = platform::toolPath(platform::Tool::xcrun);
    std::vector<fs::path> targets;
    for (const auto& install : app.installs) {
        runProcess(xcrun, {"simctl", "terminate", install.udid, app.id});
        runProcess(xcrun, {"simctl", "spawn", install.udid, "defaults", "delete", app.id});
        if (install.dataContainer) {
            // Only the entries become targets, so the three folders themselves stay in the
            // container.
            for (const char* folder : {"Documents", "Library", "tmp"}) {
                const auto entries = entriesOf(*install.dataContainer / folder);
                targets.insert(targets.end(), entries.begin(), entries.end());
            }
        }
        for (const auto& [group, container] : install.groupContainers) {
            if (install.sharedGroups.count(group) != 0)
                continue;
            for (const auto& entry : entriesOf(container)) {
                const auto name = entry.filename().string();
                // rfind() with position 0 matches at the start alone, which makes this a prefix
                // test.
                if (name.rfind(".com.apple.mobile_container_manager", 0) == 0)
                    continue;
                if (name == "Library") {
                    const auto inner = entriesOf(entry);
                    targets.insert(targets.end(), inner.begin(), inner.end());
                    continue;
                }
                targets.push_back(entry);
            }
        }
    }
    return targets;
}

namespace {

// Owns copies of the app and the text, since it runs on after eraseData() has returned.
tasks::Task<> eraseJob(SimulatorApp app, std::string target) {
    try {
        co_await Cleanup::run(
            "Erasing " + app.name, "Erased " + app.name + "’s data",
            [target](std::string size) {
                return "Freed " + size + " on " + target + ". The app starts fresh on next launch.";
            },
            nullptr, [app] { return Cleanup::eraseTargets(app); });
    } catch (...) {
    }
    // Reached on success and failure alike because the handler above swallows every exception;
    // otherwise the flag would stay set and block later jobs.
    Cleanup::shared().isWorking = false;
}

} // namespace

bool Cleanup::eraseData(const SimulatorApp& app, bool confirm) {
    if (app.installs.empty())
        return false;
    // Tested before the alert, so nobody confirms an erase that cannot start. takeBusyFlag() tests
    // again below, as another job may begin while the alert is open.
    if (isWorking) {
        showBusyRefusal();
        return false;
    }
    if (confirm) {
        if (!confirmErase(app))
            return false;
    }
    if (!takeBusyFlag())
        return false;
    lastJob = eraseJob(app, eraseTargetText(app));
    return true;
}
