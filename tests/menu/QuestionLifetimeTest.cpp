// Every way a panel view, a status-menu item or a window asks the user through the dialog port,
// answered after the asker was rebuilt past or retired while its question showed: the question's
// event loop carries out what was posted meanwhile (the panel's rebuild, the menu built anew on
// opening). Nothing of the asker is used once gone (the sanitizers watch), and what the user
// confirmed is done for what the question named.
#include <algorithm>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/capture/Screenshots.h"
#include "app/cleaner/Cleanup.h"
#include "app/menu/Confirmations.h"
#include "app/menu/MenuRenderer.h"
#include "app/panel_views/AppActionsSection.h"
#include "app/panel_views/DeviceAppDataCard.h"
#include "app/panel_views/DeviceHubPanelView.h"
#include "app/panel_views/PanelDrop.h"
#include "app/panel_views/PermissionsSection.h"
#include "app/panel_views/SimulatorBar.h"
#include "app/snapshots/DeviceSnapshotStore.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/system/Defaults.h"
#include "tests/menu/MenuWorld.h"
#include "tests/support/ScriptedDialogPort.h"

using namespace menutests;
namespace fs = std::filesystem;

namespace {

// One row's world: the stand-in devices and models, the side panel showing a device, and the
// status menu drawn as its status item draws it.
struct Asking {
    Asking() {
        Cleanup::shared().isWorking = false;
        world.selection.setCollapsed(false);
        // The uninstall refreshes this world's catalogue, not the shared one with its refresh loop.
        Confirmations::setCatalogue(&world.simulators);
    }
    ~Asking() {
        port.whileShown = nullptr;
        panel.reset();
        drawn.reset();
        controller.reset();
        // What the rows started ends before the home folder goes.
        testsupport::spinUntil([] { return !Cleanup::shared().isWorking; });
        testsupport::drainMainQueue();
        Cleanup::shared().isWorking = false;
        Confirmations::setCatalogue(nullptr);
    }

    void showPanel(const std::string& udid, const std::optional<std::string>& appID = std::nullopt) {
        world.selection.deviceOverride.set(udid);
        if (appID)
            for (const auto& app : world.simulators.apps.get())
                if (app.id == *appID)
                    world.selection.selectApp(app);
        panel = std::make_unique<DeviceHubPanelView>(world.selection, world.simulators, world.devices);
    }

    // While the question shows, the panel turns to another device and rebuilds its sections.
    void panelTurnsMeanwhile(const std::string& udid) {
        port.whileShown = [this, udid] {
            dialogs::inQuestionLoop([&] { world.selection.deviceOverride.set(udid); });
            port.whileShown = nullptr;
        };
    }

    void drawMenu() {
        controller = std::make_unique<StatusMenuController>(world.services(), MenuIntents{});
        controller->rebuildMenu();
        drawn = std::make_unique<QMenu>();
        MenuRenderer::render(*controller->menu(), *drawn);
    }

    // While the question shows, the status menu is opened again: built anew and drawn again.
    void menuRebuildsMeanwhile() {
        port.whileShown = [this] {
            dialogs::inQuestionLoop([&] {
                controller->rebuildMenu();
                MenuRenderer::render(*controller->menu(), *drawn);
            });
            port.whileShown = nullptr;
        };
    }

    // The drawn row `title` (or starting with it, for titles that end with a value) in the submenus
    // at `path`, each opened as the user opens it.
    QAction* drawnRow(const std::vector<std::string>& path, const std::string& title) {
        const auto find = [](QMenu& menu, const std::string& wanted) -> QAction* {
            for (auto* action : menu.actions()) {
                QString text = action->text().section(QLatin1Char('\t'), 0, 0);
                text.replace(QStringLiteral("&&"), QStringLiteral("&"));
                while (text.startsWith(QChar(0x2003)))
                    text.remove(0, 1);
                if (text.toStdString().rfind(wanted, 0) == 0)
                    return action;
            }
            return nullptr;
        };
        QMenu* menu = drawn.get();
        for (const auto& step : path) {
            QAction* row = find(*menu, step);
            if (!row || !row->menu())
                return nullptr;
            menu = row->menu();
            emit menu->aboutToShow();
        }
        return find(*menu, title);
    }

    // Chooses a drawn row once it is there (some submenus show what is read in the background).
    void choose(const std::vector<std::string>& path, const std::string& title) {
        QAction* row = nullptr;
        ASSERT_TRUE(testsupport::spinUntil([&] {
            drawMenu();
            row = drawnRow(path, title);
            return row && row->isEnabled();
        })) << title;
        row->trigger();
    }

    bool called(const std::vector<std::string>& expected) const {
        const auto calls = standin::callArguments();
        return std::find(calls.begin(), calls.end(), expected) != calls.end();
    }

    MenuWorld world;
    dialogs::ScriptedDialogPort port;
    dialogs::ScopedDialogPort scoped{port};
    std::unique_ptr<DeviceHubPanelView> panel;
    std::unique_ptr<StatusMenuController> controller;
    std::unique_ptr<QMenu> drawn;
};

// The panel's views are no Q_OBJECTs, so findChild() cannot tell them apart by type.
template <class View> View* viewIn(QWidget& panel) {
    for (auto* widget : panel.findChildren<QWidget*>())
        if (auto* view = dynamic_cast<View*>(widget); view && view->isVisibleTo(&panel))
            return view;
    return nullptr;
}

template <class Snapshots> bool hasName(const Snapshots& snapshots, const std::string& name) {
    return std::any_of(snapshots.begin(), snapshots.end(),
                       [&](const auto& snapshot) { return snapshot.name == name; });
}

fs::path writeFile(const fs::path& file, const std::string& text = "x") {
    testsupport::writeText(file, text);
    return file;
}

} // namespace

TEST(QuestionLifetime, ConfirmedWorkIsDoneWhenTheAskerWentDuringItsQuestion) {
    const struct Row {
        const char* name;
        // Shows the asker, scripts the answer and what happens meanwhile, and asks.
        std::function<void(Asking&)> ask;
        std::function<bool(Asking&)> done;
    } rows[] = {
        {"panel: Save App Data Snapshot",
         [](Asking& a) {
             a.showPanel(a.world.first, "com.example.shop");
             auto* section = viewIn<AppActionsSection>(*a.panel);
             ASSERT_NE(section, nullptr);
             auto* row = section->findChild<QAbstractButton*>("clock.arrow.circlepath");
             ASSERT_NE(row, nullptr);
             a.port.alertAnswers.push_back({0, {"Kept"}});
             a.panelTurnsMeanwhile(a.world.second);
             row->click();
         },
         [](Asking&) {
             const auto saved = SnapshotStore::snapshots("com.example.shop");
             return saved.size() == 1 && saved[0].name == "Kept" && saved[0].deviceName == "iPhone A";
         }},
        {"panel: add photos, videos or contacts",
         [](Asking& a) {
             a.showPanel(a.world.first, "com.example.shop");
             auto* bar = viewIn<SimulatorBar>(*a.panel);
             ASSERT_NE(bar, nullptr);
             a.port.panelAnswers.push_back(std::vector<fs::path>{writeFile(a.world.home.path() / "a.png")});
             a.panelTurnsMeanwhile(a.world.second);
             (void)bar->addMedia();
         },
         [](Asking& a) {
             return a.called({"simctl", "addmedia", a.world.first, (a.world.home.path() / "a.png").string()});
         }},
        {"panel: device card Save Snapshot",
         [](Asking& a) {
             // A device that lets its apps be listed.
             const auto ada =
                 standin::attachDevice("Ada’s iPhone", {"--app", "com.example.notes,Notes,1.0,1"});
             standin::check(
                 {"devicectl", "device", "info", "processes", "--device", ada}); // makes the container
             auto devices = a.world.devices.devices.get();
             devices.push_back({ada, "Ada’s iPhone", std::nullopt, std::nullopt, {}});
             a.world.devices.devices.set(devices);
             a.showPanel(ada);
             auto* card = viewIn<DeviceAppDataCard>(*a.panel);
             ASSERT_NE(card, nullptr);
             ASSERT_TRUE(testsupport::spinUntil([&] { return card->apps().size() == 1; }));
             a.port.alertAnswers.push_back({0, {"Kept"}});
             a.panelTurnsMeanwhile(a.world.first);
             card->saveSnapshot();
         },
         [](Asking&) { return hasName(DeviceSnapshotStore::snapshots("com.example.notes"), "Kept"); }},
        {"panel: a dropped certificate",
         [](Asking& a) {
             a.showPanel(a.world.first, "com.example.shop");
             const auto certificate = writeFile(a.world.home.path() / "proxy.pem");
             a.port.alertAnswers.push_back({0, {}});
             a.panelTurnsMeanwhile(a.world.second);
             PanelDrop::handle({QUrl::fromLocalFile(QString::fromStdString(certificate.string()))},
                               a.world.selection, a.world.simulators);
         },
         [](Asking& a) {
             return a.called({"simctl", "keychain", a.world.first, "add-root-cert",
                              (a.world.home.path() / "proxy.pem").string()});
         }},
        {"panel: a permission change that fails",
         [](Asking& a) {
             a.showPanel(a.world.first, "com.example.shop");
             auto* section = viewIn<PermissionsSection>(*a.panel);
             ASSERT_NE(section, nullptr);
             a.panelTurnsMeanwhile(a.world.second);
             // Notifications change only once the app has asked for them: the change ends in an alert.
             section->apply(PermissionAction::grant, PermissionService::notifications);
         },
         [](Asking& a) { return a.port.alerts.size() == 1 && !Permissions::shared().isWorking(); }},
        {"menu: app snapshot",
         [](Asking& a) {
             a.port.alertAnswers.push_back({0, {"Kept"}});
             a.menuRebuildsMeanwhile();
             a.choose({"Shop", "App Data Snapshots", "Save Snapshot"}, "From iPhone A…");
         },
         [](Asking&) { return hasName(SnapshotStore::snapshots("com.example.shop"), "Kept"); }},
        {"menu: add photos, videos or contacts",
         [](Asking& a) {
             a.port.panelAnswers.push_back(std::vector<fs::path>{writeFile(a.world.home.path() / "b.mov")});
             a.menuRebuildsMeanwhile();
             a.choose({"Simulators", "iPhone A"}, "Add Photos, Videos, or Contacts…");
         },
         [](Asking& a) {
             return a.called({"simctl", "addmedia", a.world.first, (a.world.home.path() / "b.mov").string()});
         }},
        {"menu: add root certificate",
         [](Asking& a) {
             a.port.panelAnswers.push_back(
                 std::vector<fs::path>{writeFile(a.world.home.path() / "root.cer")});
             a.menuRebuildsMeanwhile();
             a.choose({"Simulators", "iPhone A"}, "Add Root Certificate…");
         },
         [](Asking& a) {
             return a.called({"simctl", "keychain", a.world.first, "add-root-cert",
                              (a.world.home.path() / "root.cer").string()});
         }},
        {"menu: reset keychain",
         [](Asking& a) {
             a.port.alertAnswers.push_back({0, {}});
             a.menuRebuildsMeanwhile();
             a.choose({"Simulators", "iPhone A"}, "Reset Entire Keychain…");
         },
         [](Asking& a) {
             return a.called({"simctl", "keychain", a.world.first, "reset"});
         }},
        {"menu: uninstall",
         [](Asking& a) {
             a.port.alertAnswers.push_back({0, {}});
             a.menuRebuildsMeanwhile();
             a.choose({"Shop"}, "Uninstall…");
         },
         [](Asking& a) {
             return a.called({"simctl", "uninstall", a.world.first, "com.example.shop"}) &&
                    a.called({"simctl", "uninstall", a.world.second, "com.example.shop"});
         }},
        {"menu: erase app data",
         [](Asking& a) {
             for (const auto& app : a.world.simulators.apps.get())
                 if (app.id == "com.example.shop")
                     writeFile(*app.installs.front().dataContainer / "Documents/state.txt");
             a.port.alertAnswers.push_back({0, {}});
             a.menuRebuildsMeanwhile();
             a.choose({"Shop", "Clean Up"}, "Erase App Data in Simulator…");
         },
         [](Asking& a) {
             for (const auto& app : a.world.simulators.apps.get())
                 if (app.id == "com.example.shop")
                     return !fs::exists(*app.installs.front().dataContainer / "Documents/state.txt") &&
                            !Cleanup::shared().isWorking;
             return false;
         }},
        {"menu: add host",
         [](Asking& a) {
             a.port.alertAnswers.push_back({0, {"blocked.example.org"}});
             a.menuRebuildsMeanwhile();
             a.choose({"Blocked Hosts"}, "Add Host…");
         },
         [](Asking& a) {
             const auto rules = a.world.network.hostRules.get();
             return std::find(rules.begin(), rules.end(),
                              NetworkModel::HostRule{"blocked.example.org", true}) != rules.end();
         }},
        {"menu: device app snapshot",
         [](Asking& a) {
             standin::check({"devicectl", "device", "info", "processes", "--device", a.world.deviceID});
             a.world.devices.apps.set(
                 {{a.world.deviceID, {DeviceApp{"com.example.field", "Field", {}, {}}}}});
             a.port.alertAnswers.push_back({0, {"Kept"}});
             a.menuRebuildsMeanwhile();
             a.choose({"Connected", "App Data", "Field"}, "Save Snapshot…");
         },
         [](Asking&) { return hasName(DeviceSnapshotStore::snapshots("com.example.field"), "Kept"); }},
        {"menu: open a URL on the device",
         [](Asking& a) {
             a.port.alertAnswers.push_back({0, {"myapp://kept"}});
             a.menuRebuildsMeanwhile();
             a.choose({"Connected"}, "Open URL…");
         },
         [](Asking& a) {
             return a.called({"devicectl", "device", "process", "openURL", "--device", a.world.deviceID,
                              "myapp://kept", "-q"});
         }},
        {"menu: screenshot folder",
         [](Asking& a) {
             const auto folder = a.world.home.path() / "Shots";
             fs::create_directories(folder);
             a.port.panelAnswers.push_back(std::vector<fs::path>{folder});
             a.menuRebuildsMeanwhile();
             a.choose({"Simulators", "iPhone A", "Screenshot Options"}, "Screenshot Folder:");
         },
         [](Asking& a) {
             return platform::Defaults::shared().stringValue("screenshot.folder") ==
                    (a.world.home.path() / "Shots").string();
         }},
        {"menu: clean DerivedData",
         [](Asking& a) {
             writeFile(Cleanup::derivedDataRoot() / "Shop-abc/Build/out.o");
             a.port.alertAnswers.push_back({0, {}});
             a.menuRebuildsMeanwhile();
             a.choose({"Clear Data"}, "Clean DerivedData…");
         },
         [](Asking&) {
             return !fs::exists(Cleanup::derivedDataRoot() / "Shop-abc") && !Cleanup::shared().isWorking;
         }},
        {"menu: check for updates",
         [](Asking& a) {
             a.menuRebuildsMeanwhile();
             a.choose({}, "Check for Updates…");
         },
         [](Asking&) { return true; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Asking asking;
        row.ask(asking);
        if (::testing::Test::HasFatalFailure())
            return;
        // One question, shown while the asker went, and the confirmed work done.
        EXPECT_TRUE(testsupport::spinUntil([&] {
            return asking.port.alerts.size() + asking.port.panels.size() == 1 && !asking.port.whileShown &&
                   row.done(asking);
        }));
    }
}

// A question left open while simulators boot and shut down: the panel rebuilds again and again
// under it. What each rebuild made goes when the next one retires it, not once the question has
// closed, so the panel's views do not pile up; the asker is kept and what the user confirmed is
// done.
TEST(QuestionLifetime, PanelRebuildsUnderALongQuestionDoNotPileUp) {
    Asking a;
    a.showPanel(a.world.first, "com.example.shop");
    auto* section = viewIn<AppActionsSection>(*a.panel);
    ASSERT_NE(section, nullptr);
    auto* row = section->findChild<QAbstractButton*>("clock.arrow.circlepath");
    ASSERT_NE(row, nullptr);
    a.port.alertAnswers.push_back({0, {"Kept"}});
    qsizetype early = 0;
    qsizetype late = 0;
    a.port.whileShown = [&] {
        for (int i = 1; i <= 30; ++i) {
            dialogs::inQuestionLoop(
                [&] { a.world.selection.deviceOverride.set(i % 2 == 0 ? a.world.first : a.world.second); });
            if (i == 6)
                early = QApplication::allWidgets().size();
        }
        late = QApplication::allWidgets().size();
        a.port.whileShown = nullptr;
    };
    row->click();
    EXPECT_TRUE(testsupport::spinUntil([] {
        const auto saved = SnapshotStore::snapshots("com.example.shop");
        return saved.size() == 1 && saved[0].name == "Kept" && saved[0].deviceName == "iPhone A";
    }));
    EXPECT_GT(early, 0);
    // Each rebuild makes a panel's worth of widgets; 24 of them held would be thousands more. The
    // margin is for rows that background reads add.
    EXPECT_LT(late, early + early / 2)
        << "widgets alive after 6 rebuilds: " << early << ", after 30: " << late;
}
