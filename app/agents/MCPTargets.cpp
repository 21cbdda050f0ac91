/*
 * Works out which simulator, connected device or app a tool call means, and builds the rows of
 * list_devices. Both device resolvers wait for the first simulator scan, try an explicit "device"
 * argument, and end in chooseSimulator, whose flag says whether the connected devices have already
 * been waited for. Without the argument the side panel's selection decides, then the single
 * running simulator. Results are copies of list entries, and what cannot be resolved is thrown as
 * MCPToolError with a text meant for the agent.
 */
#include "app/agents/MCPTargets.h"

#include <QString>

#include "app/agent_server/MCP.h"
#include "app/agents/MCPArguments.h"
#include "app/tracking/DeviceHubSelection.h"

using nlohmann::json;

namespace MCPTools {

namespace {

// Goes through QString because its case folding covers Unicode, so “É” matches “é”, not just ASCII
// letters.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

template <typename Item, typename Name> std::string joinedNames(const std::vector<Item>& items, Name name) {
    std::string text;
    for (const auto& item : items) {
        // The separator is added once there is text before it: A and B give "A, B", and no items
        // give an empty string.
        if (!text.empty())
            text += ", ";
        text += name(item);
    }
    return text;
}

// Takes the first entry that matches by exact UDID or by name. Of two simulators with the same
// name the earlier one in the list wins, and only the UDID reaches the other.
std::optional<SimulatorDevice> bootedNamed(const AgentContext& context, const std::string& wanted) {
    for (const auto& simulator : context.simulators.devices())
        if (simulator.udid == wanted || sameIgnoringCase(simulator.name, wanted))
            return simulator;
    return std::nullopt;
}

// Same rule as bootedNamed, on the list as it stands. An empty result can mean "not listed yet",
// which is why callers wait and ask again.
std::optional<PhysicalDevice> connectedNamed(const AgentContext& context, const std::string& wanted) {
    for (const auto& device : context.devices.devices())
        if (device.id == wanted || sameIgnoringCase(device.name, wanted))
            return device;
    return std::nullopt;
}

// Waits, within the bound, until the connected devices have been listed once.
tasks::Task<> connectedDevicesListed(const AgentContext& context) {
    co_await context.devices.firstPass(connectedDevicesWait);
}

// The simulator rule, once the simulators have been scanned. A name that no running simulator has
// may be a connected device's: the devices are waited for then, unless the caller already has.
tasks::Task<SimulatorDevice> chooseSimulator(const AgentContext& context, const Arguments& arguments,
                                             bool devicesListed) {
    const auto simulatorName = [](const SimulatorDevice& s) { return s.name; };
    // An explicit argument settles the matter: a name that matches nothing is refused, never
    // replaced by the selection or the only running simulator.
    if (const auto wanted = deviceArgument(arguments)) {
        if (auto simulator = bootedNamed(context, *wanted))
            co_return *simulator;
        if (!devicesListed) {
            co_await connectedDevicesListed(context);
            // Asked again because the list of simulators may have changed while this coroutine was
            // suspended.
            if (auto simulator = bootedNamed(context, *wanted))
                co_return *simulator;
        }
        if (connectedNamed(context, *wanted))
            throw MCPToolError("“" + *wanted +
                               "” is a connected device; this tool only works with simulators.");
        throw MCPToolError("No running simulator “" + *wanted +
                           "”. Running: " + joinedNames(context.simulators.devices(), simulatorName) + ".");
    }
    // The selection comes before the count, so with several simulators running the selected one is
    // taken without an error.
    if (auto selected = context.selection.selectedSimulator())
        co_return *selected;
    const auto booted = context.simulators.devices();
    if (booted.empty())
        throw MCPToolError("No simulator is running. Start one in Vuveru Roz.");
    if (booted.size() == 1)
        co_return booted.front();
    throw MCPToolError(
        "Several simulators are running; say which with device: " + joinedNames(booted, simulatorName) + ".");
}

} // namespace

// The lambda's explicit return type matters: a deduced one would be a std::string copy, and the
// returned reference would dangle. The reference is valid as long as this Target.
const std::string& Target::name() const {
    return std::visit([](const auto& d) -> const std::string& { return d.name; }, device);
}

const std::string& Target::identifier() const {
    if (const auto* simulator = std::get_if<SimulatorDevice>(&device))
        return simulator->udid;
    return std::get<PhysicalDevice>(device).id;
}

// `context` and `arguments` are held by reference across the waits, so the caller must keep both
// alive until the task ends. Passing false leaves the wait for connected devices to
// chooseSimulator, which needs it only for an unknown name.
tasks::Task<SimulatorDevice> resolveSimulator(const AgentContext& context, const Arguments& arguments) {
    co_await context.simulators.firstScan();
    co_return co_await chooseSimulator(context, arguments, false);
}

// A connected device wins over a running simulator of the same name here, the reverse of
// chooseSimulator's order.
tasks::Task<Target> resolveTarget(const AgentContext& context, const Arguments& arguments) {
    co_await context.simulators.firstScan();
    if (const auto wanted = deviceArgument(arguments)) {
        // The devices listed so far come first; a running simulator of that name is taken without
        // waiting for a pass that has not ended yet.
        if (auto device = connectedNamed(context, *wanted))
            co_return Target{*device};
        if (auto simulator = bootedNamed(context, *wanted))
            co_return Target{*simulator};
        // Reached only when the name is in neither list, so known names don't pay for this wait.
        co_await connectedDevicesListed(context);
        if (auto device = connectedNamed(context, *wanted))
            co_return Target{*device};
        co_return Target{co_await chooseSimulator(context, arguments, true)};
    }
    // The side panel may show a connected device that the first pass has not listed yet.
    co_await connectedDevicesListed(context);
    if (auto shown = context.selection.selectedPhysicalDevice())
        co_return Target{*shown};
    co_return Target{co_await chooseSimulator(context, arguments, true)};
}

// The identifier is compared with its case, unlike device names.
tasks::Task<SimulatorApp> findRunningApp(const AgentContext& context, const Arguments& arguments) {
    const auto bundleID = requiredString(arguments, "bundle_id");
    co_await context.simulators.firstScan();
    for (const auto& app : context.simulators.apps())
        if (app.id == bundleID)
            co_return app;
    throw MCPToolError("No app with bundle ID " + bundleID +
                       " is installed on a running simulator. See list_apps.");
}

// One app entry lists the UDIDs of the simulators that have it. An app found only on simulator A
// is therefore found, then refused when `simulator` is B.
tasks::Task<SimulatorApp> resolveApp(const AgentContext& context, const Arguments& arguments,
                                     const SimulatorDevice& simulator) {
    auto app = co_await findRunningApp(context, arguments);
    for (const auto& udid : app.devices)
        if (udid == simulator.udid)
            co_return app;
    throw MCPToolError(app.name + " isn’t installed on " + simulator.name + ".");
}

void requirePhone(const SimulatorDevice& simulator) {
    if (simulator.platform != "iOS")
        throw MCPToolError(simulator.name + " is a " + simulator.platform +
                           " simulator; this tool works with iPhone and iPad simulators.");
}

// Without a shown device the flag is false rather than null, so the row has the same keys either
// way.
json simulatorRow(const SimulatorDevice& simulator, const std::optional<std::string>& shown) {
    return {{"name", simulator.name},
            {"id", simulator.udid},
            {"kind", "simulator"},
            {"shown_in_device_hub", shown && *shown == simulator.udid}};
}

json deviceRow(const PhysicalDevice& device, const std::optional<std::string>& shown) {
    // An empty capability list counts as able to record; false needs a list with entries that
    // lacks screen recording.
    const bool canRecord = device.capabilities.empty() ||
                           device.capabilities.contains("com.apple.coredevice.feature.screenrecording");
    return {{"name", device.name},
            {"id", device.id},
            {"kind", "connected device"},
            {"model", device.model.value_or("")},
            {"shown_in_device_hub", shown && *shown == device.id},
            {"can_record", canRecord}};
}

tasks::Task<MCPToolResult> listDevices(AgentContext& context) {
    co_await context.simulators.refresh();
    co_await connectedDevicesListed(context);
    // Read after both waits, with no suspension from here on, so the flags and the two lists
    // belong to the same moment.
    const auto shown = context.selection.selectedUDID();
    auto rows = json::array();
    for (const auto& simulator : context.simulators.devices())
        rows.push_back(simulatorRow(simulator, shown));
    for (const auto& device : context.devices.devices())
        rows.push_back(deviceRow(device, shown));
    co_return MCP::textResult(jsonText({{"devices", rows}}));
}

std::string appName() {
    return MCP::bundleInfo().name.value_or("Marrowind");
}

} // namespace MCPTools
