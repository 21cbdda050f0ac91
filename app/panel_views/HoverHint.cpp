#include "app/panel_views/HoverHint.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

HoverHint* HoverHint::attach(QWidget* target, const std::string& text, PanelViews::HintAlignment alignment,
                             Placement placement, tasks::Clock& clock) {
    return new HoverHint(target, text, alignment, placement, clock);
}

HoverHint::HoverHint(QWidget* target, const std::string& text, PanelViews::HintAlignment alignment,
                     Placement placement, tasks::Clock& clock)
    : QObject(target)
    , target_(target)
    , text_(text)
    , alignment_(alignment)
    , placement_(placement)
    , clock_(clock) {
    target->setAttribute(Qt::WA_Hover);
    target->installEventFilter(this);
}

HoverHint::~HoverHint() {
    watchPopups(false);
    if (showTask_)
        clock_.cancel(showTask_);
    delete bubble_.data();
}

void HoverHint::setText(const std::string& text) {
    text_ = text;
    if (bubble_) {
        bubble_->setText(QString::fromStdString(text_));
        bubble_->adjustSize();
        bubble_->setGeometry(bubbleGeometry());
    }
}

namespace {

bool isPopup(const QObject* object) {
    const auto* widget = qobject_cast<const QWidget*>(object);
    return widget != nullptr && widget->isWindow() && widget->windowType() == Qt::Popup;
}

} // namespace

bool HoverHint::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        switch (event->type()) {
        case QEvent::HoverEnter:
            hoverChanged(true);
            break;
        case QEvent::HoverLeave:
        case QEvent::Leave:
        case QEvent::Hide:
        case QEvent::WindowDeactivate:
            hoverChanged(false);
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::Show && isPopup(watched)) {
        // A menu (of this button or any other) takes the pointer: its grab keeps the leave from
        // the button, so the hint goes now.
        hoverChanged(false);
    }
    return false;
}

void HoverHint::hoverChanged(bool hovering) {
    if (showTask_) {
        clock_.cancel(showTask_);
        showTask_ = 0;
    }
    if (hovering) {
        watchPopups(true);
        showTask_ = clock_.schedule(showDelay, [this] {
            showTask_ = 0;
            // A menu open over the panel keeps the pointer to itself.
            if (QApplication::activePopupWidget() != nullptr)
                hide();
            else
                show();
        });
    } else {
        hide();
    }
}

void HoverHint::watchPopups(bool watch) {
    if (watch == watchingPopups_)
        return;
    watchingPopups_ = watch;
    if (watch)
        QApplication::instance()->installEventFilter(this);
    else
        QApplication::instance()->removeEventFilter(this);
}

namespace {

enum class Side { below, above, left, right };

// The bubble on `side` of `hinted`, 6 points away; moved along that side into `room` where it sticks
// out, never towards the hinted view. Moved in from the right and bottom first, so a bubble larger
// than the room keeps its start.
QRect besideHinted(const QRect& hinted, QSize size, Side side, PanelViews::HintAlignment alignment,
                   const QRect& room) {
    constexpr int gap = 6;
    QPoint origin;
    if (side == Side::left || side == Side::right) {
        origin.setX(side == Side::left ? hinted.left() - gap - size.width() : hinted.right() + 1 + gap);
        origin.setY(
            std::max(std::min(hinted.center().y() - size.height() / 2, room.bottom() + 1 - size.height()),
                     room.top()));
    } else {
        int x = hinted.left();
        if (alignment == PanelViews::HintAlignment::trailing)
            x = hinted.right() + 1 - size.width();
        else if (alignment == PanelViews::HintAlignment::center)
            x = hinted.center().x() - size.width() / 2;
        origin.setX(std::max(std::min(x, room.right() + 1 - size.width()), room.left()));
        origin.setY(side == Side::below ? hinted.bottom() + 1 + gap : hinted.top() - gap - size.height());
    }
    return QRect(origin, size);
}

} // namespace

QRect HoverHint::placeBubble(const QRect& hinted, QSize size, Placement placement,
                             PanelViews::HintAlignment alignment, const QRect& bounds) {
    const QRect room = bounds.adjusted(edgeMargin, edgeMargin, -edgeMargin, -edgeMargin);
    // The named side first, then the opposite one, then the other two.
    const std::vector<Side> sides =
        placement == Placement::leading
            ? std::vector<Side>{Side::left, Side::right, Side::below, Side::above}
            : std::vector<Side>{Side::below, Side::above, Side::left, Side::right};
    for (const Side side : sides)
        if (const QRect place = besideHinted(hinted, size, side, alignment, room); room.contains(place))
            return place;
    // No side holds it whole: the first side where, moved into the room, it still leaves the hinted
    // view clear.
    const auto movedIn = [&](QRect place) {
        place.moveLeft(std::max(std::min(place.left(), room.right() + 1 - size.width()), room.left()));
        place.moveTop(std::max(std::min(place.top(), room.bottom() + 1 - size.height()), room.top()));
        return place;
    };
    for (const Side side : sides)
        if (const QRect place = movedIn(besideHinted(hinted, size, side, alignment, room));
            !place.intersects(hinted))
            return place;
    return movedIn(besideHinted(hinted, size, sides.front(), alignment, room));
}

std::pair<QRect, QRect> HoverHint::placeInWindow() const {
    QWidget* window = target_->window();
    const QRect hinted(target_->mapTo(window, QPoint(0, 0)), target_->size());
    // The bubble draws inside its window, and only the part of that on the screen is seen.
    QRect bounds = window->rect();
    if (const QScreen* screen = window->screen(); screen != nullptr) {
        const QRect available = screen->availableGeometry();
        bounds &= QRect(window->mapFromGlobal(available.topLeft()), available.size());
    }
    return {hinted, bounds};
}

bool HoverHint::needsOwnWindow(QSize size) const {
    const auto [hinted, bounds] = placeInWindow();
    const QRect place = placeBubble(hinted, size, placement_, alignment_, bounds);
    const QRect room = bounds.adjusted(edgeMargin, edgeMargin, -edgeMargin, -edgeMargin);
    return !room.contains(place) || place.intersects(hinted);
}

QRect HoverHint::bubbleGeometry() const {
    if (!bubble_)
        return {};
    if (bubble_->isWindow()) {
        // Beside the hinted widget on the screen, whole within the screen's available area.
        const QScreen* screen = target_->window()->screen();
        const QRect hinted(target_->mapToGlobal(QPoint(0, 0)), target_->size());
        const QRect bounds = screen != nullptr ? screen->availableGeometry() : hinted;
        return placeBubble(hinted, bubble_->sizeHint(), placement_, alignment_, bounds);
    }
    const auto [hinted, bounds] = placeInWindow();
    return placeBubble(hinted, bubble_->sizeHint(), placement_, alignment_, bounds);
}

namespace {

// A bubble in the hinted widget's window, or a window of its own that stays with that window (its
// parent) and never takes the focus, so showing it activates nothing.
QLabel* makeBubble(QWidget* window, bool ownWindow) {
    auto* bubble =
        ownWindow ? new QLabel(window, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
                  : new QLabel(window);
    bubble->setObjectName("hoverHint");
    bubble->setAttribute(Qt::WA_TransparentForMouseEvents);
    bubble->setAttribute(Qt::WA_ShowWithoutActivating);
    bubble->setStyleSheet("QLabel#hoverHint { background: palette(window); color: palette(window-text);"
                          " border: 1px solid palette(mid); border-radius: 6px; padding: 4px 8px;"
                          " font-size: 11px; }");
    // A window's shadow would be cut by its own edges.
    if (!ownWindow) {
        auto* shadow = new QGraphicsDropShadowEffect(bubble);
        shadow->setColor(QColor(0, 0, 0, 38));
        shadow->setBlurRadius(8);
        shadow->setOffset(0, 2);
        bubble->setGraphicsEffect(shadow);
    }
    return bubble;
}

} // namespace

void HoverHint::show() {
    const QString text = QString::fromStdString(text_);
    if (!bubble_)
        bubble_ = makeBubble(target_->window(), false);
    bubble_->setText(text);
    // The size of the text decides where the bubble lives.
    if (const bool ownWindow = needsOwnWindow(bubble_->sizeHint()); bubble_->isWindow() != ownWindow) {
        delete bubble_.data();
        bubble_ = makeBubble(target_->window(), ownWindow);
        bubble_->setText(text);
    }
    bubble_->adjustSize();
    bubble_->setGeometry(bubbleGeometry());
    bubble_->raise();
    bubble_->show();
    isHovering_ = true;
}

void HoverHint::hide() {
    watchPopups(false);
    isHovering_ = false;
    if (bubble_)
        bubble_->hide();
}
