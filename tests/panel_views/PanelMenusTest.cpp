// A menu the user has opened in the panel stays open while what the panel shows stays: the running
// apps change every few seconds, and a view that redrew for that would take the menu away under
// the pointer. When what a view shows does change, it is drawn once the menu has closed.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include "app/commands/Permissions.h"
#include "app/commands/Toast.h"
#include "app/network/NetworkModel.h"
#include "app/panel_views/AppHeader.h"
#include "app/panel_views/DeviceAppDataCard.h"
#include "app/panel_views/DeviceHubPanelView.h"
#include "app/panel_views/LanguageSection.h"
#include "app/panel_views/NetworkSection.h"
#include "app/panel_views/PanelControls.h"
#include "app/panel_views/SimulatorBar.h"
#include "app/tracking/DeviceHubSelection.h"
#include "tests/network/NetworkFakes.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/StandIn.h"
#include "tests/support/ToastRecorder.h"
#include "tests/support/TrackerWorld.h"

namespace standin = testsupport::standin;
using namespace PanelViews;

namespace {

const std::string notesID = "com.example.harbornotes";
const std::string tidesID = "com.example.tidetables";
const std::string statusBarCapability = "com.apple.coredevice.feature.simulateStatusBar";

// The panel over two booted simulators, the phone (shown) with two apps, and, for the rows that
// need one, a connected iPhone that can set its status bar.
struct MenuWorld : panelfixtures::TrackerWorld {
    explicit MenuWorld(bool physical) {
        testsupport::ensureApplication();
        Toasts::setSurface(&toasts);
        proxy.configured = true;
        NetworkSection::setModel(&network);
        phone = standin::bootedSimulator("iPhone 16 Pro");
        pad = standin::bootedSimulator("iPad Air", "iPad Air 11-inch (M2)");
        standin::installApp(phone, {notesID, "Harbor Notes", "HarborNotes"});
        standin::installApp(phone, {tidesID, "Tide Tables", "TideTables"});
        auto [apps, booted] = SimulatorApps::scan();
        simulators.apps.set(apps);
        simulators.devices.set(booted);
        tracker.focusedUDID.set(phone);
        if (physical) {
            const auto ada =
                standin::attachDevice("Ada's iPhone", {"--app", "com.example.chess,Chess,1.0,1"});
            devices.devices.set({{ada, "Ada's iPhone", std::nullopt, std::nullopt, {statusBarCapability}}});
            selection.deviceOverride.set(ada);
        }
        view = std::make_unique<DeviceHubPanelView>(selection, simulators, devices);
        view->resize(316, 900);
        view->show();
        EXPECT_TRUE(testsupport::drainMainQueue());
    }
    ~MenuWorld() {
        view.reset();
        testsupport::spinUntil([] { return !Permissions::shared().isWorking(); });
        testsupport::drainMainQueue();
        NetworkSection::setModel(nullptr);
        clock.advance(std::chrono::seconds(10));
        Toasts::setSurface(nullptr);
    }

    SimulatorBar& bar() const { return *view->simulatorBar(); }
    // The shown widget called `name` below `root`: content taken out of a view may wait for its
    // deletion a while.
    template <class T> T* named(const QWidget& root, const char* name) const {
        for (auto* widget : root.findChildren<QWidget*>(name))
            if (auto* found = dynamic_cast<T*>(widget); found && found->isVisible())
                return found;
        return nullptr;
    }
    QMenu* valueMenu(const QWidget& root, const char* name) const {
        auto* menu = named<ValueMenu>(root, name);
        return menu ? menu->itemMenu() : nullptr;
    }
    QMenu* toolMenu(const char* symbol) const {
        auto* tool = named<ToolButton>(bar(), symbol);
        return tool ? tool->menu() : nullptr;
    }
    // The titles the drawn device picker offers.
    QStringList pickerTitles() const {
        QStringList titles;
        if (auto* picker = named<QPushButton>(bar(), "devicePicker"); picker && picker->menu())
            for (auto* action : picker->menu()->actions())
                titles << action->text();
        return titles;
    }
    // The title the drawn app header shows.
    QString headerTitle() const {
        auto* header = named<QWidget>(*view, "appHeader");
        auto* button = header ? named<QPushButton>(*header, "appMenu") : nullptr;
        return button ? button->text() : QString();
    }

    testsupport::ToastRecorder toasts;
    dialogs::ScriptedDialogPort port;
    dialogs::ScopedDialogPort scopedPort{port};
    networkfixtures::ScriptedProxy proxy;
    networkfixtures::WindowlessGuide guide;
    NetworkModel network{simulators, proxy, guide, &port};
    DeviceHubSelection selection{tracker, simulators, devices};
    std::string phone, pad;
    std::unique_ptr<DeviceHubPanelView> view;
};

// Lets the posted deletions of taken-away widgets run.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct MenuCase {
    const char* name;
    bool physical;
    std::function<QMenu*(MenuWorld&)> open; // readies the view and answers the menu
};

} // namespace

TEST(PanelMenus, StayOpenWhileTheViewStaysAndShowTheNewStateOnceClosed) {
    const auto language = [](MenuWorld& w, const char* name) -> QMenu* {
        if (!w.bar().showsLanguage())
            w.bar().run(Tool::language);
        return w.bar().languageSection() ? w.valueMenu(*w.bar().languageSection(), name) : nullptr;
    };
    const std::vector<MenuCase> cases = {
        {"device picker", false,
         [](MenuWorld& w) {
             auto* picker = w.named<QPushButton>(w.bar(), "devicePicker");
             return picker ? picker->menu() : nullptr;
         }},
        {"shortcuts", false,
         [](MenuWorld& w) {
             auto* button = w.named<QWidget>(w.bar(), "shortcuts");
             return button ? button->findChild<QMenu*>() : nullptr;
         }},
        {"screenshot options", false, [](MenuWorld& w) { return w.toolMenu("camera"); }},
        {"media", false, [](MenuWorld& w) { return w.toolMenu("photo.stack"); }},
        {"status-bar presets", true, [](MenuWorld& w) { return w.toolMenu("menubar.rectangle"); }},
        {"language", false, [&](MenuWorld& w) { return language(w, "languageMenu"); }},
        {"region", false, [&](MenuWorld& w) { return language(w, "regionMenu"); }},
        {"app header", false,
         [](MenuWorld& w) -> QMenu* {
             auto* header = w.named<QWidget>(*w.view, "appHeader");
             auto* button = header ? w.named<QPushButton>(*header, "appMenu") : nullptr;
             return button ? button->menu() : nullptr;
         }},
        {"other speeds", false, [](MenuWorld& w) { return w.valueMenu(*w.view, "otherSpeeds"); }},
        {"app data folders", false, [](MenuWorld& w) { return w.valueMenu(*w.view, "appDataMenu"); }},
        {"permissions for all", false, [](MenuWorld& w) { return w.valueMenu(*w.view, "bulkMenu"); }},
        {"device app data", true,
         [](MenuWorld& w) -> QMenu* {
             // Once the device's apps are listed.
             auto* card = w.named<QWidget>(*w.view, "appDataCard");
             return card ? w.valueMenu(*card, "appMenu") : nullptr;
         }},
    };
    // A failed step ends its own row only.
    const auto check = [](const MenuCase& row) {
        MenuWorld w(row.physical);
        // Found once drawn and shown (a redraw shows its new content from the event loop).
        QPointer<QMenu> menu;
        ASSERT_TRUE(testsupport::spinUntil([&] { return (menu = row.open(w)) != nullptr; }));
        menu->popup(w.view->mapToGlobal(QPoint(40, 40)));
        ASSERT_TRUE(testsupport::spinUntil([&] { return menu->isVisible(); }));
        const auto shownApp = w.selection.selectedApp();

        // Running apps change, but nothing the panel shows: an unknown process on the shown
        // simulator, an app launched on the other one.
        w.selection.setRunningAppIDs(w.phone, {"com.example.helperdaemon"});
        w.selection.setRunningAppIDs(w.pad, {tidesID});
        settle();
        ASSERT_FALSE(menu.isNull()) << "taken away although nothing shown changed";
        EXPECT_TRUE(menu->isVisible());

        // Now what the panel shows changes: the other app starts on the shown simulator (so the
        // panel shows it) and a third simulator boots (so the picker offers it).
        w.selection.setRunningAppIDs(w.phone, {tidesID});
        auto booted = w.simulators.devices.get();
        booted.push_back({"THIRD-UDID", "Vision Test", std::nullopt, "iOS"});
        w.simulators.devices.set(booted);
        settle();
        ASSERT_FALSE(menu.isNull()) << "taken away while open";
        EXPECT_TRUE(menu->isVisible());

        menu->hide();
        EXPECT_TRUE(testsupport::spinUntil([&] { return w.pickerTitles().contains("Vision Test"); }))
            << "the bar shows the new devices once the menu has closed";
        if (!row.physical) {
            ASSERT_TRUE(shownApp.has_value());
            ASSERT_NE(shownApp->id, tidesID);
            const auto tides = w.selection.selectedApp();
            ASSERT_TRUE(tides.has_value());
            EXPECT_EQ(tides->id, tidesID);
            EXPECT_TRUE(testsupport::spinUntil([&] {
                return w.headerTitle().startsWith(QString::fromStdString(tides->name));
            })) << w.headerTitle().toStdString();
        }
        settle();
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        check(row);
    }
}

// The apply row's title is said whole at the panel's width, beside its button.
TEST(PanelMenus, TheLanguageApplyTitleShowsWholeAtThePanelsWidth) {
    MenuWorld w(false);
    w.bar().run(Tool::language);
    ASSERT_NE(w.bar().languageSection(), nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return w.bar().languageSection()->isVisible(); }));
    settle();
    ElidedLabel* title = nullptr;
    for (auto* label : w.bar().languageSection()->findChildren<QLabel*>("rowTitle"))
        if (label->text() == "Applies to the whole simulator")
            title = dynamic_cast<ElidedLabel*>(label);
    ASSERT_NE(title, nullptr);
    ASSERT_TRUE(title->isVisible());
    EXPECT_EQ(title->shownText(), title->text());
    // All of it fits in what the label was given, on as many lines as it takes.
    const QRect area = title->contentsRect();
    const QRect needed = title->fontMetrics().boundingRect(area, Qt::TextWordWrap, title->text());
    EXPECT_LE(needed.width(), area.width());
    EXPECT_LE(needed.height(), area.height());
    // And the label lies within the panel.
    const QRect frame(title->mapTo(w.view.get(), QPoint(0, 0)), title->size());
    EXPECT_TRUE(w.view->rect().contains(frame));
}
