/*
 * Deals with X11 sessions in which nothing blends translucent windows, and with windows that must
 * not take focus. The two free functions each open a short-lived xcb connection of their own,
 * apart from the toolkit's. WindowShape asks hasCompositingManager once, when it is created, and
 * keeps the answer; from then on each resize or reshape call either cuts the window to its outline
 * or clears the mask.
 */
#include "platform/windows/Compositing.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <vector>

#include <QBitmap>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QWindow>

#include <xcb/xcb.h>

#include "platform/system/Environment.h"

namespace platform {

bool hasCompositingManager() {
    const auto display = environmentValue("DISPLAY");
    if (!display || display->empty())
        return true;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display->c_str(), &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        // An unreachable server is treated like no X11 at all. The failed connection object must
        // still be disconnected to free it.
        return true;
    }
    // A compositing manager owns the selection _NET_WM_CM_S<screen> (EWMH).
    const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
    bool owned = false;
    auto* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    if (atom != nullptr) {
        auto* owner = xcb_get_selection_owner_reply(connection,
                                                    xcb_get_selection_owner(connection, atom->atom), nullptr);
        // A selection without an owner answers XCB_NONE; a failed request gives a null reply,
        // which also counts as not composited.
        owned = owner != nullptr && owner->owner != XCB_NONE;
        std::free(owner);
        std::free(atom);
    }
    xcb_disconnect(connection);
    return owned;
}

// Reads the window's protocol list, drops one atom and writes the rest back, so other entries such
// as the close request survive.
void leaveFocusProtocol(std::uint64_t window) {
    const auto display = environmentValue("DISPLAY");
    // DISPLAY may be set while the toolkit runs on another platform, and then the window number is
    // no X11 id.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !display || display->empty())
        return;
    xcb_connection_t* connection = xcb_connect(display->c_str(), nullptr);
    if (xcb_connection_has_error(connection) == 0) {
        const auto intern = [&](const char* name) {
            auto* reply = xcb_intern_atom_reply(
                connection,
                xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
            const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
            std::free(reply);
            return atom;
        };
        const xcb_atom_t protocols = intern("WM_PROTOCOLS");
        const xcb_atom_t takeFocus = intern("WM_TAKE_FOCUS");
        const auto target = static_cast<xcb_window_t>(window);
        auto* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, target, protocols, XCB_ATOM_ATOM, 0, 64), nullptr);
        if (reply != nullptr && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            // The length is in bytes and an atom takes four: 12 bytes are 3 atoms.
            const int count = xcb_get_property_value_length(reply) / 4;
            std::vector<xcb_atom_t> kept;
            for (int i = 0; i < count; ++i)
                if (atoms[i] != takeFocus)
                    kept.push_back(atoms[i]);
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, target, protocols, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(kept.size()), kept.data());
            // Waiting for any reply makes the server work through the property change first.
            // Without this the request could still sit in the buffer when the connection closes.
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        }
        std::free(reply);
    }
    xcb_disconnect(connection);
}

WindowShape::WindowShape(QWindow* window, WindowOutline outline, bool shaped)
    : QObject(window)
    , window_(window)
    , outline_(std::move(outline))
    , shaped_(shaped) {
    // of() finds the shape by this name, so the two strings must stay equal.
    setObjectName(QStringLiteral("windowShape"));
    window->installEventFilter(this);
}

// A second call for the same window only swaps the outline; it installs no second filter and
// doesn't ask about compositing again.
WindowShape* WindowShape::apply(QWindow* window, WindowOutline outline) {
    auto* shape = of(window);
    if (shape == nullptr)
        shape = new WindowShape(window, std::move(outline), !hasCompositingManager());
    else
        shape->outline_ = std::move(outline);
    shape->reshape();
    return shape;
}

WindowShape* WindowShape::of(QWindow* window) {
    return window->findChild<WindowShape*>(QStringLiteral("windowShape"), Qt::FindDirectChildrenOnly);
}

void WindowShape::reshape() {
    if (!shaped_) {
        window_->setMask(QRegion());
        return;
    }
    // Every figure of the outline is filled whole, where figures overlap too, and the pixels they
    // cover make the shape.
    const QSize size = window_->size();
    // An image without pixels can't be painted on, so an empty window gets no mask until a resize
    // gives it a size.
    if (size.isEmpty()) {
        window_->setMask(QRegion());
        return;
    }
    QImage coverage(size, QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::transparent);
    QPainter painter(&coverage);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // Drawing figure by figure keeps overlaps solid; filling the whole path at once under the
    // odd-even rule would leave a hole where two figures cross.
    for (const QPolygonF& figure : outline_(size).toSubpathPolygons())
        painter.drawPolygon(figure, Qt::WindingFill);
    // Painting has to end before the image is read.
    painter.end();
    // The threshold makes each pixel fully in or fully out, as a window shape has no partial
    // transparency.
    window_->setMask(QRegion(QBitmap::fromImage(coverage.createAlphaMask(Qt::ThresholdAlphaDither))));
}

bool WindowShape::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize)
        reshape();
    // The event is only observed; the window still has to handle its resize.
    return false;
}

} // namespace platform
