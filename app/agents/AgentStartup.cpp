/*
 * Start-up passes one registry and one context to each group of tools. The handlers keep a
 * reference to the context, not a copy. The order of the calls does not affect the listing, which
 * follows the catalogue, but running this twice on one registry throws on the first repeated name.
 */
#include "app/agents/AgentStartup.h"

#include "app/agents/MCPAppDataTools.h"
#include "app/agents/MCPCleanerTools.h"
#include "app/agents/MCPNetworkTools.h"
#include "app/agents/MCPRecordingTools.h"
#include "app/agents/MCPScreenTools.h"
#include "app/agents/MCPSimulatorTools.h"
#include "app/agents/MCPTargets.h"
#include "app/network/NetworkModel.h"

namespace agents {

void registerTools(ToolRegistry& registry, AgentContext& context) {
    registry.add("list_devices", [&context](MCPTools::Arguments) { return MCPTools::listDevices(context); });
    MCPTools::registerSimulatorControlTools(registry, context);
    MCPTools::registerScreenTools(registry, context);
    MCPTools::registerCleanerTools(registry, context);
    MCPTools::registerRecordingTools(registry, context);
    // Passed as a function, so the shared model is fetched when it is called.
    MCPTools::setNetworkModel([]() -> NetworkModel& { return NetworkModel::shared(); });
    MCPTools::registerNetworkAndInstallTools(registry, context,
                                             []() -> NetworkModel& { return NetworkModel::shared(); });
    MCPTools::registerAppDataTools(registry, context);
}

} // namespace agents
