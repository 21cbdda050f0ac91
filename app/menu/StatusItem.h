#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "app/menu/StatusMenuController.h"

class QMenu;
class QSystemTrayIcon;
class QTimer;

// The application's icon in the system tray with the status menu: the menu is built again from
// the models every time it is about to open, and its items' intents reach the application's
// windows (About, AI Agents, Status Bar), the clipboard and the orderly quit. Where the session
// has no tray, this is said once on standard error and the application keeps running without
// the icon. Main thread only.
//
// Its menu's rows are widgets, so it must go while the application object still exists: the quit
// path deletes it once the event loop has ended (not the application's destruction of its children,
// when Qt can no longer hide or reparent a widget).
class StatusItem : public QObject {
public:
    // `quit` runs the application's orderly termination.
    StatusItem(MenuServices services, std::function<void()> quit, QObject* parent = nullptr);
    ~StatusItem() override;

    StatusMenuController& controller() { return *controller_; }
    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_; }

    // The picture and tool tip: the recording dot while a recording runs, else the idle picture
    // (with the network mark while network changes are active). Watches the recorder and the
    // network model again after each change.
    void updateIcon();
    // "Marrowind", "Marrowind · <network summary>" or "Marrowind · Recording <device>".
    static std::string toolTip(const NetworkModel& network);
    // The one-second refresh of the open menu's "Stop Recording" item; running only while open.
    QTimer* recordingTimer() const { return recordingTimer_; }
    // The standard About panel's text.
    static QString aboutText();

    // Opens the menu at the tray icon (unless it is open) and follows `titles` (the rows' titles,
    // without their subtitles) through its submenus: a submenu named last is left open, an item
    // named last is chosen as a click would. For scripted pictures of the running program. Answers
    // what was not found, with the menu closed again, or nothing.
    std::optional<std::string> openItem(const std::vector<std::string>& titles);

private:
    // The menu is drawn from the controller's model, so it goes first.
    std::unique_ptr<StatusMenuController> controller_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray_;
    NetworkModel& network_;
    QTimer* recordingTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
