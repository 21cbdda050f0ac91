#pragma once

#include "app/agents/AgentHost.h"
#include "app/agents/MCPToolResult.h"
#include "app/agents/ToolRegistry.h"

// The tools that change the state of a booted simulator or of an app on it. Each resolves its
// target (and app), checks its arguments in a fixed order, runs one command through the host,
// shows an "Agent…" notice and answers one line; a refusal or failure is thrown as MCPToolError
// and shows no notice. Main thread only.
namespace MCPTools {

tasks::Task<MCPToolResult> setPermission(AgentHost& host, Arguments arguments);
tasks::Task<MCPToolResult> openURL(AgentHost& host, Arguments arguments);
tasks::Task<MCPToolResult> sendPush(AgentHost& host, Arguments arguments);
tasks::Task<MCPToolResult> launchApp(AgentHost& host, Arguments arguments);
tasks::Task<MCPToolResult> terminateApp(AgentHost& host, Arguments arguments);
tasks::Task<MCPToolResult> setAppearance(AgentHost& host, Arguments arguments);
tasks::Task<MCPToolResult> setLanguage(AgentHost& host, Arguments arguments);
tasks::Task<MCPToolResult> setSlowAnimations(AgentHost& host, Arguments arguments);
tasks::Task<MCPToolResult> simulate(AgentHost& host, Arguments arguments);
tasks::Task<MCPToolResult> setStatusBar(AgentHost& host, Arguments arguments);

// Registers the ten tools above.
void registerSimulatorControlTools(ToolRegistry& registry, AgentHost& host);

} // namespace MCPTools
