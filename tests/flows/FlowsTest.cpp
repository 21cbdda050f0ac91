// The shared operations: the runner over simulators, the Status Bar window's model and window,
// the device dialogs through a scripted dialog port, the language match and the host field.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "app/commands/Toast.h"
#include "app/flows/DeviceDialogs.h"
#include "app/flows/RunOnTargets.h"
#include "app/flows/StatusBarState.h"
#include "app/flows/ui/StatusBarPreview.h"
#include "app/flows/ui/StatusBarWindow.h"
#include "platform/system/Defaults.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

namespace standin = testsupport::standin;
using Argv = std::vector<std::string>;

namespace {

// The members are built before SetUp and destroyed after TearDown, so the temporary home and the
// scripted dialog port are in place for the whole of each test. A test queues its answers on port,
// runs a flow, then reads port.alerts and toasts.shown to see what the user would have seen.
class FlowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        // Toasts is given a plain pointer to the fixture's recorder, which is why TearDown has to
        // reset it to null before the recorder is destroyed.
        Toasts::setSurface(&toasts);
    }
    void TearDown() override { Toasts::setSurface(nullptr); }

    // Takes the toast count read before the action, spins until it has grown and returns the
    // newest toast. On a timeout the expectation fails without ending the test, and the empty
    // check keeps back() from being called on an empty vector.
    ToastContent awaitToast(std::size_t before) {
        EXPECT_TRUE(testsupport::spinUntil([&] { return toasts.shown.size() > before; }));
        return toasts.shown.empty() ? ToastContent{} : toasts.shown.back();
    }

    testsupport::TemporaryHome home;
    testsupport::ToastRecorder toasts;
    dialogs::ScriptedDialogPort port;
    // Declared after port so that it is destroyed first, while the port it refers to still exists.
    dialogs::ScopedDialogPort scoped{port};
};

SimulatorDevice device(const std::string& udid, const std::string& name) {
    return SimulatorDevice{udid, name, std::nullopt, "iOS"};
}

} // namespace

// Runs one action over zero, one and three simulators. The toast detail is the name for a single
// target and a count for the others, and no targets still ends in the success toast with "0
// simulators".
TEST_F(FlowsTest, RunnerReportsOneToastForAllTargets) {
    const auto a = standin::bootedSimulator("iPhone A");
    const auto b = standin::bootedSimulator("iPhone B");
    const auto c = standin::bootedSimulator("iPhone C");
    struct Row {
        const char* name;
        std::vector<SimulatorDevice> targets;
        ToastContent toast;
    };
    // In the last row the middle udid belongs to no simulator booted here, so its shake fails
    // while its neighbours succeed. The one toast then turns into an error that names just "Gone"
    // and has no detail.
    const std::vector<Row> rows = {
        {"one target", {device(a, "iPhone A")}, {"Shake sent", "iPhone A", "checkmark", false}},
        {"three targets",
         {device(a, "iPhone A"), device(b, "iPhone B"), device(c, "iPhone C")},
         {"Shake sent", "3 simulators", "checkmark", false}},
        {"no target", {}, {"Shake sent", "0 simulators", "checkmark", false}},
        {"one of three fails",
         {device(a, "iPhone A"), device("7A2C0B9E-0000-4000-8000-000000000000", "Gone"),
          device(c, "iPhone C")},
         {"Didn’t work on Gone", std::nullopt, "exclamationmark.triangle", true}},
    };
    for (const auto& row : rows) {
        // Read before the run: if the toast came before the count was taken, awaitToast would wait
        // for a second one and time out.
        const auto before = toasts.shown.size();
        flows::runOnTargets(
            row.targets, [](const std::string& udid) { return DeviceTools::shake(udid); }, "Shake sent");
        EXPECT_EQ(awaitToast(before), row.toast) << row.name;
    }
}

// Drives the window the way a user would and checks the outcome in the simulator tool, not just in
// the widgets. The steps build on each other: offer targets, edit the time, change other settings
// through the state, apply, then reset.
TEST_F(FlowsTest, StatusBarWindowAppliesAnOverrideTheToolThenLists) {
    const auto a = standin::bootedSimulator("iPhone A");
    const auto b = standin::bootedSimulator("iPhone B");
    StatusBarState state;
    StatusBarWindow window(state);
    EXPECT_FALSE(window.applyButton()->isEnabled());
    EXPECT_FALSE(window.resetButton()->isEnabled()) << "reset is disabled while nothing is offered";

    // The second argument preselects a simulator. Entry 0 of the picker stands for all of them, so
    // the choice of iPhone A has to show by name here.
    state.offer({device(a, "iPhone A"), device(b, "iPhone B")}, device(a, "iPhone A"));
    EXPECT_EQ(window.simulatorPicker()->currentText(), "iPhone A");
    EXPECT_TRUE(window.applyButton()->isEnabled());
    // QLineEdit emits textEdited for typing but not for setText, so the signal is emitted by hand
    // to make the window see a user's edit.
    window.timeField()->setText("9:61");
    emit window.timeField()->textEdited("9:61");
    // 61 is no valid minute, so Apply goes off and the hint shows, yet the preview keeps following
    // the text as typed.
    EXPECT_FALSE(window.applyButton()->isEnabled());
    EXPECT_FALSE(window.hintLabel()->isHidden());
    EXPECT_EQ(window.previewTimeLabel()->text(), "9:61");
    window.timeField()->setText("14:30");
    emit window.timeField()->textEdited("14:30");
    EXPECT_TRUE(window.applyButton()->isEnabled());
    EXPECT_TRUE(window.hintLabel()->isHidden());
    // The settings are read after the time was edited, so the copy already holds 14:30. Setting it
    // back with "Tide" and 45 changes those two and keeps the time, which the tool's list is
    // checked for below.
    auto values = state.settings.get();
    values.operatorName = "Tide";
    values.batteryLevel = 45;
    state.settings.set(values);

    const auto before = toasts.shown.size();
    window.applyButton()->click();
    EXPECT_EQ(awaitToast(before), (ToastContent{"Status bar set", "iPhone A", "checkmark", false}));
    // Asks the tool itself what is set on iPhone A, so the success toast alone is not enough to
    // pass.
    const auto listed = standin::check({"simctl", "status_bar", a, "list"});
    EXPECT_NE(listed.find("14:30"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Tide"), std::string::npos) << listed;
    EXPECT_FALSE(DeviceTools::hasStatusBarOverrides(b)) << "only the chosen simulator is changed";

    // "All Running Simulators" targets both; reset clears both.
    window.simulatorPicker()->setCurrentIndex(0);
    EXPECT_EQ(state.targets().size(), 2u);
    const auto beforeReset = toasts.shown.size();
    window.resetButton()->click();
    // iPhone B had no override, but it is still one of the two targets, so the detail counts it.
    EXPECT_EQ(awaitToast(beforeReset),
              (ToastContent{"Status bar reset", "2 simulators", "checkmark", false}));
    EXPECT_FALSE(DeviceTools::hasStatusBarOverrides(a));
}

// Pins the texts and symbols the preview derives from the settings. An empty time falls back to
// 9:41, while 24:00 is shown unchanged.
TEST_F(FlowsTest, StatusBarPreviewTexts) {
    DeviceTools::StatusBar values;
    values.time = "";
    EXPECT_EQ(StatusBarState::previewTime(values), "9:41");
    values.time = "24:00";
    EXPECT_EQ(StatusBarState::previewTime(values), "24:00");
    // A level goes to the nearest quarter. The changes fall at the midpoints: 88 is above 87.5 and
    // gives battery.100 while 87 gives battery.75; 38 and 37 lie on either side of 37.5, 13 and 12
    // on either side of 12.5.
    const std::vector<std::pair<int, std::string>> levels = {
        {100, "battery.100"}, {88, "battery.100"}, {87, "battery.75"}, {38, "battery.50"},
        {37, "battery.25"},   {13, "battery.25"},  {12, "battery.0"},  {0, "battery.0"}};
    for (const auto& [level, symbol] : levels)
        EXPECT_EQ(StatusBarState::batterySymbol(level), symbol) << level;
    // A hidden network has no label at all, which is different from an empty text.
    EXPECT_EQ(StatusBarState::networkLabel(DeviceTools::StatusBar::Network::hide), std::nullopt);
    EXPECT_EQ(StatusBarState::networkLabel(DeviceTools::StatusBar::Network::fiveGPlus), "5G+");
    EXPECT_EQ(StatusBarState::batteryTitle(DeviceTools::StatusBar::Battery::discharging), "Discharging");
}

// The preview's pictures show the levels: more battery, Wi-Fi or cellular means more solid ink,
// and moving the battery slider or the Wi-Fi stepper changes what the window draws.
TEST_F(FlowsTest, StatusBarPreviewDrawsTheLevels) {
    const QColor ink(30, 30, 30);
    // Counts the pixels with an alpha above 200. Faint parts and soft edges stay out of the count,
    // and the colour plays no part, so the number grows just with the solidly drawn area.
    auto solid = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += qAlpha(image.pixel(x, y)) > 200 ? 1 : 0;
        return count;
    };
    // Compares each picture with the one before it, hence the start at 1. The rise must be strict:
    // two neighbouring levels with the same amount of ink fail.
    auto rising = [&](const std::vector<QImage>& images, const char* what) {
        for (std::size_t i = 1; i < images.size(); ++i)
            EXPECT_GT(solid(images[i]), solid(images[i - 1])) << what << " step " << i;
    };
    std::vector<QImage> batteries, wifis, cellulars;
    for (const char* symbol : {"battery.0", "battery.25", "battery.50", "battery.75", "battery.100"})
        batteries.push_back(status_bar_preview::battery(symbol, ink, 2));
    // Both ends are included: 0 to 3 gives four Wi-Fi pictures and three comparisons, and 0 to 4
    // below gives five cellular pictures and four comparisons.
    for (int bars = 0; bars <= 3; ++bars)
        wifis.push_back(status_bar_preview::wifi(bars, ink, 2));
    for (int bars = 0; bars <= 4; ++bars)
        cellulars.push_back(status_bar_preview::cellular(bars, ink, 2));
    rising(batteries, "battery");
    rising(wifis, "wifi");
    rising(cellulars, "cellular");

    StatusBarState state;
    StatusBarWindow window(state);
    // Looks the label up by its object name and returns its current picture as an image of its
    // own. It has to be called again after each change, because an image fetched earlier does not
    // follow the label. A missing label gives a null image, which the check on the first picture
    // catches.
    auto picture = [&](const char* name) {
        auto* label = window.findChild<QLabel*>(name);
        return label != nullptr ? label->pixmap().toImage() : QImage();
    };
    const QImage full = picture("previewBattery");
    ASSERT_FALSE(full.isNull());
    auto* slider = window.findChild<QSlider*>();
    ASSERT_NE(slider, nullptr);
    // One slider step is 5 percent, so position 2 stores a battery level of 10.
    slider->setValue(2); // 10 %
    EXPECT_EQ(state.settings.get().batteryLevel, 10);
    const QImage low = picture("previewBattery");
    EXPECT_LT(solid(low), solid(full)) << "the battery slider changes what is drawn";
    const QImage threeBars = picture("previewBars");
    // The Wi-Fi stepper is taken by position, as the first spin box found in the window. A spin
    // box placed ahead of it would make this test drive the wrong control.
    auto* wifiBars = window.findChildren<QSpinBox*>().at(0);
    wifiBars->setValue(1);
    EXPECT_LT(solid(picture("previewBars")), solid(threeBars));
}

// Covers the two text helpers of the launch dialog: the parser that turns the environment box into
// variables, and the line that sums up a launch in its toast.
TEST_F(FlowsTest, LaunchOptionsParseAndDescribe) {
    struct Row {
        const char* name;
        std::string text;
        std::map<std::string, std::string> variables;
    };
    // Spaces and line breaks both separate entries, except inside quotes, and the quotes
    // themselves are dropped. An entry is split at its first equals sign, so URL=x=y gives the
    // value x=y. "FLAG =x A=1" falls into three pieces: FLAG has no equals sign, =x has no name,
    // and A=1 is kept.
    const std::vector<Row> rows = {
        {"one per line",
         "API_ENV=staging\nLOG_LEVEL=debug",
         {{"API_ENV", "staging"}, {"LOG_LEVEL", "debug"}}},
        {"no equals sign or a leading one is skipped", "FLAG =x A=1", {{"A", "1"}}},
        {"an empty value", "EMPTY=", {{"EMPTY", ""}}},
        {"the later value wins", "A=1 A=2", {{"A", "2"}}},
        {"quotes group and further equals signs stay",
         "MSG=\"a b\" URL=x=y",
         {{"MSG", "a b"}, {"URL", "x=y"}}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(flows::parseEnvironment(row.text), row.variables) << row.name;
    // With nothing to count there is no detail. Otherwise both counts are named, each with its own
    // singular or plural.
    EXPECT_EQ(flows::launchDetail(0, 0), std::nullopt);
    EXPECT_EQ(flows::launchDetail(1, 2), "1 argument, 2 variables");
    EXPECT_EQ(flows::launchDetail(2, 1), "2 arguments, 1 variable");
}

// Follows one launch from the app list through the dialog to the stored options and the command
// line, then repeats the dialog with Cancel to show that nothing is left behind.
TEST_F(FlowsTest, LaunchOnDeviceStoresTheOptionsAndLaunches) {
    const auto id = standin::attachDevice(
        "Jo’s iPhone", {"--app", "com.example.field,Field,2.0,7", "--app", "com.example.alpha,Alpha,1.0,1"});
    PhysicalDevice phone{id, "Jo’s iPhone", std::nullopt, std::nullopt, {}};
    platform::Defaults::shared().set("launch.lastApp", "com.example.field");
    // The 0 presses the launch button; the cancelled dialog below answers 1. The values fill the
    // fields in order: app, arguments, environment and restart, where "0" means switched off.
    port.alertAnswers.push_back({0, {"com.example.field", "-Debug \"two words\"", "A=1\nB=2", "0"}});
    // Drops the calls made so far, so that what callArguments returns later comes from the launch
    // flow.
    standin::clearCalls();
    const auto before = toasts.shown.size();
    flows::launchAppOnDevice(phone);
    // The loading toast is read without waiting, so it has to be shown before the call returns.
    // The result comes later, which is why the next wait asks for two toasts more than before.
    EXPECT_EQ(toasts.shown.at(before).title, "Loading apps on Jo’s iPhone…");
    ASSERT_TRUE(testsupport::spinUntil([&] { return toasts.shown.size() > before + 1; }));
    EXPECT_EQ(toasts.shown.back(),
              (ToastContent{"Launched Field", "2 arguments, 2 variables", "play.fill", false}));
    ASSERT_EQ(port.alerts.size(), 1u);
    EXPECT_EQ(port.alerts[0].message, "Launch an app on Jo’s iPhone");
    EXPECT_EQ(port.alerts[0].fields[0].value, "com.example.field") << "the last launched app is preselected";
    // The device lists Field before Alpha, but the pop-up shows them sorted by name.
    EXPECT_EQ(port.alerts[0].fields[0].options, (std::vector<std::string>{"Alpha", "Field"}));
    // The recorded alert holds the fields as the dialog opened with them, so this is the default
    // and not the "0" of the scripted answer.
    EXPECT_EQ(port.alerts[0].fields[3].value, "1") << "restart is on when nothing is stored";
    auto& defaults = platform::Defaults::shared();
    EXPECT_EQ(defaults.stringValue("launch.com.example.field.arguments"), "-Debug \"two words\"");
    EXPECT_EQ(defaults.stringValue("launch.com.example.field.environment"), "A=1\nB=2");
    EXPECT_EQ(defaults.boolValue("launch.com.example.field.restart"), false);
    const auto calls = standin::callArguments();
    ASSERT_FALSE(calls.empty());
    const auto& launch = calls.back();
    // The quoted text reaches the command line as a single argument without its quotes. That also
    // explains the toast: -Debug and "two words" make two arguments.
    EXPECT_NE(std::find(launch.begin(), launch.end(), "two words"), launch.end());
    // Restart was answered with "0", so the option that ends a running copy of the app must be
    // missing.
    EXPECT_EQ(std::find(launch.begin(), launch.end(), "--terminate-existing"), launch.end());

    // Cancel stores nothing and launches nothing.
    standin::clearCalls();
    // The cancelled answer names another app than the stored one, so a wrongly saved choice would
    // show up in launch.lastApp.
    port.alertAnswers.push_back({1, {"com.example.alpha", "x", "", "1"}});
    const auto beforeCancel = toasts.shown.size();
    flows::launchOnDevice(phone);
    // There is no toast to wait for after Cancel. The test waits until the second dialog was
    // recorded, then drains the main queue so that work already queued there gets its chance to
    // run before the checks.
    ASSERT_TRUE(testsupport::spinUntil([&] { return port.alerts.size() == 2; }));
    EXPECT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(toasts.shown.size(), beforeCancel);
    EXPECT_EQ(defaults.stringValue("launch.lastApp"), "com.example.field");
}

// Two apps share the title "Field", so just their bundle identifiers tell them apart. Picking the
// other one has to swap the remaining fields for that app's own options.
TEST_F(FlowsTest, LaunchPopUpTellsAppsOfOneNameApartAndLoadsTheChosenAppsOptions) {
    const auto id = standin::attachDevice("Jo’s iPhone", {"--app", "com.example.field,Field,2.0,7", "--app",
                                                          "com.example.field.beta,Field,2.1,9"});
    PhysicalDevice phone{id, "Jo’s iPhone", std::nullopt, std::nullopt, {}};
    auto& defaults = platform::Defaults::shared();
    // The first app has all three options stored and the second has just its arguments. That way a
    // value carried over from the first app differs from a default: MODE=release against nothing,
    // and restart off against on.
    defaults.set("launch.lastApp", "com.example.field");
    defaults.set("launch.com.example.field.arguments", "-Release");
    defaults.set("launch.com.example.field.environment", "MODE=release");
    defaults.set("launch.com.example.field.restart", false);
    defaults.set("launch.com.example.field.beta.arguments", "-Beta");

    // The user picks the second "Field", keeps what the dialog then shows and launches.
    port.alertPicks.push_back({{0, "com.example.field.beta"}});
    port.alertAnswers.push_back({0, {}});
    standin::clearCalls();
    const auto before = toasts.shown.size();
    flows::launchOnDevice(phone);
    ASSERT_TRUE(testsupport::spinUntil([&] { return toasts.shown.size() > before; }));
    ASSERT_EQ(port.alerts.size(), 1u);
    const auto& popUp = port.alerts[0].fields[0];
    EXPECT_EQ(popUp.options, (std::vector<std::string>{"Field", "Field"}));
    // The titles are equal, so the values behind them carry the identity; they run in the same
    // order as the titles.
    EXPECT_EQ(popUp.optionValues, (std::vector<std::string>{"com.example.field", "com.example.field.beta"}));
    EXPECT_EQ(popUp.value, "com.example.field");
    // Recorded before the pick took effect, so it still shows the first app's arguments although
    // the second app is launched.
    EXPECT_EQ(port.alerts[0].fields[1].value, "-Release");

    EXPECT_EQ(defaults.stringValue("launch.lastApp"), "com.example.field.beta");
    EXPECT_EQ(defaults.stringValue("launch.com.example.field.beta.arguments"), "-Beta");
    EXPECT_EQ(defaults.stringValue("launch.com.example.field.beta.environment"), "")
        << "the first app's environment is not carried over";
    EXPECT_EQ(defaults.boolValue("launch.com.example.field.beta.restart"), true)
        << "never launched: restart on";
    // Launching the second app must leave the first app's stored options as they were.
    EXPECT_EQ(defaults.stringValue("launch.com.example.field.environment"), "MODE=release");
    const auto calls = standin::callArguments();
    ASSERT_FALSE(calls.empty());
    const auto& launch = calls.back();
    EXPECT_NE(std::find(launch.begin(), launch.end(), "com.example.field.beta"), launch.end());
    EXPECT_NE(std::find(launch.begin(), launch.end(), "-Beta"), launch.end());
    EXPECT_NE(std::find(launch.begin(), launch.end(), "--terminate-existing"), launch.end());
    // With no variables the option is left out altogether instead of being passed with an empty
    // value.
    EXPECT_EQ(std::find(launch.begin(), launch.end(), "--environment-variables"), launch.end());
}

// Opens three links through the dialog, then a text that is no link, and checks the recent list
// after both parts. The pure list update is tested on its own at the end.
TEST_F(FlowsTest, OpenURLKeepsARecentListAndRefusesTextWithoutAScheme) {
    const auto id = standin::attachDevice("Jo’s iPhone");
    PhysicalDevice phone{id, "Jo’s iPhone", std::nullopt, std::nullopt, {}};
    // The answers are used up in order, one per dialog. The first has spaces around it, which are
    // trimmed before the link is stored, and the third repeats it.
    port.alertAnswers.push_back({0, {"  myapp://a  "}});
    port.alertAnswers.push_back({0, {"https://example.com/b"}});
    port.alertAnswers.push_back({0, {"myapp://a"}});
    port.alertAnswers.push_back({0, {"no scheme here"}});
    for (int i = 0; i < 3; ++i) {
        const auto before = toasts.shown.size();
        flows::openURLOnDevice(phone);
        EXPECT_EQ(awaitToast(before).title, "Opened on Jo’s iPhone");
    }
    EXPECT_EQ(port.alerts[1].fields[0].value, "myapp://a") << "the box starts with the latest link";
    EXPECT_EQ(flows::recentURLs(), (std::vector<std::string>{"myapp://a", "https://example.com/b"}));
    const auto before = toasts.shown.size();
    flows::openURLOnDevice(phone);
    EXPECT_EQ(
        awaitToast(before),
        (ToastContent{"That isn’t a URL", "Include the scheme, like myapp:// or https://", "link", true}));
    // The refused text was not added to the list.
    EXPECT_EQ(flows::recentURLs().size(), 2u);

    std::vector<std::string> many;
    for (int i = 0; i < 8; ++i)
        many.push_back("x://" + std::to_string(i));
    const auto updated = flows::updatedRecentURLs("x://new", many);
    EXPECT_EQ(updated.size(), 8u);
    EXPECT_EQ(updated.front(), "x://new");
    EXPECT_EQ(updated.back(), "x://6") << "the oldest drops out";
}

// A code matches if it equals the language or ends where one of its subtags ends, and the more
// exact code wins: en-GB keeps its own while en-US falls back to en. Shared letters are not
// enough, so fil does not match fi and kok does not match ko. An underscore counts as a boundary
// too, as in nb_NO.
TEST_F(FlowsTest, LanguageMatchesOnSubtagBoundaries) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {"en-US", "en"},       {"en-GB", "en-GB"},    {"pt", std::nullopt}, {"zh-Hant-TW", "zh-Hant"},
        {"fil", std::nullopt}, {"kok", std::nullopt}, {"fi-FI", "fi"},      {"de", "de"},
        {"ko-KR", "ko"},       {"nb_NO", "nb"},       {"", std::nullopt}};
    for (const auto& [language, code] : rows)
        EXPECT_EQ(flows::matchLanguage(language), code) << language;
    EXPECT_EQ(flows::simulatorLanguageCodes().size(), 29u);
}

// What Apply writes is what the pop-ups show, whatever the simulator had, and the notice names it.
TEST_F(FlowsTest, TheLanguageDialogWritesTheCodesItShowsAndNamesThem) {
    // A pick is a field index and a value: 0 is the language and 1 the region. With no picks the
    // dialog is confirmed as it opened.
    struct Row {
        DeviceTools::LanguageAndRegion before;
        std::vector<std::pair<std::size_t, std::string>> picks;
        DeviceTools::LanguageAndRegion written;
    };
    const std::vector<Row> rows = {
        {{"pt", "BR"}, {}, {"en", "BR"}}, // pt matches no code: English shows
        {{"pt", "US"}, {{1, "BR"}}, {"en", "BR"}},
        {{"zh-Hant-TW", "TW"}, {{0, "de"}, {1, "DE"}}, {"de", "DE"}},
    };
    const auto udid = standin::bootedSimulator("iPhone A");
    for (const auto& row : rows) {
        SCOPED_TRACE(*row.before.language + " " + *row.before.region);
        // Each row starts from its own setting. The test stops if that fails, because the dialog
        // would otherwise open with what the previous row wrote.
        ASSERT_TRUE(DeviceTools::setLanguage(*row.before.language, *row.before.region, udid));
        port.alertPicks.push_back(row.picks);
        port.alertAnswers.push_back({0, {}});
        const auto before = toasts.shown.size();
        flows::changeLanguage(device(udid, "iPhone A"), {});
        // The expected title is built from the codes that should have been written, for example
        // the titles of de and DE joined by a comma.
        EXPECT_EQ(awaitToast(before), (ToastContent{flows::languageTitle(*row.written.language) + ", " +
                                                        flows::regionTitle(*row.written.region),
                                                    "iPhone A", "globe", false}));
        // Read back from the simulator, so the notice and the stored setting are checked
        // separately.
        const auto written = DeviceTools::language(udid);
        EXPECT_EQ(written.language, row.written.language);
        EXPECT_EQ(written.region, row.written.region);
        const auto& fields = port.alerts.back().fields;
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(fields[0].options.size(), flows::simulatorLanguageCodes().size());
        // The values behind the titles must be the full code lists in their own order, since it is
        // the value and not the title that Apply writes.
        EXPECT_EQ(fields[0].optionValues, flows::simulatorLanguageCodes());
        EXPECT_EQ(fields[1].optionValues, DeviceTools::regions());
        EXPECT_EQ(port.alerts.back().fields[0].width, 220);
        EXPECT_EQ(port.alerts.back().fields[1].width, 220);
    }
}

// No result means that the host is accepted; otherwise the text is the message to show. Empty
// input, local addresses and malformed text each have their own message.
TEST_F(FlowsTest, HostFieldRefusesLocalAddressesAndTextThatIsNoHost) {
    const std::string local =
        "Local addresses can’t be blocked: simulator traffic to your Mac doesn’t go through the "
        "network extension. Stop the local server instead.";
    const std::string notAHost = "That isn’t a host name. Try api.example.com, a URL, or an IP address.";
    // Local is judged on the normalised host where there is one, else on the text as typed.
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {"localhost", local},
        {" LocalHost:8080\t", local},
        {"localhost.", local},
        {"127.0.0.1.5", local},
        {"", "Enter a host name."},
        {"   ", "Enter a host name."},
        {"two words", notAHost},
        {"[::1", notAHost},
        {"api.example.com", std::nullopt},
        {"HTTPS://API.Example.com/v1/items?q=1", std::nullopt},
        {"10.0.0.8", std::nullopt},
        {"localhost-api.example.com", std::nullopt},
        {"https://localhost.example.com:8443/v1", std::nullopt},
        {"127.0.0.1", local},
        {"::1", local},
        {"[::1]:3000", local},
        {"http://127.0.0.1:8080/x", local},
    };
    for (const auto& [text, error] : rows)
        EXPECT_EQ(flows::hostFieldError(text), error) << text;
}
