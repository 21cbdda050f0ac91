/*
 * Turns one JSON-RPC line into its reply. handleLine first reads the line through Glance, which is
 * enough to answer a ping or a tool listing; the rest is parsed into a value and passes through
 * handleRead to handleMessage. The outcome is an encoded reply, nothing for messages that expect
 * none, or a ToolCall that the caller still has to run with runToolCall. handle joins both steps
 * in one coroutine. The bundle info is shared state, set by setBundleInfo and read for the
 * initialize reply.
 */
#include "app/agent_server/MCP.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>

#include "app/agent_server/JSONLine.h"

#include "platform/system/DataArea.h"
#include "platform/system/Home.h"

using nlohmann::json;

namespace MCP {

namespace {

// The static is built on first use, so a call during start-up finds it ready; setBundleInfo
// assigns through this reference.
BundleInfo& storedBundleInfo() {
    static BundleInfo info;
    return info;
}

json errorReply(const json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

std::optional<std::string> encodedError(const json& id, int code, const std::string& message) {
    return encode(errorReply(id, code, message));
}

// Appends a success reply whose result is already JSON text; members in the order nlohmann
// writes them.
void appendSuccess(std::string& out, const json& id, std::string_view result) {
    // The result is copied in unchecked, so the caller must pass complete, valid JSON text.
    out += R"({"id":)";
    if (id.is_number_integer() || id.is_number_unsigned()) {
        // The common id, written without the serialiser's set-up.
        char digits[24];
        // The unsigned case is tested apart because an id above the signed range would change:
        // 18446744073709551615 read as int64 becomes -1. Either type needs at most 20 characters,
        // and to_chars writes no terminator, hence the end pointer.
        const auto end = id.is_number_unsigned()
                             ? std::to_chars(digits, digits + sizeof(digits), id.get<std::uint64_t>()).ptr
                             : std::to_chars(digits, digits + sizeof(digits), id.get<std::int64_t>()).ptr;
        out.append(digits, end);
    } else {
        out += id.dump();
    }
    out += R"(,"jsonrpc":"2.0","result":)";
    out += result;
    out += '}';
}

std::string encodedSuccess(const json& id, std::string_view result) {
    std::string text;
    // The fixed text takes 33 bytes, which leaves 15 for the id; a longer id only costs another
    // allocation.
    text.reserve(48 + result.size());
    appendSuccess(text, id, result);
    return text;
}

// A requested version that is in the supported list is echoed; a missing, non-string or unknown
// one gets the first entry of the list.
std::optional<std::string> initialize(const json& id, const json& params) {
    std::string version = supportedProtocolVersions[0];
    if (const auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
        for (const auto* supported : supportedProtocolVersions)
            if (*it == supported)
                version = supported;
    }
    const auto& info = bundleInfo();
    json result = {
        {"protocolVersion", version},
        {"capabilities", {{"tools", json::object()}}},
        {"serverInfo",
         {{"name", "quayline"},
          {"title", info.name.value_or("Marrowind")},
          {"version", info.shortVersion.value_or("1.0")}}},
        {"instructions", serverInstructions},
    };
    return encode({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

enum class Method { initialize, ping, listTools, callTool };

const std::map<std::string, Method, std::less<>>& methods() {
    static const std::map<std::string, Method, std::less<>> table{
        {"initialize", Method::initialize},
        {"ping", Method::ping},
        {"tools/list", Method::listTools},
        {"tools/call", Method::callTool},
    };
    return table;
}

// A string, or a number that is not a Boolean and can be written back as the same number.
bool isUsableID(const json& id) {
    // JSON has no infinity or NaN, and nlohmann would write them as null, which the client could
    // not match to its request.
    if (id.is_number_float())
        return std::isfinite(id.get<double>());
    return id.is_string() || id.is_number();
}

// A first look at a line, without building its value: what the reply rule needs, and the id and
// method when they are plain, which is all "ping" and "tools/list" need. Reads the line by the
// same rule as JSONLine::parse(), so both accept exactly the same lines.
struct Glance {
    // Which top-level key was read last, and so whose value comes next.
    enum class Member { other, id, method };
    std::size_t depth = 0;
    bool isObject = false;
    bool hasID = false, hasMethod = false, hasResult = false, hasError = false;
    Member member = Member::other;
    std::optional<json> id; // a string or number, the last "id" given
    std::optional<std::string> method;

    // True while reading the value of a top-level "id" or "method" member.
    bool watched() const { return depth == 1 && member != Member::other; }
    // With duplicate keys the last one counts, as in a parsed value. A number given as "method"
    // therefore clears a method noted earlier.
    bool number(json scalar) {
        if (watched()) {
            if (member == Member::id)
                id = std::move(scalar);
            else
                method.reset();
        }
        return true;
    }
    bool null() { return unusable(); }
    bool boolean(bool) { return unusable(); }
    bool number_integer(json::number_integer_t value) { return number(value); }
    bool number_unsigned(json::number_unsigned_t value) { return number(value); }
    bool number_float(json::number_float_t value, const json::string_t&) {
        return std::isfinite(value) ? number(value) : unusable();
    }
    bool string(json::string_t& text) {
        if (watched()) {
            if (member == Member::id)
                id = std::move(text);
            else
                method = std::move(text);
        }
        return true;
    }
    bool binary(json::binary_t&) { return unusable(); }
    bool start_object(std::size_t) {
        // unusable() looks for depth 1, so it has to run before the depth grows; afterwards an
        // object given as the id would go unnoticed.
        if (depth == 0)
            isObject = true;
        else
            unusable();
        ++depth;
        return true;
    }
    bool key(json::string_t& name) {
        if (depth == 1) {
            member = name == "id" ? Member::id : name == "method" ? Member::method : Member::other;
            // The flags record that a key is present, whatever its value. With "id": null, hasID
            // is true while id stays empty, so the line still expects a reply and the full path
            // answers it with an error.
            hasID |= member == Member::id;
            hasMethod |= member == Member::method;
            hasResult |= name == "result";
            hasError |= name == "error";
        }
        return true;
    }
    bool end_object() {
        --depth;
        return true;
    }
    bool start_array(std::size_t) {
        unusable();
        ++depth;
        return true;
    }
    bool end_array() {
        --depth;
        return true;
    }
    // The member's value is not one the quick answers can use.
    bool unusable() {
        if (depth == 1) {
            if (member == Member::id)
                id.reset();
            else if (member == Member::method)
                method.reset();
        }
        return true;
    }

    // The same rule as JSONLine::expectsReply, worked out from the flags. The two must agree, or a
    // line's treatment would depend on which path read it.
    bool expectsReply() const {
        if (!isObject)
            return true;
        if (hasMethod)
            return hasID;
        return !hasResult && !hasError;
    }
};

Handled answer(std::optional<std::string> reply) {
    return {std::move(reply), std::nullopt};
}

// Checks run from the outside in, and errors carry a null id until a usable one has been found.
// The message is not const because the tool arguments are moved out of it.
Handled handleMessage(json& message, const ToolRegistry& tools) {
    if (!message.is_object())
        return answer(encodedError(nullptr, -32600, "Expected one JSON-RPC request object"));
    // This comes before the id check, so a notification without an id gets silence and not an
    // error.
    if (!expectsReply(message))
        return {};
    const auto idMember = message.find("id");
    if (idMember == message.end() || !isUsableID(*idMember))
        return answer(encodedError(nullptr, -32600, "Requests need a string or number id"));
    const json& id = *idMember;
    const auto methodMember = message.find("method");
    if (methodMember == message.end() || !methodMember->is_string())
        return answer(encodedError(id, -32600, "Requests need a method"));
    const auto& methodName = methodMember->get_ref<const std::string&>();
    const auto& table = methods();
    const auto method = table.find(methodName);
    if (method == table.end())
        return answer(encodedError(id, -32601, "Unknown method " + methodName));
    static const json noParams = json::object();
    const auto paramsMember = message.find("params");
    // Params of another type, such as an array, count as absent.
    const bool hasParams = paramsMember != message.end() && paramsMember->is_object();
    const json& params = hasParams ? *paramsMember : noParams;

    switch (method->second) {
    case Method::initialize:
        return answer(initialize(id, params));
    case Method::ping:
        return answer(encodedSuccess(id, "{}"));
    case Method::listTools:
        // The listing is already encoded, so it is inserted as text without building a value.
        if (const auto& list = tools.listResult())
            return answer(encodedSuccess(id, *list));
        return answer(encodedError(id, -32603, "The result couldn’t be encoded"));
    case Method::callTool:
        break;
    }
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string())
        return answer(encodedError(id, -32602, "Missing tool name"));
    // Missing arguments, or ones that are not an object, become an empty object, so the tool
    // receives an object either way.
    auto arguments = json::object();
    if (hasParams)
        if (const auto it = paramsMember->find("arguments"); it != paramsMember->end() && it->is_object())
            arguments = std::move(*it);
    // The call is only described here, with its own copy of the id and name, so it no longer
    // depends on the message when it runs.
    return {std::nullopt, ToolCall{id, name->get<std::string>(), std::move(arguments)}};
}

} // namespace

void setBundleInfo(BundleInfo info) {
    storedBundleInfo() = std::move(info);
}
const BundleInfo& bundleInfo() {
    return storedBundleInfo();
}

bool expectsReply(const json& object) {
    return JSONLine::expectsReply(object);
}

// Finds out by a trial dump whether the id can be written: a string with invalid UTF-8 makes the
// dump throw and yields nothing.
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
    // The fallback keeps the request's id when that can be written, so the client can still match
    // the error to its request; otherwise the id is null.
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

// With out given, a quick answer is appended there together with its line feed. Other replies come
// back in the result without one, so the caller has to handle both forms.
Handled handleLine(std::string_view line, const ToolRegistry& tools, std::string* out) {
    // Most lines are a ping, a listing or a notification: those are answered from a glance, and
    // only the rest are read again into a value.
    Glance glance;
    if (!JSONLine::detail::read(line, glance))
        return answer(encodedError(nullptr, -32700, "Not valid JSON"));
    if (!glance.expectsReply())
        return {};
    if (glance.isObject && glance.hasID && glance.id && glance.method) {
        // Stays empty for other methods, and for tools/list when there is no encoded listing; such
        // lines fall through to the full path, which produces the error in the latter case.
        std::optional<std::string_view> result;
        if (*glance.method == "ping")
            result = "{}";
        else if (*glance.method == "tools/list" && tools.listResult())
            result = *tools.listResult();
        if (result && out != nullptr) {
            appendSuccess(*out, *glance.id, *result);
            *out += '\n';
            // The third member tells the caller that the reply is already in out, which sets this
            // apart from the empty result of a notification.
            return {std::nullopt, std::nullopt, true};
        }
        if (result)
            return answer(encodedSuccess(*glance.id, *result));
    }
    return handleRead(JSONLine::parse(line), tools);
}

std::optional<json> readLine(std::string_view line) {
    return JSONLine::parse(line);
}

Handled handleRead(std::optional<json> message, const ToolRegistry& tools) {
    if (!message)
        return answer(encodedError(nullptr, -32700, "Not valid JSON"));
    try {
        return handleMessage(*message, tools);
    } catch (const std::exception&) {
        // Nothing above throws for a parsed message; should it, the line still gets its answer.
        return answer(encodedError(nullptr, -32603, "The result couldn’t be encoded"));
    }
}

// The line is taken by value so that the coroutine owns it. The registry is held by reference and
// must outlive the task.
tasks::Task<std::optional<std::string>> handle(std::string line, const ToolRegistry& tools) {
    auto handled = handleLine(line, tools);
    if (handled.call)
        co_return co_await runToolCall(std::move(*handled.call), tools);
    co_return std::move(handled.reply);
}

tasks::Task<std::optional<std::string>> runToolCall(ToolCall call, const ToolRegistry& tools) {
    const auto result = co_await tools.call(std::move(call.name), std::move(call.arguments));
    // Content the tool has already encoded is wrapped as text, which avoids building and dumping
    // it again.
    if (!result.encodedContent.empty()) {
        std::string written;
        // The wrapper adds at most 28 bytes, so 32 spare bytes avoid a second allocation.
        written.reserve(result.encodedContent.size() + 32);
        written += R"({"content":)";
        written += result.encodedContent;
        written += result.isError ? R"(,"isError":true})" : R"(,"isError":false})";
        try {
            co_return encodedSuccess(call.id, written);
        } catch (const json::exception&) {
            // An id that cannot be written: the reply below says so.
        }
    }
    json reply = json::object();
    reply["jsonrpc"] = "2.0";
    // The id is moved only here, since the quick path above reads it and may fall through to this
    // point.
    reply["id"] = std::move(call.id);
    reply["result"] = {{"content", result.content}, {"isError", result.isError}};
    co_return encode(reply);
}

MCPToolResult textResult(std::string text) {
    return {json::array({{{"type", "text"}, {"text", std::move(text)}}}), false};
}

MCPToolResult errorResult(std::string text) {
    // A tool's failure travels inside a normal result with isError set, not as a JSON-RPC error,
    // which this code keeps for requests it cannot handle.
    return {json::array({{{"type", "text"}, {"text", std::move(text)}}}), true};
}

std::filesystem::path socketURL() {
    return platform::dataFolderPath(platform::DataFolder::area) / "mcp.sock";
}

} // namespace MCP
