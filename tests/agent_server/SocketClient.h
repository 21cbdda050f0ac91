#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// A plain blocking-free Unix-socket client for tests whose server runs on this thread's event
// loop: every wait spins the loop.
class UnixSocketAddress;

class SocketClient {
public:
    explicit SocketClient(const std::filesystem::path& path);
    // Connects `fd`, a stream socket made beforehand (so a test can choose the moment its number
    // is taken), and owns it.
    SocketClient(const std::filesystem::path& path, int fd);
    // The same with an address formed beforehand (forming a long path's address takes a descriptor).
    SocketClient(const UnixSocketAddress& address, int fd);
    ~SocketClient();
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Sends all of `bytes`; while the socket is full it spins the loop, so the server can read.
    void send(const std::string& bytes);
    // The next `count` reply lines (without line feeds); fewer when they do not come in time.
    std::vector<std::string> lines(std::size_t count,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True once the server has closed the connection (all pending bytes read).
    bool closedByServer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Bytes received and not yet returned as lines.
    const std::string& buffered() const { return buffer_; }
    void close();

private:
    bool pump(); // reads what is there; false at the end of the stream
    int fd_ = -1;
    std::string buffer_;
    bool ended_ = false;
};
