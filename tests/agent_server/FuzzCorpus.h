#pragma once

// Hostile lines for the agent stream, and the rules every reply must keep. Shared by the server's
// fuzz test and the bridge's. The corpus is made from a seed, so a failure can be replayed.

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fuzz {

// $TDW_FUZZ_LINES when set (a release build runs a longer corpus), else `fallback`.
inline std::size_t corpusSize(std::size_t fallback) {
    if (const char* value = std::getenv("TDW_FUZZ_LINES"); value != nullptr && std::atol(value) > 0)
        return static_cast<std::size_t>(std::atol(value));
    return fallback;
}

inline std::string nested(std::size_t depth, const std::string& open, const std::string& close,
                          const std::string& inner = "1") {
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

// Lines without line feeds: well-formed requests, notifications and responses, and the same
// broken in every way seen so far (deep nesting, raw NULs, byte-order marks, huge numbers,
// invalid UTF-8, cut short, bytes flipped).
inline std::vector<std::string> corpus(std::size_t count, std::uint32_t seed = 20261216) {
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::vector<std::string> ids = {"1",
                                          "\"a/b\"",
                                          "-7",
                                          "2.5",
                                          "1e300",
                                          "1e400",
                                          "-1e400",
                                          "null",
                                          "true",
                                          "[1]",
                                          "{}",
                                          "\"\xff\"",
                                          "12345678901234567890123"};
    const std::vector<std::string> methods = {
        "ping", "tools/list", "initialize", "Ping", "tools/call", "notifications/initialized", "x\\u0000y"};
    const std::vector<std::string> params = {
        "{}",
        "[]",
        R"({"protocolVersion":"2025-03-26"})",
        R"({"name":"no_such_tool","arguments":{"a":[1,2,{"b":null}]}})",
        R"({"name":5})",
        "{\"x\":" + nested(127, "[", "]") + "}",
        "{\"x\":" + nested(128, "[", "]") + "}",
        R"({"s":"\ud800"})",
        "{\"s\":\"\xc3\x28\"}",
        R"({"n":1e400,"m":-0.0,"k":18446744073709551616})",
    };
    // Rarer, being large: nesting far beyond any limit.
    const std::vector<std::string> deepParams = {
        "{\"x\":" + nested(150000, "[", "]") + "}",
        "{\"x\":" + nested(70000, "{\"a\":", "}") + "}",
        "{\"payload\":" + nested(10000, "{\"aps\":", "}") + "}",
    };
    const auto someParams = [&] {
        return pick(150) == 0 ? deepParams[pick(deepParams.size())] : params[pick(params.size())];
    };
    const std::vector<std::string> prefixes = {"", "", "", "\xEF\xBB\xBF", " \t", "\r"};
    const std::vector<std::string> suffixes = {
        "", "", "", "\r", std::string("\0junk", 5), std::string(1, '\0'), " ", "x", "}"};
    std::vector<std::string> lines;
    lines.reserve(count);
    while (lines.size() < count) {
        std::string line;
        switch (pick(8)) {
        case 0: // a notification
            line = R"({"jsonrpc":"2.0","method":")" + methods[pick(methods.size())] + R"(","params":)" +
                   someParams() + "}";
            break;
        case 1: // a response
            line = R"({"jsonrpc":"2.0","id":)" + ids[pick(ids.size())] +
                   (pick(2) ? R"(,"result":{}})" : R"(,"error":{}})");
            break;
        case 2: // not an object
            line = std::vector<std::string>{"42", "\"s\"", "[]", "null", "[{\"id\":1,\"method\":\"ping\"}]",
                                            "",   "   ",   "{",  "1e400"}[pick(9)];
            break;
        default: // a request
            line = R"({"jsonrpc":"2.0","id":)" + ids[pick(ids.size())] + R"(,"method":")" +
                   methods[pick(methods.size())] + R"(","params":)" + someParams() + "}";
        }
        line = prefixes[pick(prefixes.size())] + line + suffixes[pick(suffixes.size())];
        switch (pick(10)) {
        case 0: // cut short
            line.resize(pick(line.size() + 1));
            break;
        case 1: // a byte flipped
            if (!line.empty())
                line[pick(line.size())] = static_cast<char>(random());
            break;
        default:
            break;
        }
        // The stream splits at line feeds: a line never holds one, and empty lines are skipped.
        std::erase(line, '\n');
        if (!line.empty())
            lines.push_back(std::move(line));
    }
    return lines;
}

// What is wrong with one reply line by the protocol's rules; empty when nothing is.
inline std::string replyProblem(const std::string& line) {
    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception&) {
        return "not JSON";
    }
    if (!reply.is_object())
        return "not an object";
    if (reply.value("jsonrpc", "") != "2.0")
        return "no \"jsonrpc\":\"2.0\"";
    if (!reply.contains("id"))
        return "no id";
    const auto& id = reply["id"];
    if (!id.is_null() && !id.is_string() && !(id.is_number() && !id.is_boolean()))
        return "id neither null, a string nor a number";
    if (reply.size() != 3)
        return "members other than jsonrpc, id and one of result or error";
    if (reply.contains("result"))
        return reply["result"].is_object() && !id.is_null() ? "" : "a result that is no object or has no id";
    if (!reply.contains("error"))
        return "neither result nor error";
    const auto& error = reply["error"];
    if (!error.is_object() || error.size() != 2 || !error.contains("code") ||
        !error["code"].is_number_integer() || !error.contains("message") || !error["message"].is_string())
        return "an error other than {code, message}";
    const int code = error["code"];
    if (code != -32700 && code != -32600 && code != -32601 && code != -32602 && code != -32603)
        return "an error code outside the protocol's";
    return "";
}

} // namespace fuzz
