#pragma once

#include <cstdint>
#include <functional>

#include <QObject>
#include <QPainterPath>
#include <QSize>

class QWindow;

namespace platform {

// Whether a compositing manager draws the windows of this session, so that the transparent parts
// of a translucent window show what lies behind it. Without one (a plain X11 window manager),
// those parts are drawn black and a window that is not rectangular needs a shape of its own.
// True where there is no X11 display (the offscreen platform, or a platform that always
// composites). Asks the window server each time: a compositing manager may start or stop.
bool hasCompositingManager();

// Takes one of our windows out of the window manager's focus protocol (no WM_TAKE_FOCUS among its
// WM_PROTOCOLS): together with a "takes no input" hint (the toolkit's WindowDoesNotAcceptFocus),
// a click on it then activates nothing, as a non-activating panel behaves. Call before the window
// is first shown; does nothing off X11.
void leaveFocusProtocol(std::uint64_t window);

// The outline of a translucent window's visible content, in the window's coordinates, for its
// current size: one or more closed figures (a card, a badge over its corner), each shown whole.
using WindowOutline = std::function<QPainterPath(QSize size)>;

// Shapes one of our translucent windows (a toast, the side panel, a card, a thumbnail) the same
// way wherever nothing composites: the window is cut to its outline, so what lies outside the
// drawn shape shows the windows behind it rather than black. The shape follows the window's
// size; reshape() takes it again after the content changed its outline. Where a compositing
// manager runs the window keeps no shape (its shadow and translucency need the whole window).
// Owned by the window (a child object of it); main thread only.
class WindowShape final : public QObject {
public:
    // `window` must exist (a widget's windowHandle() after winId()).
    static WindowShape* apply(QWindow* window, WindowOutline outline);
    static WindowShape* of(QWindow* window);

    void reshape();
    bool isShaped() const { return shaped_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowShape(QWindow* window, WindowOutline outline, bool shaped);

    QWindow* window_;
    WindowOutline outline_;
    bool shaped_;
};

} // namespace platform
