#pragma once

#include <functional>

#include "app/agent_server/MCPToolResult.h"
#include "app/agent_server/ToolRegistry.h"
#include "app/agents/AgentContext.h"

class NetworkModel;
struct SimulatorApp;

// The network and install tools: "set_network" gives one simulator app a throttling profile and
// "block_host" blocks or unblocks a host for simulator apps, both through the network model (the
// change is queued there and applied by its worker); "install_app" installs an .app or .ipa from
// this computer on a booted simulator and launches it. Main thread only.
namespace MCPTools {

// The three definitions, in the order "set_network", "block_host", "install_app".
nlohmann::json networkAndInstallTools();

tasks::Task<MCPToolResult> setNetwork(AgentContext& context, NetworkModel& network,
                                      const Arguments& arguments);
MCPToolResult blockHost(AgentContext& context, NetworkModel& network, const Arguments& arguments);
tasks::Task<MCPToolResult> installApp(AgentContext& context, Arguments arguments);

// The id of the profile an app's network is set to, as app listings show it: the applied profile
// of the model `setNetworkModel` named, "unlimited" while none is named.
std::string networkProfileID(const SimulatorApp& app);
// Names the model app listings read (empty: none). The model must outlive its use.
void setNetworkModel(std::function<NetworkModel&()> network);

// Registers the three tools. `network` answers the model they act on; it is asked at each call,
// so registering makes no model.
void registerNetworkAndInstallTools(ToolRegistry& registry, AgentContext& context,
                                    std::function<NetworkModel&()> network);

} // namespace MCPTools
