#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/SimulatorApps.h"
#include "netplan/NetworkProfile.h"
#include "platform/tasks/Task.h"

class DeviceHubSelection;
class NetworkModel;

// What the host-window shortcuts do, for every front end that starts them: the hot keys, the
// panel's shortcuts list and the status menu. Each acts on the side panel's selection and reports
// with its own toasts; failures are toasts, never thrown. Main thread unless said otherwise.
namespace DeviceHubShortcuts {

// Symbols of the three simulator-only shortcuts' toasts (the panel's tool buttons use them too).
inline constexpr const char* shakeSymbol = "iphone.radiowaves.left.and.right";
inline constexpr const char* appearanceSymbol = "circle.lefthalf.filled";
inline constexpr const char* memoryWarningSymbol = "memorychip";

// Runs `action` on the selected simulator in a background task and toasts its text, or
// "Didn’t work on <name>" when it answers nothing. Refuses, with a failed toast and the given
// symbol, a selected connected device, no simulator, and simulators other than iOS ones.
tasks::Task<> runOnSimulator(DeviceHubSelection& selection, const std::string& symbol,
                             std::function<std::optional<std::string>(const SimulatorDevice&)> action);

// The simulator actions; each blocks on a child process or the simulator's files (background).
std::optional<std::string> sendShake(const SimulatorDevice& simulator);
std::optional<std::string> toggleAppearance(const SimulatorDevice& simulator);
std::optional<std::string> sendMemoryWarning(const SimulatorDevice& simulator);

// The network speeds the cycle steps through: the eight steady built-in profiles, in order.
const std::vector<netplan::NetworkProfile>& speedCycle();
// The profile after `current` in the cycle; Wi-Fi after a profile outside it (a scenario).
const netplan::NetworkProfile& nextSpeed(const netplan::NetworkProfile& current);
// Moves the selected app to the next speed after the one most recently requested for it.
void cycleNetworkSpeed(DeviceHubSelection& selection, NetworkModel& network);

// Shows or hides the side panel and says which.
void toggleSidePanel(DeviceHubSelection& selection);

// Runs the action of row `index` of the shortcut table (shortcutKeys()); nothing for an index
// outside it.
void runShortcut(std::size_t index, DeviceHubSelection& selection);

} // namespace DeviceHubShortcuts
