#include "app/menu/MenuIcons.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "platform/symbols/SymbolIcons.h"
#include "platform/system/NoDestructor.h"

namespace MenuIcons {

QColor systemColor(TileColor color) {
    switch (color) {
    case TileColor::blue:
        return QColor(0, 122, 255);
    case TileColor::gray:
        return QColor(142, 142, 147);
    case TileColor::green:
        return QColor(52, 199, 89);
    case TileColor::red:
        return QColor(255, 59, 48);
    case TileColor::orange:
        return QColor(255, 149, 0);
    case TileColor::indigo:
        return QColor(88, 86, 214);
    case TileColor::teal:
        return QColor(48, 176, 199);
    case TileColor::purple:
        return QColor(175, 82, 222);
    case TileColor::pink:
        return QColor(255, 45, 85);
    case TileColor::cyan:
        return QColor(50, 173, 230);
    }
    return QColor(142, 142, 147);
}

namespace {

QImage drawTile(const std::string& symbol, const QColor& color, int scale) {
    const int side = 16 * scale;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(0, 0, 16, 16), 4, 4);
    const QImage glyph = symbols::symbolImage(symbol, Qt::white, 11 * scale);
    if (!glyph.isNull()) {
        const double glyphSide = 11.0;
        painter.drawImage(QRectF((16 - glyphSide) * 0.5, (16 - glyphSide) * 0.5, glyphSide, glyphSide),
                          glyph);
    }
    return image;
}

} // namespace

const QIcon& menuIcon(const std::string& symbol, TileColor color) {
    static platform::NoDestructor<std::map<std::string, QIcon>> icons;
    auto& cache = *icons;
    const std::string key = symbol + "|" + tileColorName(color);
    if (auto found = cache.find(key); found != cache.end())
        return found->second;
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(drawTile(symbol, systemColor(color), 1)));
    icon.addPixmap(QPixmap::fromImage(drawTile(symbol, systemColor(color), 2)));
    return cache.emplace(key, icon).first->second;
}

QImage statusItemImage(bool networkActive, int scale) {
    QImage image(18 * scale, 18 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    // y grows downwards, as in the drawing's own coordinates.
    QPen pen(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(2, 4.5), QPointF(9.5, 4.5));
    painter.drawLine(QPointF(2, 9.5), QPointF(16, 9.5));
    painter.drawLine(QPointF(2, 14.5), QPointF(networkActive ? 11 : 16, 14.5));
    for (const QPointF knob : {QPointF(6, 9.5), QPointF(11.5, 14.5)}) {
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(knob, 3.1, 3.1);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(knob, 2.1, 2.1);
    }
    const double x = 13.6, y = 4.4, r = 4.2, e = 0.22 * r;
    QPainterPath star(QPointF(x, y - r));
    star.cubicTo(QPointF(x + e, y - e), QPointF(x + e, y - e), QPointF(x + r, y));
    star.cubicTo(QPointF(x + e, y + e), QPointF(x + e, y + e), QPointF(x, y + r));
    star.cubicTo(QPointF(x - e, y + e), QPointF(x - e, y + e), QPointF(x - r, y));
    star.cubicTo(QPointF(x - e, y - e), QPointF(x - e, y - e), QPointF(x, y - r));
    star.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPath(star);
    if (networkActive)
        painter.drawEllipse(QRectF(13.4, 12.4, 4.2, 4.2));
    return image;
}

const QImage& recordingImage(int scale) {
    static platform::NoDestructor<std::map<int, QImage>> cached;
    auto& images = *cached;
    if (auto found = images.find(scale); found != images.end())
        return found->second;
    QImage image(18 * scale, 18 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    painter.setPen(Qt::NoPen);
    painter.setBrush(systemColor(TileColor::red));
    painter.drawEllipse(QRectF(3.5, 3.5, 11, 11));
    painter.end();
    return images.emplace(scale, image).first->second;
}

QFont countBadgeFont() {
    QFont font;
    // Points as the menu measures them: one point is one logical pixel.
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    return font;
}

QSizeF countBadgeSize(const std::string& text) {
    const QFontMetricsF metrics(countBadgeFont());
    const double width = metrics.horizontalAdvance(QString::fromStdString(text));
    return {std::max(20.0, width + 12), 16};
}

void drawCountBadge(QPainter& painter, const std::string& text, const QRectF& rect, bool dark) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dark ? QColor(255, 255, 255, 41) : QColor(0, 0, 0, 23));
    const double radius = rect.height() / 2;
    painter.drawRoundedRect(rect, radius, radius);
    painter.setFont(countBadgeFont());
    painter.setPen(dark ? QColor(235, 235, 245, 153) : QColor(60, 60, 67, 153));
    painter.drawText(rect, Qt::AlignCenter, QString::fromStdString(text));
    painter.restore();
}

QImage countBadgeImage(const std::string& text, bool dark, int scale) {
    const QSizeF size = countBadgeSize(text);
    QImage image(static_cast<int>(std::ceil(size.width() * scale)), static_cast<int>(size.height() * scale),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawCountBadge(painter, text, QRectF(QPointF(0, 0), size), dark);
    return image;
}

} // namespace MenuIcons
