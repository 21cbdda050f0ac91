#pragma once

#include <memory>

#include <QObject>

#include "app/menu/StatusMenuController.h"

class QMenu;
class QSystemTrayIcon;

// The application's icon in the system tray with the status menu: the menu is built again from
// the models every time it is about to open, and its items' intents reach the application's
// windows (About, AI Agents, Status Bar), the clipboard and the orderly quit. Where the session
// has no tray, this is said once on standard error and the application keeps running without
// the icon. Main thread only.
class StatusItem : public QObject {
public:
    // `quit` runs the application's orderly termination.
    StatusItem(MenuServices services, std::function<void()> quit, QObject* parent = nullptr);
    ~StatusItem() override;

    StatusMenuController& controller() { return *controller_; }
    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_; }

    // The picture and tool tip: idle until recordings and network changes exist to show.
    void updateIcon();
    // The standard About panel's text.
    static QString aboutText();

private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<StatusMenuController> controller_;
    QSystemTrayIcon* tray_;
};
