/*
 * Turns each call into one JSON line, sends it over a Unix stream socket and blocks until the
 * answer line is back. The public calls go through send, which builds the line, and then request,
 * which connects if need be, writes the line and reads the answer. One deadline, set as request
 * begins, covers all three steps. The state they share is fd_: it stays open once an answer has
 * been parsed, and goes back to -1 when a request fails on the way, so the next one starts on a
 * fresh connection.
 */
#include "platform/appproxy/ControlClient.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/system/UnixSocketAddress.h"

namespace appproxy {

namespace {

using Clock = std::chrono::steady_clock;

control::Answer failure(std::string text) {
    control::Answer answer;
    answer.error = std::move(text);
    return answer;
}

// Milliseconds left until `deadline` for poll(), at least 0.
int remaining(Clock::time_point deadline) {
    // The cast cuts off fractions, so with less than a millisecond left this gives 0 and poll()
    // returns at once.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until `deadline`; false on time-out or failure.
bool await(int fd, short events, Clock::time_point deadline) {
    // A signal restarts the poll with the time left worked out anew, so signals can't stretch the
    // wait. A hang-up also counts as ready; the caller's next send or recv then sees it.
    while (true) {
        pollfd waiting{fd, events, 0};
        int ready = poll(&waiting, 1, remaining(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

ControlClient::ControlClient(std::filesystem::path socket, std::chrono::milliseconds timeout)
    : socket_(std::move(socket))
    , timeout_(timeout) {}

ControlClient::~ControlClient() {
    disconnect();
}

control::Answer ControlClient::start(const nlohmann::json& configuration) {
    return send([&] { return control::startLine(configuration); });
}

control::Answer ControlClient::sendMessage(const std::string& data) {
    return send([&] { return control::messageLine(data); });
}

control::Answer ControlClient::stop() {
    return send([] { return control::stopLine(); });
}

// Takes a builder instead of a finished line so that a JSON exception from any request is caught
// in this one place. Nothing has been sent by then, and the connection stays as it was.
control::Answer ControlClient::send(const std::function<std::string()>& makeLine) {
    std::string line;
    try {
        line = makeLine();
    } catch (const nlohmann::json::exception& error) {
        // Text that is not UTF-8 can't be written as JSON.
        return failure(std::string("The request can't be written: ") + error.what());
    }
    return request(line);
}

void ControlClient::disconnect() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

// Returns an empty text on success and the error text otherwise. fd_ is set only at the very end,
// so a failed attempt leaves it at -1.
std::string ControlClient::connect(Clock::time_point deadline) {
    const auto& path = socket_.native();
    const UnixSocketAddress address(path);
    if (!address.valid())
        return "The control socket can't be reached (" + path + ": " + std::strerror(address.error()) + ")";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("Can't make a socket: ") + std::strerror(errno);
    // A Unix socket's connect waits while the listener's backlog is full; the send time-out
    // bounds that wait to the request's time.
    auto left = std::max(remaining(deadline), 1);
    // 1500 ms becomes 1 s and 500000 µs. The minimum of 1 ms above matters because a zero
    // SO_SNDTIMEO means no limit at all.
    timeval limit{left / 1000, (left % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (address.connect(fd) != 0) {
        // Saved first, because close may overwrite errno.
        int error = errno;
        close(fd);
        if (error == EAGAIN || error == EINPROGRESS)
            return "The network extension did not accept the connection in time";
        return "The network extension is not running (" + path + ": " + std::strerror(error) + ")";
    }
    // Non-blocking only from here on: the connect above had to block under its time-out, while
    // request needs EAGAIN so that await can keep the deadline.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fd_ = fd;
    return {};
}

control::Answer ControlClient::request(const std::string& line) {
    auto deadline = Clock::now() + timeout_;
    if (fd_ < 0) {
        if (auto problem = connect(deadline); !problem.empty())
            return failure(problem);
    }
    // Dropping the connection keeps a late answer to this request from being read as the answer to
    // the next one.
    auto fail = [this](std::string text) {
        disconnect();
        return failure(std::move(text));
    };
    auto timedOut = [&] {
        return fail("The network extension did not answer within " + std::to_string(timeout_.count()) +
                    " ms");
    };

    std::size_t sent = 0;
    while (sent < line.size()) {
        // May take only part of the line, hence the count in `sent`. MSG_NOSIGNAL turns a closed
        // peer into an error instead of a SIGPIPE that would end the process.
        auto size = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (size > 0) {
            sent += static_cast<std::size_t>(size);
        } else if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!await(fd_, POLLOUT, deadline))
                return timedOut();
        } else if (size < 0 && errno == EINTR) {
            continue;
        } else {
            return fail(std::string("The network extension closed the control connection (") +
                        std::strerror(errno) + ")");
        }
    }

    // Exactly one answer line follows; nothing else is read past it.
    std::string answer;
    char buffer[4096];
    while (true) {
        if (!await(fd_, POLLIN, deadline))
            return timedOut();
        // Peek first, so that bytes after the answer's newline stay in the socket.
        auto size = recv(fd_, buffer, sizeof buffer, MSG_PEEK);
        if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (size <= 0)
            return fail("The network extension closed the control connection before answering");
        auto* newline = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(size)));
        // For {"ok":true} and its newline, the newline is at index 11, so 12 bytes are taken.
        // Without a newline the whole piece is taken and the loop waits for more.
        auto take = newline ? newline - buffer + 1 : size;
        size = recv(fd_, buffer, static_cast<std::size_t>(take), 0);
        if (size <= 0)
            return fail("The network extension closed the control connection before answering");
        answer.append(buffer, static_cast<std::size_t>(size));
        if (answer.back() == '\n')
            break;
        // Checked after each piece, so the text passes the limit by at most one buffer.
        if (answer.size() > control::kMaxLine)
            return fail("The network extension's answer is longer than a control line may be");
    }
    answer.pop_back();
    auto parsed = control::parseAnswer(answer);
    if (!parsed)
        return fail("The network extension's answer is not readable: " + answer.substr(0, 200));
    // An answer with ok false is returned like any other and leaves the connection open.
    return *parsed;
}

} // namespace appproxy
