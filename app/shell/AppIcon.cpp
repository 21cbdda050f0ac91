/*
 * Paints the application's icon in code, once for each listed size, and collects the pictures in
 * one QIcon.
 */
#include "app/shell/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap drawIcon(int pixels) {
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // All shapes below use a grid of 64 by 64 units. At 16 pixels the factor is 0.25, so the 60
    // unit tile becomes 15 pixels wide.
    painter.scale(pixels / 64.0, pixels / 64.0);
    QLinearGradient fill(0, 0, 0, 64);
    fill.setColorAt(0, QColor(64, 156, 255));
    fill.setColorAt(1, QColor(0, 98, 214));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    // A phone and, beside it, the panel with its rows.
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(13, 12, 20, 40), 5, 5);
    painter.setBrush(QColor(0, 98, 214));
    painter.drawRoundedRect(QRectF(16, 16, 14, 30), 2.5, 2.5);
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawRoundedRect(QRectF(37, 12, 15, 40), 4, 4);
    painter.setBrush(QColor(0, 98, 214));
    // The rows start at 17, 25, 33 and 41; the last ends at 45, inside the panel, which ends at
    // 52.
    for (int row = 0; row < 4; ++row)
        painter.drawRoundedRect(QRectF(40, 17 + row * 8, 9, 4), 2, 2);
    return pixmap;
}

} // namespace

QIcon applicationIcon() {
    QIcon icon;
    // Drawing each size separately keeps edges sharper than scaling one picture would.
    for (int pixels : {16, 18, 22, 24, 32, 36, 48, 64, 128, 256})
        icon.addPixmap(drawIcon(pixels));
    return icon;
}
