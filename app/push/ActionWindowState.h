#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/SimulatorActions.h"
#include "app/commands/SimulatorApps.h"
#include "platform/tasks/Observable.h"

// The model behind the simulator "Open URL" and "Send Push Notification" windows: which app and
// simulator they act on, and what the user typed. Each window has one for the life of the
// program. Fields notify only on a change. Main thread only.
//
// `appID` and `udid` form the window's target and are only ever set together, by whoever chooses
// it: ActionWindows::show() for the app and simulator it was opened for, or pickApp() for an app
// picked inside the window. Nothing derives `udid` from a later change of `appID`, so a window
// opened for a simulator keeps it until it is opened (or picked) for another.
enum class ActionWindowKind { deepLink, push };

class ActionWindowState {
public:
    ActionWindowState();
    tasks::Observable<std::optional<std::string>> appID;
    tasks::Observable<std::optional<std::string>> udid;
    tasks::Observable<std::string> url;
    tasks::Observable<std::string> payload;
};

// What the windows show and enable, derived from the state and the shared models on every
// evaluation (the window holds no state of its own besides the preset name).
namespace ActionScaffold {

inline constexpr std::size_t presetLimit = 6;
inline constexpr std::size_t recentLimit = 4;

// The first app whose id is `state.appID`; nothing when none is.
std::optional<SimulatorApp> currentApp(const ActionWindowState& state, const std::vector<SimulatorApp>& apps);
// The install of the current app on `state.udid`, else its first install.
std::optional<SimulatorInstall> currentInstall(const ActionWindowState& state,
                                               const std::vector<SimulatorApp>& apps);
// The udid of the app's first install, nothing without one.
std::optional<std::string> firstInstallUDID(const std::optional<SimulatorApp>& app);
// The user picked `appID` in the window's app picker: the window acts on that app, on its first
// install (nothing when it has none or is not among `apps`).
void pickApp(ActionWindowState& state, const std::string& appID, const std::vector<SimulatorApp>& apps);
// The app's presets of the window's kind, stored order, at most six.
std::vector<SimulatorActions::Preset> presets(ActionWindowKind kind, const std::optional<SimulatorApp>& app,
                                              const SimulatorActions::Presets& stored);
// The history entries of the window's kind, newest first, at most four.
std::vector<SimulatorActions::Recent> recent(ActionWindowKind kind,
                                             const std::vector<SimulatorActions::Recent>& history);
// The one-line preview of a preset: the url, or the payload with line feeds as spaces and double
// spaces removed.
std::string preview(const SimulatorActions::Kind& kind);
// "<app> on <device> · <when>".
std::string recentSubtitle(const SimulatorActions::Recent& entry, std::chrono::system_clock::time_point now);
// A date relative to now in words of `language` (a BCP 47 tag; empty: the user's language), with
// named forms where the language has them ("2 minutes ago", "yesterday", "in 3 hours", "now").
std::string relativeDate(std::chrono::system_clock::time_point date,
                         std::chrono::system_clock::time_point now, const std::string& language = {});
// Save Preset's rule: `canSave` and a name with more than spaces and tabs.
bool saveEnabled(bool canSave, const std::string& presetName);
// A link that the URL parser takes and that has a scheme.
bool isOpenableURL(const std::string& text);

// The send row of a composer: its enabling rules.
struct SendRowState {
    bool enabled = false;
    bool canSave = false;
};
SendRowState deepLinkRow(const ActionWindowState& state, const std::vector<SimulatorApp>& apps);
// `validation`: SimulatorActions::validatePayload of the payload.
SendRowState pushRow(const ActionWindowState& state, const std::vector<SimulatorApp>& apps,
                     const std::optional<std::string>& validation);

} // namespace ActionScaffold

// The composers' actions. Each does nothing when the app, the install or valid input is missing.
namespace ActionComposer {
// Opens `state.url` on the current install.
bool open(const ActionWindowState& state, const std::vector<SimulatorApp>& apps, SimulatorActions& actions);
// Sends `state.payload` named `presetName` (or "Test" when empty).
bool send(const ActionWindowState& state, const std::vector<SimulatorApp>& apps, SimulatorActions& actions,
          const std::string& presetName);
// Saves a preset of the window's kind; `presetName` is emptied in every case.
void savePreset(ActionWindowKind kind, const ActionWindowState& state, const std::vector<SimulatorApp>& apps,
                SimulatorActions& actions, std::string& presetName);
// Edit: puts a preset of the window's kind into the composer.
void load(ActionWindowKind kind, ActionWindowState& state, const SimulatorActions::Kind& preset,
          const std::string& name, std::string& presetName);
} // namespace ActionComposer
