#pragma once

#include <optional>

#include <QByteArray>
#include <QSize>

#include "app/agent_server/MCPToolResult.h"
#include "app/agent_server/ToolRegistry.h"
#include "app/agents/AgentContext.h"
#include "app/agents/MCPTargets.h"
#include "platform/tasks/Task.h"

// The tools that look at what runs: the apps of a booted simulator ("list_apps", "app_info") and
// the screen of a simulator or a connected device as an image ("take_screenshot").
namespace MCPTools {

tasks::Task<MCPToolResult> listApps(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> appInfo(AgentContext& context, Arguments arguments);
tasks::Task<MCPToolResult> takeScreenshot(AgentContext& context, Arguments arguments);

// A captured screen as PNG, its size in pixels, and whether the device frame was drawn around it.
struct CapturedPNG {
    QByteArray png;
    bool framed = false;
    QSize size;
};

// Takes the target's screen (a connected device through a temporary "mcp-<UUID>.png" that is
// always removed; a simulator through the capture of every display), frames it when `frame` asks
// and art exists, and scales it so its longer side is at most `maxSide`. Nothing when no picture
// could be taken, when a multi-screen simulator's screen is off, or when encoding fails. Blocks:
// background only.
std::optional<CapturedPNG> capturePNG(const Target& target, bool frame, double maxSide);
// The image scaled down so its longer side is at most `maxSide` pixels (rounded, halves away from
// zero); the data unchanged when it is small enough; nothing when it is no image.
std::optional<QByteArray> scaledPNG(const QByteArray& data, double maxSide);

// How many framed screenshots are made at the same time at most; the others wait their turn, in
// the order asked. One framed tablet screen at the largest size holds over 100 MB while it is made.
inline constexpr int framedAtOnce = 2;
// The most framed screenshots that were being made at the same moment since the last call.
int takeMostFramedAtOnce();

// One row of an app for agents: "bundle_id", "name", "version" ("" when none) and "network" (the
// app's throttling profile; "unlimited" until network conditioning chooses one).
nlohmann::json appRow(const SimulatorApp& app);

void registerScreenTools(ToolRegistry& registry, AgentContext& context);

} // namespace MCPTools
