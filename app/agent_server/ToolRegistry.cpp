/*
 * Tools are registered into a map keyed by name, and each registration rebuilds the sorted
 * definitions and their encoded "tools/list" text, so that reading them later costs nothing. A
 * call looks up the handler, awaits it and turns whatever it throws into an error result.
 * Registration mistakes, by contrast, throw std::logic_error.
 */
#include "app/agent_server/ToolRegistry.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "app/agent_server/MCP.h"
#include "app/agent_server/MCPToolCatalogue.h"
#include "platform/system/NoDestructor.h"

ToolRegistry& ToolRegistry::shared() {
    static platform::NoDestructor<ToolRegistry> registry;
    return *registry;
}

void ToolRegistry::add(const std::string& name, MCPTools::Handler handler) {
    auto definition = MCPTools::catalogueDefinition(name);
    if (!definition)
        throw std::logic_error("The tool catalogue has no tool " + name);
    addDefinition(std::move(*definition), std::move(handler));
}

void ToolRegistry::addDefinition(nlohmann::json definition, MCPTools::Handler handler) {
    // A definition without a "name" yields an empty string, which is not in the catalogue and is
    // refused below.
    const auto name = definition.value("name", std::string());
    const auto order = MCPTools::catalogueIndex(name);
    if (!order)
        throw std::logic_error("The tool catalogue has no tool " + name);
    if (tools_.contains(name))
        throw std::logic_error("The tool " + name + " is registered twice");
    tools_.emplace(name, Entry{*order, std::move(definition), std::move(handler)});
    std::vector<const Entry*> entries;
    for (const auto& [key, entry] : tools_)
        entries.push_back(&entry);
    // The map is sorted by name, so the catalogue order has to be restored through `order`.
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->order < b->order; });
    definitions_ = nlohmann::json::array();
    for (const auto* entry : entries)
        definitions_.push_back(entry->definition);
    // dump() throws on text that is not valid UTF-8; the tools stay registered and only the
    // encoded list is dropped.
    try {
        listResult_ = nlohmann::json{{"tools", definitions_}}.dump();
    } catch (const nlohmann::json::exception&) {
        listResult_.reset();
    }
}

tasks::Task<MCPToolResult> ToolRegistry::call(std::string name, MCPTools::Arguments arguments) const {
    const auto it = tools_.find(name);
    if (it == tools_.end())
        co_return MCP::errorResult("Unknown tool " + name + ".");
    // A copy: the handler must stay alive while it runs, whatever happens to the table.
    const auto handler = it->second.handler;
    // Set by whichever handler below catches, then used in one place after them.
    std::string failure;
    try {
        auto result = co_await handler(std::move(arguments));
        co_return result;
    } catch (const MCPToolError& error) {
        failure = error.message;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "The operation couldn’t be completed.";
    }
    co_return MCP::errorResult(failure);
}

namespace MCPTools {

nlohmann::json toolDefinitions() {
    return ToolRegistry::shared().definitions();
}

tasks::Task<MCPToolResult> call(std::string name, Arguments arguments) {
    return ToolRegistry::shared().call(std::move(name), std::move(arguments));
}

} // namespace MCPTools
