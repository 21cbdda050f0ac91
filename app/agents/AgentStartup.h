#pragma once

#include "app/agent_server/ToolRegistry.h"
#include "app/agents/AgentContext.h"

namespace agents {

// Fills `registry` with every tool whose handler exists, acting on `context`, which must outlive
// the registry's use. Called once at start-up, before the server runs.
void registerTools(ToolRegistry& registry, AgentContext& context);

} // namespace agents
