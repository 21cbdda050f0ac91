#include "app/menu/StatusItem.h"

#include <cstdio>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/flows/ui/StatusBarWindow.h"
#include "app/menu/AgentsWindow.h"
#include "app/menu/MenuIcons.h"
#include "app/menu/MenuRenderer.h"

StatusItem::StatusItem(MenuServices services, std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , menu_(std::make_unique<QMenu>()) {
    MenuIntents intents;
    intents.quit = std::move(quit);
    intents.showAbout = [] {
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Marrowind"), aboutText());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setIconPixmap(QPixmap::fromImage(MenuIcons::statusItemImage(false, 4)));
        box->show();
        box->raise();
        box->activateWindow();
    };
    intents.showAgentsWindow = [] { AgentsWindow::show(); };
    intents.showStatusBarWindow = [](std::vector<SimulatorDevice> devices,
                                     std::optional<SimulatorDevice> selected) {
        StatusBarWindow::show(std::move(devices), selected);
    };
    intents.copyToClipboard = [](const std::string& text) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    };
    controller_ = std::make_unique<StatusMenuController>(services, std::move(intents));
    menu_->setObjectName(QStringLiteral("statusMenu"));
    QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        controller_->rebuildMenu();
        MenuRenderer::render(*controller_->menu(), *menu_);
    });
    tray_ = new QSystemTrayIcon(this);
    tray_->setContextMenu(menu_.get());
    // A left click opens the menu too, as the menu bar's item does.
    QObject::connect(tray_, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             menu_->popup(QCursor::pos());
                     });
    updateIcon();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        std::fprintf(stderr, "Tidewright: this session has no system tray; the status menu is not shown.\n");
    tray_->show();
}

StatusItem::~StatusItem() = default;

void StatusItem::updateIcon() {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(MenuIcons::statusItemImage(false, 1)));
    icon.addPixmap(QPixmap::fromImage(MenuIcons::statusItemImage(false, 2)));
    tray_->setIcon(icon);
    tray_->setToolTip(QStringLiteral("Marrowind"));
}

QString StatusItem::aboutText() {
    return QStringLiteral(
        "<b>Marrowind</b><p style='color: gray; font-size: 11px; text-align: center;'>Network "
        "throttling, permissions, app data, screenshots, and storage cleanup for Vuveru Roz and the "
        "iOS simulators.</p>");
}
