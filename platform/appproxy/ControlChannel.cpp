#include "platform/appproxy/ControlChannel.h"

#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "platform/system/Environment.h"
#include "platform/system/Home.h"

namespace appproxy::control {

std::filesystem::path defaultSocketPath() {
    const auto runtime = platform::environmentValue("XDG_RUNTIME_DIR");
    std::filesystem::path folder =
        runtime && !runtime->empty() ? std::filesystem::path(*runtime) : platform::userTemporaryDirectory();
    return folder / kSocketName;
}

nlohmann::json configurationWithPlan(const std::string& planText) {
    return nlohmann::json{{"plan", planText}};
}

std::string startLine(const nlohmann::json& configuration) {
    return nlohmann::json{{"op", "start"}, {"configuration", configuration}}.dump() + "\n";
}

std::string messageLine(const std::string& data) {
    return nlohmann::json{{"op", "message"}, {"data", data}}.dump() + "\n";
}

std::string stopLine() {
    return nlohmann::json{{"op", "stop"}}.dump() + "\n";
}

std::variant<Request, std::string> parseRequest(std::string_view line) {
    nlohmann::json request;
    try {
        // The depth is refused while reading: a deep value would later be copied recursively.
        nlohmann::json::parser_callback_t limitDepth = [](int depth, nlohmann::json::parse_event_t event,
                                                          nlohmann::json&) {
            if ((event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start) &&
                depth >= kMaxDepth)
                throw std::length_error("nested too deeply");
            return true;
        };
        request = nlohmann::json::parse(line, limitDepth, false);
    } catch (const std::length_error&) {
        return std::string("Nested too deeply");
    }
    if (!request.is_object())
        return std::string("Not a JSON object");
    auto found = request.find("op");
    auto op = found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
    Request parsed;
    if (op == "start") {
        parsed.op = Request::Op::start;
        if (request.contains("configuration"))
            parsed.configuration = request["configuration"];
        return parsed;
    }
    if (op == "message") {
        parsed.op = Request::Op::message;
        if (request.contains("data") && request["data"].is_string())
            parsed.data = request["data"].get<std::string>();
        return parsed;
    }
    if (op == "stop") {
        parsed.op = Request::Op::stop;
        return parsed;
    }
    return std::string("Unknown request");
}

std::string answerLine(const Answer& answer) {
    nlohmann::json line{{"ok", answer.ok}};
    if (answer.ok && answer.socksPort)
        line["socksPort"] = *answer.socksPort;
    if (!answer.ok)
        line["error"] = answer.error;
    // Error texts come from the system and may hold bytes that are not UTF-8.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<Answer> parseAnswer(std::string_view line) {
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    auto ok = json.find("ok");
    if (ok == json.end() || !ok->is_boolean())
        return std::nullopt;
    Answer answer;
    answer.ok = ok->get<bool>();
    if (answer.ok) {
        if (auto port = json.find("socksPort"); port != json.end()) {
            if (!port->is_number_unsigned() ||
                port->get<std::uint64_t>() > std::numeric_limits<std::uint16_t>::max())
                return std::nullopt;
            answer.socksPort = port->get<std::uint16_t>();
        }
        return answer;
    }
    auto error = json.find("error");
    if (error == json.end() || !error->is_string())
        return std::nullopt;
    answer.error = error->get<std::string>();
    return answer;
}

} // namespace appproxy::control
