#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/agent_server/MCPToolResult.h"
#include "app/agent_server/ToolRegistry.h"
#include "app/agents/AgentContext.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"

// How a tool finds the device and the app it acts on, and the rows that describe them to agents.
// Main thread only. A call that comes as the application starts never hears that something is not
// there before it has been looked for: every resolver first waits for the first scan of the
// simulators. The first pass over the connected devices is waited for only where the answer may be
// one of them (a "device" that names no running simulator, the default target of a tool that also
// works on connected devices, list_devices), and for at most connectedDevicesWait; past that the
// call goes on with the list as it is. Then the resolvers read the lists and the selection as they
// are.
namespace MCPTools {

// How long a call waits for the first pass over the connected devices. The device tool usually
// answers within seconds; one that hangs must not hold an agent's call for the tools' whole limit.
inline constexpr std::chrono::seconds connectedDevicesWait{15};

// The device a tool acts on: a booted simulator or a connected device.
struct Target {
    std::variant<SimulatorDevice, PhysicalDevice> device;

    bool isSimulator() const { return std::holds_alternative<SimulatorDevice>(device); }
    const std::string& name() const;
    const std::string& identifier() const;
};

// The booted simulator a simulator-only tool acts on; throws MCPToolError with the sentence that
// tells the agent what to pass instead.
tasks::Task<SimulatorDevice> resolveSimulator(const AgentContext& context, const Arguments& arguments);
// The target of a tool that also works on connected devices.
tasks::Task<Target> resolveTarget(const AgentContext& context, const Arguments& arguments);
// The first app whose bundle identifier equals "bundle_id" exactly.
tasks::Task<SimulatorApp> findRunningApp(const AgentContext& context, const Arguments& arguments);
// That app, which must be installed on `simulator`.
tasks::Task<SimulatorApp> resolveApp(const AgentContext& context, const Arguments& arguments,
                                     const SimulatorDevice& simulator);
// Refuses simulators other than iPhone and iPad ones (platform "iOS").
void requirePhone(const SimulatorDevice& simulator);

nlohmann::json simulatorRow(const SimulatorDevice& simulator, const std::optional<std::string>& shown);
nlohmann::json deviceRow(const PhysicalDevice& device, const std::optional<std::string>& shown);

// The list_devices tool: the running simulators and the connected devices, and which one the side
// panel shows.
tasks::Task<MCPToolResult> listDevices(AgentContext& context);

// The application's name as its bundle gives it, else "Marrowind".
std::string appName();

} // namespace MCPTools
