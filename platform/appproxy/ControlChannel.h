#pragma once

// The app-proxy control channel: how the application configures, messages and stops the network
// extension. Both ends build and read their lines here, the extension's host (ProxyHost) and the
// application's client (ControlClient), so the wire format is written down once.
//
// Transport: a Unix stream socket in the user's runtime folder ($XDG_RUNTIME_DIR, else the
// per-user temporary folder) named "com.corvantel.Tidewright.netext.sock", mode 0600; the host
// disconnects a peer whose uid differs from its own (SO_PEERCRED) before reading anything.
//
// Framing: newline-delimited JSON objects (compact, UTF-8, one per line, at most `kMaxLine`
// bytes a line). Every request gets exactly one answer line, in order; a connection may carry
// any number of requests.
//   {"op":"start","configuration":{"plan":"<plan JSON text>", ...}}
//       The provider configuration; "plan" is a string holding the plan's JSON (the data value).
//       Answer {"ok":true,"socksPort":<port>} once the proxy runs, or {"ok":false,"error":"…"}
//       when it cannot run (also when "plan" is there but can't be read or run; the plan in
//       force then stays). A configuration without "plan" starts with no plan.
//   {"op":"message","data":"<bytes as a string>"}
//       A provider message (a whole new plan). Answered {"ok":true} at once, with no data,
//       before the plan is applied.
//   {"op":"stop"}
//       Stops the proxy: every relay closes, the front stops taking connections. {"ok":true}.
// A line that is not such an object (also one whose "op" is missing or not a string, and one
// nested deeper than `kMaxDepth`) is answered {"ok":false,"error":"…"}.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace appproxy::control {

constexpr std::size_t kMaxLine = 4 * 1024 * 1024;
constexpr int kMaxDepth = 64;
constexpr const char* kSocketName = "com.corvantel.Tidewright.netext.sock";

// Where the extension listens unless told otherwise: `kSocketName` in the runtime folder.
std::filesystem::path defaultSocketPath();

// A request as the host reads it.
struct Request {
    enum class Op { start, message, stop };
    Op op = Op::stop;
    nlohmann::json configuration; // start: the provider configuration (null when absent)
    std::string data;             // message: the data (empty when absent or not a string)
};

// One answer line read back. `socksPort` is set on the answer to a successful start.
struct Answer {
    bool ok = false;
    std::optional<std::uint16_t> socksPort;
    std::string error; // set when !ok
    explicit operator bool() const { return ok; }
};

// The configuration the application hands the provider: the plan's JSON text as "plan".
nlohmann::json configurationWithPlan(const std::string& planText);

// Request lines, each ending in '\n'.
std::string startLine(const nlohmann::json& configuration);
std::string messageLine(const std::string& data);
std::string stopLine();

// The host's reading of one line (without its '\n'): the request, or the error text to answer.
std::variant<Request, std::string> parseRequest(std::string_view line);

// Answer lines, each ending in '\n'.
std::string answerLine(const Answer& answer);

// The client's reading of one answer line (without its '\n'); nothing when it is not an answer.
std::optional<Answer> parseAnswer(std::string_view line);

} // namespace appproxy::control
