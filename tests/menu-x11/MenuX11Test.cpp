// The status item under a real X server: jwm's tray docks the icon, a click opens the menu, and
// choosing "Shake Gesture" in a booted simulator's submenu shakes it and shows the toast.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include "app/commands/ProcessRunner.h"
#include "app/menu/StatusItem.h"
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
