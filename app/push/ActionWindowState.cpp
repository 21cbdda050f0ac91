/*
 * Holds the rules that turn a window's raw state into a target, lists and enabled buttons, and the
 * composer actions that act on them. The ActionScaffold functions keep nothing: each looks the app
 * up again by id in the list it is given, so an app that has left the list stops being a target at
 * once. The ActionComposer functions build on the same lookups and hand the work to
 * SimulatorActions. Of the functions here, only pickApp() changes the target, while load() changes
 * the composer's text.
 */
#include "app/push/ActionWindowState.h"

#include <QUrl>

#include "app/push/PushTemplates.h"
#include "platform/locale/LocaleDates.h"
#include "platform/system/Home.h"

// The composer starts with the first template's payload, so pushTemplates() must have at least one
// entry.
ActionWindowState::ActionWindowState()
    : payload(pushTemplates().front().payload) {}

namespace ActionScaffold {

namespace {
bool isOfKind(ActionWindowKind kind, const SimulatorActions::Kind& action) {
    return action.isPush() == (kind == ActionWindowKind::push);
}
} // namespace

std::optional<SimulatorApp> currentApp(const ActionWindowState& state,
                                       const std::vector<SimulatorApp>& apps) {
    const auto& id = state.appID.get();
    if (!id)
        return std::nullopt;
    for (const auto& app : apps)
        if (app.id == *id)
            return app;
    return std::nullopt;
}

std::optional<SimulatorInstall> currentInstall(const ActionWindowState& state,
                                               const std::vector<SimulatorApp>& apps) {
    const auto app = currentApp(state, apps);
    if (!app || app->installs.empty())
        return std::nullopt;
    // A udid that matches none of the app's installs is not an error: the loop ends and the first
    // install is used, as when no udid is set.
    if (const auto& udid = state.udid.get())
        for (const auto& install : app->installs)
            if (install.udid == *udid)
                return install;
    return app->installs.front();
}

std::optional<std::string> firstInstallUDID(const std::optional<SimulatorApp>& app) {
    if (!app || app->installs.empty())
        return std::nullopt;
    return app->installs.front().udid;
}

void pickApp(ActionWindowState& state, const std::string& appID, const std::vector<SimulatorApp>& apps) {
    // The order matters: currentApp() reads the id back from `state`, so setting udid first would
    // pick an install of the previous app.
    state.appID.set(appID);
    state.udid.set(firstInstallUDID(currentApp(state, apps)));
}

std::vector<SimulatorActions::Preset> presets(ActionWindowKind kind, const std::optional<SimulatorApp>& app,
                                              const SimulatorActions::Presets& stored) {
    std::vector<SimulatorActions::Preset> result;
    if (!app)
        return result;
    const auto found = stored.find(app->id);
    if (found == stored.end())
        return result;
    // The kind is tested before the limit counts, so entries of the other kind use up no places.
    for (const auto& preset : found->second)
        if (isOfKind(kind, preset.kind) && result.size() < presetLimit)
            result.push_back(preset);
    return result;
}

std::vector<SimulatorActions::Recent> recent(ActionWindowKind kind,
                                             const std::vector<SimulatorActions::Recent>& history) {
    std::vector<SimulatorActions::Recent> result;
    // Nothing is sorted here: the newest entries come first only if `history` is in that order,
    // and the limit then drops the oldest.
    for (const auto& entry : history)
        if (isOfKind(kind, entry.kind) && result.size() < recentLimit)
            result.push_back(entry);
    return result;
}

std::string preview(const SimulatorActions::Kind& kind) {
    if (!kind.isPush())
        return kind.url;
    std::string text = kind.payload;
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    std::string out;
    // Spaces go in pairs from the left, which strips JSON indentation: a line feed and two spaces
    // are three spaces by now, of which the first two are skipped and one is kept. An even run
    // vanishes entirely. At the last character compare() sees only one character, which can't
    // match.
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "  ") == 0) {
            i += 2;
            continue;
        }
        out += text[i++];
    }
    return out;
}

std::string relativeDate(std::chrono::system_clock::time_point date,
                         std::chrono::system_clock::time_point now, const std::string& language) {
    return platform::relativeDate(date, now, language);
}

std::string recentSubtitle(const SimulatorActions::Recent& entry, std::chrono::system_clock::time_point now) {
    return entry.appName + " on " + entry.deviceName + " · " + relativeDate(entry.date, now);
}

bool saveEnabled(bool canSave, const std::string& presetName) {
    return canSave && presetName.find_first_not_of(" \t") != std::string::npos;
}

bool isOpenableURL(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

SendRowState deepLinkRow(const ActionWindowState& state, const std::vector<SimulatorApp>& apps) {
    const bool openable = isOpenableURL(state.url.get());
    // Sending needs an install, saving only an app, since presets are stored per app id. An app
    // with no installs can therefore have canSave true and enabled false.
    return {openable && currentInstall(state, apps).has_value(),
            openable && currentApp(state, apps).has_value()};
}

SendRowState pushRow(const ActionWindowState& state, const std::vector<SimulatorApp>& apps,
                     const std::optional<std::string>& validation) {
    // `validation` holds the problem found, so an empty optional means the payload is valid.
    const bool valid = !validation;
    return {valid && currentInstall(state, apps).has_value(), valid && currentApp(state, apps).has_value()};
}

} // namespace ActionScaffold

namespace ActionComposer {

bool open(const ActionWindowState& state, const std::vector<SimulatorApp>& apps, SimulatorActions& actions) {
    const auto app = ActionScaffold::currentApp(state, apps);
    const auto install = ActionScaffold::currentInstall(state, apps);
    // The conditions are the same as deepLinkRow()'s for `enabled`, tested again so that a call
    // that doesn't come from the enabled button is refused too.
    if (!app || !install || !ActionScaffold::isOpenableURL(state.url.get()))
        return false;
    actions.run(SimulatorActions::Kind::deepLink(state.url.get()), *app, *install);
    return true;
}

bool send(const ActionWindowState& state, const std::vector<SimulatorApp>& apps, SimulatorActions& actions,
          const std::string& presetName) {
    const auto app = ActionScaffold::currentApp(state, apps);
    const auto install = ActionScaffold::currentInstall(state, apps);
    if (!app || !install)
        return false;
    actions.run(SimulatorActions::Kind::push(presetName.empty() ? "Test" : presetName, state.payload.get()),
                *app, *install);
    return true;
}

void savePreset(ActionWindowKind kind, const ActionWindowState& state, const std::vector<SimulatorApp>& apps,
                SimulatorActions& actions, std::string& presetName) {
    if (const auto app = ActionScaffold::currentApp(state, apps)) {
        const auto action = kind == ActionWindowKind::push
                                ? SimulatorActions::Kind::push(presetName, state.payload.get())
                                : SimulatorActions::Kind::deepLink(state.url.get());
        // Filed under the app's id, the key presets() looks up. Each save makes a new UUID, even
        // for a name used before.
        actions.savePreset({platform::makeUUID(), presetName, action}, app->id);
    }
    // Cleared last, because the preset above is built from this same string.
    presetName.clear();
}

void load(ActionWindowKind kind, ActionWindowState& state, const SimulatorActions::Kind& preset,
          const std::string& name, std::string& presetName) {
    // A preset of the other kind changes nothing, not even the preset name.
    if (preset.isPush() != (kind == ActionWindowKind::push))
        return;
    if (preset.isPush())
        state.payload.set(preset.payload);
    else
        state.url.set(preset.url);
    presetName = name;
}

} // namespace ActionComposer
