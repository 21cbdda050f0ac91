#pragma once

#include <string>

#include <QColor>
#include <QIcon>
#include <QImage>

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

// The red recording dot, 18 × 18 points; made once.
const QImage& recordingImage(int scale = 1);

} // namespace MenuIcons
