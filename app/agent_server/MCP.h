#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/agent_server/MCPToolResult.h"
#include "app/agent_server/ToolRegistry.h"
#include "platform/tasks/Task.h"

// The agent stream: newline-delimited JSON-RPC 2.0 carrying the MCP methods "initialize", "ping",
// "tools/list" and "tools/call". Stateless; everything runs on the main thread.
namespace MCP {

inline constexpr const char* serverInstructions =
    "Controls the simulators (and, with the user's OK, connected devices) on this Mac, as shown in "
    "Xcode's Vuveru Roz. Tools act on the simulator shown in Vuveru Roz unless a device is given; "
    "list_devices and list_apps tell the names and bundle IDs to use. take_screenshot returns the "
    "screen as an image.";

// The protocol versions this server speaks, preferred first.
inline constexpr const char* supportedProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// What the application's bundle says about itself ("CFBundleName", "CFBundleShortVersionString");
// set once at start-up, before the server runs. Absent values fall back to "Marrowind" and "1.0".
struct BundleInfo {
    std::optional<std::string> name;
    std::optional<std::string> shortVersion;
};
void setBundleInfo(BundleInfo info);
const BundleInfo& bundleInfo();

// A "tools/call" request that is ready to run: its id, the tool's name and its arguments.
struct ToolCall {
    nlohmann::json id;
    std::string name;
    nlohmann::json arguments;
};
// What reading one line gives at once: the reply line (without its line feed), or nothing when no
// reply is due; or, for a valid "tools/call" only, the call to run with runToolCall(). Every other
// method and every error is answered here, without a coroutine frame.
struct Handled {
    std::optional<std::string> reply;
    std::optional<ToolCall> call;
    // The reply went to `out` (see handleLine()).
    bool written = false;
};
// Reads one received line (without its line feed); the line need not outlive the call. Never
// throws: every problem becomes an error reply. With `out`, the quick replies ("ping",
// "tools/list") are appended there, line feed included, instead of being returned, which spares
// the caller a copy.
Handled handleLine(std::string_view line, const ToolRegistry& tools = ToolRegistry::shared(),
                   std::string* out = nullptr);
// handleLine() in two halves, for a line long enough that reading it would hold the main thread:
// readLine() reads it into a value (nothing when it is not valid JSON) and touches nothing else,
// so it may run on any thread; handleRead() answers that value on the main thread, exactly as
// handleLine() answers the line.
std::optional<nlohmann::json> readLine(std::string_view line);
Handled handleRead(std::optional<nlohmann::json> message, const ToolRegistry& tools = ToolRegistry::shared());
// Runs the tool (it starts at once and may suspend) and answers the reply line.
tasks::Task<std::optional<std::string>> runToolCall(ToolCall call,
                                                    const ToolRegistry& tools = ToolRegistry::shared());

// handleLine() as one task, for callers that simply await the reply.
tasks::Task<std::optional<std::string>> handle(std::string line,
                                               const ToolRegistry& tools = ToolRegistry::shared());

// The reply rule (JSONLine::expectsReply): false for a notification ("method" without "id") and
// for a response (no "method", but "result" or "error"); true for everything else.
bool expectsReply(const nlohmann::json& object);
// `id` when {"id": id} can be serialised, else nothing.
std::optional<nlohmann::json> replyID(const nlohmann::json& id);
// The compact JSON text of a reply; when it cannot be serialised, the -32603 error reply; nothing
// when even that fails.
std::optional<std::string> encode(const nlohmann::json& reply);

MCPToolResult textResult(std::string text);
MCPToolResult errorResult(std::string text);

// ~/Library/Application Support/Skiffmoor/mcp.sock, computed from the home folder on each use.
std::filesystem::path socketURL();

} // namespace MCP
