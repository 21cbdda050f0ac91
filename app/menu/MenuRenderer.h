#pragma once

#include <QMenu>

#include "app/menu/MenuModel.h"

// Draws a menu model into a QMenu: actions, separators, section headers, disabled information
// rows, custom rows (QWidgetAction) and submenus; a lazily filled submenu is drawn when it is
// about to show, after its filler has run. The model must outlive the QMenu's use of it: the
// status-menu controller replaces both together on every rebuild, and a submenu whose items are
// replaced while it is drawn is drawn again through its `redraw`. Main thread only.
namespace MenuRenderer {

// Clears `target` and draws `menu` into it; sets the model's `redraw` to draw it there again.
void render(Menu& menu, QMenu& target);

// The text of an item's row: its title (set in by one em space per indentation level), then a
// tab and what the row shows at its right edge (the key equivalent, else the count badge, else
// the subtitle).
QString rowText(const MenuItem& item);

} // namespace MenuRenderer
