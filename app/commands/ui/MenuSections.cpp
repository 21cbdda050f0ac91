#include "app/commands/ui/MenuSections.h"

#include <algorithm>

#include <QMenu>
#include <QStyleOptionMenuItem>

namespace {
// The space above and below a section header's title.
constexpr int sectionPadding = 4;
} // namespace

QSize MenuSectionStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                         const QWidget* widget) const {
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (type == CT_MenuItem && item && item->menuItemType == QStyleOptionMenuItem::Separator &&
        !item->text.isEmpty())
        result.setHeight(std::max(result.height(), item->fontMetrics.height() + 2 * sectionPadding));
    return result;
}

void giveSectionsRoom(QMenu* menu) {
    // Never destroyed: menus keep a pointer to their style until they go.
    static auto* style = new MenuSectionStyle;
    menu->setStyle(style);
}
