#include "app/menu/PermissionRowView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "app/menu/MenuIcons.h"
#include "platform/symbols/SymbolIcons.h"

namespace {

struct ButtonLook {
    PermissionAction action;
    const char* symbol;
    const char* text;
    TileColor tint;
};

const ButtonLook looks[] = {
    {PermissionAction::grant, "checkmark.circle", "Grant", TileColor::green},
    {PermissionAction::revoke, "xmark.circle", "Revoke", TileColor::red},
    {PermissionAction::reset, "arrow.counterclockwise.circle", "Reset", TileColor::blue},
};

} // namespace

std::string PermissionRowModel::buttonsText() const {
    const auto current = state ? state() : std::nullopt;
    std::string text;
    for (const auto& look : looks)
        text += std::string(text.empty() ? "" : " ") + (current == look.action ? "●" : "○");
    return text;
}

void refreshPermissionRows(const std::vector<std::weak_ptr<PermissionRowModel>>& rows) {
    for (const auto& weak : rows)
        if (auto row = weak.lock())
            for (const auto& view : row->views)
                if (view)
                    view->refreshButtons();
}

PermissionRowView::PermissionRowView(std::shared_ptr<PermissionRowModel> model, QWidget* parent)
    : QWidget(parent)
    , model_(std::move(model)) {
    // At least 300 wide; a wider menu widens the row, and the buttons keep to its trailing edge.
    setMinimumWidth(300);
    setFixedHeight(26);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(
        QPixmap::fromImage(symbols::symbolImage(model_->symbol, palette().color(QPalette::WindowText), 15)));
    layout->addWidget(icon);
    auto* title = new QLabel(QString::fromStdString(model_->title));
    layout->addWidget(title, 1);
    for (const auto& look : looks) {
        auto* button = new QToolButton;
        button->setAutoRaise(true);
        button->setToolTip(QString::fromLatin1(look.text));
        button->setAccessibleName(QString::fromLatin1(look.text));
        const auto action = look.action;
        connect(button, &QToolButton::clicked, this, [this, action] {
            if (model_->perform)
                model_->perform(action);
        });
        layout->addWidget(button);
        buttons_.emplace_back(look.action, button);
    }
    model_->views.emplace_back(this);
    refreshButtons();
}

void PermissionRowView::refreshButtons() {
    const auto current = model_->state ? model_->state() : std::nullopt;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const auto& look = looks[i];
        const bool on = current == look.action;
        const std::string symbol = std::string(look.symbol) + (on ? ".fill" : "");
        const QColor tint = on ? MenuIcons::systemColor(look.tint) : QColor(60, 60, 67, 153);
        auto* button = buttons_[i].second;
        button->setIcon(symbols::symbolIcon(symbol, tint, 30));
        button->setProperty("filled", on);
    }
}

QToolButton* PermissionRowView::button(PermissionAction action) const {
    for (const auto& [key, button] : buttons_)
        if (key == action)
            return button;
    return nullptr;
}

QWidget* makePermissionRowView(const std::shared_ptr<PermissionRowModel>& model) {
    return new PermissionRowView(model);
}
