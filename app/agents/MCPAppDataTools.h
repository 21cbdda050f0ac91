#pragma once

#include "app/agent_server/MCPToolResult.h"
#include "app/agent_server/ToolRegistry.h"
#include "app/agents/AgentContext.h"

// The tools that add data to a simulator or change an app's stored data there: sample media,
// snapshots saved and restored, keychain items deleted, apps uninstalled. Simulators only. The
// three that destroy data ask first under the destructive policy ("mcp.destructive"); the two
// snapshot tools hold the busy flag Cleanup::shared().isWorking while they work and refuse at once
// when another job holds it. Main thread only; the work runs in background tasks.
namespace MCPTools {

tasks::Task<MCPToolResult> addSampleMedia(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> saveSnapshot(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> restoreSnapshot(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> deleteKeychainItems(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> uninstallApp(AgentContext& context, Arguments arguments);

// Registers the five tools above.
void registerAppDataTools(ToolRegistry& registry, AgentContext& context);

} // namespace MCPTools
