#include "app/agent_server/MCP.h"

#include <functional>
#include <map>

#include "platform/system/Home.h"

using nlohmann::json;

namespace MCP {

namespace {

BundleInfo& storedBundleInfo() {
    static BundleInfo info;
    return info;
}

// A method either answers a result object or refuses with a JSON-RPC error.
struct Outcome {
    json result;
    int code = 0;
    std::string message;

    static Outcome success(json result) { return {std::move(result), 0, {}}; }
    static Outcome failure(int code, std::string message) { return {json(), code, std::move(message)}; }
};

using Method = std::function<tasks::Task<Outcome>(json params, const ToolRegistry& tools)>;

json errorReply(const json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

tasks::Task<Outcome> initialize(json params, const ToolRegistry&) {
    std::string version = supportedProtocolVersions[0];
    if (const auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
        for (const auto* supported : supportedProtocolVersions)
            if (*it == supported)
                version = supported;
    }
    const auto& info = bundleInfo();
    co_return Outcome::success({
        {"protocolVersion", version},
        {"capabilities", {{"tools", json::object()}}},
        {"serverInfo",
         {{"name", "quayline"},
          {"title", info.name.value_or("Marrowind")},
          {"version", info.shortVersion.value_or("1.0")}}},
        {"instructions", serverInstructions},
    });
}

tasks::Task<Outcome> ping(json, const ToolRegistry&) {
    co_return Outcome::success(json::object());
}

tasks::Task<Outcome> listTools(json, const ToolRegistry& tools) {
    auto result = json::object();
    result["tools"] = tools.definitions();
    co_return Outcome::success(std::move(result));
}

tasks::Task<Outcome> callTool(json params, const ToolRegistry& tools) {
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string())
        co_return Outcome::failure(-32602, "Missing tool name");
    auto arguments = json::object();
    if (const auto it = params.find("arguments"); it != params.end() && it->is_object())
        arguments = *it;
    auto toolName = name->get<std::string>();
    const auto result = co_await tools.call(std::move(toolName), std::move(arguments));
    co_return Outcome::success({{"content", result.content}, {"isError", result.isError}});
}

const std::map<std::string, Method>& methods() {
    static const std::map<std::string, Method> table{
        {"initialize", initialize},
        {"ping", ping},
        {"tools/list", listTools},
        {"tools/call", callTool},
    };
    return table;
}

bool isUsableID(const json& id) {
    return id.is_string() || id.is_number();
}

} // namespace

void setBundleInfo(BundleInfo info) {
    storedBundleInfo() = std::move(info);
}
const BundleInfo& bundleInfo() {
    return storedBundleInfo();
}

bool expectsReply(const json& object) {
    if (object.contains("method"))
        return object.contains("id");
    return !object.contains("result") && !object.contains("error");
}

std::optional<json> replyID(const json& id) {
    try {
        (void)json{{"id", id}}.dump();
        return id;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> encode(const json& reply) {
    try {
        // nlohmann writes "/" unescaped and nothing else is asked for: compact, unsorted.
        return reply.dump();
    } catch (const json::exception&) {
    }
    json id = nullptr;
    if (reply.is_object())
        if (const auto it = reply.find("id"); it != reply.end())
            id = replyID(*it).value_or(nullptr);
    try {
        auto text = errorReply(id, -32603, "The result couldn’t be encoded").dump();
        // The fallback is written the platform's default way, with slashes escaped; outside
        // strings a JSON text holds no "/", so escaping every one is exact.
        std::string escaped;
        for (const char c : text) {
            if (c == '/')
                escaped += '\\';
            escaped += c;
        }
        return escaped;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

tasks::Task<std::optional<std::string>> handle(std::string line, const ToolRegistry& tools) {
    json message;
    try {
        message = json::parse(line);
    } catch (const json::exception&) {
        co_return encode(errorReply(nullptr, -32700, "Not valid JSON"));
    }
    if (!message.is_object())
        co_return encode(errorReply(nullptr, -32600, "Expected one JSON-RPC request object"));
    if (!expectsReply(message))
        co_return std::nullopt;
    const auto idMember = message.find("id");
    if (idMember == message.end() || !isUsableID(*idMember))
        co_return encode(errorReply(nullptr, -32600, "Requests need a string or number id"));
    const json id = *idMember;
    const auto methodMember = message.find("method");
    if (methodMember == message.end() || !methodMember->is_string())
        co_return encode(errorReply(id, -32600, "Requests need a method"));
    const auto methodName = methodMember->get<std::string>();
    auto params = json::object();
    if (const auto it = message.find("params"); it != message.end() && it->is_object())
        params = *it;

    const auto& table = methods();
    const auto method = table.find(methodName);
    if (method == table.end())
        co_return encode(errorReply(id, -32601, "Unknown method " + methodName));
    auto outcome = co_await method->second(std::move(params), tools);
    if (outcome.code != 0)
        co_return encode(errorReply(id, outcome.code, outcome.message));
    json reply = json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["result"] = std::move(outcome.result);
    co_return encode(reply);
}

MCPToolResult textResult(std::string text) {
    return {json::array({{{"type", "text"}, {"text", std::move(text)}}}), false};
}

MCPToolResult errorResult(std::string text) {
    return {json::array({{{"type", "text"}, {"text", std::move(text)}}}), true};
}

std::filesystem::path socketURL() {
    return platform::homeDirectory() / "Library" / "Application Support/Skiffmoor/mcp.sock";
}

} // namespace MCP
