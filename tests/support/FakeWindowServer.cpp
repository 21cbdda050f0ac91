/*
 * Answers window queries from plain in-memory lists and maps that a test fills in directly, and
 * counts some of the calls it receives. Lookups walk the window list from the front, so its order
 * decides which window counts as focused. Hot keys live in one map from id to combination:
 * registering fills it, and a simulated key press searches it to find the id to signal.
 */
#include "tests/support/FakeWindowServer.h"

#include <algorithm>

namespace testsupport {

using platform::HotKeyStatus;
using platform::RunningApplication;
using platform::WindowInfo;

void FakeWindowServer::activate(std::optional<RunningApplication> application) {
    if (application == frontmost_)
        return;
    // Stored before the signal goes out, so a slot that asks for the frontmost application gets
    // the new one.
    frontmost_ = std::move(application);
    emit frontmostApplicationChanged();
}

bool FakeWindowServer::press(const platform::KeyCombination& combination) {
    for (const auto& [id, held] : registered) {
        if (held == combination) {
            // The return right after the emit keeps the loop from stepping on through a map that a
            // slot may have changed.
            emit hotKeyPressed(id);
            return true;
        }
    }
    return false;
}

WindowInfo* FakeWindowServer::window(std::uint32_t number) {
    auto found =
        std::find_if(windows.begin(), windows.end(), [&](const WindowInfo& w) { return w.number == number; });
    // Points into the vector, so adding, erasing or reordering windows can invalidate it.
    return found != windows.end() ? &*found : nullptr;
}

std::vector<RunningApplication> FakeWindowServer::runningApplications(const std::string& bundleIdentifier) {
    std::vector<RunningApplication> result;
    auto add = [&](RunningApplication application) {
        if (application.bundleIdentifier == bundleIdentifier &&
            std::find(result.begin(), result.end(), application) == result.end())
            result.push_back(std::move(application));
    };
    // An application with several windows is listed once, because equal entries are skipped. A
    // window without an owner pid is reported with pid 0.
    for (const auto& w : windows)
        add({w.bundleIdentifier, w.ownerName, w.ownerPID.value_or(0)});
    for (const auto& application : extraApplications)
        add(application);
    return result;
}

std::vector<WindowInfo> FakeWindowServer::onScreenWindows() {
    ++windowListReads;
    return windows;
}

std::optional<std::uint32_t> FakeWindowServer::focusedWindow(std::int32_t pid) {
    for (const auto& w : windows)
        if (w.ownerPID == pid)
            return w.number;
    return std::nullopt;
}

std::optional<std::string> FakeWindowServer::focusedWindowTitle(std::int32_t pid) {
    // A scripted title wins even when empty. The fallback skips untitled windows, so it may name a
    // different window than focusedWindow() returns.
    if (auto found = focusedTitles.find(pid); found != focusedTitles.end())
        return found->second;
    for (const auto& w : windows)
        if (w.ownerPID == pid && !w.title.empty())
            return w.title;
    return std::nullopt;
}

bool FakeWindowServer::isProcessTrusted(bool prompt) {
    if (prompt)
        ++trustPrompts;
    return trusted;
}

bool FakeWindowServer::orderWindow(std::uint32_t number, platform::WindowOrder order,
                                   std::uint32_t relativeTo) {
    if (number == relativeTo || window(number) == nullptr || window(relativeTo) == nullptr)
        return false;
    // Copied out first, since the erase destroys the original and shifts the rest; the anchor is
    // looked up only afterwards. With windows 1, 2, 3, ordering 3 above 1 gives 3, 1, 2.
    WindowInfo moved = *window(number);
    windows.erase(std::find_if(windows.begin(), windows.end(),
                               [&](const WindowInfo& w) { return w.number == number; }));
    auto anchor = std::find_if(windows.begin(), windows.end(),
                               [&](const WindowInfo& w) { return w.number == relativeTo; });
    // The list runs front to back: "above" is just before the anchor.
    windows.insert(order == platform::WindowOrder::above ? anchor : anchor + 1, std::move(moved));
    return true;
}

bool FakeWindowServer::moveWindow(std::uint32_t number, const platform::ScreenRect& topLeftFrame) {
    WindowInfo* w = window(number);
    if (w == nullptr)
        return false;
    w->bounds = topLeftFrame;
    return true;
}

HotKeyStatus FakeWindowServer::registerHotKey(std::uint32_t id, const platform::KeyCombination& combination) {
    ++registerCalls;
    // An id already in use is invalid even if its combination is also taken.
    if (registered.contains(id))
        return HotKeyStatus::invalid;
    if (takenElsewhere.contains({combination.keysym, combination.modifiers}))
        return HotKeyStatus::taken;
    for (const auto& [other, held] : registered)
        if (held == combination)
            return HotKeyStatus::taken;
    registered.emplace(id, combination);
    return HotKeyStatus::registered;
}

void FakeWindowServer::unregisterHotKey(std::uint32_t id) {
    // Counts calls for unknown ids too, though these erase nothing.
    ++unregisterCalls;
    registered.erase(id);
}

} // namespace testsupport
