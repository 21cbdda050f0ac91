#pragma once

#include "app/agent_server/MCPToolResult.h"
#include "app/agent_server/ToolRegistry.h"
#include "app/agents/AgentContext.h"

// The agent tools about an app's data: which App Data Snapshots exist for it, and erasing its data
// on every running simulator. Main thread only.
namespace MCPTools {

// list_snapshots: the app's snapshots, newest first, as JSON text; found by bundle identifier
// alone (the app need not be installed). A bundle identifier that can't name a snapshot folder is
// refused with an error result.
tasks::Task<MCPToolResult> listSnapshots(Arguments arguments);

// erase_app_data: after the destructive-class confirmation, starts the cleanup engine's erase of
// the app on every running simulator that has it and answers at once; the erase reports its
// progress to the user. Refused while another long job holds the busy flag.
tasks::Task<MCPToolResult> eraseAppData(AgentContext& context, Arguments arguments);

// Registers the two tools above.
void registerCleanerTools(ToolRegistry& registry, AgentContext& context);

} // namespace MCPTools
