#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/agent_server/ToolRegistry.h"

namespace MCPTools {

// The "device" member when it is a string, with blanks, tabs and other space separators trimmed
// at both ends (line breaks are kept); nothing when absent, not a string, or empty after trimming.
std::optional<std::string> deviceArgument(const Arguments& arguments);
// The member `key` when it is a string of at least one character (not trimmed); otherwise throws
// MCPToolError "Missing <key>.".
std::string requiredString(const Arguments& arguments, const std::string& key);
// Pretty-printed JSON with sorted keys and unescaped slashes; "{}" when it cannot be written.
std::string jsonText(const nlohmann::json& value);

} // namespace MCPTools
