#pragma once

#include "app/agents/AgentHost.h"
#include "app/agents/ToolRegistry.h"

namespace agents {

// Fills `registry` with every tool whose handler exists, acting through `host`, which must outlive
// the registry's use. Called once at start-up, before the server runs.
void registerTools(ToolRegistry& registry, AgentHost& host);

// The application's start-up step: starts MCPServer::shared() when "mcp.enabled" is on.
void startAgentServer();

} // namespace agents
