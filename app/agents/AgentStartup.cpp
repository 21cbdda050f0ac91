#include "app/agents/AgentStartup.h"

#include "app/agents/MCPScreenTools.h"
#include "app/agents/MCPSimulatorTools.h"
#include "app/agents/MCPTargets.h"

namespace agents {

void registerTools(ToolRegistry& registry, AgentContext& context) {
    registry.add("list_devices", [&context](MCPTools::Arguments) { return MCPTools::listDevices(context); });
    MCPTools::registerSimulatorControlTools(registry, context);
    MCPTools::registerScreenTools(registry, context);
}

} // namespace agents
