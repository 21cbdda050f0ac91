/*
 * Turns the window's state, the app list, the stored presets and the history into one plain value
 * that the window draws and dump() prints as text. make() resolves the target app and install
 * first, then fills the pickers, the send row for the window's kind and the two lists. Limits,
 * previews and the conditions for sending come from ActionScaffold, whose target lookup the
 * composer actions use too. Nothing is kept between calls, so changed input needs a new make().
 */
#include "app/push/ActionScaffoldViewModel.h"

#include <sstream>

ActionScaffoldViewModel ActionScaffoldViewModel::make(ActionWindowKind kind, const ActionWindowState& state,
                                                      const std::vector<SimulatorApp>& apps,
                                                      const SimulatorActions::Presets& presets,
                                                      const std::vector<SimulatorActions::Recent>& history,
                                                      const std::string& presetName,
                                                      std::chrono::system_clock::time_point now) {
    ActionScaffoldViewModel model;
    const auto app = ActionScaffold::currentApp(state, apps);
    const auto install = ActionScaffold::currentInstall(state, apps);
    model.showsIcon = app.has_value();
    for (const auto& each : apps)
        model.appItems.emplace_back(each.id, each.name);
    // Taken from the app that was found, not from state.appID, so an id missing from `apps`
    // selects nothing.
    model.selectedAppID = app ? std::optional(app->id) : std::nullopt;
    if (app) {
        for (const auto& each : app->installs) {
            model.simulatorItems.emplace_back(each.udid, each.deviceName);
            // Marks an exact match only. currentInstall() falls back to the first install, so
            // sending can be enabled while no simulator is marked here.
            if (state.udid.get() == each.udid)
                model.selectedUDID = each.udid;
        }
        model.simulatorPickerEnabled = app->installs.size() >= 2;
    }

    ActionScaffold::SendRowState row;
    if (kind == ActionWindowKind::push) {
        model.payloadProblem = SimulatorActions::validatePayload(state.payload.get());
        model.validationText = model.payloadProblem.value_or("Valid payload");
        model.validationSymbol =
            model.payloadProblem ? "exclamationmark.triangle.fill" : "checkmark.circle.fill";
        model.sendTitle = "Send Push";
        model.sendSymbol = "bell.badge";
        row = ActionScaffold::pushRow(state, apps, model.payloadProblem);
    } else {
        model.sendTitle = "Open URL";
        model.sendSymbol = "link";
        row = ActionScaffold::deepLinkRow(state, apps);
    }
    model.sendEnabled = row.enabled;
    // row.canSave covers the app and the input; the name is checked on top of it, and sending does
    // not depend on the name.
    model.saveEnabled = ActionScaffold::saveEnabled(row.canSave, presetName);

    model.presetEntries = ActionScaffold::presets(kind, app, presets);
    // Row i describes presetEntries[i], so both lists must keep the same order and length. Presets
    // belong to an app, not to a simulator: an app with no installs still lists them, with Run
    // disabled.
    for (const auto& preset : model.presetEntries)
        model.presets.push_back({preset.kind.isPush() ? "bell.badge" : "link", preset.name,
                                 ActionScaffold::preview(preset.kind), install.has_value()});
    model.recentEntries = ActionScaffold::recent(kind, history);
    for (const auto& entry : model.recentEntries)
        model.recent.push_back({entry.kind.isPush() ? "bell.badge" : "link", entry.kind.title(),
                                ActionScaffold::recentSubtitle(entry, now), true});
    return model;
}

std::string ActionScaffoldViewModel::dump() const {
    std::ostringstream out;
    out << "icon: " << (showsIcon ? "yes" : "no") << "\n";
    out << "App:";
    // An empty optional equals no string, so with nothing selected no item gets the star.
    for (const auto& [id, name] : appItems)
        out << " [" << (selectedAppID == id ? "*" : "") << name << "]";
    out << "\non (" << (simulatorPickerEnabled ? "enabled" : "disabled") << "):";
    for (const auto& [udid, name] : simulatorItems)
        out << " [" << (selectedUDID == udid ? "*" : "") << name << "]";
    out << "\n";
    // make() sets this text for push windows only; a deep link dump has no validation line.
    if (!validationText.empty())
        out << "validation: " << validationText << " (" << validationSymbol << ")\n";
    out << "Save Preset: " << (saveEnabled ? "enabled" : "disabled") << "\n";
    out << sendTitle << " (" << sendSymbol << "): " << (sendEnabled ? "enabled" : "disabled") << "\n";
    if (!presets.empty()) {
        out << "Presets\n";
        for (const auto& row : presets)
            out << "  " << row.symbol << " | " << row.title << " | " << row.subtitle << " | Edit, Run"
                << (row.runEnabled ? "" : " (disabled)") << ", trash\n";
    }
    if (!recent.empty()) {
        out << recentListTitle << "\n";
        for (const auto& row : recent)
            out << "  " << row.symbol << " | " << row.title << " | " << row.subtitle << " | Repeat\n";
    }
    return out.str();
}
