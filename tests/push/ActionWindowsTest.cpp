#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/commands/Toast.h"
#include "app/push/ActionScaffoldViewModel.h"
#include "app/push/PushTemplates.h"
#include "app/push/ui/ActionWindows.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

using namespace std::chrono_literals;
using Kind = SimulatorActions::Kind;
using Clock = std::chrono::system_clock;
namespace si = testsupport::standin;

namespace {

SimulatorApp makeApp(const std::string& id, const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& installs) {
    SimulatorApp app{.id = id, .name = name, .bundleFolder = name + ".app"};
    for (const auto& [udid, device] : installs) {
        app.devices.push_back(udid);
        app.installs.push_back({.udid = udid, .deviceName = device});
    }
    return app;
}

SimulatorActions::Recent recent(const Kind& kind, const std::string& app, const std::string& device,
                                Clock::time_point date) {
    return {"ID-" + kind.title(), kind, "com.example." + app, app, "UDID-" + device, device, date};
}

} // namespace

TEST(PushTemplates, AreTheFourSamplePayloadsExactly) {
    const auto& templates = pushTemplates();
    ASSERT_EQ(templates.size(), 4u);
    EXPECT_EQ(templates[0].name, "Alert");
    EXPECT_EQ(templates[0].payload,
              "{\n  \"aps\": {\n    \"alert\": { \"title\": \"Hello\", \"body\": \"This is a test "
              "notification.\" },\n    \"sound\": \"default\"\n  }\n}");
    EXPECT_EQ(templates[0].payload.size(), 116u);
    EXPECT_EQ(templates[1].name, "Alert with Badge");
    EXPECT_EQ(templates[1].payload,
              "{\n  \"aps\": {\n    \"alert\": { \"title\": \"3 new messages\", \"body\": \"Tap to "
              "read them.\" },\n    \"badge\": 3,\n    \"sound\": \"default\"\n  }\n}");
    EXPECT_EQ(templates[2].name, "Silent Background");
    EXPECT_EQ(templates[2].payload, "{\n  \"aps\": { \"content-available\": 1 },\n  \"refresh\": true\n}");
    EXPECT_EQ(templates[3].name, "Custom Data");
    EXPECT_EQ(templates[3].payload,
              "{\n  \"aps\": { \"alert\": \"Your order shipped\", \"sound\": \"default\" },\n "
              " \"orderID\": \"12345\",\n  \"deepLink\": \"myapp://orders/12345\"\n}");
    for (const auto& entry : templates)
        EXPECT_EQ(SimulatorActions::validatePayload(entry.payload), std::nullopt) << entry.name;

    EXPECT_EQ(
        ActionScaffold::preview(Kind::push("x", templates[0].payload)),
        R"({ "aps": { "alert": { "title": "Hello", "body": "This is a test notification." }, "sound": "default" } })");
    EXPECT_EQ(ActionScaffold::preview(Kind::push("x", templates[2].payload)),
              R"({ "aps": { "content-available": 1 }, "refresh": true })");
    EXPECT_EQ(ActionScaffold::preview(Kind::push("x", "{\"a\": \"two  spaces   three\"}")),
              "{\"a\": \"twospaces three\"}");
    EXPECT_EQ(ActionScaffold::preview(Kind::deepLink("myapp://a  b")), "myapp://a  b");
}

TEST(ActionScaffoldRules, OpenableLinksAndPresetNames) {
    const std::vector<std::pair<std::string, bool>> links = {
        {"myapp://orders/12345", true},
        {"https://example.com/x", true},
        {"plain words", false},
        {"example.com", false},
        {"", false},
        {"tel:123", true},
    };
    for (const auto& [link, openable] : links)
        EXPECT_EQ(ActionScaffold::isOpenableURL(link), openable) << link;
    EXPECT_FALSE(ActionScaffold::saveEnabled(true, " \t "));
    EXPECT_TRUE(ActionScaffold::saveEnabled(true, " a "));
    EXPECT_FALSE(ActionScaffold::saveEnabled(false, "a"));
}

TEST(ActionScaffoldRules, TheWindowsDrawTheirModel) {
    const auto now = Clock::now();
    const std::vector<SimulatorApp> apps = {
        makeApp("com.example.alpha", "Alpha", {{"U1", "iPhone 16"}, {"U2", "iPad Air"}}),
        makeApp("com.example.beta", "Beta", {{"U1", "iPhone 16"}}),
    };
    SimulatorActions::Presets presets;
    for (int i = 1; i <= 7; ++i)
        presets["com.example.alpha"].push_back({"P" + std::to_string(i), "Push " + std::to_string(i),
                                                Kind::push("Push", "{\n  \"aps\": {}\n}")});
    presets["com.example.alpha"].insert(presets["com.example.alpha"].begin(),
                                        {"L1", "Order", Kind::deepLink("myapp://orders/1")});
    const std::vector<SimulatorActions::Recent> history = {
        recent(Kind::push("Test", "{}"), "Beta", "iPhone 16", now - 120s),
        recent(Kind::deepLink("myapp://x"), "Alpha", "iPad Air", now - 130s),
        recent(Kind::push("Sale", "{}"), "Alpha", "iPad Air", now - 26h),
        recent(Kind::push("Old 1", "{}"), "Alpha", "iPhone 16", now - 3 * 86400s),
        recent(Kind::push("Old 2", "{}"), "Alpha", "iPhone 16", now - 4 * 86400s),
        recent(Kind::push("Old 3", "{}"), "Alpha", "iPhone 16", now - 5 * 86400s),
    };
    ActionWindowState state;
    state.appID.set("com.example.alpha");
    state.udid.set("GONE");

    const auto push =
        ActionScaffoldViewModel::make(ActionWindowKind::push, state, apps, presets, history, "", now);
    EXPECT_EQ(push.dump(), "icon: yes\n"
                           "App: [*Alpha] [Beta]\n"
                           "on (enabled): [iPhone 16] [iPad Air]\n"
                           "validation: Valid payload (checkmark.circle.fill)\n"
                           "Save Preset: disabled\n"
                           "Send Push (bell.badge): enabled\n"
                           "Presets\n"
                           "  bell.badge | Push 1 | { \"aps\": {} } | Edit, Run, trash\n"
                           "  bell.badge | Push 2 | { \"aps\": {} } | Edit, Run, trash\n"
                           "  bell.badge | Push 3 | { \"aps\": {} } | Edit, Run, trash\n"
                           "  bell.badge | Push 4 | { \"aps\": {} } | Edit, Run, trash\n"
                           "  bell.badge | Push 5 | { \"aps\": {} } | Edit, Run, trash\n"
                           "  bell.badge | Push 6 | { \"aps\": {} } | Edit, Run, trash\n"
                           "Recent · ⌃⌥⌘R repeats the latest\n"
                           "  bell.badge | Send Push “Test” | Beta on iPhone 16 · 2 minutes ago | Repeat\n"
                           "  bell.badge | Send Push “Sale” | Alpha on iPad Air · yesterday | Repeat\n"
                           "  bell.badge | Send Push “Old 1” | Alpha on iPhone 16 · 3 days ago | Repeat\n"
                           "  bell.badge | Send Push “Old 2” | Alpha on iPhone 16 · 4 days ago | Repeat\n");
    // The stale udid still acts on the first install.
    EXPECT_EQ(ActionScaffold::currentInstall(state, apps)->udid, "U1");

    state.url.set("plain words");
    state.appID.set("com.example.beta");
    state.udid.set("U1");
    const auto link =
        ActionScaffoldViewModel::make(ActionWindowKind::deepLink, state, apps, presets, history, "Mine", now);
    EXPECT_EQ(link.dump(), "icon: yes\n"
                           "App: [Alpha] [*Beta]\n"
                           "on (disabled): [*iPhone 16]\n"
                           "Save Preset: disabled\n"
                           "Open URL (link): disabled\n"
                           "Recent · ⌃⌥⌘R repeats the latest\n"
                           "  link | Open myapp://x | Alpha on iPad Air · 2 minutes ago | Repeat\n");

    // The app gone: no icon, no presets, nothing to send; the recent list stays.
    state.appID.set("com.example.gone");
    state.payload.set("");
    const auto gone =
        ActionScaffoldViewModel::make(ActionWindowKind::push, state, apps, presets, history, "x", now);
    EXPECT_EQ(gone.dump().substr(0, gone.dump().find("Recent")),
              "icon: no\n"
              "App: [Alpha] [Beta]\n"
              "on (disabled):\n"
              "validation: The payload isn’t valid JSON. (exclamationmark.triangle.fill)\n"
              "Save Preset: disabled\n"
              "Send Push (bell.badge): disabled\n");
    EXPECT_EQ(gone.recent.size(), 4u);
}

TEST(ActionScaffoldRules, RelativeDates) {
    const auto now = Clock::now();
    struct Row {
        Clock::duration offset;
        const char* language;
        const char* text;
    };
    for (const auto& row :
         {Row{0s, "en", "now"}, Row{-1s, "en", "1 second ago"}, Row{-61s, "en", "1 minute ago"},
          Row{-7200s, "en", "2 hours ago"}, Row{7200s, "en", "in 2 hours"}, Row{-86400s, "en", "yesterday"},
          Row{-15 * 86400s, "en", "2 weeks ago"}, Row{-400 * 86400s, "en", "last year"},
          Row{-7200s, "de", "vor 2 Stunden"}, Row{-86400s, "de", "gestern"},
          Row{-61s, "fr", "il y a 1 minute"}})
        EXPECT_EQ(ActionScaffold::relativeDate(now + row.offset, now, row.language), row.text)
            << row.language << " " << row.text;
}

namespace {

// The windows against a real stand-in simulator with one app, on the offscreen platform.
struct ActionWindowsFixture : ::testing::Test {
    testsupport::TemporaryHome home;
    testsupport::ToastRecorder toasts;
    std::unique_ptr<SimulatorApps> apps;
    std::unique_ptr<SimulatorActions> actions;
    std::string udid;

    void SetUp() override {
        testsupport::ensureApplication();
        Toasts::setSurface(&toasts);
        udid = si::bootedSimulator("iPhone 16");
        si::installApp(udid, {.bundleIdentifier = "com.example.shop",
                              .name = "Shop",
                              .displayName = "Shop",
                              .withIcons = false});
        apps = std::make_unique<SimulatorApps>();
        auto scan = SimulatorApps::scan();
        apps->apps.set(scan.first);
        apps->devices.set(scan.second);
        ASSERT_EQ(apps->apps.get().size(), 1u);
        actions = std::make_unique<SimulatorActions>();
        ActionWindows::setModels(apps.get(), actions.get());
        ActionWindows::setTargetProvider([] { return std::nullopt; });
    }
    void TearDown() override {
        ActionWindows::setModels(nullptr, nullptr);
        Toasts::setSurface(nullptr);
    }
    ActionWindowView* view(ActionWindows& controller) {
        return controller.window()->findChild<ActionWindowView*>();
    }
};

} // namespace

TEST_F(ActionWindowsFixture, PushWindowSendsAndSavesPresets) {
    auto& controller = ActionWindows::push();
    controller.show(apps->apps.get().front());
    ASSERT_TRUE(controller.window());
    EXPECT_EQ(controller.window()->windowTitle(), "Send Push Notification");
    EXPECT_TRUE(controller.window()->isVisible());
    auto* push = view(controller);
    ASSERT_TRUE(push);
    EXPECT_EQ(controller.state().udid.get(), udid);
    EXPECT_TRUE(push->sendButton()->isEnabled());
    EXPECT_FALSE(push->saveButton()->isEnabled()) << "no preset name";

    // Emptying the editor disables sending and saving.
    push->payloadEditor()->setPlainText("");
    EXPECT_EQ(controller.state().payload.get(), "");
    EXPECT_FALSE(push->sendButton()->isEnabled());
    controller.state().payload.set(pushTemplates()[2].payload);
    EXPECT_EQ(push->payloadEditor()->toPlainText().toStdString(), pushTemplates()[2].payload);
    EXPECT_TRUE(push->sendButton()->isEnabled());

    // An empty preset name sends a push named "Test".
    push->sendButton()->click();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !actions->history.get().empty(); }));
    EXPECT_EQ(actions->history.get().front().kind, Kind::push("Test", pushTemplates()[2].payload));
    EXPECT_EQ(toasts.shown.back().title, "Send Push “Test”");

    // Save Preset stores it and empties the name; Edit brings it back.
    push->setPresetName("Silent");
    EXPECT_TRUE(push->saveButton()->isEnabled());
    push->saveButton()->click();
    EXPECT_EQ(push->presetName(), "");
    ASSERT_EQ(actions->presets.get().at("com.example.shop").size(), 1u);
    EXPECT_EQ(push->model().presets.size(), 1u);
    controller.state().payload.set(pushTemplates()[0].payload);
    push->load(actions->presets.get().at("com.example.shop")[0].kind, "Silent");
    EXPECT_EQ(controller.state().payload.get(), pushTemplates()[2].payload);
    EXPECT_EQ(push->presetName(), "Silent");
    push->load(Kind::deepLink("myapp://x"), "Link");
    EXPECT_EQ(push->presetName(), "Silent") << "a deep link changes nothing in the push window";

    // Showing again reuses the window and keeps what was typed.
    auto* first = controller.window();
    controller.window()->close();
    controller.show(apps->apps.get().front());
    EXPECT_EQ(controller.window(), first);
    EXPECT_EQ(controller.state().payload.get(), pushTemplates()[2].payload);
}

TEST_F(ActionWindowsFixture, DeepLinkWindowOpensOnlyLinksWithAScheme) {
    auto& controller = ActionWindows::deepLink();
    controller.show(apps->apps.get().front());
    EXPECT_EQ(controller.window()->windowTitle(), "Open URL");
    auto* link = view(controller);
    ASSERT_TRUE(link);
    link->urlField()->setText("plain words");
    emit link->urlField()->textEdited(link->urlField()->text());
    EXPECT_FALSE(link->sendButton()->isEnabled());
    emit link->urlField()->returnPressed();
    EXPECT_TRUE(actions->history.get().empty()) << "Return does nothing";

    controller.state().url.set("https://example.com/orders/1");
    EXPECT_EQ(link->urlField()->text(), "https://example.com/orders/1");
    EXPECT_TRUE(link->sendButton()->isEnabled());
    // A udid the app is not on: the picker shows no choice, the first install is used.
    controller.state().udid.set("NOT-THERE");
    EXPECT_TRUE(link->sendButton()->isEnabled());
    EXPECT_EQ(link->model().selectedUDID, std::nullopt);
}

TEST_F(ActionWindowsFixture, PickingAnotherAppMovesToItsFirstInstall) {
    const std::string second = si::bootedSimulator("iPad", "iPad Air 11-inch (M2)");
    si::installApp(second, {.bundleIdentifier = "com.example.notes",
                            .name = "Notes",
                            .displayName = "Notes",
                            .withIcons = false});
    si::installApp(
        second,
        {.bundleIdentifier = "com.example.shop", .name = "Shop", .displayName = "Shop", .withIcons = false});
    apps->apps.set(SimulatorApps::scan().first);
    ASSERT_EQ(apps->apps.get().size(), 2u);
    const auto shop = *std::find_if(apps->apps.get().begin(), apps->apps.get().end(),
                                    [](const auto& app) { return app.id == "com.example.shop"; });
    ActionWindows::setTargetProvider([second] { return second; });
    auto& controller = ActionWindows::push();
    controller.show(shop);
    EXPECT_EQ(controller.state().udid.get(), second) << "the focused simulator has the app";
    auto* push = view(controller);
    EXPECT_TRUE(push->model().simulatorPickerEnabled);

    controller.state().appID.set("com.example.notes");
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(controller.state().udid.get(), second);
    EXPECT_FALSE(push->model().simulatorPickerEnabled) << "one install";
    controller.state().appID.set("com.example.shop");
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(controller.state().udid.get(), shop.installs.front().udid);
}
