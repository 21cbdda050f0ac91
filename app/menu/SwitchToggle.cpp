/*
 * Lays out and paints a switch with its label at the left; clicks, keys, focus and the checked
 * state come from QAbstractButton. sizeHint, trackRect and paintEvent work from the same label
 * width and constants, so a change to the layout must be made in all three.
 */
#include "app/menu/SwitchToggle.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int trackWidth = 38;
constexpr int trackHeight = 22;
constexpr int labelGap = 10;
// Room for the focus ring around the track.
constexpr int ringRoom = 3;

} // namespace

SwitchToggle::SwitchToggle(const QString& text, QWidget* parent)
    : QAbstractButton(parent) {
    setText(text);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Ring room counts once across, for the right edge, and twice down. A label 40 wide gives 40 + 10
// + 38 + 3 = 91, and the height is at least 22 + 6 = 28.
QSize SwitchToggle::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const int textWidth = metrics.horizontalAdvance(text());
    return {textWidth + labelGap + trackWidth + ringRoom,
            std::max(metrics.height(), trackHeight + 2 * ringRoom)};
}

QRect SwitchToggle::trackRect() const {
    const int left = fontMetrics().horizontalAdvance(text()) + labelGap;
    return {left, (height() - trackHeight) / 2, trackWidth, trackHeight};
}

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect track = trackRect();
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(QRect(0, 0, track.left() - labelGap, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());

    const bool on = isChecked();
    const QColor accent = palette().color(QPalette::Highlight);
    QColor off = palette().color(QPalette::WindowText);
    off.setAlphaF(0.18);
    QColor fill = on ? accent : off;
    if (isDown())
        fill = fill.darker(115);
    const qreal radius = track.height() / 2.0;
    if (hasFocus()) {
        QColor ring = accent;
        ring.setAlphaF(0.5);
        // A pen 3 wide, centred on a path 1.5 outside the track, covers exactly the 3 units of
        // ringRoom.
        painter.setPen(QPen(ring, 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(track).adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(track), radius, radius);

    const qreal knob = track.height() - 4;
    // QRect::right() is left + width - 1, hence the + 1. With the track's left at 50 the 18-wide
    // knob starts at 88 - 2 - 18 = 68 when on and at 52 when off.
    const qreal knobLeft = on ? track.right() + 1 - 2 - knob : track.left() + 2;
    const QRectF knobRect(knobLeft, track.top() + 2, knob, knob);
    // A faint shadow, slightly larger and lower than the knob, painted first so the knob covers
    // its middle.
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(knobRect.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
}
