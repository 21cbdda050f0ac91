#pragma once

#include "app/agent_server/MCPToolResult.h"
#include "app/agent_server/ToolRegistry.h"
#include "app/agents/AgentContext.h"
#include "platform/tasks/Task.h"

// The screen-recording tools: "start_recording" starts the one shared recorder on a simulator or a
// connected device and returns once it records; "stop_recording" stops it, waits for the save
// (framed when the user's screenshot settings ask) and tells where the movie is. The recording
// between the two belongs to the recorder, so the panel, the menu and the shortcut see and can
// stop it too. Main thread only.
namespace MCPTools {

tasks::Task<MCPToolResult> startRecording(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> stopRecording();

void registerRecordingTools(ToolRegistry& registry, AgentContext& context);

} // namespace MCPTools
