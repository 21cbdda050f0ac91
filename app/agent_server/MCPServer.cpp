#include "app/agent_server/MCPServer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <QSocketNotifier>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/agent_server/ClientWriteQueue.h"
#include "app/agent_server/LineFramer.h"
#include "app/agent_server/MCP.h"
#include "platform/system/Defaults.h"
#include "platform/system/ToolPaths.h"
#include "platform/tasks/Clock.h"

namespace {

constexpr int listenBacklog = 16;
constexpr auto watchInterval = std::chrono::seconds(5);
// The platform's socket address has a 104-byte path field; a path must fit with its terminating
// zero, whatever room this system's address structure has.
constexpr std::size_t socketPathField = 104;

// The address for `path`, or nothing when its bytes do not fit the path field with their
// terminating zero.
std::optional<sockaddr_un> socketAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    if (text.size() >= socketPathField)
        return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool bindSocket(int fd, const std::filesystem::path& path) {
    const auto address = socketAddress(path);
    return address && ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0;
}

std::optional<ino_t> inodeOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return status.st_ino;
}

// True when the peer on `fd` runs as this process's user.
bool peerIsOurUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

tasks::Task<void> answer(std::string line, std::function<void(std::string)> reply,
                         const ToolRegistry* tools) {
    auto text = co_await MCP::handle(std::move(line), *tools);
    if (text)
        reply(std::move(*text));
}

} // namespace

// One accepted connection: reads on the main thread, splits lines, and writes replies through its
// own write queue. Owned by the server's table only; reply functions hold it weakly, so a reply
// for a connection that has gone is dropped.
class MCPServer::Client : public std::enable_shared_from_this<Client> {
public:
    using OnMessage = std::function<void(std::string line, std::function<void(std::string)> reply)>;

    // `onClose` names the client, so a later connection on the same descriptor number is never
    // taken for this one.
    using OnClose = std::function<void(const Client*)>;

    Client(int fd, OnMessage onMessage, OnClose onClose)
        : fd_(fd)
        , onMessage_(std::move(onMessage))
        , onClose_(std::move(onClose))
        , writer_(ClientWriteQueue::start(fd)) {}
    ~Client() { close(); }

    void start() {
        source_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(source_.get(), &QSocketNotifier::activated, [weak = weak_from_this()] {
            if (auto client = weak.lock())
                client->readAvailable();
        });
    }

    void readAvailable() {
        // A tool may run a nested event loop (an alert) and the client may be closed meanwhile.
        auto keep = shared_from_this();
        if (closed_)
            return;
        chunk_.resize(LineFramer::readChunk);
        ssize_t count;
        do
            count = ::recv(fd_, chunk_.data(), chunk_.size(), MSG_DONTWAIT);
        while (count < 0 && errno == EINTR);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return; // a readiness report with nothing to read: the main thread must not block
        if (count <= 0) {
            close();
            if (onClose_)
                onClose_(this);
            return;
        }
        for (auto& line : framer_.append(chunk_.data(), static_cast<std::size_t>(count)))
            onMessage_(std::move(line), [weak = weak_from_this()](std::string reply) {
                if (auto client = weak.lock())
                    client->send(std::move(reply));
            });
    }

    void send(std::string reply) {
        if (closed_)
            return;
        reply += '\n';
        writer_->send(std::move(reply));
    }

    void close() {
        if (closed_)
            return;
        closed_ = true;
        if (source_) {
            // This may run inside the notifier's own signal: let the event loop delete it.
            source_->setEnabled(false);
            source_.release()->deleteLater();
        }
        writer_->closeAfterWrites();
    }

private:
    const int fd_;
    OnMessage onMessage_;
    OnClose onClose_;
    std::shared_ptr<ClientWriteQueue> writer_;
    std::unique_ptr<QSocketNotifier> source_;
    LineFramer framer_;
    std::string chunk_;
    bool closed_ = false;
};

MCPServer& MCPServer::shared() {
    // Never destroyed: at quit nothing is torn down, and the socket file stays for the next copy.
    static auto* server = new MCPServer;
    return *server;
}

MCPServer::MCPServer(const ToolRegistry& tools)
    : tools_(tools)
    , isEnabled_(platform::Defaults::shared().boolValue("mcp.enabled").value_or(false)) {}

MCPServer::~MCPServer() {
    stop();
}

void MCPServer::setEnabled(bool enabled) {
    platform::Defaults::shared().set("mcp.enabled", platform::PlistValue(enabled));
    isEnabled_.set(enabled);
    if (enabled)
        start();
    else
        stop();
}

std::filesystem::path MCPServer::bridgeToolURL() {
    return std::filesystem::path(platform::executableDirectory()) / "quayline-mcp";
}

MCPServer::Probe MCPServer::probe(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Probe::failed;
    auto result = Probe::failed;
    if (const auto address = socketAddress(path)) {
        int status;
        do
            status = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un));
        while (status != 0 && errno == EINTR);
        if (status == 0)
            result = Probe::answered;
        else if (errno == ECONNREFUSED || errno == ENOENT)
            result = Probe::free;
    }
    ::close(fd);
    return result;
}

void MCPServer::start() {
    wantsToServe_ = true;
    startWatchTimer();
    if (listener_ != -1)
        return;
    const auto path = MCP::socketURL();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    if (probe(path) != Probe::free) {
        isServedElsewhere_.set(true);
        return;
    }
    const std::filesystem::path temp = path.native() + "." + std::to_string(::getpid());
    ::unlink(temp.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    // Bound under a temporary name and renamed into place only once it has its mode and listens,
    // so the path never shows a socket that is open to others or not yet answering.
    if (!bindSocket(fd, temp) || ::chmod(temp.c_str(), 0600) != 0 || ::listen(fd, listenBacklog) != 0 ||
        ::rename(temp.c_str(), path.c_str()) != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        return;
    }
    listener_ = fd;
    boundInode_ = inodeOf(path);
    isServedElsewhere_.set(false);
    acceptSource_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(acceptSource_.get(), &QSocketNotifier::activated, [weak = std::weak_ptr(self_)] {
        if (auto self = weak.lock())
            (*self)->acceptClient();
    });
}

void MCPServer::stop() {
    wantsToServe_ = false;
    tearDown();
    isServedElsewhere_.set(false);
    if (watchTimer_) {
        tasks::Clock::shared().cancel(*watchTimer_);
        watchTimer_.reset();
    }
}

void MCPServer::startWatchTimer() {
    if (watchTimer_)
        return;
    watchTimer_ = tasks::Clock::shared().schedule(watchInterval, [weak = std::weak_ptr(self_)] {
        auto self = weak.lock();
        if (!self)
            return;
        auto* server = *self;
        server->watchTimer_.reset();
        server->startWatchTimer();
        server->checkSocket();
    });
}

void MCPServer::checkSocket() {
    if (!wantsToServe_)
        return;
    const auto path = MCP::socketURL();
    if (listener_ == -1) {
        if (probe(path) == Probe::free)
            start();
        return;
    }
    if (inodeOf(path) == boundInode_)
        return;
    // Deleted, or replaced by another file or another copy's socket.
    tearDown();
    start();
}

void MCPServer::tearDown() {
    acceptSource_.reset();
    auto clients = std::move(clients_);
    clients_.clear();
    for (auto& [fd, client] : clients)
        client->close();
    clients.clear();
    connectionCount_.set(0);
    if (listener_ != -1) {
        ::close(listener_);
        const auto path = MCP::socketURL();
        // Never remove a socket file that another copy has put in place of ours.
        if (boundInode_ && inodeOf(path) == boundInode_)
            ::unlink(path.c_str());
    }
    listener_ = -1;
    boundInode_.reset();
}

void MCPServer::acceptClient() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // The socket file's mode already keeps other users out; the peer's own credentials are
    // checked as well, since a connection made before the mode was set or through a descriptor
    // passed on would otherwise be served.
    if (!peerIsOurUser(fd)) {
        ::close(fd);
        return;
    }
    auto weak = std::weak_ptr(self_);
    auto client = std::make_shared<Client>(
        fd,
        [weak](std::string line, std::function<void(std::string)> reply) {
            if (auto self = weak.lock())
                (*self)->received(std::move(line), std::move(reply));
        },
        [weak, fd](const Client* closed) {
            if (auto self = weak.lock())
                (*self)->clientClosed(fd, closed);
        });
    client->start();
    clients_[fd] = client;
    connectionCount_.set(static_cast<int>(clients_.size()));
}

void MCPServer::received(std::string line, std::function<void(std::string)> reply) {
    // Each line runs as its own task: a long tool call does not hold up the lines after it.
    answer(std::move(line), std::move(reply), &tools_);
}

void MCPServer::clientClosed(int fd, const Client* client) {
    if (const auto it = clients_.find(fd); it != clients_.end() && it->second.get() == client)
        clients_.erase(it);
    connectionCount_.set(static_cast<int>(clients_.size()));
}
