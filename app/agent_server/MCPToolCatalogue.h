#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The vocabulary agents see in "tools/list": each tool's name, title, description, input schema
// and behaviour hints. The data is fixed; which of the tools are offered is up to the registry.
namespace MCPTools {

// The shared "device" and "bundle_id" property schemas, built once and reused.
const nlohmann::json& deviceProperty();    // a simulator or a connected device
const nlohmann::json& simulatorProperty(); // simulators only
const nlohmann::json& bundleIDProperty();

// Every tool name in catalogue order: the 23 tools of the application, then "set_network",
// "block_host" and "install_app".
const std::vector<std::string>& catalogueNames();
// The position of `name` in catalogueNames(), or nothing.
std::optional<std::size_t> catalogueIndex(const std::string& name);
// The definition of one of the first 23 tools, or nothing. The three network and install tools
// are defined by the code that knows their profiles.
std::optional<nlohmann::json> catalogueDefinition(const std::string& name);

// The values of the "permission" argument of set_permission, in order, ending with "all".
const std::vector<std::string>& permissionValues();

} // namespace MCPTools
