#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

// What every tool handler returns: the content items (each a JSON object; a text item is
// {"type": "text", "text": ...}) and whether the call failed. Failures of a tool travel this way,
// never as JSON-RPC errors.
struct MCPToolResult {
    nlohmann::json content = nlohmann::json::array();
    bool isError = false;
    // The content already written as compact JSON text, when the handler wrote it off the main
    // thread (an image is megabytes of base64); the reply carries it as it is, and `content`
    // stays for readers in this process. Empty: the reply writes `content`.
    std::string encodedContent;
};

// Thrown by tool handlers and argument readers to refuse a call; `message` is the sentence the
// agent receives as the text of an error result.
struct MCPToolError : std::runtime_error {
    explicit MCPToolError(std::string text)
        : std::runtime_error(text)
        , message(std::move(text)) {}
    std::string message;
};
