#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

namespace platform {

// A rectangle in screen points. Which corner is the origin depends on where it is used: the
// window server reports top-left frames (y downwards, as X11 does); the models keep AppKit's
// bottom-left frames (y upwards). Convert only with the helpers below, at this layer's edge.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const ScreenRect&) const = default;
};

// Top-left frame (origin at the top left of the first screen, y downwards) to bottom-left frame
// (origin at its bottom left, y upwards), given that screen's height; and back. With no screen
// the height is 0, so y becomes -maxY.
ScreenRect bottomLeftFrame(const ScreenRect& topLeft, double screenHeight);
ScreenRect topLeftFrame(const ScreenRect& bottomLeft, double screenHeight);

// One running application as the window server sees it: the owner of at least one window.
struct RunningApplication {
    // Bundle-identifier-like name: the class part of the windows' WM_CLASS
    // ("com.apple.iphonesimulator" for the stand-in simulator window).
    std::string bundleIdentifier;
    // The instance part of WM_CLASS ("Simulator" for the stand-in simulator window).
    std::string localizedName;
    // _NET_WM_PID; 0 when the windows don't carry one.
    std::int32_t processIdentifier = 0;

    bool operator==(const RunningApplication&) const = default;
};

// Window layers, ordered like the platform's window levels: normal application windows are 0.
namespace WindowLayer {
constexpr int below = -1;      // kept below normal windows (_NET_WM_STATE_BELOW)
constexpr int normal = 0;      // ordinary application windows and panels
constexpr int floating = 3;    // kept above normal windows (_NET_WM_STATE_ABOVE)
constexpr int dock = 20;       // docks, panels and trays of the desktop
constexpr int popUpMenu = 101; // menus, tooltips, notifications and unmanaged windows
} // namespace WindowLayer

// One on-screen window, as the window list reports it.
struct WindowInfo {
    // The window number: the X11 id of the application's own (client) window, the same number a
    // toolkit reports for its window (QWidget::winId()).
    std::uint32_t number = 0;
    std::optional<std::int32_t> ownerPID; // _NET_WM_PID
    std::string ownerName;                // WM_CLASS instance
    std::string bundleIdentifier;         // WM_CLASS class
    int layer = WindowLayer::normal;
    ScreenRect bounds; // outer frame (with the window manager's decorations), top-left origin
    std::string title; // _NET_WM_NAME, else WM_NAME

    bool operator==(const WindowInfo&) const = default;
};

// The modifier keys of a global key combination.
namespace KeyModifier {
constexpr unsigned shift = 1;
constexpr unsigned control = 2;
constexpr unsigned option = 4;  // Alt (Mod1)
constexpr unsigned command = 8; // Super (Mod4)
} // namespace KeyModifier

// A global key combination: an X keysym (XK_r is 0x72) and KeyModifier flags.
struct KeyCombination {
    std::uint32_t keysym = 0;
    unsigned modifiers = 0;
    bool operator==(const KeyCombination&) const = default;
};

// The keysym of a Carbon virtual key code of the ANSI layout (letters, digits, punctuation,
// Return, Tab, Space, Delete, Escape, arrows, F1-F12); 0 for a code outside that table.
std::uint32_t keysymForCarbonKeyCode(std::uint32_t keyCode);
// KeyModifier flags of a Carbon modifier mask (cmdKey 0x0100, shiftKey 0x0200, optionKey 0x0800,
// controlKey 0x1000); other bits are ignored.
unsigned modifiersForCarbonMask(std::uint32_t mask);

enum class HotKeyStatus {
    registered, // the combination is ours until unregisterHotKey()
    taken,      // another client holds it (X11's BadAccess); nothing was grabbed
    invalid,    // no key of this keyboard produces the keysym, or the id is in use
    unavailable // no window server (the do-nothing layer)
};

enum class WindowOrder { above, below };

// The window server as the window tracker, the docked panel and the global hot keys read it: the
// frontmost application, the on-screen windows, the focused window's title, stacking and moving
// windows, and global key combinations.
//
// Contract: made and used on the main thread only; its signals are emitted on the main thread
// from the event loop, never from inside a call of this interface. Every query answers the
// window server's state as of the call: an implementation may keep what it read before only while
// the window server's change notifications that have arrived say it still holds. A failure (a
// window that vanished, a property missing or of another type) reads as "nothing" rather than an
// error.
class WindowServer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~WindowServer() override = default;

    // The application that owns the active window, or nothing when no window is active.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // The running applications with this identifier (one per process), in window-list order.
    virtual std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) = 0;
    // The on-screen windows, front to back, without desktop elements (the desktop window itself).
    virtual std::vector<WindowInfo> onScreenWindows() = 0;
    // The focused window of process `pid`: its active window when it has it; while another
    // application is active, the window that was active when `pid` last was (as long as it is on
    // screen); else its frontmost on-screen window. Nothing when it has no window. The window
    // manager may keep the active window below another window of the same process (focus that
    // follows the mouse, a pager's restack), so this is not always the process's first window in
    // onScreenWindows().
    virtual std::optional<std::uint32_t> focusedWindow(std::int32_t pid) = 0;
    // The title of focusedWindow(pid). Nothing when it has no window or the window has no title.
    virtual std::optional<std::string> focusedWindowTitle(std::int32_t pid) = 0;
    // Whether this process may read other applications' window titles. Always true over X11;
    // kept so that callers make the same checks on every platform. `prompt` asks the user first
    // where the platform needs that.
    virtual bool isProcessTrusted(bool prompt = false) = 0;
    // Height of the first screen in points, 0 when there is none: the height that turns top-left
    // frames into bottom-left ones.
    virtual double screenHeight() = 0;
    // A number that moves whenever an answer of the queries above may have changed since it was
    // last read: a caller that polls may skip its queries while it stays the same. Nothing when
    // the window server cannot tell; then every query must be made again.
    virtual std::optional<std::uint64_t> stateGeneration() { return std::nullopt; }

    // Puts `window` directly above or below `relativeTo` in the stacking order. False when either
    // window is unknown.
    virtual bool orderWindow(std::uint32_t window, WindowOrder order, std::uint32_t relativeTo) = 0;
    // Moves and resizes `window` so that its outer frame is `topLeftFrame`.
    virtual bool moveWindow(std::uint32_t window, const ScreenRect& topLeftFrame) = 0;

    // Takes `combination` for the whole session under the caller's `id`; presses arrive through
    // hotKeyPressed(id). Registering an id twice answers `invalid`.
    virtual HotKeyStatus registerHotKey(std::uint32_t id, const KeyCombination& combination) = 0;
    // Gives the combination of `id` back. Unknown ids are ignored.
    virtual void unregisterHotKey(std::uint32_t id) = 0;

    // Makes `window`, one of this process's own, a non-activating panel (or a plain window again):
    // while it is the active window (it took the keyboard for one of its text fields), the
    // frontmost application stays the one whose window was active before, as an application
    // stays in front while the user works in such a panel. Does nothing where the platform's
    // panels behave so themselves.
    virtual void setNonActivating(std::uint32_t window, bool nonActivating) {
        (void)window;
        (void)nonActivating;
    }

signals:
    // The frontmost application changed (another application's window became active, or none is).
    void frontmostApplicationChanged();
    // The registered combination `id` was pressed.
    void hotKeyPressed(quint32 id);
};

// The window server of this session: the X11 layer when $DISPLAY names a reachable X server,
// else the do-nothing layer. Each call makes a new instance with its own connection.
std::unique_ptr<WindowServer> makeWindowServer(QObject* parent = nullptr);

} // namespace platform
