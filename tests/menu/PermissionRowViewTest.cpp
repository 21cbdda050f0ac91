// A permission row: its buttons send their action, and a refresh fills exactly the current state's
// button in every row of the list.
#include <QToolButton>

#include <gtest/gtest.h>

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
    EXPECT_EQ(cameraView.size(), QSize(300, 26));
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
