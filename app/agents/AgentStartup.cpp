#include "app/agents/AgentStartup.h"

#include "app/agents/MCPServer.h"
#include "app/agents/MCPSimulatorTools.h"
#include "app/agents/MCPTargets.h"

namespace agents {

void registerTools(ToolRegistry& registry, AgentHost& host) {
    registry.add("list_devices", [&host](MCPTools::Arguments) { return MCPTools::listDevices(host); });
    MCPTools::registerSimulatorControlTools(registry, host);
}

void startAgentServer() {
    auto& server = MCPServer::shared();
    if (server.isEnabled().get())
        server.start();
}

} // namespace agents
