#pragma once

#include <string>

class QPainter;
class QRectF;

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QSizeF>

#include "app/menu/MenuModel.h"

// The drawn pictures of the status menu. Main thread only.
namespace MenuIcons {

QColor systemColor(TileColor color);

// A 16 × 16 point tile: a rounded square (radius 4) in `color` with the symbol centred in white
// at 9 points. Cached by symbol and colour for the whole run; the same object on every request.
// An unknown symbol gives a plain tile.
const QIcon& menuIcon(const std::string& symbol, TileColor color);

// The status item's 18 × 18 point picture: three slider lines, two knobs and a four-pointed star;
// with network changes active the third line is shorter and a dot sits at its end. Drawn in black
// on transparency (a template the tray may tint); made anew on every call.
QImage statusItemImage(bool networkActive, int scale = 1);

// The font of count badges: the system font at 11 points, semibold.
QFont countBadgeFont();
// A count badge's size in points: 16 high, the text's width + 12 wide, at least 20.
QSizeF countBadgeSize(const std::string& text);
// The badge: a capsule filled with white at 16 % in a dark palette, black at 9 % otherwise, the
// text centred in it in the secondary text colour. Drawn when asked, so it follows the palette.
QImage countBadgeImage(const std::string& text, bool dark, int scale = 1);
// Draws a badge into `rect`.
void drawCountBadge(QPainter& painter, const std::string& text, const QRectF& rect, bool dark);

// The red recording dot, 18 × 18 points; made once.
const QImage& recordingImage(int scale = 1);

} // namespace MenuIcons
