#include <gtest/gtest.h>

#include <cstdlib>

#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include "app/commands/Toast.h"
#include "app/push/ui/ActionWindows.h"
#include "app/push/ui/DevicePushWindow.h"
#include "tests/push/PushWorld.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

namespace {

const std::string token = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

// Under a real X server (scripts/with-xserver with QT_QPA_PLATFORM=xcb), TDW_SCREENSHOT_DIR asks
// for a picture of the screen, for a person to look at.
void screenshot(const std::string& name) {
    const char* folder = std::getenv("TDW_SCREENSHOT_DIR");
    if (!folder)
        return;
    ASSERT_TRUE(testsupport::drainMainQueue());
    testsupport::spinFor(std::chrono::milliseconds(500));
    auto* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen->grabWindow(0).save(QString::fromStdString(std::string(folder) + "/" + name)));
}

} // namespace

TEST(DevicePushWindow, ShowsTheDeviceAndFollowsTheKeyAndToken) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    testsupport::ToastRecorder toasts;
    Toasts::setSurface(&toasts);
    pushtest::MemoryKeychain keychain;
    pushtest::ScopedKeychain scoped(keychain);

    auto& controller = DevicePushWindow::shared();
    // The window lives for the whole run: the app an earlier test chose is forgotten, so this
    // test's choice loads its token and environment from this home's settings.
    controller.state().appID.set(std::nullopt);
    controller.state().appLister = [](const std::string&) {
        return std::vector<DeviceApp>{{"com.example.alpha", "Alpha", {}, {}},
                                      {"com.example.beta", "Beta", {}, {}}};
    };
    controller.show({"DEVICE-1", "Ada’s iPhone", {}, {}, {}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller.lastLoad().isDone(); }));
    auto* window = controller.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Send Push Notification to Ada’s iPhone");
    auto* view = window->findChild<DevicePushView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->model().keyTitle, "Add your APNs key");
    EXPECT_EQ(view->model().keyButton, "Add Key…");
    EXPECT_EQ(view->model().appItems.size(), 2u);
    EXPECT_EQ(view->model().tokenProblem, "Paste the app’s device token");
    EXPECT_FALSE(view->sendButton()->isEnabled());

    APNs::saveKey(pushtest::p256KeyPEM(), {"KEYID12345", "TEAMID1234", "AuthKey_KEYID12345.p8"});
    controller.state().credentials.set(APNs::loadCredentials());
    auto* tokenField = window->findChild<QLineEdit*>();
    ASSERT_TRUE(tokenField);
    tokenField->setText(QString::fromStdString(token.substr(0, 62)));
    emit tokenField->textEdited(tokenField->text());
    EXPECT_EQ(view->model().tokenProblem, "Device tokens are at least 64 hex characters");
    EXPECT_FALSE(view->sendButton()->isEnabled());
    tokenField->setText(QString::fromStdString("<" + token + ">"));
    emit tokenField->textEdited(tokenField->text());
    EXPECT_EQ(controller.state().token.get(), "<" + token + ">");
    EXPECT_EQ(view->model().keyTitle, "Key KEYID12345 · Team TEAMID1234");
    EXPECT_EQ(view->model().keyDetail, "AuthKey_KEYID12345.p8, stored in your Keychain");
    EXPECT_TRUE(view->sendButton()->isEnabled());
    screenshot("device-push-window.png");

    // The token help opens beside its button and copies its snippet.
    view->tokenHelpButton()->click();
    ASSERT_TRUE(view->tokenHelpPopover());
    EXPECT_TRUE(view->tokenHelpPopover()->isVisible());
    auto* copy = view->tokenHelpPopover()->findChild<QToolButton*>();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->toolTip(), "Copy code");
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), TokenHelp::snippet());
    view->tokenHelpPopover()->hide();

    // Remove takes the key away at once and turns Send off.
    auto buttons = window->findChildren<QPushButton*>();
    auto remove = std::find_if(buttons.begin(), buttons.end(), [](auto* b) { return b->text() == "Remove"; });
    ASSERT_NE(remove, buttons.end());
    (*remove)->click();
    EXPECT_EQ(view->model().keyTitle, "Add your APNs key");
    EXPECT_FALSE(view->model().hasKey);
    EXPECT_FALSE(view->sendButton()->isEnabled());
    EXPECT_TRUE(keychain.items.empty());
    window->hide();
    Toasts::setSurface(nullptr);
}

TEST(TokenHelp, TheSnippetIsFourLines) {
    EXPECT_EQ(TokenHelp::snippet(),
              "func application(_ application: UIApplication,\n"
              "                 didRegisterForRemoteNotificationsWithDeviceToken deviceToken: "
              "Data) {\n"
              "    print(\"APNs token:\", deviceToken.map { String(format: \"%02x\", $0) "
              "}.joined())\n"
              "}");
}

TEST(SimulatorPushWindow, Screenshot) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    testsupport::ToastRecorder toasts;
    Toasts::setSurface(&toasts);
    const auto udid = testsupport::standin::bootedSimulator("iPhone 16");
    testsupport::standin::installApp(
        udid, {.bundleIdentifier = "com.example.shop", .name = "Shop", .displayName = "Shop"});
    SimulatorApps apps;
    apps.apps.set(SimulatorApps::scan().first);
    SimulatorActions actions;
    actions.savePreset(
        {"A", "Order shipped", SimulatorActions::Kind::push("Order", R"({"aps":{"alert":"Shipped"}})")},
        "com.example.shop");
    actions.history.set({{"H", SimulatorActions::Kind::push("Test", "{}"), "com.example.shop", "Shop", udid,
                          "iPhone 16", std::chrono::system_clock::now() - std::chrono::minutes(3)}});
    ActionWindows::setModels(&apps, &actions);
    ActionWindows::setTargetProvider([] { return std::nullopt; });
    ActionWindows::push().show(apps.apps.get().front());
    auto* view = ActionWindows::push().window()->findChild<ActionWindowView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->model().presets.size(), 1u);
    EXPECT_EQ(view->model().recent.size(), 1u);
    EXPECT_TRUE(view->sendButton()->isEnabled());
    screenshot("simulator-push-window.png");
    ActionWindows::push().window()->hide();
    ActionWindows::setModels(nullptr, nullptr);
    Toasts::setSurface(nullptr);
}
