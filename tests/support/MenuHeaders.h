#pragma once

#include <QAction>
#include <QImage>
#include <QMenu>

namespace testsupport {

// Where the title of the section header `header` of the shown `menu` is drawn: the dark pixels
// within its row from its left edge to the end of its title (and `slack` beyond), and how many of
// those lie within 2 pixels of the row's top, where the menu's frame would cut the title.
struct HeaderInk {
    int inked = 0;
    int nearTop = 0;
};

inline HeaderInk headerInk(QMenu& menu, QAction* header, int slack = 0) {
    const QRect area = menu.actionGeometry(header);
    const QImage picture = menu.grab().toImage();
    const qreal ratio = picture.devicePixelRatio();
    const int textRight = area.left() + menu.fontMetrics().horizontalAdvance(header->text()) + slack;
    HeaderInk ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x < textRight; ++x)
            if (picture.pixelColor(QPointF(x, y).toPoint() * ratio).lightness() < 110) {
                ++ink.inked;
                ink.nearTop += y < area.top() + 3 ? 1 : 0;
            }
    return ink;
}

} // namespace testsupport
