#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "app/agent_server/ToolRegistry.h"
#include "platform/tasks/Observable.h"

class QSocketNotifier;

// The application's agent server: while "mcp.enabled" is on it listens on the Unix-domain socket
// MCP::socketURL() (mode 0600) and answers every line of every connection through the JSON-RPC
// layer. Several running copies share the path: the first to find it free serves, the others wait
// and take over on the watch (every 5 s on the shared tasks::Clock) once it is free again.
// Only peers running as this user are served. Main thread only.
class MCPServer {
public:
    // What probe() found at a path.
    enum class Probe { answered = 0, failed = 1, free = 2 };

    // Unsent reply bytes a client may leave waiting before it is closed.
    static constexpr std::size_t defaultMaximumBacklog = 16 * 1024 * 1024;
    // How long a client's replies may wait with none of them taken before it is closed: a client
    // that writes on without reading would otherwise wait for ever once the server stops reading
    // it (a relay such as the bridge reads while it writes and never gets there).
    static constexpr std::chrono::milliseconds defaultStallLimit{std::chrono::seconds(30)};
    // How long accepting pauses when the process is out of descriptors (or memory) for a new
    // connection; the listener stays readable meanwhile, so retrying at once would spin.
    static constexpr std::chrono::milliseconds acceptBackOff{100};

    static MCPServer& shared();
    // A server answering through `tools`; reads "mcp.enabled" for isEnabled(). A client whose
    // unsent replies exceed `maximumBacklog` bytes, or of whose replies nothing has been taken for
    // `stallLimit` (on the shared clock), is closed without a further word.
    explicit MCPServer(const ToolRegistry& tools = ToolRegistry::shared(),
                       std::size_t maximumBacklog = defaultMaximumBacklog,
                       std::chrono::milliseconds stallLimit = defaultStallLimit);
    ~MCPServer();
    MCPServer(const MCPServer&) = delete;
    MCPServer& operator=(const MCPServer&) = delete;

    const tasks::Observable<bool>& isEnabled() const { return isEnabled_; }
    // Stores "mcp.enabled" and starts or stops serving.
    void setEnabled(bool enabled);
    const tasks::Observable<int>& connectionCount() const { return connectionCount_; }
    // True when the last start() found the socket path answered by another copy (or unusable).
    const tasks::Observable<bool>& isServedElsewhere() const { return isServedElsewhere_; }
    bool isListening() const { return listener_ != -1; }
    // Why this copy does not serve although agents are on (the path cannot be bound, or the probe
    // of it fails), or empty. Each new problem is also written to standard error.
    const tasks::Observable<std::string>& problem() const { return problem_; }

    // Begins serving, or waiting to serve. Idempotent.
    void start();
    // Stops serving and waiting; closes every connection and removes the socket file this copy
    // made (never another copy's). Idempotent.
    void stop();

    // For tests: runs each time the socket's folder has been opened and checked, just before the
    // socket is bound in it.
    void setBeforeBind(std::function<void()> hook) { beforeBind_ = std::move(hook); }

    // The bridge tool agents are told to start.
    static std::filesystem::path bridgeToolURL();
    // Whether another server of this user answers at `path`, the path is free (nothing there, or a
    // stale socket), or the probe failed (including a path too long for a socket address, and a
    // socket that another user's program answers: EPERM).
    static Probe probe(const std::filesystem::path& path);
    // probe() that also answers, when it failed, the error it failed with.
    static Probe probe(const std::filesystem::path& path, int& error);

private:
    class Client;

    void startWatchTimer();
    void checkSocket();
    void tearDown();
    void acceptClient();
    void clientClosed(int fd, const Client* client);
    void setProblem(const std::filesystem::path& path, int error);
    void setProblem(std::string problem);

    const ToolRegistry& tools_;
    const std::size_t maximumBacklog_;
    const std::chrono::milliseconds stallLimit_;
    tasks::Observable<bool> isEnabled_;
    tasks::Observable<int> connectionCount_{0};
    tasks::Observable<bool> isServedElsewhere_{false};
    tasks::Observable<std::string> problem_;
    int listener_ = -1;
    // While listening: the folder the socket was made in (O_PATH), and its file name there.
    int folder_ = -1;
    std::string socketName_;
    std::function<void()> beforeBind_;
    std::unique_ptr<QSocketNotifier> acceptSource_;
    std::map<int, std::shared_ptr<Client>> clients_;
    bool wantsToServe_ = false;
    std::optional<ino_t> boundInode_;
    std::optional<std::uint64_t> watchTimer_;
    std::optional<std::uint64_t> acceptRetry_;
    // Callbacks that may outlive the server hold this weakly.
    std::shared_ptr<MCPServer*> self_ = std::make_shared<MCPServer*>(this);
};
