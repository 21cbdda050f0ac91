// The renderer draws a model into a QMenu: rows, headers, disabled notes, check marks, counts and
// key equivalents at the right edge, custom rows, and lazy submenus filled when they show.
#include <QAction>
#include <QFontMetricsF>
#include <QMenu>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include "app/menu/MenuIcons.h"
#include "app/menu/MenuRenderer.h"
#include "tests/support/MenuHeaders.h"
#include "tests/support/TestSupport.h"

// Hand-built Menu models are rendered into real QMenus and the resulting actions are checked by
// position, text and state; the icons and badges are checked by size and single pixels.
// MenuRenderer::render turns each item into one QAction in the model's order, so an index in
// actions() stands for a row. The MenuIcons tests need no menu and ask for the pictures directly.
// Each test calls ensureApplication() first, since widgets, fonts and pixmaps depend on a running
// application.
TEST(MenuRenderer, DrawsTheModelAndFillsLazySubmenusWhenTheyShow) {
    testsupport::ensureApplication();
    Menu model;
    int fired = 0;
    model.addHeader("Devices");
    // The returned reference is written to before the next row is added, so it need not survive
    // growth of the list.
    auto& action =
        model.addAction("Shake", "iphone", TileColor::orange, "Like shaking the device", [&] { ++fired; });
    action.checked = true;
    model.addInfo("Start a simulator\nfirst.", "info.circle");
    Menu& lazy = model.addSubmenu("Simulators", "iphone.gen3", TileColor::blue);
    // addSubmenu() returns the submenu, not the row that opens it; the count belongs to the row,
    // which is the last item only until the next add.
    model.items.back().count = "3";
    auto filler =
        std::make_shared<LazySubmenuFiller>([](Menu& menu) { menu.addAction("Filled", {}, {}, {}, [] {}); });
    lazy.filler = filler;
    MenuItem row;
    row.kind = MenuItem::Kind::view;
    // The widget has no parent; as a QWidgetAction's default widget it belongs to that action.
    row.makeView = [] { return new QWidget; };
    row.toolTip = "Restarts the simulator to apply it";
    model.add(row);
    auto& quit = model.addAction("Quit Marrowind", "power", std::nullopt, std::nullopt, [] {});
    quit.keyEquivalent = "⌘Q";

    QMenu menu;
    MenuRenderer::render(model, menu);
    const auto actions = menu.actions();
    // Must stop the test on a mismatch, as the fixed indexes below would read past the end.
    ASSERT_EQ(actions.size(), 6);
    EXPECT_TRUE(actions[0]->isSeparator());
    EXPECT_EQ(actions[0]->text(), "Devices");
    // QMenu draws what follows a tab in its shortcut column, so subtitle, count and key equivalent
    // all travel there.
    EXPECT_EQ(actions[1]->text(), "Shake\tLike shaking the device");
    EXPECT_TRUE(actions[1]->isChecked());
    EXPECT_FALSE(actions[1]->icon().isNull());
    // The line break in the note becomes a space, which keeps it one row.
    EXPECT_EQ(actions[2]->text(), "Start a simulator first.");
    EXPECT_FALSE(actions[2]->isEnabled());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("Simulators\t\u20633")) << "marked for the badge";
    auto* custom = qobject_cast<QWidgetAction*>(actions[4]);
    ASSERT_NE(custom, nullptr);
    ASSERT_NE(custom->defaultWidget(), nullptr);
    EXPECT_EQ(custom->defaultWidget()->toolTip(), "Restarts the simulator to apply it")
        << "the row shows its tip";
    EXPECT_EQ(actions[5]->text(), "Quit Marrowind\t⌘Q");
    actions[1]->trigger();
    EXPECT_EQ(fired, 1);

    QMenu* sub = actions[3]->menu();
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->actions().isEmpty());
    // Emitting the signal by hand fills the submenu without putting it on screen.
    emit sub->aboutToShow();
    ASSERT_EQ(sub->actions().size(), 1);
    EXPECT_EQ(sub->actions()[0]->text(), "Filled");
    // A second run of the filler would append another "Filled" row.
    emit sub->aboutToShow();
    EXPECT_EQ(sub->actions().size(), 1) << "filled once";
}

TEST(MenuIcons, TilesAreCachedAndTheStatusPictureShowsNetworkActivity) {
    testsupport::ensureApplication();
    const QIcon& first = MenuIcons::menuIcon("camera.fill", TileColor::blue);
    // Equal addresses prove that the stored icon came back, not an equal new one; the red request
    // shows that the colour is part of the key.
    EXPECT_EQ(&first, &MenuIcons::menuIcon("camera.fill", TileColor::blue));
    EXPECT_NE(&first, &MenuIcons::menuIcon("camera.fill", TileColor::red));
    EXPECT_FALSE(MenuIcons::menuIcon("no.such.symbol", TileColor::gray).isNull()) << "a plain tile";

    const QImage idle = MenuIcons::statusItemImage(false);
    const QImage active = MenuIcons::statusItemImage(true);
    EXPECT_EQ(idle.size(), QSize(18, 18));
    // With activity a dot sits at the end of the shortened third line, above where the line runs.
    EXPECT_EQ(qAlpha(idle.pixel(15, 12)), 0);
    EXPECT_GT(qAlpha(active.pixel(15, 12)), 0);
    EXPECT_GT(qAlpha(idle.pixel(16, 14)), 0);
    EXPECT_GT(qAlpha(MenuIcons::recordingImage().pixel(9, 9)), 200);
}

TEST(MenuIcons, CountBadgesAreAtLeastTwentyPointsAndGrowWithTheirText) {
    testsupport::ensureApplication();
    const QFontMetricsF metrics(MenuIcons::countBadgeFont());
    EXPECT_EQ(MenuIcons::countBadgeFont().weight(), QFont::DemiBold);
    EXPECT_EQ(MenuIcons::countBadgeFont().pixelSize(), 11);
    struct Row {
        std::string text;
        double width;
    };
    const double longWidth = metrics.horizontalAdvance(QStringLiteral("12345 hosts")) + 12;
    // The empty text would give 0 + 12 = 12 points and is raised to 20; the long one keeps its
    // text width plus 12.
    const std::vector<Row> rows = {{"7", 20}, {"", 20}, {"12345 hosts", longWidth}};
    for (const auto& row : rows) {
        EXPECT_DOUBLE_EQ(MenuIcons::countBadgeSize(row.text).width(), row.width) << row.text;
        EXPECT_EQ(MenuIcons::countBadgeSize(row.text).height(), 16) << row.text;
    }
    ASSERT_GT(longWidth, 20) << "the long text must be wider than the minimum";

    // A capsule: its middle is tinted, its corners are empty; dark palettes get a light fill.
    const QImage light = MenuIcons::countBadgeImage("7", false);
    const QImage dark = MenuIcons::countBadgeImage("7", true);
    EXPECT_EQ(light.size(), QSize(20, 16));
    EXPECT_EQ(qAlpha(light.pixel(0, 0)), 0);
    // This point is inside the rounded left end but beside the digit, so it shows the tint alone:
    // alpha 23 of 255, about 9 percent.
    EXPECT_EQ(qAlpha(light.pixel(2, 8)), 23);
    EXPECT_LT(qRed(light.pixel(2, 8)), 10);
    EXPECT_GT(qRed(dark.pixel(2, 8)), 30);
}

TEST(MenuRenderer, AHeaderAtTheTopShowsItsTitleWhole) {
    testsupport::ensureApplication();
    Menu model;
    model.addHeader("Simulators");
    model.addAction("iPhone 16 Pro", "iphone", TileColor::blue, std::nullopt, [] {});
    QMenu menu;
    MenuRenderer::render(model, menu);
    menu.popup(QPoint(100, 100));
    // popup() returns without waiting, so the loop runs until the menu is visible; geometry and
    // ink are read only after that.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        testsupport::drainMainQueue();
        return menu.isVisible();
    }));
    // value(0) gives null for an empty list, where an index would read out of bounds.
    auto* header = menu.actions().value(0);
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->text(), "Simulators");
    const QRect area = menu.actionGeometry(header);
    EXPECT_GE(area.height(), menu.fontMetrics().height() + 4);
    // The title's ink lies inside the header, none near its top, where the menu's frame would cut it.
    const auto ink = testsupport::headerInk(menu, header, 12);
    // Without this lower limit a header that drew nothing would pass the check for a clear top.
    EXPECT_GT(ink.inked, 20);
    EXPECT_EQ(ink.nearTop, 0);
    menu.hide();
}
