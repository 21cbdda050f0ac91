#pragma once

#include <map>
#include <set>
#include <utility>

#include "platform/windows/WindowServer.h"

namespace testsupport {

// A window server that tests script: they set the frontmost application, the windows (front to
// back), the titles and the combinations other clients hold, and read back what the code under
// test asked for. Stacking and moving change the scripted window list as the real server would.
class FakeWindowServer final : public platform::WindowServer {
    Q_OBJECT

public:
    using WindowServer::WindowServer;

    // Scripted state.
    std::vector<platform::WindowInfo> windows;                   // front to back
    std::vector<platform::RunningApplication> extraApplications; // running without windows
    std::map<std::int32_t, std::string> focusedTitles;           // by pid; else the pid's first window
    bool trusted = true;
    double height = 900;
    std::optional<std::uint64_t> generation; // what stateGeneration() answers; tests move it
    std::set<std::pair<std::uint32_t, unsigned>> takenElsewhere; // (keysym, modifiers)

    // What the code under test did.
    int trustPrompts = 0;
    int windowListReads = 0;
    int registerCalls = 0;
    int unregisterCalls = 0;
    std::map<std::uint32_t, platform::KeyCombination> registered;

    // Makes `application` frontmost (nothing: none) and emits the change when it is one.
    void activate(std::optional<platform::RunningApplication> application);
    // Presses `combination`: emits hotKeyPressed for the id that holds it; false when none does.
    bool press(const platform::KeyCombination& combination);
    // The window with this number, or null.
    platform::WindowInfo* window(std::uint32_t number);

    std::optional<platform::RunningApplication> frontmostApplication() override { return frontmost_; }
    std::vector<platform::RunningApplication>
    runningApplications(const std::string& bundleIdentifier) override;
    std::vector<platform::WindowInfo> onScreenWindows() override;
    // The pid's first window.
    std::optional<std::uint32_t> focusedWindow(std::int32_t pid) override;
    std::optional<std::string> focusedWindowTitle(std::int32_t pid) override;
    bool isProcessTrusted(bool prompt) override;
    double screenHeight() override { return height; }
    std::optional<std::uint64_t> stateGeneration() override { return generation; }
    bool orderWindow(std::uint32_t window, platform::WindowOrder order, std::uint32_t relativeTo) override;
    bool moveWindow(std::uint32_t window, const platform::ScreenRect& topLeftFrame) override;
    platform::HotKeyStatus registerHotKey(std::uint32_t id,
                                          const platform::KeyCombination& combination) override;
    void unregisterHotKey(std::uint32_t id) override;

private:
    std::optional<platform::RunningApplication> frontmost_;
};

} // namespace testsupport
