// The status item under a real X server: jwm's tray docks the icon, a click opens the menu, and
// choosing "Shake Gesture" in a booted simulator's submenu shakes it and shows the toast.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include "app/commands/ProcessRunner.h"
#include "app/menu/StatusItem.h"
#include "app/snapshots/DeviceSnapshotStore.h"
#include "app/snapshots/SnapshotListings.h"
#include "tests/menu/MenuWorld.h"

using namespace menutests;

namespace {

void xdotool(const std::vector<std::string>& arguments) {
    ASSERT_TRUE(runProcess("/usr/bin/xdotool", arguments).has_value());
}

void moveTo(QPoint point) {
    xdotool({"mousemove", std::to_string(point.x()), std::to_string(point.y())});
}

QAction* actionNamed(QMenu* menu, const QString& prefix) {
    for (auto* action : menu->actions())
        if (action->text().startsWith(prefix))
            return action;
    return nullptr;
}

// Points the mouse at the item, so that a submenu opens (or the item can be clicked).
QPoint centreOf(QMenu* menu, QAction* action) {
    return menu->mapToGlobal(menu->actionGeometry(action).center());
}

} // namespace

TEST(MenuX11, TrayIconOpensTheMenuAndShakeReachesTheSimulator) {
    MenuWorld world;
    int quits = 0;
    StatusItem item(world.services(), [&] { ++quits; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    // Qt's XEmbed icon is a small window that the tray reparents into itself once docked.
    QWidget* docked = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        for (auto* widget : QApplication::allWidgets())
            if (QByteArray(widget->metaObject()->className()) == "QSystemTrayIconSys" &&
                widget->isVisible() && widget->mapToGlobal(QPoint(0, 0)) != QPoint(0, 0))
                docked = widget;
        return docked != nullptr;
    })) << "the icon is docked in the tray";

    moveTo(docked->mapToGlobal(docked->rect().center()));
    xdotool({"click", "1"});
    ASSERT_TRUE(testsupport::spinUntil([&] { return item.menu()->isVisible(); })) << "a click opens the menu";
    QAction* simulators = nullptr;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return (simulators = actionNamed(item.menu(), "Simulators")) != nullptr; }));

    moveTo(centreOf(item.menu(), simulators));
    ASSERT_TRUE(testsupport::spinUntil([&] { return simulators->menu()->isVisible(); }));
    QAction* phone = actionNamed(simulators->menu(), "iPhone A");
    ASSERT_NE(phone, nullptr);
    moveTo(centreOf(simulators->menu(), phone));
    QAction* shake = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return phone->menu()->isVisible() && (shake = actionNamed(phone->menu(), "Shake Gesture")) != nullptr;
    })) << "the simulator's submenu is filled as it opens";

    standin::clearCalls();
    const auto before = world.toasts.shown.size();
    moveTo(centreOf(phone->menu(), shake));
    xdotool({"click", "1"});
    ASSERT_TRUE(testsupport::spinUntil([&] { return world.toasts.shown.size() > before; }));
    EXPECT_EQ(world.toasts.shown.back(), (ToastContent{"Shake sent", "iPhone A", "checkmark", false}));
    const auto calls = standin::callArguments();
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        std::vector<std::string>{"simctl", "notify_post", world.first,
                                                 "com.apple.UIKit.SimulatorShake"}),
              calls.end());
    EXPECT_FALSE(item.menu()->isVisible()) << "choosing an item closes the menu";
    EXPECT_EQ(quits, 0);
}

// Opens the menu on the tray's icon and walks down the submenus at `path`, each opened by pointing
// at its row. Answers the deepest one opened.
QMenu* openPath(StatusItem& item, const std::vector<QString>& path) {
    item.menu()->popup(QPoint(40, 40));
    if (!testsupport::spinUntil([&] { return item.menu()->isVisible(); }))
        return nullptr;
    QMenu* menu = item.menu();
    for (const auto& title : path) {
        QAction* row = nullptr;
        if (!testsupport::spinUntil([&] { return (row = actionNamed(menu, title)) != nullptr; }))
            return nullptr;
        moveTo(centreOf(menu, row));
        if (!testsupport::spinUntil([&] { return row->menu() && row->menu()->isVisible(); }))
            return nullptr;
        menu = row->menu();
    }
    return menu;
}

// Writes a picture of the whole screen where $TDW_MENU_SCREENSHOT_DIR says, to look at.
void picture(const std::string& name) {
    const char* folder = std::getenv("TDW_MENU_SCREENSHOT_DIR");
    if (!folder)
        return;
    // Lets the server draw the submenus that just opened.
    const auto drawn = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    testsupport::spinUntil([&] { return std::chrono::steady_clock::now() >= drawn; });
    runProcess("/usr/bin/import", {"-window", "root", std::string(folder) + "/" + name});
}

TEST(MenuX11, ScreenMediaSnapshotAndAppInfoItemsShowInTheOpenMenu) {
    MenuWorld world;
    StatusItem item(world.services(), [] {});
    QMenu* phone = openPath(item, {"Simulators", "iPhone A"});
    ASSERT_NE(phone, nullptr);
    for (const char* title : {"Take Screenshot", "Copy Screenshot", "Record Screen", "Screenshot Options",
                              "Add Sample Media", "Reset Entire Keychain…"})
        EXPECT_NE(actionNamed(phone, QString::fromUtf8(title)), nullptr) << title;
    picture("menu-simulator.png");
    item.menu()->hide();

    QMenu* info = openPath(item, {"Shop"});
    ASSERT_NE(info, nullptr);
    // The App Info rows are drawn widgets inside the menu.
    int rows = 0;
    for (auto* action : info->actions())
        if (auto* widgetAction = qobject_cast<QWidgetAction*>(action);
            widgetAction && widgetAction->defaultWidget())
            rows += widgetAction->defaultWidget()->isVisible() ? 1 : 0;
    EXPECT_GE(rows, 4) << "Bundle ID, Version, Team ID and Installed On";
    QMenu* snapshots = nullptr;
    if (QAction* row = actionNamed(info, "App Data Snapshots")) {
        moveTo(centreOf(info, row));
        testsupport::spinUntil([&] { return row->menu()->isVisible(); });
        snapshots = row->menu();
    }
    ASSERT_NE(snapshots, nullptr);
    EXPECT_TRUE(snapshots->isVisible());
    picture("menu-app.png");
    item.menu()->hide();
}

// A snapshot saved from the device card after the menu last opened shows in the opened device
// app's submenu, which stays open, as soon as this opening's read of the listing ends.
TEST(MenuX11, ADeviceSnapshotSavedSinceTheLastOpeningShowsInTheOpenSubmenu) {
    MenuWorld world;
    const DeviceApp field{"com.example.field", "Field", {}, {}};
    world.devices.apps.set({{world.deviceID, {field}}});
    StatusItem item(world.services(), [] {});
    ASSERT_NE(openPath(item, {"Connected", "App Data"}), nullptr);
    auto& listings = SnapshotListings::shared();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return listings.lastDeviceListing(field.id) == std::vector<DeviceSnapshot>{}; }));
    item.menu()->hide();

    DeviceSnapshotStore::save("Before lunch", field, world.devices.devices.get().front());
    QMenu* fieldMenu = openPath(item, {"Connected", "App Data", "Field"});
    ASSERT_NE(fieldMenu, nullptr);
    EXPECT_TRUE(testsupport::spinUntil([&] { return actionNamed(fieldMenu, "Before lunch") != nullptr; }));
    EXPECT_TRUE(fieldMenu->isVisible()) << "the submenu stays open while it is drawn again";
    QAction* row = actionNamed(fieldMenu, "Before lunch");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(fieldMenu->actionGeometry(row).bottom() < fieldMenu->height()) << "the menu grew to show it";
    picture("menu-device-snapshots.png");
    item.menu()->hide();
}
