#pragma once

#include <QObject>

class QSocketNotifier;
class QWindow;

namespace platform {

// Keeps one of our windows that bypasses the window manager (a notice) above every window that a
// window manager places, ours and others', for as long as it shows: whenever such a window comes
// to the screen or is stacked anew, whatever showed it and however late the window manager does
// so, the notice is put back on top. A window manager stacks only what it manages, and a window it
// maps after the notice would otherwise cover it. Menus, tooltips and other windows that bypass
// the window manager too stay where they open: a menu opened over a notice covers it.
//
// Over X11 it watches the root window's children on a connection of its own while the window is
// visible; elsewhere the platform keeps the window's level itself and this does nothing.
// Owned by the window (a child object of it); main thread only.
class StaysOnTop final : public QObject {
public:
    // `window` must exist (a widget's windowHandle() after winId()).
    static StaysOnTop* apply(QWindow* window);

    ~StaysOnTop() override;
    StaysOnTop(const StaysOnTop&) = delete;
    StaysOnTop& operator=(const StaysOnTop&) = delete;

private:
    explicit StaysOnTop(QWindow* window);
    // Listens to the root window's children while the window shows, and not otherwise.
    void watch(bool visible);
    // Reads the events that have arrived and puts the window back on top when a managed window
    // came to the screen or moved in the stacking order.
    void processEvents();

    QWindow* window_;
    struct Connection;
    Connection* connection_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace platform
