#pragma once

#include "app/agent_server/MCPToolResult.h"
#include "app/agent_server/ToolRegistry.h"
#include "app/agents/AgentContext.h"

// The tools that change the state of a booted simulator or of an app on it. Each resolves its
// target (and app), checks its arguments in a fixed order, runs one command of the command layer in
// background work, shows an "Agent…" notice and answers one line; a refusal or failure is thrown as
// MCPToolError and shows no notice. Main thread only.
namespace MCPTools {

tasks::Task<MCPToolResult> setPermission(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> openURL(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> sendPush(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> launchApp(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> terminateApp(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> setAppearance(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> setLanguage(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> setSlowAnimations(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> simulate(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> setStatusBar(AgentContext& context, Arguments arguments);

// Registers the ten tools above.
void registerSimulatorControlTools(ToolRegistry& registry, AgentContext& context);

} // namespace MCPTools
