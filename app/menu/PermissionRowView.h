#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/commands/PermissionService.h"

class QToolButton;
class PermissionRowView;

// One privacy permission of an app in its Permissions submenu: what the row shows and does.
// The menu item keeps the model; the drawn row reads it. Main thread only.
struct PermissionRowModel {
    std::string title;
    std::string symbol;
    // The permission's current state; nothing for the row of all permissions.
    std::function<std::optional<PermissionAction>()> state;
    std::function<void(PermissionAction)> perform;
    std::vector<QPointer<PermissionRowView>> views;

    // "○ ○ ○" with "●" at the current state's button (grant, revoke, reset), for text dumps.
    std::string buttonsText() const;
};

// Refreshes every drawn row of the list, in order.
void refreshPermissionRows(const std::vector<std::weak_ptr<PermissionRowModel>>& rows);

// The row: the symbol, the title and the Grant, Revoke and Reset buttons, 26 points high and at
// least 300 wide, its buttons 14 points from its trailing edge however wide the menu makes it.
class PermissionRowView : public QWidget {
public:
    explicit PermissionRowView(std::shared_ptr<PermissionRowModel> model, QWidget* parent = nullptr);
    // Reads the state once and fills the current state's button, tinted.
    void refreshButtons();
    QToolButton* button(PermissionAction action) const;

private:
    std::shared_ptr<PermissionRowModel> model_;
    std::vector<std::pair<PermissionAction, QToolButton*>> buttons_;
};

QWidget* makePermissionRowView(const std::shared_ptr<PermissionRowModel>& model);
