/*
 * Serves two agent tools about one app's stored data: a listing of its snapshots as JSON, and an
 * erase. The listing works from a bundle identifier alone and reads the store in a background
 * task. The erase first resolves a running app, then waits for confirmation, then hands the work
 * to the shared cleanup engine and answers without waiting for it to finish. Refusals leave both
 * as MCPToolError.
 */
#include "app/agents/MCPCleanerTools.h"

#include <algorithm>
#include <cctype>

#include "app/agent_server/MCP.h"
#include "app/agents/MCPArguments.h"
#include "app/agents/MCPSafety.h"
#include "app/agents/MCPTargets.h"
#include "app/cleaner/Cleanup.h"
#include "app/cleaner/ScanHelpers.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/tasks/MainThread.h"

using nlohmann::json;

namespace MCPTools {

namespace {

// The lambda takes unsigned char because toupper is undefined for negative char values, which
// bytes above 127 can be. "3f-a" becomes "3F-A".
std::string uppercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

} // namespace

tasks::Task<MCPToolResult> listSnapshots(Arguments arguments) {
    const auto bundleID = requiredString(arguments, "bundle_id");
    // The store answers an empty list for an identifier that can't name its folder ("..", "a/b");
    // the agent is told instead, so that it does not take it for an app without snapshots.
    if (!SnapshotStore::isSafeComponent(bundleID))
        throw MCPToolError("The bundle ID “" + bundleID + "” can’t name a snapshot folder.");
    // The listing reads a file per snapshot: off the main thread.
    const auto snapshots =
        co_await tasks::background([bundleID] { return SnapshotStore::snapshots(bundleID); });
    // Starts as an explicit array so that an app without snapshots yields [] and not null.
    json rows = json::array();
    for (const auto& snapshot : snapshots)
        rows.push_back({{"snapshot_id", uppercased(snapshot.id)},
                        {"name", snapshot.name},
                        {"created", formatISO8601(snapshot.created)},
                        {"size_bytes", snapshot.size}});
    co_return MCP::textResult(jsonText({{"bundle_id", bundleID}, {"snapshots", rows}}));
}

tasks::Task<MCPToolResult> eraseAppData(AgentContext& context, Arguments arguments) {
    const auto app = co_await findRunningApp(context, arguments);
    const auto action = "erase " + app.name + "’s data";
    co_await MCPSafety::confirmSerialised(
        context.frontEnd, action,
        "Its documents, settings, caches, and app group data are deleted in "
        "every running simulator. The app stays installed.",
        false);
    // Asked after the confirmation, since another job can begin while the user decides. False
    // means that nothing was started.
    if (!Cleanup::shared().eraseData(app, false))
        throw MCPToolError("Another cleanup, snapshot, or download is running. Try again shortly.");
    // Worded as work in progress because the erase is still running when this is sent.
    co_return MCP::textResult("Erasing " + app.name + "’s data; the app starts fresh on its next launch.");
}

void registerCleanerTools(ToolRegistry& registry, AgentContext& context) {
    registry.add("list_snapshots", [](Arguments arguments) { return listSnapshots(std::move(arguments)); });
    registry.add("erase_app_data",
                 [&context](Arguments arguments) { return eraseAppData(context, std::move(arguments)); });
}

} // namespace MCPTools
