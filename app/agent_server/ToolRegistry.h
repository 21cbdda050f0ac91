#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/agent_server/MCPToolResult.h"
#include "platform/tasks/Task.h"

namespace MCPTools {
// The "arguments" object of a "tools/call" request (an empty object when it had none).
using Arguments = nlohmann::json;
// A tool's handler: runs on the main thread, may suspend, and may throw; the router turns what it
// throws into an error result. It receives its own copy of the arguments.
using Handler = std::function<tasks::Task<MCPToolResult>(Arguments)>;
} // namespace MCPTools

// The tools an agent can call, filled once at start-up: each entry is a definition (what
// "tools/list" shows) and a handler (what "tools/call" runs). Only tools with a handler are
// listed. Main thread only.
class ToolRegistry {
public:
    static ToolRegistry& shared();

    // Registers `name` with its definition from the catalogue. Throws std::logic_error when the
    // catalogue has no such tool or the name is already registered: both are programming errors.
    void add(const std::string& name, MCPTools::Handler handler);
    // Registers a tool whose definition is built elsewhere (its schema depends on other data). The
    // definition's "name" must be one of the catalogue's names; throws std::logic_error otherwise.
    void addDefinition(nlohmann::json definition, MCPTools::Handler handler);
    bool contains(const std::string& name) const { return tools_.contains(name); }

    // The definitions of the registered tools, in catalogue order.
    const nlohmann::json& definitions() const { return definitions_; }
    // The "tools/list" result {"tools": definitions()} as compact JSON text, encoded once when the
    // tools are added (the catalogue never changes afterwards); nothing when it cannot be encoded.
    const std::optional<std::string>& listResult() const { return listResult_; }
    // Runs the tool `name` and answers its result. Never throws: an unknown name and every error a
    // handler throws come back as an error result.
    tasks::Task<MCPToolResult> call(std::string name, MCPTools::Arguments arguments) const;

private:
    struct Entry {
        std::size_t order = 0;
        nlohmann::json definition;
        MCPTools::Handler handler;
    };
    std::map<std::string, Entry> tools_;
    // Kept in catalogue order as tools are added, so "tools/list" costs no sorting.
    nlohmann::json definitions_ = nlohmann::json::array();
    std::optional<std::string> listResult_ = std::string(R"({"tools":[]})");
};

namespace MCPTools {
// The shared registry's definitions and router; what the JSON-RPC layer uses by default.
nlohmann::json toolDefinitions();
tasks::Task<MCPToolResult> call(std::string name, Arguments arguments);
} // namespace MCPTools
