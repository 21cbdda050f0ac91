#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/appproxy/ControlChannel.h"

namespace appproxy {

// The application's end of the control channel: blocking, plain POSIX, for a background thread.
// Each call sends one request and waits up to the time-out for its one answer line. Every
// failure comes back as an answer that is not ok with a text for the user: the extension's own
// error, or that the socket is missing, the extension hung up, answered something unreadable or
// not in time. Nothing throws.
//
// The connection is made on first use and kept for the following requests; after a failure the
// next request connects again. One request at a time: not for use from two threads at once.
class ControlClient {
public:
    // The default path needs the runtime or the user's temporary folder, and throws
    // std::system_error when that folder can't be made; pass a path to avoid that.
    explicit ControlClient(std::filesystem::path socket = control::defaultSocketPath(),
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // Starts the proxy with `configuration` (see control::configurationWithPlan); a successful
    // answer carries the SOCKS port.
    control::Answer start(const nlohmann::json& configuration);
    // Hands the provider a message (a whole new plan as JSON text).
    control::Answer sendMessage(const std::string& data);
    control::Answer stop();

    const std::filesystem::path& socketPath() const { return socket_; }

private:
    control::Answer send(const std::function<std::string()>& makeLine);
    control::Answer request(const std::string& line);
    std::string connect(std::chrono::steady_clock::time_point deadline);
    void disconnect();

    std::filesystem::path socket_;
    std::chrono::milliseconds timeout_;
    int fd_ = -1;
};

} // namespace appproxy
