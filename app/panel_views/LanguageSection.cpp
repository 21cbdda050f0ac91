/*
 * Turns the chosen and last applied language and region into a drawable state, and moves those
 * values between the menus and the simulator. Menu choices, reads and writes change the inputs;
 * refresh() then rebuilds the state from them and hands it to the drawing, whose callback is
 * drawContent(). Reading and applying are coroutines, so the selection can change while they wait,
 * and both compare it with the device they started on before storing values. The language
 * identifier found by a read is kept beside the menu value it led to, because the menu may offer
 * only a near match.
 */
#include "app/panel_views/LanguageSection.h"

#include <algorithm>
#include <sstream>

#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include "app/commands/Toast.h"
#include "app/flows/DeviceDialogs.h"
#include "app/panel_views/HoverHint.h"
#include "app/panel_views/PanelControls.h"
#include "app/tracking/DeviceHubSelection.h"
#include "platform/tasks/MainThread.h"

namespace PanelViews {

// Before the first read there is nothing to compare with, so this is false whatever the menus
// show.
bool hasChanges(const LanguageSectionInputs& inputs) {
    return inputs.applied && !(inputs.chosen == *inputs.applied);
}

LanguageSectionState buildLanguageSection(const LanguageSectionInputs& inputs) {
    LanguageSectionState state;
    state.languageValue = flows::languageTitle(inputs.chosen.language);
    for (const auto& code : flows::simulatorLanguageCodes())
        state.languageItems.push_back({flows::languageTitle(code), code});
    state.regionValue = flows::regionTitle(inputs.chosen.region);
    for (const auto& code : DeviceTools::regions())
        state.regionItems.push_back({flows::regionTitle(code), code});
    state.buttonTitle = inputs.isApplying ? "Applying…" : "Apply & Relaunch";
    state.isProminent = hasChanges(inputs);
    // Does not depend on hasChanges(): unchanged values can be applied too, which still relaunches
    // the app. Changes only make the button prominent.
    state.isButtonEnabled = !inputs.isApplying && inputs.hasTarget;
    state.buttonHelp = "Sets the language and region, then relaunches " + inputs.appName +
                       ". The Home Screen updates after the simulator restarts.";
    return state;
}

// A part that is missing or not offered keeps its chosen value: with US chosen, a read region
// outside the list leaves US. The region must match exactly, while the language goes through
// flows::matchLanguage().
LanguageValues afterRead(const LanguageValues& chosen, const DeviceTools::LanguageAndRegion& read) {
    LanguageValues values = chosen;
    if (read.language)
        if (const auto code = flows::matchLanguage(*read.language))
            values.language = *code;
    if (read.region) {
        const auto& regions = DeviceTools::regions();
        if (std::find(regions.begin(), regions.end(), *read.region) != regions.end())
            values.region = *read.region;
    }
    return values;
}

std::string dump(const LanguageSectionState& state) {
    std::ostringstream out;
    out << "Language: " << state.languageValue << " (" << state.languageItems.size() << " items)\n";
    out << "Region: " << state.regionValue << " (" << state.regionItems.size() << " items)\n";
    // Both marks can appear together: applying a changed value gives "[Applying…] prominent
    // disabled".
    out << "[" << state.buttonTitle << "]" << (state.isProminent ? " prominent" : "")
        << (state.isButtonEnabled ? "" : " disabled") << "\n";
    return out.str();
}

} // namespace PanelViews

using namespace PanelViews;

namespace {

// Writes the language and region, relaunches the app when that worked, and reports the outcome;
// answers whether the write worked.
tasks::Task<bool> applyLanguage(std::string language, std::string region, std::string udid,
                                std::string bundleID, std::string appName) {
    struct Result {
        bool written = false;
        bool relaunched = false;
    };
    // The lambda copies the strings, so the work does not depend on the coroutine's own variables.
    // The app is touched only after a successful write, and the result of terminate() is not used:
    // launch() alone decides whether it counts as relaunched.
    const Result result = co_await tasks::background([=] {
        Result outcome;
        outcome.written = DeviceTools::setLanguage(language, region, udid);
        if (outcome.written) {
            DeviceTools::terminate(bundleID, udid);
            outcome.relaunched = DeviceTools::launch(bundleID, udid);
        }
        return outcome;
    });
    // A write followed by a failed launch still counts as success; the toast then asks the user to
    // open the app.
    if (result.written)
        showToast(flows::languageTitle(language) + ", " + flows::regionTitle(region),
                  result.relaunched ? "Relaunched " + appName : "Open " + appName + " again to see it",
                  "globe", false);
    else
        showToast("Couldn’t change the language", std::nullopt, "globe", true);
    co_return result.written;
}

} // namespace

// The UDID is recorded along with starting the read, so a followSelection() for the same device
// does not read again. Until values arrive the menus show the defaults, en and US.
LanguageSection::LanguageSection(DeviceHubSelection& selection, SimulatorApp app, QWidget* parent)
    : QWidget(parent)
    , selection_(selection)
    , app_(std::move(app)) {
    setObjectName("languageSection");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    inputs_.appName = app_.name;
    loadedUDID_ = selection_.selectedUDID();
    loading_ = load();
    refresh();
}

LanguageSection::~LanguageSection() = default;

// Only the name in the button's help changes; the menu values belong to the simulator and stay.
void LanguageSection::setApp(const SimulatorApp& app) {
    if (app == app_)
        return;
    app_ = app;
    inputs_.appName = app.name;
    refresh();
}

void LanguageSection::followSelection() {
    const auto udid = selection_.selectedUDID();
    if (udid == loadedUDID_) {
        // The same device can still need a redraw. If a menu choice refreshed the section while
        // nothing was selected, hasTarget became false, and returning to the device already read
        // must enable the button again.
        if (inputs_.hasTarget != udid.has_value())
            refresh();
        return;
    }
    loadedUDID_ = udid;
    loading_ = load();
    refresh();
}

// Changes only the menu's value; nothing reaches the simulator before apply().
void LanguageSection::chooseLanguage(const std::string& code) {
    inputs_.chosen.language = code;
    refresh();
}

void LanguageSection::chooseRegion(const std::string& code) {
    inputs_.chosen.region = code;
    refresh();
}

// The UDID is taken before the wait and compared after it. With no device selected the current
// values stay as they are.
tasks::Task<> LanguageSection::load() {
    const auto udid = selection_.selectedUDID();
    if (!udid)
        co_return;
    const auto read =
        co_await owner_.guard(tasks::background([udid = *udid] { return DeviceTools::language(udid); }));
    // The values of a device that is no longer selected would be shown and applied to another.
    if (selection_.selectedUDID() != udid)
        co_return;
    inputs_.chosen = afterRead(inputs_.chosen, read);
    // What the menus show after a read becomes the baseline, so the button is not prominent until
    // the user picks something else.
    inputs_.applied = inputs_.chosen;
    // This pair lets apply() recognise an untouched menu. If "en-AU" was read and the menu shows
    // "en", applying with "en" writes "en-AU", also when the user picked another language and came
    // back first. An unmatched language works alike, paired with whatever the menu kept.
    readLanguage_ = read.language;
    readChoice_ = inputs_.chosen.language;
    refresh();
}

tasks::Task<> LanguageSection::apply() {
    // The simulator and the app to relaunch, read together once, now.
    const auto shown = selection_.appTarget();
    if (!shown)
        co_return;
    // Must be drawn before the wait: it disables the button, so a second press cannot start
    // another write meanwhile.
    inputs_.isApplying = true;
    refresh();
    // The menus stay usable during the write, so this copy holds what is being written. If "fr" is
    // picked while "de" is being applied, "de" is recorded as applied and "fr" shows as a change.
    const LanguageValues taken = inputs_.chosen;
    // An untouched language menu writes back what the simulator had ("en-AU", or one no offered
    // code matches), never the nearest offered code.
    const std::string language =
        readLanguage_ && readChoice_ == taken.language ? *readLanguage_ : taken.language;
    const std::string target = shown->udid;
    // The write and its toast do not depend on the section: closing it meanwhile loses nothing.
    const bool written =
        co_await owner_.guard(applyLanguage(language, taken.region, target, shown->app.id, shown->app.name));
    // Cleared whether or not the write worked, so the button can be used again. After a failure
    // the applied values stay as they were and the changes remain marked.
    inputs_.isApplying = false;
    // Another device's menus are not marked as applied by this one's write.
    if (written && selection_.selectedUDID() == target) {
        inputs_.applied = taken;
        // Once another language is written, the simulator no longer has the one that was read.
        // After "en-AU" is replaced by "fr", choosing "en" must write plain "en". When the
        // language was left alone the identifier is kept, so a later change of region still writes
        // "en-AU".
        if (readChoice_ != taken.language)
            readLanguage_.reset();
    }
    refresh();
}

// Every change of the inputs ends here. The target is asked for anew each time, so the button
// follows the selection and not an earlier answer.
void LanguageSection::refresh() {
    inputs_.hasTarget = selection_.selectedUDID().has_value();
    state_ = buildLanguageSection(inputs_);
    drawing_.show(state_);
}

void LanguageSection::drawContent() {
    // The old group is hidden at once, so it takes no room in the layout beside the new one. It is
    // deleted later because a redraw may be reached from a click inside it.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    auto* group = new SettingsGroup(this);
    content_ = group;

    auto* languageMenu = new ValueMenu(state_.languageValue, group);
    languageMenu->setObjectName("languageMenu");
    // Each action copies its code, since state_ and its items are replaced by the next refresh().
    for (const auto& item : state_.languageItems)
        languageMenu->itemMenu()->addAction(QString::fromStdString(item.title), this,
                                            [this, code = item.value] { chooseLanguage(code); });
    group->add(new SettingsRow("globe", "Language", std::nullopt, false, languageMenu));

    auto* regionMenu = new ValueMenu(state_.regionValue, group);
    regionMenu->setObjectName("regionMenu");
    for (const auto& item : state_.regionItems)
        regionMenu->itemMenu()->addAction(QString::fromStdString(item.title), this,
                                          [this, code = item.value] { chooseRegion(code); });
    group->add(new SettingsRow("map", "Region", std::nullopt, false, regionMenu));

    auto* button = new PanelButton(state_.buttonTitle, state_.isProminent, group);
    button->setObjectName("applyLanguage");
    button->setEnabled(state_.isButtonEnabled);
    HoverHint::attach(button, state_.buttonHelp, PanelViews::HintAlignment::center);
    QObject::connect(button, &QPushButton::clicked, this, [this] { apply(); });
    auto* row = new SettingsRow(std::nullopt, "Applies to the whole simulator", std::nullopt, true, button);
    // The row makes its labels itself, so they are looked up after it is built, to dim the note.
    for (auto* label : row->findChildren<QLabel*>())
        label->setForegroundRole(QPalette::PlaceholderText);
    // Said whole: beside the button it takes a second line rather than lose its end.
    if (auto* title = row->findChild<QLabel*>("rowTitle"))
        title->setWordWrap(true);
    group->add(row);
    layout()->addWidget(group);
}
