#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// Strict readers for plan JSON members. Each throws std::invalid_argument when the member is
// missing (required readers) or holds a value of the wrong type; an optional member holding null
// reads as absent.
namespace netplan::coding {

const nlohmann::json& required(const nlohmann::json& object, const char* key);
const nlohmann::json* optional(const nlohmann::json& object, const char* key);

const nlohmann::json& asObject(const nlohmann::json& value);
const nlohmann::json& asArray(const nlohmann::json& value);
std::string asString(const nlohmann::json& value);
std::int64_t asInteger(const nlohmann::json& value);
double asNumber(const nlohmann::json& value);
bool asBoolean(const nlohmann::json& value);

} // namespace netplan::coding
