/*
 * Keeps one window on top by listening to the X11 root window on a connection separate from the
 * toolkit's. The constructor opens that connection and ties its socket to the event loop; watch
 * turns listening on and off with the window's visibility. When events arrive, processEvents
 * drains them and raises the window if a managed one may now cover it. Off X11, or when connecting
 * fails, connection_ stays null and the later steps do nothing.
 */
#include "platform/windows/StaysOnTop.h"

#include <cstdlib>

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>

#include <xcb/xcb.h>

#include "platform/system/Environment.h"

namespace platform {

// The connection and the root window of the screen that DISPLAY names, which is the one watched.
struct StaysOnTop::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
};

StaysOnTop* StaysOnTop::apply(QWindow* window) {
    if (auto* kept = window->findChild<StaysOnTop*>(QString(), Qt::FindDirectChildrenOnly))
        return kept;
    return new StaysOnTop(window);
}

StaysOnTop::StaysOnTop(QWindow* window)
    : QObject(window)
    , window_(window) {
    const auto display = environmentValue("DISPLAY");
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !display || display->empty())
        return;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display->c_str(), &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The iterator only moves forward, so it takes one step per screen: for ":0.1" one step
    // reaches the second.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    connection_ = new Connection{connection, screens.data->root};
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { processEvents(); });
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) { watch(visible); });
    // A window that is already showing sends no visibility change, so its present state is applied
    // here.
    watch(window->isVisible());
}

StaysOnTop::~StaysOnTop() {
    if (connection_ != nullptr) {
        // The notifier goes first, because disconnecting closes the socket it watches.
        delete notifier_;
        xcb_disconnect(connection_->connection);
        delete connection_;
    }
}

void StaysOnTop::watch(bool visible) {
    if (connection_ == nullptr)
        return;
    // The stacking of the root's children is told as they change: a window mapped, raised or
    // lowered by whoever stacks it.
    const std::uint32_t mask = visible ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : XCB_EVENT_MASK_NO_EVENT;
    // Event masks are kept per client, so this leaves the selections of the window manager and the
    // toolkit on the root untouched.
    xcb_change_window_attributes(connection_->connection, connection_->root, XCB_CW_EVENT_MASK, &mask);
    if (visible) {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        // Windows may have come up while nothing was watched, so the window is raised once on
        // showing.
        xcb_configure_window(connection_->connection, static_cast<xcb_window_t>(window_->winId()),
                             XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    // xcb only buffers requests; without the flush they could wait until some later call.
    xcb_flush(connection_->connection);
}

void StaysOnTop::processEvents() {
    if (connection_ == nullptr)
        return;
    xcb_connection_t* connection = connection_->connection;
    const auto own = static_cast<xcb_window_t>(window_->winId());
    // Whether a window the window manager stacks may now lie above ours. Windows that bypass it
    // (menus, tooltips, our own) are left where they are, and so is ours when it moves.
    const auto covers = [own](const xcb_generic_event_t* event) {
        // The high bit marks an event sent by another client. Clearing it turns 0x93 into 0x13, so
        // a sent map event is treated like the server's own.
        switch (event->response_type & ~0x80) {
        case XCB_MAP_NOTIFY: {
            const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            return mapped->window != own && mapped->override_redirect == 0;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* configured = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            return configured->window != own && configured->override_redirect == 0;
        }
        case XCB_CIRCULATE_NOTIFY: {
            const auto* circulated = reinterpret_cast<const xcb_circulate_notify_event_t*>(event);
            // This event carries no override-redirect flag, so only its place can be judged.
            return circulated->window != own && circulated->place == XCB_PLACE_ON_TOP;
        }
        default:
            return false;
        }
    };
    // Events read while the request went out wait in the queue without the socket telling again.
    bool first = true;
    // Each pass drains the events, then raises the window once however many of them called for it.
    // The raise produces a configure event for our own window, which covers ignores, so it can't
    // keep the loop going.
    for (;;) {
        bool covered = false;
        while (xcb_generic_event_t* event =
                   first ? xcb_poll_for_event(connection) : xcb_poll_for_queued_event(connection)) {
            // Once covered is true the test is skipped, but the remaining events are still taken
            // and freed.
            covered = covered || covers(event);
            std::free(event);
        }
        first = false;
        if (!covered || !window_->isVisible())
            break;
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection, own, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(connection);
    }
    // A broken connection can leave its socket readable for good, and the notifier would then fire
    // without end.
    if (xcb_connection_has_error(connection) != 0)
        notifier_->setEnabled(false);
}

} // namespace platform
