#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/agents/AgentHost.h"
#include "app/agents/MCPToolResult.h"
#include "app/agents/ToolRegistry.h"

// How a tool finds the device and the app it acts on, and the rows that describe them to agents.
// Main thread only; the lists are read from the host as they are at the moment of the call.
namespace MCPTools {

// The device a tool acts on: a booted simulator or a connected device.
struct Target {
    std::variant<AgentSimulator, AgentDevice> device;

    bool isSimulator() const { return std::holds_alternative<AgentSimulator>(device); }
    const std::string& name() const;
    const std::string& identifier() const;
};

// The booted simulator a simulator-only tool acts on; throws MCPToolError with the sentence that
// tells the agent what to pass instead.
AgentSimulator resolveSimulator(const AgentHost& host, const Arguments& arguments);
// The target of a tool that also works on connected devices.
Target resolveTarget(const AgentHost& host, const Arguments& arguments);
// The first app whose bundle identifier equals "bundle_id" exactly.
AgentApp findRunningApp(const AgentHost& host, const Arguments& arguments);
// That app, which must be installed on `simulator`.
AgentApp resolveApp(const AgentHost& host, const Arguments& arguments, const AgentSimulator& simulator);
// Refuses simulators other than iPhone and iPad ones (platform "iOS").
void requirePhone(const AgentSimulator& simulator);

nlohmann::json simulatorRow(const AgentSimulator& simulator, const std::optional<std::string>& shown);
nlohmann::json deviceRow(const AgentDevice& device, const std::optional<std::string>& shown);

// The list_devices tool: the running simulators and the connected devices, and which one the side
// panel shows.
tasks::Task<MCPToolResult> listDevices(AgentHost& host);

// The application's name as its bundle gives it, else "Marrowind".
std::string appName();

} // namespace MCPTools
