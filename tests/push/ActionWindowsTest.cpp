#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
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

// Installs keep the order of the given pairs. That order matters, because the first pair is the
// install used when the selected udid matches none.
SimulatorApp makeApp(const std::string& id, const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& installs) {
    SimulatorApp app{.id = id, .name = name, .bundleFolder = name + ".app"};
    for (const auto& [udid, device] : installs) {
        app.devices.push_back(udid);
        app.installs.push_back({.udid = udid, .deviceName = device});
    }
    return app;
}

// The id is built from the kind's title alone, so two entries with the same title would share an
// id. The history below gives every entry its own title.
SimulatorActions::Recent recent(const Kind& kind, const std::string& app, const std::string& device,
                                Clock::time_point date) {
    return {"ID-" + kind.title(), kind, "com.example." + app, app, "UDID-" + device, device, date};
}

} // namespace

// Payloads are compared as whole strings, so indentation, key order and the missing newline after
// the last brace all count. Reformatting a template breaks this test even when the JSON means the
// same.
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
    // A result of nullopt means the validator found no problem, so every template can be sent as
    // it stands.
    for (const auto& entry : templates)
        EXPECT_EQ(SimulatorActions::validatePayload(entry.payload), std::nullopt) << entry.name;

    // The preview puts a payload on one line: each line break together with its indentation comes
    // out as a single space, whether the indentation is two or four spaces.
    EXPECT_EQ(
        ActionScaffold::preview(Kind::push("x", templates[0].payload)),
        R"({ "aps": { "alert": { "title": "Hello", "body": "This is a test notification." }, "sound": "default" } })");
    EXPECT_EQ(ActionScaffold::preview(Kind::push("x", templates[2].payload)),
              R"({ "aps": { "content-available": 1 }, "refresh": true })");
    // Spaces go in pairs, even inside a JSON string: two spaces vanish and three leave one, hence
    // "twospaces three". Preview text is therefore for display and cannot stand in for the
    // payload.
    EXPECT_EQ(ActionScaffold::preview(Kind::push("x", "{\"a\": \"two  spaces   three\"}")),
              "{\"a\": \"twospaces three\"}");
    // A deep link is shown unchanged. Its double space survives where a payload's would vanish.
    EXPECT_EQ(ActionScaffold::preview(Kind::deepLink("myapp://a  b")), "myapp://a  b");
}

TEST(ActionScaffoldRules, OpenableLinksAndPresetNames) {
    // The scheme decides, not the slashes: "tel:123" passes without any, while "example.com" fails
    // although it looks like an address.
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
    // Saving needs both a true first argument and a name that is more than whitespace. " \t "
    // counts as no name, while " a " is accepted with its spaces around it.
    EXPECT_FALSE(ActionScaffold::saveEnabled(true, " \t "));
    EXPECT_TRUE(ActionScaffold::saveEnabled(true, " a "));
    EXPECT_FALSE(ActionScaffold::saveEnabled(false, "a"));
}

// The whole view model is compared as text, which pins order, limits, icons and enabled states
// together. An asterisk in the dump marks the selected entry; a picker without one has no valid
// selection.
TEST(ActionScaffoldRules, TheWindowsDrawTheirModel) {
    // One instant serves both as the base of the history dates and as the model's idea of now, so
    // the ages in the dump do not depend on how long the test takes.
    const auto now = Clock::now();
    const std::vector<SimulatorApp> apps = {
        makeApp("com.example.alpha", "Alpha", {{"U1", "iPhone 16"}, {"U2", "iPad Air"}}),
        makeApp("com.example.beta", "Beta", {{"U1", "iPhone 16"}}),
    };
    SimulatorActions::Presets presets;
    // Seven push presets are one more than the six rows the dump expects, so the cut after the
    // sixth is exercised.
    for (int i = 1; i <= 7; ++i)
        presets["com.example.alpha"].push_back({"P" + std::to_string(i), "Push " + std::to_string(i),
                                                Kind::push("Push", "{\n  \"aps\": {}\n}")});
    // The deep link goes in front on purpose of order: kinds must be filtered before the list is
    // cut. Cutting to six first would keep this entry and Push 1 to 5, and the push window would
    // show five rows instead of six.
    presets["com.example.alpha"].insert(presets["com.example.alpha"].begin(),
                                        {"L1", "Order", Kind::deepLink("myapp://orders/1")});
    // Newest first, with five pushes around one deep link. The push window skips the link and
    // stops after four rows, so "Old 3" drops out. The entry for Beta still appears while Alpha is
    // selected, because recent rows are not narrowed to the chosen app.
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
    // No asterisk stands in the simulator picker because "GONE" matches no install, yet sending
    // stays enabled. Saving is disabled because the preset name passed in is empty.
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

    // Beta has a single install, so its simulator picker is selected but disabled. A name is
    // supplied this time, which leaves the unopenable URL as the reason why both saving and
    // opening are disabled.
    state.url.set("plain words");
    state.appID.set("com.example.beta");
    state.udid.set("U1");
    const auto link =
        ActionScaffoldViewModel::make(ActionWindowKind::deepLink, state, apps, presets, history, "Mine", now);
    // Beta has no presets, and the heading goes away with the rows rather than standing over an
    // empty list. The one recent link belongs to Alpha; its 130 seconds are given as 2 minutes.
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
    // Only the part before the recent list is compared, since that list does not depend on the
    // missing app. Its length is checked separately below.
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
    // The offset is added to now, so negative values lie in the past. Partial units are dropped:
    // 61 seconds is 1 minute and 15 days is 2 weeks. One day back has a word of its own,
    // "yesterday" or "gestern", whereas one minute keeps its numeral in each language tried here.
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
    // Members are destroyed in reverse order, so the temporary home declared first outlives the
    // models and the toast recorder.
    testsupport::TemporaryHome home;
    testsupport::ToastRecorder toasts;
    // The fixture owns both models. ActionWindows receives raw pointers to them, so they must stay
    // alive until TearDown has taken those pointers back.
    std::unique_ptr<SimulatorApps> apps;
    std::unique_ptr<SimulatorActions> actions;
    std::string udid;

    // The app has to be installed before the scan, and the models filled before they are handed to
    // the windows. A failed assertion in here makes GoogleTest skip the test body but still run
    // TearDown.
    void SetUp() override {
        testsupport::ensureApplication();
        Toasts::setSurface(&toasts);
        udid = si::bootedSimulator("iPhone 16");
        si::installApp(udid, {.bundleIdentifier = "com.example.shop",
                              .name = "Shop",
                              .displayName = "Shop",
                              .withIcons = false});
        apps = std::make_unique<SimulatorApps>();
        // The scan yields the apps first and the devices second. Both are published by hand, so
        // the list is complete as soon as SetUp returns.
        auto scan = SimulatorApps::scan();
        apps->apps.set(scan.first);
        apps->devices.set(scan.second);
        ASSERT_EQ(apps->apps.get().size(), 1u);
        actions = std::make_unique<SimulatorActions>();
        ActionWindows::setModels(apps.get(), actions.get());
        // With no focused simulator, showing an app falls back to its own installs. Setting this
        // for every test also replaces a provider left by the previous one, which TearDown does
        // not reset.
        ActionWindows::setTargetProvider([] { return std::nullopt; });
    }
    // Runs before the fixture's members are destroyed, so the windows and the toasts let go of
    // these objects while they still exist.
    void TearDown() override {
        ActionWindows::setModels(nullptr, nullptr);
        Toasts::setSurface(nullptr);
    }
    // Yields null when the window holds no such view, which is why callers assert the result
    // before using it. The window itself must already exist, so show comes first.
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
    // No target is provided here, so the udid comes from the app's only install.
    EXPECT_EQ(controller.state().udid.get(), udid);
    EXPECT_TRUE(push->sendButton()->isEnabled());
    EXPECT_FALSE(push->saveButton()->isEnabled()) << "no preset name";

    // Emptying the editor disables sending and saving.
    push->payloadEditor()->setPlainText("");
    EXPECT_EQ(controller.state().payload.get(), "");
    EXPECT_FALSE(push->sendButton()->isEnabled());
    // The opposite direction of the binding: above, the editor wrote the state; here the state
    // must rewrite the editor and enable the button again.
    controller.state().payload.set(pushTemplates()[2].payload);
    EXPECT_EQ(push->payloadEditor()->toPlainText().toStdString(), pushTemplates()[2].payload);
    EXPECT_TRUE(push->sendButton()->isEnabled());

    // An empty preset name sends a push named "Test".
    push->sendButton()->click();
    // Sending finishes after the click has returned, so the test waits for the history entry. The
    // assertion also protects the front() below, which is undefined on an empty list.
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
    // Puts a different payload in place first. Otherwise the loaded preset would equal what is
    // already there, and a load that did nothing would pass.
    controller.state().payload.set(pushTemplates()[0].payload);
    push->load(actions->presets.get().at("com.example.shop")[0].kind, "Silent");
    EXPECT_EQ(controller.state().payload.get(), pushTemplates()[2].payload);
    EXPECT_EQ(push->presetName(), "Silent");
    push->load(Kind::deepLink("myapp://x"), "Link");
    EXPECT_EQ(push->presetName(), "Silent") << "a deep link changes nothing in the push window";

    // Showing again reuses the window and keeps what was typed.
    auto* first = controller.window();
    // Closing must only hide the window. The pointer comparison after the second show would catch
    // one that had been rebuilt.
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
    // QLineEdit emits textEdited for user input but not for setText, so the signal is sent by hand
    // to make the view take the text as typed.
    emit link->urlField()->textEdited(link->urlField()->text());
    EXPECT_FALSE(link->sendButton()->isEnabled());
    // Return reaches the send action without passing through the button, so a disabled button
    // alone does not stop it. This path needs its own check of the link.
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

// Two rules meet here. Picking an app inside the window selects that app's first install, even if
// the current simulator has the app too. Showing an app from outside prefers the focused simulator
// when the app is installed there.
TEST_F(ActionWindowsFixture, AnAppPickedInTheWindowMovesToItsFirstInstallAShownOneKeepsItsSimulator) {
    const std::string second = si::bootedSimulator("iPad", "iPad Air 11-inch (M2)");
    const xcrun::AppBundleSpec shopSpec{
        .bundleIdentifier = "com.example.shop", .name = "Shop", .displayName = "Shop", .withIcons = false};
    si::installApp(second, shopSpec);
    // More than a lookup: each call rescans and publishes the app list, which is how a newly
    // installed app reaches the window's picker. It returns a copy, so the result survives the
    // next rescan. ADD_FAILURE is used because GoogleTest's ASSERT macros only work in functions
    // returning void.
    const auto find = [&](const std::string& id) {
        apps->apps.set(SimulatorApps::scan().first);
        for (const auto& app : apps->apps.get())
            if (app.id == id)
                return app;
        ADD_FAILURE() << id << " is not installed";
        return SimulatorApp{};
    };
    const auto shop = find("com.example.shop");
    // Two installs guarantee that front and back differ. The udids are read from the scan because
    // its order, not the order of installing, decides which one comes first.
    ASSERT_EQ(shop.installs.size(), 2u);
    const std::string first = shop.installs.front().udid;
    const std::string last = shop.installs.back().udid;
    // Notes lives only where Shop's install comes last, so every move below changes the simulator.
    si::installApp(last, {.bundleIdentifier = "com.example.notes",
                          .name = "Notes",
                          .displayName = "Notes",
                          .withIcons = false});
    // Publishes Notes to the window's list and confirms that the rescan kept Shop's installs in
    // the same order; the expectations on first and last rest on that.
    ASSERT_EQ(find("com.example.shop").installs.front().udid, first);
    ASSERT_EQ(apps->apps.get().size(), 2u);

    // Captures the udid by value, because the provider stays registered after this test body has
    // ended.
    ActionWindows::setTargetProvider([first] { return first; });
    auto& controller = ActionWindows::push();
    controller.show(shop);
    EXPECT_EQ(controller.state().udid.get(), first) << "the focused simulator has the app";
    auto* push = view(controller);
    EXPECT_TRUE(push->model().simulatorPickerEnabled);

    // Picked in the window's own app picker, as the user does.
    const auto pick = [&](const std::string& id) {
        // Entries are found by the app id kept as item data rather than by their visible name. A
        // missing id gives -1.
        const int index = push->appPicker()->findData(QString::fromStdString(id));
        ASSERT_GE(index, 0) << id;
        push->appPicker()->setCurrentIndex(index);
        // QComboBox emits activated only when a user chooses, not for setCurrentIndex, so the pick
        // is completed by hand. Draining the queue afterwards lets deferred reactions run before
        // the caller looks at the state.
        emit push->appPicker()->activated(index);
        ASSERT_TRUE(testsupport::drainMainQueue());
    };
    pick("com.example.notes");
    EXPECT_EQ(controller.state().udid.get(), last);
    EXPECT_FALSE(push->model().simulatorPickerEnabled) << "one install";
    // Shop is also installed on the current simulator, so staying there would be possible. The
    // move back to the first install shows that a pick does not keep the current choice.
    pick("com.example.shop");
    EXPECT_EQ(controller.state().udid.get(), first);

    // Shown again for another app on the focused simulator: that target stands, also once
    // everything the showing caused has run.
    pick("com.example.notes");
    ActionWindows::setTargetProvider([last] { return last; });
    controller.show(shop);
    // Showing changes the app from Notes to Shop, just as a pick would. If a deferred handler
    // mistook it for one, the udid would jump to the first install, and only after this drain
    // would that be visible.
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(controller.state().appID.get(), shop.id);
    EXPECT_EQ(controller.state().udid.get(), last);
    EXPECT_EQ(push->model().selectedUDID, last);
}

namespace {

// Base classes widen the net: QAbstractButton covers every kind of button, and QAbstractScrollArea
// covers the payload editor. Plain container widgets do not count, since they are meant to enclose
// other controls.
bool isControl(const QWidget* widget) {
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QAbstractScrollArea*>(widget);
}

// What a user sees of `window`: the controls shown in it (not their inner parts, such as an
// editor's viewport), in window coordinates.
std::vector<std::pair<QWidget*, QRect>> shownControls(QWidget* window) {
    std::vector<std::pair<QWidget*, QRect>> controls;
    for (auto* widget : window->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show along with the window, so hidden rows
        // drop out. Widgets of zero size are skipped because they occupy no place that could
        // overlap.
        if (!isControl(widget) || !widget->isVisibleTo(window) || widget->size().isEmpty())
            continue;
        // Climbs from the widget to the window and drops it if a control lies in between. Whatever
        // sits inside a scroll area is thus represented by the area alone, and scrolled-out rows
        // are not taken for controls outside the window.
        bool inner = false;
        for (auto* parent = widget->parentWidget(); parent && parent != window;
             parent = parent->parentWidget())
            inner = inner || isControl(parent);
        if (!inner)
            controls.emplace_back(widget, QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
    }
    return controls;
}

// Builds one line for the failure message, such as: QPushButton "Repeat" at 300,420 70x24. The
// text is added for labels and buttons only; other controls are told apart by class and position.
std::string describe(const std::pair<QWidget*, QRect>& control) {
    std::string text = control.first->metaObject()->className();
    if (auto* label = qobject_cast<QLabel*>(control.first))
        text += " \"" + label->text().toStdString() + "\"";
    if (auto* button = qobject_cast<QAbstractButton*>(control.first))
        text += " \"" + button->text().toStdString() + "\"";
    const QRect& r = control.second;
    return text + " at " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
           std::to_string(r.width()) + "x" + std::to_string(r.height());
}

// Why the window's layout is not whole: controls that overlap or stick out of the window, or a
// send button that a click would miss. Empty when all is well.
std::string layoutFaults(QWidget* window, QPushButton* send) {
    std::string faults;
    const auto controls = shownControls(window);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (!window->rect().contains(controls[i].second))
            faults += describe(controls[i]) + " sticks out of the window\n";
        // Starting at i + 1 compares each pair once and no control with itself. Neighbours may
        // touch: a rectangle covering x 0 to 9 does not intersect one starting at 10.
        for (std::size_t j = i + 1; j < controls.size(); ++j)
            if (controls[i].second.intersects(controls[j].second))
                faults += describe(controls[i]) + " overlaps " + describe(controls[j]) + "\n";
    }
    const QRect button(send->mapTo(window, QPoint(0, 0)), send->size());
    // Asks what actually lies under the middle of the button. This also finds a plain widget
    // covering it, which the pairwise check ignores. A child of the button still counts as a hit,
    // and null, meaning nothing is there, counts as a miss.
    auto* hit = window->childAt(button.center());
    if (!send->isVisibleTo(window) || (hit != send && !send->isAncestorOf(hit)))
        faults += "a click on " + send->text().toStdString() + " misses it\n";
    return faults;
}

// Waits until `window` has stopped following its content: no resize under way, and a turn of the
// main queue changes nothing.
bool settles(QWidget* window) {
    const auto resizing = [window] {
        for (auto* animation : window->findChildren<QPropertyAnimation*>())
            if (animation->state() == QAbstractAnimation::Running)
                return true;
        return false;
    };
    return testsupport::spinUntil(
        [&] {
            // The geometry is taken before the queue is drained and compared after it. The
            // animations are asked about twice, because the drained work may itself start one. If
            // any part fails, the condition is tried again until the ten seconds are over.
            const QRect before = window->geometry();
            return !resizing() && testsupport::drainMainQueue() && !resizing() &&
                   window->geometry() == before;
        },
        10s);
}

} // namespace

TEST_F(ActionWindowsFixture, EveryControlHasItsOwnPlaceWithAnyNumberOfListEntries) {
    const auto shop = apps->apps.get().front();
    struct Row {
        std::size_t presets;
        std::size_t recent;
        bool whileOpen; // the entries arrive while the window is shown, as sending adds them
        // The window is then made shorter than its content, as a window manager does on a small
        // screen or the user by its edge.
        bool squeezed = false;
    };
    // Empty, single and full lists, first filled before showing and then while open, with the
    // squeezed cases last. The full rows use the scaffold's own limits, so they follow if those
    // change.
    const Row rows[] = {{0, 0, false},
                        {0, 1, false},
                        {0, ActionScaffold::recentLimit, false},
                        {ActionScaffold::presetLimit, ActionScaffold::recentLimit, false},
                        {0, 1, true},
                        {ActionScaffold::presetLimit, ActionScaffold::recentLimit, true},
                        {0, 0, false, true},
                        {0, ActionScaffold::recentLimit, false, true},
                        {ActionScaffold::presetLimit, ActionScaffold::recentLimit, true, true}};
    for (auto* controller : {&ActionWindows::push(), &ActionWindows::deepLink()})
        for (const auto& row : rows) {
            const bool push = controller->kind() == ActionWindowKind::push;
            SCOPED_TRACE(std::string(push ? "push" : "deep link") + " with " + std::to_string(row.presets) +
                         " presets and " + std::to_string(row.recent) + " recent" +
                         (row.whileOpen ? ", added while open" : "") + (row.squeezed ? ", squeezed" : ""));
            // Entries must be of the window's own kind. The model filters out the other kind, and
            // the size checks below would then fail.
            const auto kind = [&](std::size_t i) {
                return push ? Kind::push("Push " + std::to_string(i), pushTemplates()[0].payload)
                            : Kind::deepLink("myapp://orders/" + std::to_string(i));
            };
            const auto fill = [&] {
                SimulatorActions::Presets presets;
                for (std::size_t i = 0; i < row.presets; ++i)
                    presets[shop.id].push_back(
                        {"P" + std::to_string(i), "Preset " + std::to_string(i), kind(i)});
                std::vector<SimulatorActions::Recent> history;
                for (std::size_t i = 0; i < row.recent; ++i)
                    history.push_back({"R" + std::to_string(i), kind(i), shop.id, shop.name, udid,
                                       "iPhone 16", Clock::now() - std::chrono::minutes(i)});
                actions->presets.set(presets);
                actions->history.set(history);
            };
            // Both windows and both models are reused from row to row, so earlier entries are
            // cleared first. A row that fills while open really does start out empty.
            actions->presets.set({});
            actions->history.set({});
            if (!row.whileOpen)
                fill();
            controller->show(shop);
            auto* window = controller->window();
            auto* shown = view(*controller);
            ASSERT_TRUE(shown);
            if (row.whileOpen) {
                ASSERT_TRUE(testsupport::drainMainQueue());
                fill();
            }
            // No row exceeds the limits, so the model has to hold every entry. This is checked
            // before the layout, as a clean layout with missing rows would prove nothing.
            EXPECT_EQ(shown->model().presets.size(), row.presets);
            EXPECT_EQ(shown->model().recent.size(), row.recent);
            // The window follows its content a turn later, and may animate there.
            ASSERT_TRUE(settles(window));
            if (row.squeezed) {
                // The editor alone takes 170 + 12 = 182 at full height, so 200 leaves 18 for
                // everything else. Controls still may not overlap, and the send button must remain
                // clickable; only the editor's height check is waived.
                window->resize(window->width(), 200);
                ASSERT_TRUE(settles(window));
            }
            if (push && !row.squeezed)
                EXPECT_EQ(shown->payloadEditor()->height(), 170 + 12) << "the editor at its full height";
            const auto faults = layoutFaults(window, shown->sendButton());
            EXPECT_TRUE(faults.empty()) << "window " << window->width() << "x" << window->height() << "\n"
                                        << faults;
            window->close();
        }
}

TEST_F(ActionWindowsFixture, TypingAPresetNameKeepsTheWindowAtItsContentsSize) {
    const auto shop = apps->apps.get().front();
    // Sent days ago, an hour off the day's turn, so the rows say the same while the test runs.
    std::vector<SimulatorActions::Recent> history;
    // Index 0 gives 24 * 2 + 1 = 49 hours and index 3 gives 121 hours, that is two and five days
    // plus one hour. The wording of a row would next change 23 hours later.
    for (int i = 0; i < static_cast<int>(ActionScaffold::recentLimit); ++i)
        history.push_back(
            {"R" + std::to_string(i), Kind::push("Push " + std::to_string(i), pushTemplates()[0].payload),
             shop.id, shop.name, udid, "iPhone 16", Clock::now() - std::chrono::hours(24 * (i + 2) + 1)});
    actions->history.set(history);

    auto& controller = ActionWindows::push();
    // The second round runs on the reused window, which must behave as it did when first opened.
    for (const int opening : {1, 2}) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        controller.show(shop);
        auto* window = controller.window();
        auto* shown = view(controller);
        ASSERT_TRUE(shown);
        ASSERT_TRUE(settles(window));
        const auto atContentSize = [&] {
            // Where the view's height depends on its width, as with wrapped text, sizeHint does
            // not answer for the current width. The height is then asked for that width.
            const int content = shown->hasHeightForWidth() ? shown->heightForWidth(shown->width())
                                                           : shown->sizeHint().height();
            EXPECT_EQ(window->height(), content);
            EXPECT_EQ(shown->payloadEditor()->height(), 170 + 12) << "the editor at its full height";
        };
        atContentSize();
        // Covers position as well as size, so a window that moves without resizing is noticed too.
        const QRect frame = window->geometry();
        const QPoint send = shown->sendButton()->mapTo(window, QPoint(0, 0));
        // A QPointer turns null when its button is deleted. Rows rebuilt during typing, even into
        // identical ones, are therefore detected at the end.
        std::vector<QPointer<QPushButton>> repeats;
        for (auto* button : window->findChildren<QPushButton*>())
            if (button->text() == "Repeat" && button->isVisibleTo(window))
                repeats.emplace_back(button);
        ASSERT_EQ(repeats.size(), ActionScaffold::recentLimit);

        // Typed as a person types: each key lands while what the last one caused is still under way.
        shown->presetField()->setFocus();
        const QString name = opening == 1 ? "Evening tide alerts!" : "Morning tide alerts!";
        for (const QChar character : name) {
            // Qt's key codes for Latin letters equal the upper-case character, so "e" is sent with
            // the code of "E" while the event's text keeps the lower-case letter that ends up in
            // the field.
            QKeyEvent press(QEvent::KeyPress, character.toUpper().unicode(), Qt::NoModifier, character);
            QKeyEvent release(QEvent::KeyRelease, character.toUpper().unicode(), Qt::NoModifier, character);
            QApplication::sendEvent(shown->presetField(), &press);
            QApplication::sendEvent(shown->presetField(), &release);
            // Only drains the queue and does not wait for the window to settle, so a brief resize
            // between two keys would show in the geometry check that follows.
            ASSERT_TRUE(testsupport::drainMainQueue());
            EXPECT_EQ(window->geometry(), frame)
                << "after \"" << shown->presetField()->text().toStdString() << "\"";
            EXPECT_EQ(shown->sendButton()->mapTo(window, QPoint(0, 0)), send);
        }
        EXPECT_EQ(shown->presetName(), name.toStdString());
        ASSERT_TRUE(settles(window));
        atContentSize();
        EXPECT_EQ(window->geometry(), frame);
        for (const auto& repeat : repeats)
            EXPECT_TRUE(repeat && repeat->isVisible()) << "the recent rows are the ones drawn before";
        // Empties the field for the next opening. The window is reused, so the second name would
        // otherwise be added to the first and the name check would fail.
        shown->setPresetName("");
        window->close();
    }
}
