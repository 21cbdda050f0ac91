/*
 * Answers every query with an empty result and does no work, so callers run the same code with or
 * without a display. State generation and non-activating panels keep the base class's defaults.
 */
#pragma once

#include "platform/windows/WindowServer.h"

namespace platform {

// The window server where there is none (no display): no applications, no windows, no keys.
class NullWindowServer final : public WindowServer {
    Q_OBJECT

public:
    using WindowServer::WindowServer;

    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
    std::vector<RunningApplication> runningApplications(const std::string&) override { return {}; }
    std::vector<WindowInfo> onScreenWindows() override { return {}; }
    std::optional<std::uint32_t> focusedWindow(std::int32_t) override { return std::nullopt; }
    std::optional<std::string> focusedWindowTitle(std::int32_t) override { return std::nullopt; }
    // Callers that check for permission go on and simply find no titles, instead of asking the
    // user for a right that wouldn't help.
    bool isProcessTrusted(bool) override { return true; }
    // Zero means no screen; a frame flipped with it gets -maxY as its y.
    double screenHeight() override { return 0; }
    bool orderWindow(std::uint32_t, WindowOrder, std::uint32_t) override { return false; }
    bool moveWindow(std::uint32_t, const ScreenRect&) override { return false; }
    // Differs from taken, so a caller can tell a missing server from a combination held by someone
    // else.
    HotKeyStatus registerHotKey(std::uint32_t, const KeyCombination&) override {
        return HotKeyStatus::unavailable;
    }
    void unregisterHotKey(std::uint32_t) override {}
};

} // namespace platform
