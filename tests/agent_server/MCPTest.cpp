/*
 * Sends lines through MCP::handle against a small tool registry and compares the JSON replies with
 * expected ones, then checks the tool catalogue and LineFramer on their own. testTools supplies
 * handlers that succeed, throw or return text that can't be encoded, and reply runs one line to
 * its end on the event loop. error, success and toolReply build the messages that the tables
 * expect. The bundle info behind the initialize reply outlives a single test, so the test that
 * changes it resets it before it ends.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agent_server/JSONLine.h"
#include "app/agent_server/LineFramer.h"
#include "app/agent_server/MCP.h"
#include "app/agent_server/MCPToolCatalogue.h"
#include "tests/agent_server/FuzzCorpus.h"
#include "tests/support/TestSupport.h"

using nlohmann::json;

namespace {

// A registry with tools that show each way a handler can end.
ToolRegistry& testTools() {
    // Built once, on the first call, and then shared by reference, so the registry outlives each
    // task started on it. The tests that need other handlers make their own local registry.
    static ToolRegistry registry = [] {
        ToolRegistry tools;
        tools.add("list_apps", [](MCPTools::Arguments arguments) -> tasks::Task<MCPToolResult> {
            // Returning the arguments as text lets a row see what reached the handler: an array
            // `[1]` arrives as `{}`, while `{"a":1}` arrives unchanged.
            co_return MCP::textResult(arguments.dump());
        });
        tools.add("app_info", [](MCPTools::Arguments) -> tasks::Task<MCPToolResult> {
            // The co_return below is never reached, but it makes this lambda a coroutine. The
            // exception then goes through the task; without it the lambda would be a plain
            // function that throws at the call itself.
            throw MCPToolError("No app with that ID.");
            co_return MCP::textResult("");
        });
        tools.add("take_screenshot", [](MCPTools::Arguments) -> tasks::Task<MCPToolResult> {
            // An ordinary exception, not an MCPToolError, must still reach the client as a tool
            // result with isError true and this message.
            throw std::runtime_error("The disk is full.");
            co_return MCP::textResult("");
        });
        tools.add("start_recording", [](MCPTools::Arguments) -> tasks::Task<MCPToolResult> {
            // The bytes 0xff and 0xfe can't occur in UTF-8. The handler itself succeeds, and it is
            // the encoding of its result that fails, which the table expects as error -32603.
            co_return MCP::textResult("\xff\xfe not text");
        });
        return tools;
    }();
    return registry;
}

// Runs one line to its end and gives the reply text, or nothing where the line gets no reply. The
// handler is a coroutine, so the event loop must turn until the task is done. The check is an
// EXPECT because gtest's ASSERT macros need a function that returns void.
std::optional<std::string> reply(const std::string& line) {
    testsupport::ensureApplication();
    auto task = MCP::handle(line, testTools());
    EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
    return task.result();
}

// The id is a json value so that a row can pass a number, a string or nullptr; nullptr becomes the
// null id used when the line gave no usable one.
json error(json id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}
json success(json id, json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}
// A tool that fails still yields a JSON-RPC success whose result has isError true; only a
// malformed call, such as one without a name, gets an error message. The extra braces around the
// content make it an array holding one object.
json toolReply(json id, const std::string& text, bool isError) {
    return success(id, {{"content", {{{"type", "text"}, {"text", text}}}}, {"isError", isError}});
}

struct Row {
    const char* name;
    // A std::string and not a char pointer, because some rows contain a NUL byte in the line.
    std::string line;
    std::optional<json> expected; // nothing: no reply at all
};

} // namespace

TEST(MCP, AnswersEachLineByTheTable) {
    // The rows fix which check wins. `{}` lacks both id and method and is refused for its id, with
    // a null id in the reply; `{"id":5}` gets past that and is refused for its method, with id 5.
    // A method without an id is a notification and gets no reply, even if the method is unknown.
    // An id with `result` or `error` and no method is a response, and gets none either.
    const Row rows[] = {
        {"not JSON", "{", error(nullptr, -32700, "Not valid JSON")},
        {"only spaces", "   ", error(nullptr, -32700, "Not valid JSON")},
        {"empty array", "[]", error(nullptr, -32600, "Expected one JSON-RPC request object")},
        {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
         error(nullptr, -32600, "Expected one JSON-RPC request object")},
        {"fragment", "42", error(nullptr, -32600, "Expected one JSON-RPC request object")},
        {"empty object", "{}", error(nullptr, -32600, "Requests need a string or number id")},
        {"Boolean id", R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
         error(nullptr, -32600, "Requests need a string or number id")},
        {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         error(nullptr, -32600, "Requests need a string or number id")},
        {"object id", R"({"id":{},"method":"ping"})",
         error(nullptr, -32600, "Requests need a string or number id")},
        {"no method", R"({"id":5})", error(5, -32600, "Requests need a method")},
        {"number method", R"({"id":5,"method":12})", error(5, -32600, "Requests need a method")},
        {"ping", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", success(7, json::object())},
        {"ping, carriage return kept", "{\"id\":7,\"method\":\"ping\"}\r", success(7, json::object())},
        {"no jsonrpc member", R"({"id":"a/b","method":"ping"})", success("a/b", json::object())},
        {"fractional id", R"({"jsonrpc":"1.0","id":2.5,"method":"ping"})", success(2.5, json::object())},
        {"notification of a known method", R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},
        {"notification of an unknown method", R"({"method":"notifications/initialized"})", std::nullopt},
        {"response", R"({"jsonrpc":"2.0","id":3,"result":{}})", std::nullopt},
        {"error response", R"({"id":3,"error":{}})", std::nullopt},
        {"unknown method", R"({"id":1,"method":"Ping"})", error(1, -32601, "Unknown method Ping")},
        {"tool call without name", R"({"id":1,"method":"tools/call","params":{"arguments":{}}})",
         error(1, -32602, "Missing tool name")},
        {"tool call with number name", R"({"id":1,"method":"tools/call","params":{"name":5}})",
         error(1, -32602, "Missing tool name")},
        {"tool call, arguments an array",
         R"({"id":1,"method":"tools/call","params":{"name":"list_apps","arguments":[1]}})",
         toolReply(1, "{}", false)},
        {"tool call, arguments passed",
         R"({"id":1,"method":"tools/call","params":{"name":"list_apps","arguments":{"a":1}}})",
         toolReply(1, R"({"a":1})", false)},
        {"unknown tool", R"({"id":1,"method":"tools/call","params":{"name":"Take_Screenshot"}})",
         toolReply(1, "Unknown tool Take_Screenshot.", true)},
        {"empty tool name", R"({"id":1,"method":"tools/call","params":{"name":""}})",
         toolReply(1, "Unknown tool .", true)},
        {"tool refuses", R"({"id":1,"method":"tools/call","params":{"name":"app_info"}})",
         toolReply(1, "No app with that ID.", true)},
        {"tool fails", R"({"id":1,"method":"tools/call","params":{"name":"take_screenshot"}})",
         toolReply(1, "The disk is full.", true)},
        {"result not encodable", R"({"id":"x/y","method":"tools/call","params":{"name":"start_recording"}})",
         error("x/y", -32603, "The result couldn’t be encoded")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto answer = reply(row.line);
        // Must be an ASSERT: after it, a present answer means that row.expected is present too, so
        // both can be dereferenced below.
        ASSERT_EQ(answer.has_value(), row.expected.has_value());
        // expectsAnswer judges from the line alone whether a reply will come. If it disagreed with
        // MCP::handle, a caller relying on it would wait for a reply that never comes, or miss
        // one.
        EXPECT_EQ(JSONLine::expectsAnswer(row.line), answer.has_value()) << "the bridge's rule agrees";
        if (!answer)
            continue;
        // Replies are separated by line feeds, so one inside a reply would split it in two for the
        // reader.
        EXPECT_EQ(answer->find('\n'), std::string::npos);
        // Compared as parsed values, so member order and the way a character is escaped don't
        // matter here.
        EXPECT_EQ(json::parse(*answer), *row.expected);
    }
}

// Input the parser must refuse without harm: nesting deep enough to exhaust the stack when a value
// is copied, a raw NUL (where nlohmann would stop reading), numbers beyond a double, bad UTF-8.
TEST(MCP, RefusesHostileLinesAsNotValidJSON) {
    using fuzz::nested;
    const auto notJSON = error(nullptr, -32700, "Not valid JSON");
    const auto pong = success(1, json::object());
    // The message object is one level, "params" another: "x" may nest 126 more.
    const auto pingWith = [](const std::string& x) {
        // `x` goes in as raw JSON text, not as a quoted string, so its brackets add to the nesting
        // of the message.
        return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)" + x + "}}";
    };
    // Parsing comes before any look at the message, so even a notification gets an error with a
    // null id when it can't be parsed. At the limit, maximumDepth - 2 arrays inside the two outer
    // objects make exactly maximumDepth levels and get a pong; one more array is refused. A
    // leading byte-order mark is skipped, but a NUL after the object is an error, even with
    // nothing behind it.
    const Row rows[] = {
        {"150,000 nested arrays", pingWith(nested(150000, "[", "]")), notJSON},
        {"70,000 nested objects", pingWith(nested(70000, "{\"a\":", "}")), notJSON},
        {"a deep notification still gets its answer",
         R"({"method":"ping","params":)" + nested(20000, "[", "]") + "}", notJSON},
        {"a deep push payload",
         R"({"id":1,"method":"tools/call","params":{"name":"send_push","arguments":{"payload":)" +
             nested(10000, "{\"aps\":", "}") + "}}}",
         notJSON},
        {"nesting at the limit", pingWith(nested(JSONLine::maximumDepth - 2, "[", "]")), pong},
        {"nesting one beyond", pingWith(nested(JSONLine::maximumDepth - 1, "[", "]")), notJSON},
        {"a raw NUL after the object", std::string(R"({"id":1,"method":"ping"})") + '\0' + "junk", notJSON},
        {"a notification ending in NUL", std::string(R"({"method":"notifications/initialized"})") + '\0',
         notJSON},
        {"a byte-order mark first", "\xEF\xBB\xBF{\"id\":1,\"method\":\"ping\"}", pong},
        {"an id beyond a double", R"({"id":1e400,"method":"ping"})", notJSON},
        {"a parameter beyond a double", R"({"id":1,"method":"ping","params":{"n":-1e400}})", notJSON},
        {"invalid UTF-8 in a string", "{\"id\":\"\xc3\x28\",\"method\":\"ping\"}", notJSON},
        {"a lone surrogate escape", R"({"id":"\ud800","method":"ping"})", notJSON},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto answer = reply(row.line);
        // The rule must hold for unparsable lines too: they always get an answer, whatever kind of
        // message they seem to be.
        EXPECT_EQ(JSONLine::expectsAnswer(row.line), true) << "the bridge's rule agrees";
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(json::parse(*answer), *row.expected);
    }
}

TEST(MCP, WritesSlashesPlainExceptInTheFallback) {
    // Compares the raw text, since `/` and `\/` are equal once parsed. The members come out sorted
    // by name, as nlohmann's default object type keeps them.
    EXPECT_EQ(*reply(R"({"id":"a/b","method":"ping"})"), R"({"id":"a/b","jsonrpc":"2.0","result":{}})");
    // start_recording's result can't be encoded, so this reply takes the fallback path, which
    // writes the slash in the id as `\/`.
    const auto fallback = *reply(R"({"id":"x/y","method":"tools/call","params":{"name":"start_recording"}})");
    EXPECT_NE(fallback.find(R"("x\/y")"), std::string::npos) << fallback;
}

TEST(MCP, InitializeEchoesOnlySupportedVersions) {
    // A supported version comes back as asked. An unknown one, a number in place of a string, or
    // none at all gets 2025-06-18.
    const std::pair<json, std::string> rows[] = {
        {{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
        {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
        {{{"protocolVersion", "2099-01-01"}}, "2025-06-18"},
        {{{"protocolVersion", 20250326}}, "2025-06-18"},
        {json::object(), "2025-06-18"},
    };
    for (const auto& [params, version] : rows) {
        const auto answer =
            json::parse(*reply(json{{"id", 1}, {"method", "initialize"}, {"params", params}}.dump()));
        // The whole result is compared, so a member added to the initialize reply must be added
        // here as well. The title and version are those in force before setBundleInfo is called,
        // so this loop has to run before the call below.
        const json expected = {
            {"protocolVersion", version},
            {"capabilities", {{"tools", json::object()}}},
            {"serverInfo", {{"name", "quayline"}, {"title", "Marrowind"}, {"version", "1.0"}}},
            {"instructions", MCP::serverInstructions},
        };
        EXPECT_EQ(answer["result"], expected) << params;
    }
    MCP::setBundleInfo({"Tidewright", "2.3"});
    const auto answer = json::parse(*reply(R"({"id":1,"method":"initialize"})"));
    EXPECT_EQ(answer["result"]["serverInfo"]["title"], "Tidewright");
    EXPECT_EQ(answer["result"]["serverInfo"]["version"], "2.3");
    // Clears the values set above, which would otherwise show up in initialize replies of later
    // tests in the same process.
    MCP::setBundleInfo({});
}

TEST(MCP, ListsOnlyRegisteredToolsInCatalogueOrder) {
    const auto answer = json::parse(*reply(R"({"id":1,"method":"tools/list"})"));
    std::vector<std::string> names;
    for (const auto& tool : answer["result"]["tools"])
        names.push_back(tool["name"]);
    EXPECT_EQ(names,
              (std::vector<std::string>{"list_apps", "app_info", "take_screenshot", "start_recording"}));
    EXPECT_EQ(answer["result"].size(), 1u) << "no paging member";

    ToolRegistry registry;
    const auto handler = [](MCPTools::Arguments) -> tasks::Task<MCPToolResult> {
        co_return MCP::textResult("");
    };
    // A name that the catalogue doesn't define is refused when it is added, as is a second handler
    // for the same name. The add in between must succeed, which shows that the last throw comes
    // from the duplicate.
    EXPECT_THROW(registry.add("no_such_tool", handler), std::logic_error);
    registry.add("list_devices", handler);
    EXPECT_THROW(registry.add("list_devices", handler), std::logic_error);
}

TEST(MCPToolCatalogue, DefinesEveryToolOnce) {
    const auto& names = MCPTools::catalogueNames();
    // An ASSERT, because the fixed indexes below rely on the size: 23 names checked in full by the
    // loop, then three at indexes 23 to 25 whose names alone are checked.
    ASSERT_EQ(names.size(), 26u);
    EXPECT_EQ(names.front(), "list_devices");
    EXPECT_EQ(names[22], "uninstall_app");
    EXPECT_EQ(std::vector<std::string>(names.begin() + 23, names.end()),
              (std::vector<std::string>{"set_network", "block_host", "install_app"}));

    std::vector<std::string> readOnly, destructive;
    for (std::size_t i = 0; i < 23; ++i) {
        const auto tool = *MCPTools::catalogueDefinition(names[i]);
        SCOPED_TRACE(names[i]);
        // Exact sizes here and on the next line make a member added to a definition or its schema
        // fail the test until the count is changed.
        EXPECT_EQ(tool.size(), 5u);
        EXPECT_EQ(tool["inputSchema"].size(), 3u);
        EXPECT_EQ(tool["inputSchema"]["type"], "object");
        EXPECT_TRUE(tool["inputSchema"]["properties"].is_object());
        EXPECT_TRUE(tool["inputSchema"]["required"].is_array());
        // A required argument missing from the properties would be one that the schema demands but
        // never describes.
        for (const auto& required : tool["inputSchema"]["required"])
            EXPECT_TRUE(tool["inputSchema"]["properties"].contains(required));
        EXPECT_EQ(tool["annotations"]["openWorldHint"], false);
        if (tool["annotations"]["readOnlyHint"] == true)
            readOnly.push_back(names[i]);
        if (tool["annotations"]["destructiveHint"] == true)
            destructive.push_back(names[i]);
        for (const auto& [key, schema] : tool["inputSchema"]["properties"].items()) {
            // Arguments with the same name share one schema across tools. A device is either of
            // two shared forms, so a tool can't bring its own wording.
            if (key == "device") {
                EXPECT_TRUE(schema == MCPTools::deviceProperty() || schema == MCPTools::simulatorProperty());
            }
            if (key == "bundle_id") {
                EXPECT_EQ(schema, MCPTools::bundleIDProperty());
            }
        }
    }
    // Both lists were filled in catalogue order, so moving a tool in the catalogue can break these
    // comparisons as well as changing its hints.
    EXPECT_EQ(readOnly, (std::vector<std::string>{"list_devices", "list_apps", "app_info", "take_screenshot",
                                                  "list_snapshots"}));
    EXPECT_EQ(destructive, (std::vector<std::string>{"restore_snapshot", "erase_app_data",
                                                     "delete_keychain_items", "uninstall_app"}));
    // Tools without arguments still spell out empty `properties` and `required` members instead of
    // leaving them out.
    for (const char* bare : {"list_devices", "stop_recording"}) {
        const auto schema = (*MCPTools::catalogueDefinition(bare))["inputSchema"];
        EXPECT_EQ(schema, json::parse(R"({"type":"object","properties":{},"required":[]})"));
    }
    // The loop above accepts either device form; these three tools must use deviceProperty.
    for (const char* anyDevice : {"take_screenshot", "start_recording", "open_url"})
        EXPECT_EQ((*MCPTools::catalogueDefinition(anyDevice))["inputSchema"]["properties"]["device"],
                  MCPTools::deviceProperty());
    const auto permission =
        (*MCPTools::catalogueDefinition("set_permission"))["inputSchema"]["properties"]["permission"]["enum"];
    // The size is asserted before the fixed positions are read. The order counts as well:
    // `contacts-limited` stands just before `contacts`, and `all` comes last.
    ASSERT_EQ(permission.size(), 15u);
    EXPECT_EQ(permission.back(), "all");
    EXPECT_EQ(permission[2], "contacts-limited");
    EXPECT_EQ(permission[3], "contacts");
}

TEST(LineFramer, SplitsAtLineFeedsOnly) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        std::string pending;
    } cases[] = {
        {"two in one read", {"{\"a\":1}\n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}, ""},
        {"one over three reads", {"{\"a\"", ":1", "}\n"}, {"{\"a\":1}"}, ""},
        {"carriage return kept", {"x\r\ny"}, {"x\r"}, "y"},
        {"empty lines dropped", {"\n\nx\n\n"}, {"x"}, ""},
        {"partial kept", {"abc"}, {}, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineFramer framer;
        std::vector<std::string> lines;
        for (const auto& chunk : c.chunks) {
            framer.append(chunk.data(), chunk.size());
            // Takes every finished line after each chunk, as a reader would. With the chunks
            // `{"a"`, `:1` and `}` plus a line feed, the first two give nothing and the third
            // gives `{"a":1}`. For `x\r\ny` it gives `x\r`, and `y` stays pending.
            while (const auto line = framer.next())
                lines.emplace_back(*line);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(framer.pending(), c.pending);
    }
}

// Content a tool wrote as JSON text itself (off the main thread) goes out as written, with the
// result's error flag.
TEST(MCP, SendsContentAToolWroteAhead) {
    ToolRegistry tools;
    tools.add("take_screenshot", [](MCPTools::Arguments) -> tasks::Task<MCPToolResult> {
        // errorResult supplies the error flag and a text of its own. The reply must keep the flag
        // but show the text from encodedContent, so the two texts differ on purpose.
        MCPToolResult result = MCP::errorResult("kept for readers in this process");
        result.encodedContent = R"([{"type":"text","text":"written ahead"}])";
        co_return result;
    });
    testsupport::ensureApplication();
    auto task =
        MCP::handle(R"({"id":"s/1","method":"tools/call","params":{"name":"take_screenshot"}})", tools);
    ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
    ASSERT_TRUE(task.result());
    EXPECT_EQ(json::parse(*task.result()), toolReply("s/1", "written ahead", true));
}
