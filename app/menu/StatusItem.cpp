/*
 * Puts the status menu in the system tray and ties it to the application's windows, clipboard and
 * settings. The constructor wraps those actions as intents, hands them to the controller, and then
 * connects the menu so that each opening rebuilds the controller's model before it is drawn into
 * the QMenu. A one-second timer runs beside an open menu that has a stop-recording row. The tray
 * picture follows a separate path: updateIcon reads the recorder and the network model, draws, and
 * is called again after a change. openItem drives the same menu by row titles.
 */
#include "app/menu/StatusItem.h"

#include <cstdio>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include "app/capture/ScreenRecorder.h"
#include "app/cleaner/ui/StorageCleanerWindow.h"
#include "app/flows/ui/StatusBarWindow.h"
#include "app/menu/AgentsWindow.h"
#include "app/menu/MenuIcons.h"
#include "app/menu/MenuRenderer.h"
#include "app/push/ui/ActionWindows.h"
#include "app/push/ui/DevicePushWindow.h"
#include "app/tracking/DeviceHubTracker.h"
#include "platform/netsetup/SystemSettings.h"
#include "platform/opener/Opener.h"

StatusItem::StatusItem(MenuServices services, std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , menu_(std::make_unique<QMenu>())
    , network_(services.network)
    , recordingTimer_(new QTimer(this)) {
    MenuIntents intents;
    intents.quit = std::move(quit);
    intents.showAbout = [] {
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Marrowind"), aboutText());
        // The box has no parent and is shown without blocking, so closing it has to delete it;
        // otherwise each About would leave one behind.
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
    intents.showDeepLinkWindow = [](const SimulatorApp& app) { ActionWindows::deepLink().show(app); };
    intents.showPushWindow = [](const SimulatorApp& app) { ActionWindows::push().show(app); };
    intents.showDevicePushWindow = [](const PhysicalDevice& device) {
        DevicePushWindow::shared().show(device);
    };
    intents.showStorageCleaner = [](std::optional<SimulatorApp> app) {
        StorageCleanerWindow::shared().show(StorageCleanerModel::Section::overview(), app);
    };
    intents.revealFolder = [](const std::filesystem::path& folder) { platform::sharedOpener().open(folder); };
    intents.openURL = [](const std::string& address) {
        // The system's settings open through the network setup's layer (the stand-in system's
        // window here); other addresses go to the desktop.
        if (netsetup::openSystemSettings(address))
            return;
        QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
    };
    intents.openHost = [] { DeviceHubTracker::openHost(); };
    // The intents are moved into the controller, so they must all be set before this line. The
    // menu's handlers below use the controller and need it to exist first.
    controller_ = std::make_unique<StatusMenuController>(services, std::move(intents));
    menu_->setObjectName(QStringLiteral("statusMenu"));
    // The order matters: the model is rebuilt first, rendering then reads it, and only the fresh
    // model can say whether there is a stop-recording row for the timer to refresh.
    QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        controller_->rebuildMenu();
        MenuRenderer::render(*controller_->menu(), *menu_);
        if (controller_->hasStopRecordingItem())
            recordingTimer_->start();
    });
    // Hiding stops the timer in every case; stopping one that was not started has no effect.
    QObject::connect(menu_.get(), &QMenu::aboutToHide, recordingTimer_, &QTimer::stop);
    recordingTimer_->setInterval(1000);
    QObject::connect(recordingTimer_, &QTimer::timeout, this,
                     [this] { controller_->refreshRecordingItem(); });
    tray_ = new QSystemTrayIcon(this);
    // The tray icon does not take ownership of the menu, so `menu_` remains its owner.
    tray_->setContextMenu(menu_.get());
    // A left click opens the menu too, as the menu bar's item does.
    QObject::connect(tray_, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Other activation reasons are ignored; the context click is already
                         // served by the menu set above.
                         if (reason == QSystemTrayIcon::Trigger)
                             menu_->popup(QCursor::pos());
                     });
    // Needs `tray_`, and comes before show() so that the tray entry has a picture from the start.
    updateIcon();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        std::fprintf(stderr, "Tidewright: this session has no system tray; the status menu is not shown.\n");
    // Called even without a tray: Qt adds the entry by itself if a tray appears later while the
    // icon is marked visible.
    tray_->show();
}

// A redraw queued by updateIcon may still be waiting in the event loop. Clearing the flag makes it
// return without touching this object.
StatusItem::~StatusItem() {
    *alive_ = false;
}

namespace {

// A row's title: its text before the subtitle column, with "&&" back to "&".
QString rowTitle(const QAction* action) {
    QString text = action->text();
    if (const auto tab = text.indexOf(QLatin1Char('\t')); tab >= 0)
        text.truncate(tab);
    text.replace(QStringLiteral("&&"), QStringLiteral("&"));
    return text;
}

} // namespace

// Walks one title per menu level, starting from the status menu. An empty list just opens the menu
// and reports nothing.
std::optional<std::string> StatusItem::openItem(const std::vector<std::string>& titles) {
    const QRect icon = tray_->geometry();
    // Opening fills the menu from the models, and each submenu as it opens. A menu that is open
    // already is followed as it is, as the user goes on in it.
    if (!menu_->isVisible())
        menu_->popup(icon.isValid() && !icon.isEmpty() ? icon.bottomLeft() : QCursor::pos());
    QMenu* current = menu_.get();
    for (std::size_t i = 0; i < titles.size(); ++i) {
        QAction* found = nullptr;
        // Disabled rows are passed over, so naming one is reported as not found. Of several rows
        // with the same title the first is taken.
        for (auto* action : current->actions()) {
            if (!action->isSeparator() && action->isEnabled() &&
                rowTitle(action) == QString::fromStdString(titles[i])) {
                found = action;
                break;
            }
        }
        if (found == nullptr) {
            menu_->hide();
            return "the status menu has no item “" + titles[i] + "”";
        }
        if (auto* submenu = found->menu()) {
            // Marks the row as the mouse would, then opens its submenu. Opening comes before the
            // next round because a submenu is filled as it opens, and its rows are searched there.
            current->setActiveAction(found);
            if (!submenu->isVisible())
                submenu->popup(current->mapToGlobal(current->actionGeometry(found).topRight()));
            current = submenu;
            continue;
        }
        // A row without a submenu must be the last title. With two titles and a plain row found at
        // i = 0, 1 differs from 2, so the error is returned and the row is not triggered.
        menu_->hide();
        if (i + 1 != titles.size())
            return "“" + titles[i] + "” has no submenu";
        found->trigger();
        break;
    }
    return std::nullopt;
}

std::string StatusItem::toolTip(const NetworkModel& network) {
    // A recording takes precedence: the network summary is not shown while one runs.
    if (const auto& session = ScreenRecorder::shared().session.get())
        return "Marrowind · Recording " + session->name;
    if (network.isActive())
        return "Marrowind · " + network.summary();
    return "Marrowind";
}

void StatusItem::updateIcon() {
    bool recording = false, active = false;
    std::weak_ptr<bool> alive = alive_;
    // The first function runs before observeOnce returns, as the drawing below uses the two values
    // it sets. The second outlives this call, so it captures no locals by reference. One
    // registration reports one change, and calling updateIcon again makes the next.
    tasks::observeOnce(
        [&] {
            recording = ScreenRecorder::shared().session.get().has_value();
            active = network_.isActive();
        },
        [this, alive] {
            // Told while the value changes: draw again once the change is done, and watch anew.
            QTimer::singleShot(0, qApp, [this, alive] {
                // The timer's context is the application, not this object, so it still fires after
                // this object is gone. Both tests are needed: the flag may have been freed, or may
                // exist but be false during destruction.
                if (alive.lock() && *alive.lock())
                    updateIcon();
            });
        });
    QIcon icon;
    // The icon carries a picture for normal and one for double pixel density. The recording
    // picture is chosen without regard to `active`.
    for (int scale : {1, 2})
        icon.addPixmap(QPixmap::fromImage(recording ? MenuIcons::recordingImage(scale)
                                                    : MenuIcons::statusItemImage(active, scale)));
    tray_->setIcon(icon);
    tray_->setToolTip(QString::fromStdString(toolTip(network_)));
}

QString StatusItem::aboutText() {
    // The version is joined in by literal concatenation, so MARROWIND_VERSION has to be a string
    // literal.
    return QStringLiteral(
        "<b>Marrowind</b><br>Version " MARROWIND_VERSION
        "<p style='color: gray; font-size: 11px; text-align: center;'>Network "
        "throttling, permissions, app data, screenshots, and storage cleanup for Vuveru Roz and the "
        "iOS simulators.</p>");
}
