/*
 * Answers the agent tools' questions about devices and apps and carries out their commands. The
 * queries copy the current values of the shared lists and of the panel's selection into plain
 * agent types, so callers hold snapshots that do not follow later changes. Commands take another
 * path: run() hands a copy to a background task, and perform() there turns it into one call of the
 * command layer and that call's result into an AgentCommandOutcome.
 */
#include "app/shell/AppAgentHost.h"

#include <QApplication>
#include <QWidget>

#include "app/commands/DeviceTools.h"
#include "app/commands/Permissions.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorActions.h"
#include "app/commands/SimulatorApps.h"
#include "app/commands/Toast.h"
#include "app/panel/DeviceHubPanel.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/tasks/MainThread.h"

namespace {

// The values are matched to the fields of AgentSimulator by position, so their order here must
// follow the order of declaration there.
AgentSimulator agentSimulator(const SimulatorDevice& device) {
    return {device.udid, device.name, device.platform};
}

AgentDevice agentDevice(const PhysicalDevice& device) {
    // The capabilities are copied element by element through iterators, which works whatever
    // container the device keeps them in.
    return {device.id, device.name, device.model,
            std::vector<std::string>(device.capabilities.begin(), device.capabilities.end())};
}

// For commands that report only success or failure: a failure made here carries no message.
AgentCommandOutcome fromBool(bool succeeded) {
    return {succeeded, std::nullopt};
}

// For commands that return an error text: none means success, and a text is passed on as the
// reason for the failure.
AgentCommandOutcome fromError(const std::optional<std::string>& error) {
    return {!error.has_value(), error};
}

} // namespace

AppAgentHost& AppAgentHost::shared() {
    static AppAgentHost host;
    return host;
}

std::vector<AgentSimulator> AppAgentHost::bootedSimulators() const {
    std::vector<AgentSimulator> list;
    for (const auto& device : SimulatorApps::shared().devices.get())
        list.push_back(agentSimulator(device));
    return list;
}

std::vector<AgentDevice> AppAgentHost::connectedDevices() const {
    std::vector<AgentDevice> list;
    for (const auto& device : PhysicalDevices::shared().devices.get())
        list.push_back(agentDevice(device));
    return list;
}

std::vector<AgentApp> AppAgentHost::apps() const {
    std::vector<AgentApp> list;
    for (const auto& app : SimulatorApps::shared().apps.get())
        list.push_back({app.id, app.name, app.version, app.devices});
    return list;
}

// An empty result means that the panel has no simulator selected; the physical device has its own
// query below.
std::optional<AgentSimulator> AppAgentHost::selectedSimulator() const {
    if (auto device = DeviceHubPanel::shared().selectedSimulator())
        return agentSimulator(*device);
    return std::nullopt;
}

std::optional<AgentDevice> AppAgentHost::selectedPhysicalDevice() const {
    if (auto device = DeviceHubPanel::shared().selectedPhysicalDevice())
        return agentDevice(*device);
    return std::nullopt;
}

std::optional<std::string> AppAgentHost::selectedUDID() const {
    return DeviceHubPanel::shared().selectedUDID();
}

tasks::Task<void> AppAgentHost::refreshSimulators() {
    // The task is held in a local variable, which lives in the coroutine's frame and so lasts
    // until the wait is over.
    auto refresh = SimulatorApps::shared().refresh();
    co_await refresh;
}

// Static and free of host state, as run() calls it away from the main thread. It works from the
// command alone; reading the shared lists or the panel here would break their use on the main
// thread.
AgentCommandOutcome AppAgentHost::perform(const AgentCommand& command) {
    using Kind = AgentCommand::Kind;
    const auto& udid = command.target;
    switch (command.kind) {
    case Kind::setPermission: {
        const auto action = permissions::action(command.text);
        if (!action)
            return fromBool(false);
        // An empty `detail` leaves the service unset, and the request goes ahead without one. A
        // name that is not recognised fails instead: passing it on as unset would turn a mistyped
        // service into a request that names none.
        std::optional<PermissionService> service;
        if (!command.detail.empty()) {
            service = permissions::service(command.detail);
            if (!service)
                return fromBool(false);
        }
        return fromBool(Permissions::perform(*action, service, command.bundleID, udid));
    }
    case Kind::openURLOnDevice:
        return fromBool(PhysicalDeviceTools::openURL(command.text, udid));
    case Kind::openURLOnSimulator:
        return fromError(SimulatorActions::perform(SimulatorActions::Kind::deepLink(command.text),
                                                   command.bundleID, udid));
    case Kind::sendPush:
        return fromError(SimulatorActions::perform(SimulatorActions::Kind::push("Agent", command.text),
                                                   command.bundleID, udid));
    // The result of terminate() is dropped on purpose: the launch follows either way, and its
    // result alone is the outcome.
    case Kind::relaunch:
        (void)DeviceTools::terminate(command.bundleID, udid);
        return fromBool(DeviceTools::launch(command.bundleID, udid));
    case Kind::terminate:
        return fromBool(DeviceTools::terminate(command.bundleID, udid));
    case Kind::setAppearance:
        return fromBool(DeviceTools::setAppearance(command.text, udid));
    case Kind::setLanguage:
        return fromBool(DeviceTools::setLanguage(command.text, command.detail, udid));
    case Kind::setSlowAnimations:
        return fromBool(DeviceTools::setSlowAnimations(command.flag, udid));
    case Kind::shake:
        return fromBool(DeviceTools::shake(udid));
    case Kind::memoryWarning:
        return fromBool(DeviceTools::simulateMemoryWarning(udid));
    case Kind::cleanStatusBar:
        return fromBool(DeviceTools::overrideStatusBar(DeviceTools::StatusBar{}, udid));
    case Kind::clearStatusBar:
        return fromBool(DeviceTools::clearStatusBar(udid));
    }
    // Reached only by a kind that no case handles. As the switch has no default, compilers can
    // warn when a new kind is added without a case.
    return fromBool(false);
}

// The lambda takes its own copy of the command, so the background work does not depend on this
// coroutine's parameter. Commands may block on child processes; waiting for the task with co_await
// leaves the calling thread free meanwhile.
tasks::Task<AgentCommandOutcome> AppAgentHost::run(AgentCommand command) {
    auto work = tasks::background([command] { return AppAgentHost::perform(command); });
    auto outcome = co_await work;
    co_return outcome;
}

// Turns an empty `detail` into nullopt, so that the toast gets no detail instead of an empty one.
void AppAgentHost::showToast(const std::string& title, const std::string& detail, const std::string& symbol,
                             bool failed) {
    ::showToast(title, detail.empty() ? std::nullopt : std::optional<std::string>(detail), symbol, failed);
}

void AppAgentHost::activateApplication() {
    if (QWidget* window = QApplication::activeWindow()) {
        window->raise();
        window->activateWindow();
    }
}

dialogs::DialogPort& AppAgentHost::dialogs() {
    return dialogs::DialogPort::shared();
}
