// A permission row: its buttons send their action, and a refresh fills exactly the current state's
// button in every row of the list; in a menu wider than the row, the buttons keep to the menu's
// trailing edge.
#include <algorithm>

#include <QImage>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include "app/menu/MenuRenderer.h"
#include "app/menu/PermissionRowView.h"
#include "tests/support/TestSupport.h"

TEST(PermissionRowView, ButtonsPerformAndRefreshShowsTheState) {
    testsupport::ensureApplication();
    std::optional<PermissionAction> state;
    std::vector<PermissionAction> performed;
    auto rows = std::make_shared<std::vector<std::weak_ptr<PermissionRowModel>>>();
    auto camera = std::make_shared<PermissionRowModel>();
    camera->title = "Camera";
    camera->symbol = "camera";
    camera->state = [&] { return state; };
    camera->perform = [&](PermissionAction action) {
        performed.push_back(action);
        state = action;
        refreshPermissionRows(*rows);
    };
    auto all = std::make_shared<PermissionRowModel>();
    all->title = "All Permissions";
    all->symbol = "hand.raised.fill";
    rows->push_back(all);
    rows->push_back(camera);
    PermissionRowView allView(all);
    PermissionRowView cameraView(camera);
    EXPECT_EQ(cameraView.minimumSize(), QSize(300, 26));
    EXPECT_EQ(cameraView.height(), 26);
    auto filled = [](const PermissionRowView& view) {
        std::vector<bool> result;
        for (auto action : {PermissionAction::grant, PermissionAction::revoke, PermissionAction::reset})
            result.push_back(view.button(action)->property("filled").toBool());
        return result;
    };
    EXPECT_EQ(filled(cameraView), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(camera->buttonsText(), "○ ○ ○");
    EXPECT_EQ(cameraView.button(PermissionAction::revoke)->toolTip(), "Revoke");

    cameraView.button(PermissionAction::grant)->click();
    EXPECT_EQ(performed, (std::vector<PermissionAction>{PermissionAction::grant}));
    EXPECT_EQ(filled(cameraView), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(camera->buttonsText(), "● ○ ○");
    EXPECT_EQ(filled(allView), (std::vector<bool>{false, false, false})) << "the All row never has a state";
}

// The Permissions submenu is made wide by its hint line, far wider than a row's own 300 points:
// each row spans the menu, and the Reset button's drawn circle ends 14 points before its end.
TEST(PermissionRowView, ButtonsKeepToTheTrailingEdgeOfAWideMenu) {
    testsupport::ensureApplication();
    Menu model;
    for (const auto& [title, symbol] :
         {std::pair<std::string, std::string>{"All Permissions", "hand.raised.fill"},
          {"Camera", "camera"},
          {"Photos", "photo"}}) {
        auto row = std::make_shared<PermissionRowModel>();
        row->title = title;
        row->symbol = symbol;
        MenuItem item;
        item.kind = MenuItem::Kind::view;
        item.title = title;
        item.makeView = [row] { return makePermissionRowView(row); };
        model.add(std::move(item));
    }
    model.addSeparator();
    model.addInfo("Grant · Revoke · Reset (ask again).\nSome changes restart the app.", "info.circle");
    QMenu menu;
    MenuRenderer::render(model, menu);
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        testsupport::drainMainQueue();
        return menu.isVisible();
    }));
    int rows = 0;
    for (QAction* action : menu.actions()) {
        auto* widgetAction = qobject_cast<QWidgetAction*>(action);
        if (!widgetAction)
            continue;
        auto* row = dynamic_cast<PermissionRowView*>(widgetAction->defaultWidget());
        ASSERT_NE(row, nullptr);
        ++rows;
        const QRect area = menu.actionGeometry(action);
        ASSERT_GT(area.width(), 360) << "the hint line widens the menu";
        EXPECT_EQ(row->geometry(), area);
        const QToolButton* reset = row->button(PermissionAction::reset);
        EXPECT_EQ(reset->mapTo(row, QPoint(reset->width(), 0)).x(), row->width() - 14);
        // The rightmost drawn point of the row, as the menu sized it, is the Reset button's circle,
        // just inside that edge.
        const QImage picture = row->grab().toImage();
        const qreal ratio = picture.devicePixelRatio();
        const QColor background = picture.pixelColor(QPoint(row->width() - 2, 1) * ratio);
        int inkRight = -1;
        for (int y = 0; y < row->height(); ++y)
            for (int x = 0; x < row->width(); ++x) {
                const QColor color = picture.pixelColor(QPointF(x, y).toPoint() * ratio);
                if (std::abs(color.lightness() - background.lightness()) > 40)
                    inkRight = std::max(inkRight, x);
            }
        EXPECT_LE(inkRight, row->width() - 14);
        EXPECT_GE(inkRight, row->width() - 14 - 8);
    }
    EXPECT_EQ(rows, 3);
    menu.hide();
}
