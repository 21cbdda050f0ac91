/*
 * Paints the battery, the Wi-Fi fan and the cellular bars as transparent images for the mock
 * status bar. Each picture starts from a blank canvas whose device pixel ratio lets the drawing
 * code work in points at any scale. Parts that are not lit are drawn in the same colour with less
 * opacity, so the full shape stays visible.
 */
#include "app/flows/ui/StatusBarPreview.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace status_bar_preview {

namespace {

constexpr double height = 18;
// Unlit bars keep this share of the colour's opacity.
constexpr double faint = 0.25;

QImage canvas(double width, double scale) {
    // Rounded up so that a fractional scale cuts nothing off: 28 points at 1.5 make 42 by 27
    // pixels.
    QImage image(static_cast<int>(std::ceil(width * scale)), static_cast<int>(std::ceil(height * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // A new QImage holds undefined pixels, so it must be cleared before painting.
    image.fill(Qt::transparent);
    return image;
}

// Multiplies the alpha the colour already has: 0.5 with a share of 0.25 becomes 0.125.
QColor withAlpha(QColor color, double share) {
    color.setAlphaF(static_cast<float>(color.alphaF() * share));
    return color;
}

// Reads the number after the last dot, 75 for "battery.75". No dot, no digits or a number too
// large for int gives 0, and the rest is limited to 0 to 100.
int percentOf(const std::string& symbol) {
    const auto dot = symbol.rfind('.');
    if (dot == std::string::npos)
        return 0;
    try {
        return std::clamp(std::stoi(symbol.substr(dot + 1)), 0, 100);
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

QImage battery(const std::string& symbol, const QColor& color, double scale) {
    QImage image = canvas(28, scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body(1, 3.5, 23, 11);
    painter.setPen(QPen(withAlpha(color, 0.5), 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body, 3.2, 3.2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(color, 0.5));
    // The terminal: it starts one point right of the body, at 25, and is centred on the body's
    // middle at y = 9.
    painter.drawRoundedRect(QRectF(body.right() + 1, 7, 1.8, 4), 0.9, 0.9);
    const double fraction = percentOf(symbol) / 100.0;
    if (fraction > 0) {
        // Two points in from the body on each side leave 19 by 7, so 75 % fills a width of 14.25.
        const QRectF inside = body.adjusted(2, 2, -2, -2);
        painter.setBrush(color);
        painter.drawRoundedRect(
            QRectF(inside.left(), inside.top(), inside.width() * fraction, inside.height()), 1.6, 1.6);
    }
    return image;
}

QImage wifi(int bars, const QColor& color, double scale) {
    QImage image = canvas(20, scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A fan of three rings around the bottom centre, the innermost a wedge.
    const QPointF centre(10, 15.5);
    const double radii[] = {4.5, 8.5, 12.5};
    for (int ring = 0; ring < 3; ++ring) {
        const double outer = radii[ring];
        // A gap of 1.5 separates the rings: they cover radii 0 to 4.5, 6 to 8.5 and 10 to 12.5.
        const double inner = ring == 0 ? 0 : radii[ring - 1] + 1.5;
        QPainterPath path;
        // Qt counts angles anticlockwise from three o'clock, so 45 to 135 degrees is a quarter
        // circle opening upwards. The inner arc runs back from 135 to 45, which makes the path
        // enclose a band.
        path.arcMoveTo(QRectF(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer), 45);
        path.arcTo(QRectF(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer), 45, 90);
        if (inner > 0)
            path.arcTo(QRectF(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner), 135, -90);
        else
            path.lineTo(centre);
        path.closeSubpath();
        painter.setBrush(ring < bars ? color : withAlpha(color, faint));
        painter.drawPath(path);
    }
    return image;
}

QImage cellular(int bars, const QColor& color, double scale) {
    QImage image = canvas(20, scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int bar = 0; bar < 4; ++bar) {
        // Heights are 4, 7, 10 and 13, and subtracting them from 15 puts the bars on one baseline.
        const double barHeight = 4 + bar * 3;
        painter.setBrush(bar < bars ? color : withAlpha(color, faint));
        painter.drawRoundedRect(QRectF(1.5 + bar * 4.5, 15 - barHeight, 3.2, barHeight), 1, 1);
    }
    return image;
}

} // namespace status_bar_preview
