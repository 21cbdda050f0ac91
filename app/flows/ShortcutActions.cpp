/*
 * Turns a row number of the shortcut table into an action on the side panel's current selection
 * and toasts the result. Rows that need an iOS simulator share one coroutine, which checks the
 * selection first, runs the action in the background and toasts the text it returns, or a failure
 * when it returns nothing. The network speed steps through a fixed list in place, while
 * screenshots, recording, repeating and cleaning are passed on to their own modules.
 */
#include "app/flows/ShortcutActions.h"

#include <algorithm>

#include "app/capture/ScreenRecorder.h"
#include "app/cleaner/Cleanup.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/SimulatorActions.h"
#include "app/commands/Toast.h"
#include "app/flows/DeviceHubScreenshots.h"
#include "app/network/NetworkModel.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "platform/tasks/MainThread.h"

namespace DeviceHubShortcuts {

tasks::Task<> runOnSimulator(DeviceHubSelection& selection, const std::string& symbol,
                             std::function<std::optional<std::string>(const SimulatorDevice&)> action) {
    // Checked before the simulator, so that a connected device is named in the refusal instead of
    // being reported as "No simulator running".
    if (const auto device = selection.selectedPhysicalDevice()) {
        showToast("Only available on simulators", device->name + " is a physical device.", symbol, true);
        co_return;
    }
    const auto simulator = selection.selectedSimulator();
    if (!simulator) {
        showToast("No simulator running", std::nullopt, symbol, true);
        co_return;
    }
    if (simulator->platform != "iOS") {
        showToast("Only available on iPhone and iPad simulators", simulator->name, symbol, true);
        co_return;
    }
    // Nothing after the co_await reads the two reference parameters, which may be gone or changed
    // by then: runShortcut passes `symbol` as a temporary string, and the selection can move on.
    // These copies carry what the toast needs.
    const SimulatorDevice device = *simulator;
    const std::string shown = symbol;
    const auto message = co_await tasks::background([action, device] { return action(device); });
    // Reported for the simulator the action ran on, also when the selection moved on meanwhile.
    if (message)
        showToast(*message, std::nullopt, shown, false);
    else
        showToast("Didn’t work on " + device.name, std::nullopt, shown, true);
}

std::optional<std::string> sendShake(const SimulatorDevice& simulator) {
    if (!DeviceTools::shake(simulator.udid))
        return std::nullopt;
    return "Shake sent";
}

std::optional<std::string> toggleAppearance(const SimulatorDevice& simulator) {
    const auto appearance = DeviceTools::toggleAppearance(simulator.udid);
    if (!appearance)
        return std::nullopt;
    // Any answer other than "dark" is reported as light.
    return *appearance == "dark" ? "Dark appearance" : "Light appearance";
}

std::optional<std::string> sendMemoryWarning(const SimulatorDevice& simulator) {
    if (!DeviceTools::simulateMemoryWarning(simulator.udid))
        return std::nullopt;
    return "Memory warning sent";
}

const std::vector<netplan::NetworkProfile>& speedCycle() {
    // Built on the first call and kept, so the references that nextSpeed returns into it stay
    // valid.
    static const std::vector<netplan::NetworkProfile> cycle = netplan::NetworkProfile::basic();
    return cycle;
}

const netplan::NetworkProfile& nextSpeed(const netplan::NetworkProfile& current) {
    const auto& cycle = speedCycle();
    const auto found = std::find(cycle.begin(), cycle.end(), current);
    // A profile outside the list counts like the first entry, so the step lands on index 1. The
    // modulo wraps the end: with eight profiles, index 7 gives 8 % 8 = 0. The list must not be
    // empty.
    const std::size_t next = found == cycle.end() ? 1 : static_cast<std::size_t>(found - cycle.begin()) + 1;
    return cycle[next % cycle.size()];
}

void cycleNetworkSpeed(DeviceHubSelection& selection, NetworkModel& network) {
    if (const auto device = selection.selectedPhysicalDevice()) {
        showToast("Only available on simulators", device->name + "’s traffic doesn’t go through this Mac.",
                  "network", true);
        return;
    }
    const auto app = selection.selectedApp();
    if (!app) {
        showToast("No app to throttle", std::string("Install an app on the simulator first."), "network",
                  true);
        return;
    }
    // Stepping from the latest request, not from what is applied yet, lets quick presses go on.
    const auto next = nextSpeed(network.requestedProfile(*app));
    network.setProfile(next, *app);
    // The toast names the requested speed right after the request and doesn't wait for it to be
    // applied.
    showToast(app->name + ": " + next.name, std::nullopt, next.id == "unlimited" ? "network" : next.symbol,
              false);
}

void toggleSidePanel(DeviceHubSelection& selection) {
    selection.setEnabled(!selection.isEnabled());
    // Reads the state back after the change, so the text tells what the panel is now.
    showToast(selection.isEnabled() ? "Side panel shown" : "Side panel hidden", std::nullopt, "sidebar.right",
              false);
}

void runShortcut(std::size_t index, DeviceHubSelection& selection) {
    // The case numbers are row positions in the shortcut table, so moving a row there means moving
    // its case here.
    switch (index) {
    case 0:
        cycleNetworkSpeed(selection, NetworkModel::shared());
        break;
    case 1:
        takeScreenshot(selection, false);
        break;
    case 2:
        takeScreenshot(selection, true);
        break;
    case 3:
        ScreenRecorder::shared().toggle();
        break;
    case 4:
        SimulatorActions::shared().repeatLatest();
        break;
    case 5:
        toggleSidePanel(selection);
        break;
    case 6:
        // The engine's own busy check, confirmation, progress and notices.
        Cleanup::shared().clean(Cleanup::Target::derivedData, nullptr);
        break;
    case 7:
        // The task isn't awaited: this call can return before the action has finished, and the
        // toast follows later.
        runOnSimulator(selection, shakeSymbol, sendShake);
        break;
    case 8:
        runOnSimulator(selection, appearanceSymbol, toggleAppearance);
        break;
    case 9:
        runOnSimulator(selection, memoryWarningSymbol, sendMemoryWarning);
        break;
    default:
        break;
    }
}

} // namespace DeviceHubShortcuts
