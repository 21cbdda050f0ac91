#include "app/menu/MenuRenderer.h"

#include <algorithm>

#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QWidgetAction>

#include "app/commands/ui/MenuSections.h"
#include "app/menu/MenuIcons.h"
#include "platform/symbols/SymbolIcons.h"

namespace MenuRenderer {

namespace {

QIcon itemIcon(const MenuItem& item) {
    if (item.iconPath) {
        QPixmap pixmap(QString::fromStdString(*item.iconPath));
        if (!pixmap.isNull())
            return QIcon(pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    if (!item.symbol)
        return {};
    if (item.tile)
        return MenuIcons::menuIcon(*item.symbol, *item.tile);
    return symbols::symbolIcon(*item.symbol, QColor(60, 60, 67), 32);
}

// Marks the right-hand text of a row as a count, which the menu's style draws as a badge.
const QChar badgeMark(0x2063);

// Draws the counts of rows as badges at the right end of the row, where shortcuts go.
class BadgeStyle final : public MenuSectionStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        const auto mark = item ? item->text.indexOf(QLatin1Char('\t') + badgeMark) : -1;
        if (element != CE_MenuItem || mark < 0) {
            MenuSectionStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionMenuItem plain = *item;
        plain.text = item->text.left(mark);
        MenuSectionStyle::drawControl(element, &plain, painter, widget);
        const std::string count = item->text.mid(mark + 2).toStdString();
        const QSizeF size = MenuIcons::countBadgeSize(count);
        const QRectF badge(item->rect.right() - 24 - size.width(),
                           item->rect.center().y() - size.height() / 2 + 1, size.width(), size.height());
        const bool dark = item->palette.color(QPalette::Window).lightness() < 128;
        MenuIcons::drawCountBadge(*painter, count, badge, dark);
    }
};

BadgeStyle& badgeStyle() {
    static auto* style = new BadgeStyle;
    return *style;
}

} // namespace

QString rowText(const MenuItem& item) {
    // A row set in under the one above: one em space a level before its title, as the panel's
    // menus set theirs in; its symbol stays in the icon column.
    QString text = QString(std::max(item.indentation, 0), QChar(0x2003)) + QString::fromStdString(item.title);
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    std::string right;
    if (!item.keyEquivalent.empty())
        right = item.keyEquivalent;
    else if (item.count)
        return text + QLatin1Char('\t') + badgeMark + QString::fromStdString(*item.count);
    else if (item.subtitle)
        right = *item.subtitle;
    if (!right.empty())
        text += QLatin1Char('\t') + QString::fromStdString(right);
    return text;
}

namespace {

void draw(Menu& menu, QMenu& target);

} // namespace

void render(Menu& menu, QMenu& target) {
    // The hook lives in the model and reaches the menu only while it exists; drawing again does
    // not replace the hook that runs it.
    menu.redraw = [&menu, drawn = QPointer<QMenu>(&target)] {
        if (drawn)
            draw(menu, *drawn);
    };
    draw(menu, target);
}

namespace {

void draw(Menu& menu, QMenu& target) {
    // Submenus of the previous drawing belong to `target`; they go with their actions. Hidden at
    // once: their rows refer to items that may be gone, so none may be chosen before they go.
    for (auto* child : target.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
    // The rows are retired, not deleted: one of them may be running its item's question, and the
    // dialog port holds back deferred deletes until that question has closed.
    for (auto* action : target.actions()) {
        target.removeAction(action);
        if (action->parent() == &target && action->associatedObjects().isEmpty())
            action->deleteLater();
    }
    auto drawnActions = std::make_shared<std::vector<QPointer<QAction>>>();
    menu.itemChanged = [&menu, drawnActions](std::size_t index) {
        if (index >= drawnActions->size() || index >= menu.items.size() || !(*drawnActions)[index])
            return;
        QAction* action = (*drawnActions)[index];
        const auto& item = menu.items[index];
        action->setText(rowText(item));
        action->setEnabled(item.enabled);
        action->setCheckable(item.checked || action->isCheckable());
        action->setChecked(item.checked);
    };
    target.setToolTipsVisible(true);
    target.setStyle(&badgeStyle());
    for (auto& item : menu.items) {
        const auto before = target.actions().size();
        switch (item.kind) {
        case MenuItem::Kind::separator:
            target.addSeparator();
            break;
        case MenuItem::Kind::header:
            target.addSection(QString::fromStdString(item.title));
            break;
        case MenuItem::Kind::info: {
            QString text = QString::fromStdString(item.title);
            text.replace(QLatin1Char('\n'), QLatin1Char(' '));
            auto* action = target.addAction(itemIcon(item), text);
            action->setEnabled(false);
            break;
        }
        case MenuItem::Kind::view: {
            auto* action = new QWidgetAction(&target);
            if (item.makeView) {
                auto* view = item.makeView();
                // A menu shows a custom row's own tool tip, not its action's.
                if (item.toolTip && view->toolTip().isEmpty())
                    view->setToolTip(QString::fromStdString(*item.toolTip));
                action->setDefaultWidget(view);
            }
            if (item.toolTip)
                action->setToolTip(QString::fromStdString(*item.toolTip));
            target.addAction(action);
            break;
        }
        case MenuItem::Kind::action: {
            auto* action = target.addAction(itemIcon(item), rowText(item));
            action->setEnabled(item.enabled);
            if (item.checked) {
                action->setCheckable(true);
                action->setChecked(true);
            }
            if (item.toolTip)
                action->setToolTip(QString::fromStdString(*item.toolTip));
            else if (item.subtitle)
                action->setToolTip(QString::fromStdString(*item.subtitle));
            const MenuItem* model = &item;
            QObject::connect(action, &QAction::triggered, action, [model] { model->fire(); });
            break;
        }
        case MenuItem::Kind::submenu: {
            auto* sub = target.addMenu(itemIcon(item), rowText(item));
            sub->setEnabled(item.enabled);
            std::weak_ptr<Menu> model = item.submenu;
            if (item.submenu->filler.lock() && item.submenu->items.empty()) {
                // Filled when first opened; later openings show what was built then.
                auto drawn = std::make_shared<bool>(false);
                QObject::connect(sub, &QMenu::aboutToShow, sub, [model, sub, drawn] {
                    auto alive = model.lock();
                    if (!alive || *drawn)
                        return;
                    *drawn = true;
                    alive->willOpen();
                    render(*alive, *sub);
                });
            } else {
                render(*item.submenu, *sub);
            }
            break;
        }
        }
        const auto actions = target.actions();
        drawnActions->push_back(actions.size() > before ? actions.back() : nullptr);
    }
}

} // namespace

} // namespace MenuRenderer
