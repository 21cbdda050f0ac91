#include "app/agent_server/MCPServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <QSocketNotifier>
#include <QTimer>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/agent_server/ClientWriteQueue.h"
#include "app/agent_server/LineFramer.h"
#include "app/agent_server/MCP.h"
#include "platform/peer/PeerCredentials.h"
#include "platform/system/DataArea.h"
#include "platform/system/Defaults.h"
#include "platform/system/Home.h"
#include "platform/system/ListeningSocket.h"
#include "platform/system/ToolPaths.h"
#include "platform/system/UnixSocketAddress.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/MainThread.h"

namespace {

constexpr int listenBacklog = 16;
// Replies the socket has refused beyond which a client's further lines wait (and its socket is no
// longer read) until the client has taken them: a burst is answered at the pace the client reads.
// (A quarter of the client's maximum backlog when that is smaller.)
constexpr std::size_t pauseBacklog = 1024 * 1024;
// A line at least this long is read into a value on the background pool, so that reading it never
// holds the main thread (and every other agent and the interface with it).
constexpr std::size_t longLine = 256 * 1024;
constexpr auto watchInterval = std::chrono::seconds(5);
// The longest stretch of lines one client's burst may hold the main thread before the other
// clients and the interface get their turn; the rest of the burst follows in later slices.
constexpr auto drainSlice = std::chrono::milliseconds(4);

std::optional<ino_t> inodeOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return status.st_ino;
}

std::optional<ino_t> inodeIn(int folder, const std::string& name) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return status.st_ino;
}

} // namespace

// One accepted connection: reads, splits lines and answers them on the main thread, and writes
// replies through its write queue, one send per batch of lines. Owned by the server's table only;
// a tool call's reply holds the client weakly, so a reply for a connection that has gone is
// dropped (never sent to a later connection on the same descriptor number).
class MCPServer::Client : public std::enable_shared_from_this<Client> {
public:
    // `onClose` names the client, so a later connection on the same descriptor number is never
    // taken for this one. It runs when the peer ends the connection or the write queue breaks.
    using OnClose = std::function<void(const Client*)>;

    Client(int fd, const ToolRegistry& tools, std::size_t maximumBacklog,
           std::chrono::milliseconds stallLimit, OnClose onClose)
        : fd_(fd)
        , tools_(tools)
        , onClose_(std::move(onClose))
        , pauseAt_(std::min(pauseBacklog, maximumBacklog / 4))
        , chunk_(new char[LineFramer::readChunk])
        , writer_(
              fd, maximumBacklog, [this] { closeAndReport(); }, &::send, stallLimit) {
        writer_.setOnDrained([this] {
            if (closed_)
                return;
            if (waitingForWriter_) {
                waitingForWriter_ = false;
                updateReading();
                postDrain();
            }
            finishIfDone();
        });
    }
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
        ssize_t count;
        do
            count = ::recv(fd_, chunk_.get(), LineFramer::readChunk, MSG_DONTWAIT);
        while (count < 0 && errno == EINTR);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return; // a readiness report with nothing to read: the main thread must not block
        if (count < 0 || (count == 0 && peerHasGone())) {
            closeAndReport();
            return;
        }
        if (count == 0) {
            // The client has only shut down its writing side (as a relay does at the end of its
            // input): it still reads, so it gets the replies to everything it sent before the
            // connection is closed.
            inputEnded_ = true;
            updateReading();
            finishIfDone();
            return;
        }
        framer_.append(chunk_.get(), static_cast<std::size_t>(count));
        drain();
    }

    // Answers every complete line received so far, then writes the batch of replies at once.
    // Stops early while a long line is read aside or the client has not taken its replies; the
    // lines after wait their turn, so replies keep the order of their requests. A burst is answered
    // in slices of at most drainSlice, each continued from the event loop, so other clients and the
    // interface are served in between; the socket is not read meanwhile.
    void drain() {
        auto keep = shared_from_this();
        drainPosted_ = false;
        if (yielded_) {
            yielded_ = false;
            updateReading();
        }
        const bool outer = batching_;
        batching_ = true;
        const auto sliceEnd = std::chrono::steady_clock::now() + drainSlice;
        while (!closed_ && !paused()) {
            if (writer_.backlog() > pauseAt_) {
                writer_.flush();
                if (writer_.backlog() > pauseAt_) {
                    waitingForWriter_ = true;
                    updateReading();
                    break;
                }
            }
            const auto line = framer_.next();
            if (!line) {
                if (framer_.pending().size() > LineFramer::maximumLine)
                    refuseLongLine();
                break;
            }
            if (line->size() > LineFramer::maximumLine) {
                refuseLongLine();
                break;
            }
            if (line->size() >= longLine) {
                readAside(std::string(*line));
                break;
            }
            MCP::Handled handled;
            writer_.queueWith([&](std::string& out) { handled = MCP::handleLine(*line, tools_, &out); });
            take(std::move(handled));
            if (std::chrono::steady_clock::now() >= sliceEnd && !closed_ && framer_.hasLine()) {
                yielded_ = true;
                updateReading();
                postDrain();
                break;
            }
        }
        batching_ = outer;
        if (!batching_ && !closed_)
            writer_.flush();
        finishIfDone();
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
        // Replies queued before the close go out if the socket takes them now.
        writer_.flush();
        writer_.stop();
        ::close(fd_);
    }

private:
    void closeAndReport() {
        if (closed_)
            return;
        auto keep = shared_from_this();
        close();
        if (onClose_)
            onClose_(this);
    }

    bool paused() const { return readingAside_ || waitingForWriter_ || yielded_; }

    // Whether the peer has closed its end for reading too (not merely shut down its writing side).
    bool peerHasGone() const {
        pollfd entry{fd_, 0, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR)) != 0;
    }

    // Once the client's input has ended: closes the connection when every line it sent has been
    // answered and every reply written. Closed from the event loop, never from within a flush.
    void finishIfDone() {
        if (!isDone() || finishPosted_)
            return;
        finishPosted_ = true;
        QTimer::singleShot(0, [weak = weak_from_this()] {
            auto client = weak.lock();
            if (!client)
                return;
            client->finishPosted_ = false;
            if (client->isDone())
                client->closeAndReport();
        });
    }

    // Its input has ended, every line it sent is answered and every reply written.
    bool isDone() const {
        return inputEnded_ && !closed_ && !paused() && !drainPosted_ && !framer_.hasLine() &&
               runningCalls_ == 0 && writer_.backlog() == 0;
    }

    // A line beyond the limit is never read: the client is told and closed, and what it sent is
    // dropped, so a client cannot make the server hold more than the limit.
    void refuseLongLine() {
        queueReply(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":")" +
                   std::string(LineFramer::tooLongMessage) + R"("}})");
        closeAndReport();
    }

    // The socket is read only while lines are being answered, so a paused client's requests wait
    // in its own socket, not in our memory.
    void updateReading() {
        if (source_ && !closed_)
            source_->setEnabled(!paused() && !inputEnded_);
    }

    void postDrain() {
        if (drainPosted_)
            return;
        drainPosted_ = true;
        QTimer::singleShot(0, [weak = weak_from_this()] {
            if (auto client = weak.lock(); client && client->drainPosted_)
                client->drain();
        });
    }

    void take(MCP::Handled handled) {
        if (handled.reply)
            queueReply(*handled.reply);
        else if (handled.call)
            startToolCall(std::move(*handled.call));
    }

    // Reads a long line into a value on the background pool; its answer, and then the lines after
    // it, are handled back on the main thread. The replies so far go out meanwhile.
    void readAside(std::string line) {
        readingAside_ = true;
        updateReading();
        writer_.flush();
        tasks::runOnPool([weak = weak_from_this(), line = std::move(line)] {
            auto message = std::make_shared<std::optional<nlohmann::json>>(MCP::readLine(line));
            tasks::postToMain([weak, message] {
                auto client = weak.lock();
                if (!client || client->closed_)
                    return;
                client->readingAside_ = false;
                client->updateReading();
                const bool outer = client->batching_;
                client->batching_ = true;
                client->take(MCP::handleRead(std::move(*message), client->tools_));
                client->batching_ = outer;
                client->drain();
            });
        });
    }

    void queueReply(const std::string& reply) {
        writer_.queue(reply);
        writer_.queue("\n");
    }

    // A tool may open a question, whose alert runs a nested event loop before this returns. The
    // lines after this one, and the replies already made, must not wait for the user's answer:
    // the replies go out now, and a posted drain takes the remaining lines inside that loop.
    void startToolCall(MCP::ToolCall call) {
        if (framer_.hasLine())
            postDrain();
        writer_.flush();
        batching_ = false;
        auto task = MCP::runToolCall(std::move(call), tools_);
        batching_ = true;
        if (task.isDone()) {
            if (const auto& reply = task.result())
                queueReply(*reply);
            return;
        }
        ++runningCalls_;
        task.then([weak = weak_from_this(), task] {
            auto client = weak.lock();
            if (!client || client->closed_)
                return;
            --client->runningCalls_;
            if (const auto& reply = task.result()) {
                client->queueReply(*reply);
                if (!client->batching_)
                    client->writer_.flush();
            }
            if (!client->batching_)
                client->finishIfDone();
        });
    }

    const int fd_;
    const ToolRegistry& tools_;
    OnClose onClose_;
    const std::size_t pauseAt_;
    std::unique_ptr<char[]> chunk_;
    ClientWriteQueue writer_;
    std::unique_ptr<QSocketNotifier> source_;
    LineFramer framer_;
    bool closed_ = false;
    // True while a drain on the stack will write the replies queued meanwhile.
    bool batching_ = false;
    bool drainPosted_ = false;
    // A long line is being read on the background pool.
    bool readingAside_ = false;
    // The socket refused more than pauseBacklog bytes of replies; lines wait until it takes them.
    bool waitingForWriter_ = false;
    // A burst used up its slice; a posted drain takes the rest of its lines.
    bool yielded_ = false;
    // The client has shut down its writing side: nothing more is read, and once the lines it sent
    // are answered and the replies written, the connection is closed.
    bool inputEnded_ = false;
    bool finishPosted_ = false;
    // Tool calls of this client still running.
    int runningCalls_ = 0;
};

MCPServer& MCPServer::shared() {
    // Never destroyed: at quit nothing is torn down, and the socket file stays for the next copy.
    static auto* server = new MCPServer;
    return *server;
}

MCPServer::MCPServer(const ToolRegistry& tools, std::size_t maximumBacklog,
                     std::chrono::milliseconds stallLimit)
    : tools_(tools)
    , maximumBacklog_(maximumBacklog)
    , stallLimit_(stallLimit)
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
    int error = 0;
    return probe(path, error);
}

MCPServer::Probe MCPServer::probe(const std::filesystem::path& path, int& error) {
    const UnixSocketAddress address(path.native());
    if (!address.valid()) {
        error = address.error();
        // No folder: nothing can answer there, and start() makes the folder.
        return error == ENOENT ? Probe::free : Probe::failed;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return Probe::failed;
    }
    auto result = Probe::failed;
    if (address.connect(fd) == 0) {
        // Only a copy running as this user counts as serving agents; a socket of another user's
        // program (reached, say, through a folder that is a link) is no place to serve or to wait.
        if (platform::peerIsOurUser(fd))
            result = Probe::answered;
        else
            error = EPERM;
    } else if (errno == ECONNREFUSED || errno == ENOENT)
        result = Probe::free;
    else
        error = errno;
    ::close(fd);
    return result;
}

void MCPServer::start() {
    wantsToServe_ = true;
    startWatchTimer();
    if (listener_ != -1)
        return;
    const auto path = MCP::socketURL();
    // Made only inside folders of the user's own; whether it is usable is told below.
    platform::isOwnFolder(path.parent_path(), true);
    int error = 0;
    switch (probe(path, error)) {
    case Probe::free:
        break;
    case Probe::answered:
        setProblem({});
        isServedElsewhere_.set(true);
        return;
    case Probe::failed:
        // Waits as if served elsewhere, and the watch keeps probing; but says why.
        setProblem(path, error);
        isServedElsewhere_.set(true);
        return;
    }
    // The folder is opened once and checked, and the socket is made, given its mode and renamed
    // into place through that descriptor: a folder swapped for another or for a link meanwhile
    // changes nothing (and a folder that is a link, or another user's, is not served).
    int folder = -1;
    try {
        folder = platform::openOwnCheckedFolder(path.parent_path(), false);
    } catch (const platform::NotOwnFolder& refused) {
        setProblem(std::string("Agents can’t connect: ") + refused.what());
        return;
    }
    const std::string name = path.filename().native();
    if (beforeBind_)
        beforeBind_();
    // Appears at its path only once it listens, so the path never shows a socket that does not
    // answer yet, and never with a mode wider than 0600.
    const int fd =
        platform::listenUnixSocket(folder, name, 0600, listenBacklog, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        setProblem(path, errno);
        ::close(folder);
        return;
    }
    listener_ = fd;
    folder_ = folder;
    socketName_ = name;
    boundInode_ = inodeIn(folder, name);
    setProblem({});
    isServedElsewhere_.set(false);
    acceptSource_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(acceptSource_.get(), &QSocketNotifier::activated, [weak = std::weak_ptr(self_)] {
        if (auto self = weak.lock())
            (*self)->acceptClient();
    });
}

void MCPServer::setProblem(const std::filesystem::path& path, int error) {
    setProblem("Agents can’t connect: " + path.string() + " can’t be served (" + std::strerror(error) + ").");
}

void MCPServer::setProblem(std::string problem) {
    if (problem == problem_.get())
        return;
    // Told once per change, not on every retry of the watch.
    if (!problem.empty())
        std::fprintf(stderr, "Tidewright: %s\n", problem.c_str());
    problem_.set(std::move(problem));
}

void MCPServer::stop() {
    wantsToServe_ = false;
    tearDown();
    isServedElsewhere_.set(false);
    setProblem({});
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
    if (acceptRetry_) {
        tasks::Clock::shared().cancel(*acceptRetry_);
        acceptRetry_.reset();
    }
    // The listener goes before the clients: an agent that connects meanwhile is refused, not
    // queued on a socket that no one will accept from.
    if (listener_ != -1) {
        // Removed from the folder it was made in; never a socket file that another copy has put
        // in place of ours.
        if (boundInode_ && inodeIn(folder_, socketName_) == boundInode_)
            ::unlinkat(folder_, socketName_.c_str(), 0);
        ::close(listener_);
        ::close(folder_);
    }
    listener_ = -1;
    folder_ = -1;
    boundInode_.reset();
    auto clients = std::move(clients_);
    clients_.clear();
    for (auto& [fd, client] : clients)
        client->close();
    clients.clear();
    connectionCount_.set(0);
}

// Runs when the process may have no descriptor left: the sanitizer's dynamic-type check probes
// memory through a pipe of its own and would report a false fault there, so it is off here.
#if defined(__clang__)
__attribute__((no_sanitize("vptr")))
#endif
void MCPServer::acceptClient() {
    int fd;
    do
        fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The connection stays pending and the listener readable: pause instead of spinning.
            acceptSource_->setEnabled(false);
            acceptRetry_ = tasks::Clock::shared().schedule(acceptBackOff, [weak = std::weak_ptr(self_)] {
                auto self = weak.lock();
                if (!self)
                    return;
                auto* server = *self;
                server->acceptRetry_.reset();
                if (server->acceptSource_)
                    server->acceptSource_->setEnabled(true);
            });
        }
        return;
    }
    // The socket file's mode already keeps other users out; the peer's own credentials are
    // checked as well, since a connection made before the mode was set or through a descriptor
    // passed on would otherwise be served.
    if (!platform::peerIsOurUser(fd)) {
        ::close(fd);
        return;
    }
    auto client = std::make_shared<Client>(fd, tools_, maximumBacklog_, stallLimit_,
                                           [weak = std::weak_ptr(self_), fd](const Client* closed) {
                                               if (auto self = weak.lock())
                                                   (*self)->clientClosed(fd, closed);
                                           });
    client->start();
    clients_[fd] = client;
    connectionCount_.set(static_cast<int>(clients_.size()));
}

void MCPServer::clientClosed(int fd, const Client* client) {
    if (const auto it = clients_.find(fd); it != clients_.end() && it->second.get() == client)
        clients_.erase(it);
    connectionCount_.set(static_cast<int>(clients_.size()));
}
