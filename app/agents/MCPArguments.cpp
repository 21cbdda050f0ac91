#include "app/agents/MCPArguments.h"

#include "app/agent_server/MCPToolResult.h"

namespace MCPTools {

namespace {

// Length of the horizontal space separator that starts `text` at `at`, or 0. Covers ASCII blank
// and tab and the Unicode space separators (category Zs); line breaks are not among them.
std::size_t spaceAt(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto left = text.size() - at;
    if (byte(at) == ' ' || byte(at) == '\t')
        return 1;
    if (left >= 2 && byte(at) == 0xC2 && byte(at + 1) == 0xA0) // U+00A0
        return 2;
    if (left >= 3 && byte(at) == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) // U+1680
        return 3;
    if (left >= 3 && byte(at) == 0xE2 && byte(at + 1) == 0x80 &&
        ((byte(at + 2) >= 0x80 && byte(at + 2) <= 0x8A) || byte(at + 2) == 0xAF)) // U+2000–200A, U+202F
        return 3;
    if (left >= 3 && byte(at) == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) // U+205F
        return 3;
    if (left >= 3 && byte(at) == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) // U+3000
        return 3;
    return 0;
}

// Length of the space separator that ends `text` before `end`, or 0.
std::size_t spaceBefore(const std::string& text, std::size_t end) {
    for (std::size_t length = 1; length <= 3 && length <= end; ++length)
        if (spaceAt(text, end - length) == length)
            return length;
    return 0;
}

} // namespace

std::optional<std::string> deviceArgument(const Arguments& arguments) {
    if (!arguments.is_object())
        return std::nullopt;
    const auto it = arguments.find("device");
    if (it == arguments.end() || !it->is_string())
        return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        const auto length = spaceAt(text, begin);
        if (length == 0)
            break;
        begin += length;
    }
    while (end > begin) {
        const auto length = spaceBefore(text, end);
        if (length == 0)
            break;
        end -= length;
    }
    if (begin == end)
        return std::nullopt;
    return text.substr(begin, end - begin);
}

std::string requiredString(const Arguments& arguments, const std::string& key) {
    if (arguments.is_object())
        if (const auto it = arguments.find(key); it != arguments.end() && it->is_string())
            if (auto value = it->get<std::string>(); !value.empty())
                return value;
    throw MCPToolError("Missing " + key + ".");
}

std::string jsonText(const nlohmann::json& value) {
    try {
        // nlohmann keeps object keys sorted and never escapes "/".
        return value.dump(2);
    } catch (const nlohmann::json::exception&) {
        return "{}";
    }
}

} // namespace MCPTools
