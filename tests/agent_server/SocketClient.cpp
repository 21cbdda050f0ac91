/*
 * Connects to a Unix socket and exchanges lines with a server on the same thread, never blocking
 * in a send or receive. send writes until the bytes are gone or the socket fails. lines and
 * closedByServer spin the event loop and call pump, which moves arrived bytes into buffer_ and
 * sets ended_ at the end of the stream.
 */
#include "tests/agent_server/SocketClient.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/system/UnixSocketAddress.h"
#include "tests/support/TestSupport.h"

SocketClient::SocketClient(const std::filesystem::path& path)
    : SocketClient(path, ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}

SocketClient::SocketClient(const std::filesystem::path& path, int fd)
    : SocketClient(UnixSocketAddress(path.native()), fd) {}

SocketClient::SocketClient(const UnixSocketAddress& address, int fd) {
    fd_ = fd;
    if (address.connect(fd_) != 0) {
        ::close(fd_);
        // The descriptor is owned even when connecting fails; -1 makes connected() false and a
        // later close() harmless.
        fd_ = -1;
    }
}

SocketClient::~SocketClient() {
    close();
}

void SocketClient::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Keeps a second close, such as the destructor's, from closing a number that has since been
    // reused.
    fd_ = -1;
}

void SocketClient::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto written =
            ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // The server runs on this thread: let it read before trying again.
            testsupport::spinFor(std::chrono::milliseconds(1));
            continue;
        }
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

bool SocketClient::pump() {
    char chunk[65536];
    for (;;) {
        const auto count = ::recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (count > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(count));
            continue;
        }
        // A count of 0 is the server's orderly close. Errors other than "nothing yet" or an
        // interruption end the stream too.
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            ended_ = true;
        return !ended_;
    }
}

std::vector<std::string> SocketClient::lines(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<std::string> out;
    testsupport::spinUntil(
        [&] {
            pump();
            // Lines beyond `count` stay in buffer_ for the next call.
            for (auto end = buffer_.find('\n'); end != std::string::npos && out.size() < count;
                 end = buffer_.find('\n')) {
                out.push_back(buffer_.substr(0, end));
                buffer_.erase(0, end + 1);
            }
            return out.size() >= count || ended_;
        },
        timeout);
    return out;
}

bool SocketClient::closedByServer(std::chrono::milliseconds timeout) {
    return testsupport::spinUntil([&] { return !pump(); }, timeout);
}
