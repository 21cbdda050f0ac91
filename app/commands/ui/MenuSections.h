#pragma once

#include <QProxyStyle>

class QMenu;

// The application's style, with a menu's section headers (QMenu::addSection) as tall as their
// title and some room above and below it, so that one at the top of a menu is not cut by the
// menu's frame. Styles of menus that draw more of their own derive from it.
class MenuSectionStyle : public QProxyStyle {
public:
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
};

// Gives the section headers of `menu` that room. Every menu with sections goes through it or
// through a style derived from MenuSectionStyle.
void giveSectionsRoom(QMenu* menu);
