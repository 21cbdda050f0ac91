#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_keysyms.h>

#include "platform/windows/WindowServer.h"

class QSocketNotifier;

namespace platform {

// The window server over X11, on a connection of its own (not the toolkit's), so that it works
// whatever Qt platform plugin draws the application's windows. Its events (activation changes
// through _NET_ACTIVE_WINDOW on the root window, key presses of its grabs) are read by a socket
// notifier on the main thread's event loop.
//
// The window list, the client windows' properties, the client list and the active window are
// kept between queries and re-read only when an event says they changed: the root window's
// substructure and properties, and the structure, substructure and properties of every window it
// has looked into. Each query first reads the events that have arrived, so an answer is never
// older than the events received; a query with nothing changed costs no round trip.
//
// Which window manager runs matters in two places: the frontmost application and the stacking
// and moving of managed windows need an EWMH window manager (_NET_ACTIVE_WINDOW,
// _NET_RESTACK_WINDOW, _NET_MOVERESIZE_WINDOW). Unmanaged (override-redirect) windows are
// stacked and moved directly.
//
// A window manager whose focus follows the pointer activates the window that comes to lie under
// the pointer when one of this process's menus or questions closes over it. Within a moment of
// such a close, with the pointer where it was, that activation is not the user's: the window
// server asks for the window of another process that was active before again, and answers that
// one as active meanwhile. Menus and questions are the windows that the user's own click or key
// closes, as the toolkit names their kind: popups (menus, a combo box's list, popovers), dialogs
// and modal windows. No other window of ours leaving the screen counts, whatever it is made for
// (the docked panel, a notice, a hint, a thumbnail): those leave on their own, and a click after
// them is the user's.
class X11WindowServer final : public WindowServer {
    Q_OBJECT

public:
    // Connects to `display` ($DISPLAY when null); nothing when no X server answers.
    static std::unique_ptr<X11WindowServer> connect(QObject* parent = nullptr, const char* display = nullptr);
    ~X11WindowServer() override;

    std::optional<RunningApplication> frontmostApplication() override;
    std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) override;
    std::vector<WindowInfo> onScreenWindows() override;
    std::optional<std::uint32_t> focusedWindow(std::int32_t pid) override;
    std::optional<std::string> focusedWindowTitle(std::int32_t pid) override;
    bool isProcessTrusted(bool prompt) override;
    double screenHeight() override;
    std::optional<std::uint64_t> stateGeneration() override;
    bool orderWindow(std::uint32_t window, WindowOrder order, std::uint32_t relativeTo) override;
    bool moveWindow(std::uint32_t window, const ScreenRect& topLeftFrame) override;
    HotKeyStatus registerHotKey(std::uint32_t id, const KeyCombination& combination) override;
    void unregisterHotKey(std::uint32_t id) override;
    void setNonActivating(std::uint32_t window, bool nonActivating) override;

private:
    struct ClientProperties {
        std::optional<std::int32_t> pid;
        std::string instance;
        std::string className;
        std::string title;
        int layer = WindowLayer::normal;
        bool isDesktop = false;
        bool isHidden = false;
    };
    struct Grab {
        KeyCombination combination;
        std::vector<xcb_keycode_t> keycodes;
        std::uint16_t mask = 0;
    };

    X11WindowServer(xcb_connection_t* connection, int screenNumber, QObject* parent);

    bool connected() const;
    // Reads every event that has arrived; runs from the event loop only.
    void processEvents();
    // Queues processEvents(): replies read from the socket may have queued events behind them
    // without the socket becoming readable again.
    void scheduleEventDrain();
    // Reads the events that have arrived and drops what they make stale; keeps key presses and
    // activation changes for processEvents(), so that no signal is emitted inside a query.
    void absorbEvents();
    void invalidate(const xcb_generic_event_t* event);
    void handleEvent(const xcb_generic_event_t* event);
    // Selects the events that say a window changed, once per window.
    void watch(xcb_window_t window);
    void forget(xcb_window_t window);

    struct TopLevel {
        xcb_window_t client;
        ScreenRect bounds;
        bool unmanaged;
    };
    const std::vector<TopLevel>& topLevels();
    // Reads the properties of the windows not known yet (one round trip for all); the answers
    // are in properties_ until an event makes them stale.
    void readMissingProperties(const std::vector<xcb_window_t>& clients);
    const ClientProperties& clientProperties(xcb_window_t client);
    void readClientProperties(const std::vector<xcb_window_t>& clients);
    const std::vector<xcb_window_t>& clientList();
    std::optional<xcb_window_t> activeWindow();
    std::optional<xcb_window_t> clientOf(xcb_window_t topLevel, int depth = 3);
    std::optional<xcb_window_t> topLevelOf(xcb_window_t window);
    bool isManaged(xcb_window_t window);
    // Whether `window` (a client, or a window manager's frame of one) belongs to this process, as
    // far as its properties are known.
    bool isOwn(xcb_window_t window) const;
    // Notes whether `window`, if it is one of this process's windows, is a menu or a question, as
    // long as the toolkit still has it: done when it comes to the screen, so that its leaving is
    // told apart even when the toolkit has let it go by then. Reads its properties if unknown.
    void noteKind(xcb_window_t window);
    // Whether `window` (a client, or a window manager's frame of one) is one of this process's
    // menus or questions.
    bool isOwnMenuOrQuestion(xcb_window_t window);
    // One of this process's menus or questions left the screen: the window manager may now
    // activate whatever lies under the pointer.
    void ownMenuOrQuestionClosed();
    // Whether the activation of `active` is the window manager's hand-over to the window under the
    // pointer after one of our menus or questions closed, rather than the user's choice; if so,
    // asks it to activate the window that was active before again and answers that window.
    std::optional<xcb_window_t> revertedActivation(xcb_window_t active);
    std::uint16_t grabMask(unsigned modifiers) const;
    std::vector<std::uint16_t> ignoredModifierVariants() const;
    void ungrab(const Grab& grab);

    xcb_connection_t* connection_ = nullptr;
    xcb_ewmh_connection_t ewmh_{};
    int screenNumber_ = 0;
    xcb_screen_t* screen_ = nullptr;
    xcb_atom_t wmStateAtom_ = XCB_NONE;
    xcb_key_symbols_t* keySymbols_ = nullptr;
    std::uint16_t numLockMask_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    bool drainScheduled_ = false;
    std::optional<RunningApplication> lastFrontmost_;
    // Our panels that leave the frontmost application as it was when they become active, and
    // that application: the owner of the last active window that was none of them.
    std::set<xcb_window_t> nonActivating_;
    std::optional<RunningApplication> activatedApplication_;
    std::map<std::uint32_t, Grab> grabs_;
    std::map<xcb_window_t, xcb_window_t> clientOfTopLevel_; // window manager frame -> client

    // What the events have not made stale yet (see the class comment).
    std::optional<std::vector<TopLevel>> topLevels_; // viewable top levels, bottom to top
    // Moves with every event read and every change of our own to the stacking or the frames.
    std::uint64_t generation_ = 0;
    std::map<xcb_window_t, ClientProperties> properties_;
    std::optional<std::vector<xcb_window_t>> clientList_;
    std::optional<std::optional<xcb_window_t>> activeWindow_;
    // Each process's window that was active last: an application that is not active keeps the
    // focused window it had when it was (its windows' stacking may have changed since).
    std::map<std::int32_t, xcb_window_t> lastActiveOf_;
    // This process's windows whose properties were read, until they are destroyed (their
    // properties may be dropped earlier, once they are off the screen).
    std::set<xcb_window_t> ownWindows_;
    // Those of them that are menus or questions, until they are destroyed (see noteKind()).
    std::set<xcb_window_t> ownMenusAndQuestions_;
    // The last active window of another process.
    std::optional<xcb_window_t> lastForeignActive_;
    // When one of our menus or questions last left the screen, where the pointer was then, and the
    // window of another process that was active.
    struct OwnClose {
        std::chrono::steady_clock::time_point at;
        std::int16_t pointerX = 0;
        std::int16_t pointerY = 0;
        xcb_window_t active = XCB_NONE;
    };
    std::optional<OwnClose> ownClose_;
    std::set<xcb_window_t> watched_;
    std::deque<xcb_generic_event_t*> pending_; // key and mapping events, owned (malloc'd by xcb)
    bool activationPending_ = false;
};

} // namespace platform
