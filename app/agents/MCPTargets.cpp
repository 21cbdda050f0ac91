#include "app/agents/MCPTargets.h"

#include <QString>

#include "app/agents/MCP.h"
#include "app/agents/MCPArguments.h"

using nlohmann::json;

namespace MCPTools {

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

template <typename Item, typename Name> std::string joinedNames(const std::vector<Item>& items, Name name) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty())
            text += ", ";
        text += name(item);
    }
    return text;
}

} // namespace

const std::string& Target::name() const {
    return std::visit([](const auto& d) -> const std::string& { return d.name; }, device);
}

const std::string& Target::identifier() const {
    if (const auto* simulator = std::get_if<AgentSimulator>(&device))
        return simulator->udid;
    return std::get<AgentDevice>(device).id;
}

AgentSimulator resolveSimulator(const AgentHost& host, const Arguments& arguments) {
    const auto booted = host.bootedSimulators();
    const auto simulatorName = [](const AgentSimulator& s) { return s.name; };
    if (const auto wanted = deviceArgument(arguments)) {
        for (const auto& simulator : booted)
            if (simulator.udid == *wanted || sameIgnoringCase(simulator.name, *wanted))
                return simulator;
        for (const auto& device : host.connectedDevices())
            if (device.id == *wanted || sameIgnoringCase(device.name, *wanted))
                throw MCPToolError("“" + *wanted +
                                   "” is a connected device; this tool only works with simulators.");
        throw MCPToolError("No running simulator “" + *wanted +
                           "”. Running: " + joinedNames(booted, simulatorName) + ".");
    }
    if (auto selected = host.selectedSimulator())
        return *selected;
    if (booted.empty())
        throw MCPToolError("No simulator is running. Start one in Vuveru Roz.");
    if (booted.size() == 1)
        return booted.front();
    throw MCPToolError(
        "Several simulators are running; say which with device: " + joinedNames(booted, simulatorName) + ".");
}

Target resolveTarget(const AgentHost& host, const Arguments& arguments) {
    if (const auto wanted = deviceArgument(arguments)) {
        for (const auto& device : host.connectedDevices())
            if (device.id == *wanted || sameIgnoringCase(device.name, *wanted))
                return {device};
        return {resolveSimulator(host, arguments)};
    }
    if (auto shown = host.selectedPhysicalDevice())
        return {*shown};
    return {resolveSimulator(host, arguments)};
}

AgentApp findRunningApp(const AgentHost& host, const Arguments& arguments) {
    const auto bundleID = requiredString(arguments, "bundle_id");
    for (const auto& app : host.apps())
        if (app.bundleID == bundleID)
            return app;
    throw MCPToolError("No app with bundle ID " + bundleID +
                       " is installed on a running simulator. See list_apps.");
}

AgentApp resolveApp(const AgentHost& host, const Arguments& arguments, const AgentSimulator& simulator) {
    auto app = findRunningApp(host, arguments);
    for (const auto& udid : app.installUDIDs)
        if (udid == simulator.udid)
            return app;
    throw MCPToolError(app.name + " isn’t installed on " + simulator.name + ".");
}

void requirePhone(const AgentSimulator& simulator) {
    if (simulator.platform != "iOS")
        throw MCPToolError(simulator.name + " is a " + simulator.platform +
                           " simulator; this tool works with iPhone and iPad simulators.");
}

json simulatorRow(const AgentSimulator& simulator, const std::optional<std::string>& shown) {
    return {{"name", simulator.name},
            {"id", simulator.udid},
            {"kind", "simulator"},
            {"shown_in_device_hub", shown && *shown == simulator.udid}};
}

json deviceRow(const AgentDevice& device, const std::optional<std::string>& shown) {
    const bool canRecord =
        device.capabilities.empty() ||
        std::find(device.capabilities.begin(), device.capabilities.end(),
                  "com.apple.coredevice.feature.screenrecording") != device.capabilities.end();
    return {{"name", device.name},
            {"id", device.id},
            {"kind", "connected device"},
            {"model", device.model.value_or("")},
            {"shown_in_device_hub", shown && *shown == device.id},
            {"can_record", canRecord}};
}

tasks::Task<MCPToolResult> listDevices(AgentHost& host) {
    co_await host.refreshSimulators();
    const auto shown = host.selectedUDID();
    auto rows = json::array();
    for (const auto& simulator : host.bootedSimulators())
        rows.push_back(simulatorRow(simulator, shown));
    for (const auto& device : host.connectedDevices())
        rows.push_back(deviceRow(device, shown));
    co_return MCP::textResult(jsonText({{"devices", rows}}));
}

std::string appName() {
    return MCP::bundleInfo().name.value_or("Marrowind");
}

} // namespace MCPTools
