#include "app/panel_views/HoverHint.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <algorithm>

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

QRect HoverHint::placeBubble(const QRect& hinted, QSize size, Placement placement,
                             PanelViews::HintAlignment alignment, const QRect& bounds) {
    constexpr int gap = 6;
    const QRect room = bounds.adjusted(edgeMargin, edgeMargin, -edgeMargin, -edgeMargin);
    QPoint origin;
    if (placement == Placement::leading) {
        origin = QPoint(hinted.left() - gap - size.width(), hinted.center().y() - size.height() / 2);
        const int right = hinted.right() + 1 + gap;
        if (origin.x() < room.left() && right + size.width() - 1 <= room.right())
            origin.setX(right);
    } else {
        int x = hinted.left();
        if (alignment == PanelViews::HintAlignment::trailing)
            x = hinted.right() + 1 - size.width();
        else if (alignment == PanelViews::HintAlignment::center)
            x = hinted.center().x() - size.width() / 2;
        origin = QPoint(x, hinted.bottom() + 1 + gap);
        const int above = hinted.top() - gap - size.height();
        if (origin.y() + size.height() - 1 > room.bottom() && above >= room.top())
            origin.setY(above);
    }
    // Moved in from the right and bottom first, so a bubble larger than the room keeps its start.
    origin.setX(std::max(std::min(origin.x(), room.right() + 1 - size.width()), room.left()));
    origin.setY(std::max(std::min(origin.y(), room.bottom() + 1 - size.height()), room.top()));
    return QRect(origin, size);
}

QRect HoverHint::bubbleGeometry() const {
    if (!bubble_)
        return {};
    QWidget* window = target_->window();
    const QRect hinted(target_->mapTo(window, QPoint(0, 0)), target_->size());
    // The bubble draws inside its window, and only the part of that on the screen is seen.
    QRect bounds = window->rect();
    if (const QScreen* screen = window->screen()) {
        const QRect available = screen->availableGeometry();
        bounds &= QRect(window->mapFromGlobal(available.topLeft()), available.size());
    }
    return placeBubble(hinted, bubble_->sizeHint(), placement_, alignment_, bounds);
}

void HoverHint::show() {
    if (!bubble_) {
        bubble_ = new QLabel(target_->window());
        bubble_->setObjectName("hoverHint");
        bubble_->setAttribute(Qt::WA_TransparentForMouseEvents);
        bubble_->setStyleSheet("QLabel#hoverHint { background: palette(window); color: palette(window-text);"
                               " border: 1px solid palette(mid); border-radius: 6px; padding: 4px 8px;"
                               " font-size: 11px; }");
        auto* shadow = new QGraphicsDropShadowEffect(bubble_);
        shadow->setColor(QColor(0, 0, 0, 38));
        shadow->setBlurRadius(8);
        shadow->setOffset(0, 2);
        bubble_->setGraphicsEffect(shadow);
    }
    bubble_->setText(QString::fromStdString(text_));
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
