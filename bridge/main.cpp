// quayline-mcp: an AI agent starts this program as its MCP server. It joins the agent's standard
// input and output (newline-delimited JSON-RPC 2.0) to the application's agent socket and copies
// lines both ways unchanged. When the application is not running it starts it in the background
// and waits for its socket; when the application cannot be reached it answers every request
// itself with an error that tells the user what to do. A socket that another user's program
// answers is never relayed to: it counts as unreachable, and standard error says why. So it does,
// in one line each, when it can't tell whether the application runs (and so starts none), when a
// wait for the application or for the turn to start it ran out, and when it starts the
// application without that turn.
//
// It reads no arguments and always exits with status 0.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/agent_server/JSONLine.h"
#include "app/agent_server/LineFramer.h"
#include "platform/peer/PeerCredentials.h"
#include "platform/system/ApplicationLock.h"
#include "platform/system/DataArea.h"
#include "platform/system/FileLock.h"
#include "platform/system/UnixSocketAddress.h"

extern char** environ;

namespace {

constexpr const char* appBundleIdentifier = "com.corvantel.RezororeruZaz";
// The lock that bridges launch the application under, in its data area.
constexpr const char* launchLockName = "quayline-mcp.lock";
constexpr const char* unreachableMessage =
    "Marrowind isn’t reachable. Open it and turn on AI Agents (MCP) in its menu bar menu.";
constexpr int launchAttempts = 40;
constexpr auto launchAttemptInterval = std::chrono::milliseconds(250);
constexpr auto launchTurnPoll = std::chrono::milliseconds(25);
// How long the bridge waits, after the end of input, for the answers still due.
constexpr auto answerWait = std::chrono::seconds(60);
constexpr std::size_t readChunk = 65536;
constexpr auto answerPoll = std::chrono::milliseconds(100);

std::string socketPath;

// Lines forwarded that expect an answer (grown by the main thread), and line feeds received from
// the application once written out (grown by the reader thread); both read and changed under
// `lock` only.
struct Counter {
    std::mutex lock;
    long sent = 0;
    long answered = 0;
};
Counter counter;

// The connection to the application. Until its first answer it may still be one that a quitting
// copy never reads (queued as that copy stopped listening): when it ends before any answer, the
// reader thread goes through connectOrLaunch() once more and writes there again what was sent. Once
// the application has answered, the connection is the one for good.
struct Connection {
    std::mutex lock;
    // The connected descriptor, or -1 while unreachable. Changed only by the reader thread, under
    // `lock`, and only while `answered` is false; the old descriptor is closed after the change.
    int fd = -1;
    // Set by the reader thread at the first bytes from the application.
    std::atomic<bool> answered = false;
    // What was written before the first answer, whole lines only, to be written again on the next
    // connection; false once that outgrew `replayLimit` (a new connection is then not tried).
    std::string sentBeforeAnswer;
    bool replayable = true;
    bool retried = false;
};
Connection connection;
// More than any client sends before the answer to its first request.
constexpr std::size_t replayLimit = 2 * LineFramer::maximumLine;

// ---- Descriptors
//
// Standard input and output may come non-blocking from a parent that shares its own with this
// program: a read that finds nothing yet, or a write that finds no room, waits until the descriptor
// is ready. Neither is the end of input or a closed output.

// Waits until `fd` is ready for `events`, or has hung up or failed (the next call then tells).
void waitUntilReady(int fd, short events) {
    pollfd entry{fd, events, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
}

// read(2) that retries interruptions and waits while a non-blocking descriptor has nothing yet.
ssize_t readSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const auto count = ::read(fd, buffer, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitUntilReady(fd, POLLIN);
            continue;
        }
        return count;
    }
}

// Writes all of `bytes`, retrying interrupted writes and waiting while a non-blocking descriptor
// is full; false when a write fails or writes nothing (the rest is dropped).
bool writeAll(std::string_view bytes, int fd) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitUntilReady(fd, POLLOUT);
            continue;
        }
        if (written < 1)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Set once a connection found another user's program at `socketPath`.
bool answeredByAnotherUser = false;

// Connects a new socket to `socketPath` (a path too long for the address field is reached through
// its folder); -1 when the socket cannot be made, nothing answers, or another user's program
// answers (then `answeredByAnotherUser` is set: the agent's requests are not for it).
int connectSocket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (UnixSocketAddress(socketPath).connect(fd) == 0) {
        if (platform::peerIsOurUser(fd))
            return fd;
        answeredByAnotherUser = true;
    }
    ::close(fd);
    return -1;
}

std::string ownDirectory() {
    char buffer[4096];
    const auto length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return {};
    std::string path(buffer, static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The launcher: $TDW_TOOL_DIR/open, else the open tool beside this program, else /usr/bin/open.
std::string openToolPath() {
    if (const char* dir = std::getenv("TDW_TOOL_DIR"); dir != nullptr && *dir != '\0')
        return std::string(dir) + "/open";
    const auto beside = ownDirectory() + "/open";
    if (::access(beside.c_str(), X_OK) == 0)
        return beside;
    return "/usr/bin/open";
}

std::string homeFolder() {
    if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0')
        return value;
    if (const auto* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return {};
}

// Runs the open tool with "-g -b <bundle identifier>" and waits for it; its standard streams go
// to /dev/null so nothing reaches the agent's stream.
void launchApplication() {
    const auto tool = openToolPath();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    std::string arg0 = "open", g = "-g", b = "-b", id = appBundleIdentifier;
    char* argv[] = {arg0.data(), g.data(), b.data(), id.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

// Bridges started together launch the application one at a time, each holding this lock (one
// for the home folder, beside the application's own) from its look at the socket to the end of
// its attempts: the ones behind wait for the one launching and then find the socket answering,
// rather than finding the application started but not yet serving and taking it for one whose
// agents are off. The wait is bounded by a little more than one whole launch, after which the
// bridge says so and goes on without the lock.
platform::FileLock takeLaunchTurn() {
    const auto wait = launchAttempts * launchAttemptInterval * 3 / 2;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto lock = platform::homeLock(launchLockName, platform::FileLock::Kind::exclusive);
        if (lock.held() || !lock.heldElsewhere())
            return lock;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(
                stderr,
                "quayline-mcp: waited %lld s for the turn to start Marrowind (%s); going on "
                "without it.\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()),
                lock.refusal().c_str());
            return lock;
        }
        std::this_thread::sleep_for(launchTurnPoll);
    }
}

// A connected descriptor, or -1 when the application is unreachable. Every way to -1 but the
// application running without serving agents says why on standard error, in one line.
int connectOrLaunch() {
    if (const int fd = connectSocket(); fd >= 0)
        return fd;
    const auto anotherUser = [] {
        std::fprintf(stderr,
                     "quayline-mcp: Agents can’t connect: %s is answered by another user’s program, "
                     "which is not passed the agent’s requests.\n",
                     socketPath.c_str());
        return -1;
    };
    if (answeredByAnotherUser)
        return anotherUser();
    const auto turn = takeLaunchTurn();
    if (const int fd = connectSocket(); fd >= 0)
        return fd;
    // Another user's program holds the path (the application would not serve there either), or
    // the application runs but does not serve agents (its setting is off): no launch, no retry.
    if (answeredByAnotherUser)
        return anotherUser();
    const auto running = platform::applicationRuns();
    if (running.answer == platform::ApplicationRuns::Answer::runs)
        return -1;
    // A copy may run that the lock can't show: starting another would leave two.
    if (running.answer == platform::ApplicationRuns::Answer::cannotTell) {
        std::fprintf(stderr, "quayline-mcp: can’t tell whether Marrowind runs (%s), so it isn’t started.\n",
                     running.reason.c_str());
        return -1;
    }
    if (!turn.held() && !turn.heldElsewhere())
        std::fprintf(stderr, "quayline-mcp: starting Marrowind without the turn to do so (%s).\n",
                     turn.refusal().c_str());
    launchApplication();
    for (int attempt = 0; attempt < launchAttempts && !answeredByAnotherUser; ++attempt) {
        std::this_thread::sleep_for(launchAttemptInterval);
        if (const int fd = connectSocket(); fd >= 0)
            return fd;
    }
    if (answeredByAnotherUser)
        return anotherUser();
    std::fprintf(stderr, "quayline-mcp: Marrowind was started, but nothing answered at %s within %d s.\n",
                 socketPath.c_str(),
                 static_cast<int>(launchAttempts * launchAttemptInterval / std::chrono::seconds(1)));
    return -1;
}

// Writes the error that tells the user what to do, as the answer to the request `id`.
void answerUnreachable(const nlohmann::json& id) {
    std::string answer = R"({"jsonrpc":"2.0","id":)";
    answer += id.dump();
    answer += R"(,"error":{"code":-32000,"message":")";
    answer += unreachableMessage;
    answer += "\"}}\n";
    writeAll(answer, STDOUT_FILENO);
}

// Answers a request line with the error that tells the user what to do; nothing for other lines.
void replyUnreachable(std::string_view line) {
    const auto message = JSONLine::parse(line);
    if (!message || !message->is_object() || !message->contains("id"))
        return;
    answerUnreachable((*message)["id"]);
}

// Finds the top-level "id" of one line read piece by piece, without keeping the line: it follows
// strings (with their escapes) and the nesting of objects and arrays, and keeps only a top-level
// key short enough to be "id" and the text of the top-level "id" member's value (the last such
// member, as the parser keeps it), up to the length of a line the server takes. The id is answered
// once the line has ended as one object holding that member.
class TopLevelID {
public:
    void feed(std::string_view bytes) {
        for (const char byte : bytes) {
            if (invalid_)
                return;
            take(byte);
        }
    }
    // At the end of the line: its id, or nothing. Ready for the next line afterwards.
    std::optional<nlohmann::json> finish() {
        std::optional<nlohmann::json> id;
        if (!invalid_ && closed_ && idText_)
            id = JSONLine::parse(*idText_);
        *this = TopLevelID();
        return id;
    }

private:
    // What comes next inside the top-level object, outside strings.
    enum class Expect { key, colon, value, comma };
    // Longer than any spelling of "id", escapes included.
    static constexpr std::size_t longestKey = 32;

    static bool isSpace(char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

    void fail() {
        invalid_ = true;
        std::string().swap(capture_);
    }

    void take(char byte) {
        if (byte == '\0')
            return fail();
        if (capturing_) {
            if (capture_.size() >= LineFramer::maximumLine)
                return fail();
            capture_ += byte;
        }
        if (inString_)
            return takeInString(byte);
        if (!started_)
            return takeBeforeObject(byte);
        if (isSpace(byte))
            return;
        if (closed_)
            return fail(); // more than one value
        if (depth_ == 1) {
            switch (expect_) {
            case Expect::key:
                if (byte != '"')
                    return fail();
                inString_ = inKey_ = true;
                key_.clear();
                return;
            case Expect::colon:
                if (byte != ':')
                    return fail();
                expect_ = Expect::value;
                return;
            case Expect::value:
                // The member's value begins with this byte, which is read on below.
                expect_ = Expect::comma;
                if (memberIsID_) {
                    capturing_ = true;
                    capture_.assign(1, byte);
                }
                break;
            case Expect::comma:
                if (byte == ',' || byte == '}') {
                    if (capturing_) {
                        capture_.pop_back();
                        idText_ = std::move(capture_);
                        capture_.clear();
                        capturing_ = false;
                    }
                    expect_ = Expect::key;
                    if (byte == '}') {
                        depth_ = 0;
                        closed_ = true;
                    }
                    return;
                }
                break;
            }
        }
        if (byte == '"') {
            inString_ = true;
        } else if (byte == '{' || byte == '[') {
            ++depth_;
        } else if (byte == '}' || byte == ']') {
            if (depth_ <= 1)
                return fail();
            --depth_;
        }
    }

    void takeInString(char byte) {
        if (escaped_) {
            escaped_ = false;
        } else if (byte == '\\') {
            escaped_ = true;
        } else if (byte == '"') {
            inString_ = false;
            if (inKey_) {
                inKey_ = false;
                memberIsID_ = !keyTooLong_ && (key_ == "id" || (key_.find('\\') != std::string::npos &&
                                                                JSONLine::parse('"' + key_ + '"') == "id"));
                keyTooLong_ = false;
                expect_ = Expect::colon;
            }
            return;
        }
        if (inKey_) {
            if (key_.size() < longestKey)
                key_ += byte;
            else
                keyTooLong_ = true;
        }
    }

    // Before the object: a byte-order mark at the very start, white space, then "{".
    void takeBeforeObject(char byte) {
        static constexpr char byteOrderMark[] = "\xEF\xBB\xBF";
        if (markBytes_ < 3 && seen_ == markBytes_ && byte == byteOrderMark[markBytes_]) {
            ++markBytes_;
            ++seen_;
            return;
        }
        ++seen_;
        if ((markBytes_ != 0 && markBytes_ != 3) || (!isSpace(byte) && byte != '{'))
            return fail();
        if (byte == '{') {
            started_ = true;
            depth_ = 1;
            expect_ = Expect::key;
        }
    }

    bool invalid_ = false;
    bool started_ = false, closed_ = false;
    std::size_t seen_ = 0, markBytes_ = 0;
    std::size_t depth_ = 0;
    Expect expect_ = Expect::key;
    bool inString_ = false, escaped_ = false;
    bool inKey_ = false, keyTooLong_ = false;
    std::string key_;
    bool memberIsID_ = false;
    bool capturing_ = false;
    std::string capture_;
    std::optional<std::string> idText_;
};

// Answers every request among the whole lines of `bytes` with the error that tells the user what
// to do.
void replyUnreachableToEach(std::string_view bytes) {
    for (auto end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
        if (end > 0)
            replyUnreachable(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
}

// The connection `fd` ended before any answer: connects (or launches) once more and writes there
// what was sent on `fd`, or, unreachable now, answers it here. The new descriptor, or -1 when the
// application is unreachable from now on: so is a second such end, whose lines are answered here
// too, and one after more was sent than could be kept.
int reconnectBeforeFirstAnswer(int fd) {
    {
        const std::lock_guard hold(connection.lock);
        if (connection.retried || !connection.replayable) {
            // Unreachable from here on: what was sent is answered rather than left unanswered.
            if (connection.replayable)
                replyUnreachableToEach(connection.sentBeforeAnswer);
            connection.fd = -1;
            ::close(fd);
            return -1;
        }
        connection.retried = true;
    }
    const int next = connectOrLaunch();
    const std::lock_guard hold(connection.lock);
    connection.fd = next;
    ::close(fd);
    if (next >= 0)
        writeAll(connection.sentBeforeAnswer, next);
    else
        replyUnreachableToEach(connection.sentBeforeAnswer);
    return next;
}

// The reader thread: the application's bytes go to standard output unchanged, in reads of at most
// 64 KiB, counting line feeds (each ends one answer). It never waits on the main thread, so the
// application's replies keep flowing while the main thread is blocked writing requests: neither
// side's full buffer can hold up the other. Ends the process when the application closes the
// connection after it has answered, or standard output fails; a connection that ends before any
// answer is replaced once (reconnectBeforeFirstAnswer()).
void pumpSocketToStdout(int fd) {
    std::vector<char> buffer(readChunk);
    for (;;) {
        const auto count = readSome(fd, buffer.data(), buffer.size());
        if (count <= 0) {
            if (connection.answered)
                std::_Exit(0);
            fd = reconnectBeforeFirstAnswer(fd);
            if (fd < 0)
                return;
            continue;
        }
        connection.answered = true;
        const std::string_view bytes(buffer.data(), static_cast<std::size_t>(count));
        long lines = 0;
        for (auto at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1))
            ++lines;
        if (!writeAll(bytes, STDOUT_FILENO))
            std::_Exit(0);
        // Counted once written, so that the process never ends with an answer still unwritten.
        {
            const std::lock_guard hold(counter.lock);
            counter.answered += lines;
        }
    }
}

// Whether lines are passed to the application (else they are answered here).
bool reachable() {
    if (connection.answered)
        return true;
    const std::lock_guard hold(connection.lock);
    return connection.fd >= 0;
}

// Writes `bytes` (whole lines, or a piece of a line too long to keep) to the application. Before
// its first answer they are kept to be written again on the next connection, and a connection
// found gone meanwhile answers the whole lines here. A failed write drops the rest; the closed
// connection then ends the process, or is replaced, through the reader thread.
void forward(std::string_view bytes) {
    if (connection.answered) {
        // No longer changed: read without waiting on the lock.
        writeAll(bytes, connection.fd);
        return;
    }
    // Written under the lock, so that the reader thread never closes the descriptor mid-write.
    const std::lock_guard hold(connection.lock);
    if (connection.fd < 0) {
        replyUnreachableToEach(bytes);
        return;
    }
    if (connection.answered) {
        std::string().swap(connection.sentBeforeAnswer);
    } else if (connection.replayable) {
        connection.sentBeforeAnswer.append(bytes);
        if (connection.sentBeforeAnswer.size() > replayLimit) {
            connection.replayable = false;
            std::string().swap(connection.sentBeforeAnswer);
        }
    }
    writeAll(bytes, connection.fd);
}

// After the end of input: until every counted line has its answer, a minute at most.
void waitForAnswers() {
    for (auto rounds = answerWait / answerPoll; rounds > 0 && reachable(); --rounds) {
        {
            const std::lock_guard hold(counter.lock);
            if (counter.answered >= counter.sent)
                return;
        }
        std::this_thread::sleep_for(answerPoll);
    }
}

} // namespace

int main() {
    if (const char* value = std::getenv("TDW_MCP_SOCKET"))
        socketPath = value;
    else
        socketPath = homeFolder() + "/Library/Application Support/Skiffmoor/mcp.sock";
    ::signal(SIGPIPE, SIG_IGN);
    connection.fd = connectOrLaunch();
    if (connection.fd >= 0)
        std::thread(pumpSocketToStdout, connection.fd).detach();

    // Standard input, line by line, in reads of at most 64 KiB: while connected the lines of one read
    // go to the socket in one write (blocking while the application is busy; the reader thread
    // meanwhile takes its answers), else each is answered here. Which of the two holds is looked at
    // once a read: the connection may be replaced, or found unreachable, by the reader thread.
    std::vector<char> buffer(readChunk);
    std::string partial;  // a line still waiting for its line feed
    std::string outgoing; // reused: the lines of one read
    // A line longer than the server takes (it answers one error and closes) is not held whole:
    // once past the limit it is counted and passed on as it comes; unreachable, it is read for its
    // top-level id as it comes and then dropped.
    bool passing = false;
    TopLevelID longLineID;
    bool connected = false;
    const auto take = [&](std::string_view line) {
        if (line.empty())
            return;
        if (!connected) {
            replyUnreachable(line);
            return;
        }
        if (JSONLine::expectsAnswer(line)) {
            const std::lock_guard hold(counter.lock);
            ++counter.sent;
        }
        outgoing.append(line);
        outgoing += '\n';
    };
    const auto takePart = [&](std::string_view part) {
        if (passing) {
            if (connected)
                outgoing.append(part);
            else
                longLineID.feed(part);
            return;
        }
        partial.append(part);
        if (partial.size() <= LineFramer::maximumLine)
            return;
        passing = true;
        if (!connected) {
            longLineID.feed(partial);
            std::string().swap(partial);
            return;
        }
        {
            const std::lock_guard hold(counter.lock);
            ++counter.sent;
        }
        outgoing.append(partial);
        std::string().swap(partial);
    };
    const auto endLine = [&](std::string_view last) {
        if (passing) {
            if (connected) {
                outgoing.append(last);
                outgoing += '\n';
            } else {
                longLineID.feed(last);
                if (const auto id = longLineID.finish())
                    answerUnreachable(*id);
            }
            passing = false;
        } else if (partial.empty()) {
            take(last);
        } else {
            partial.append(last);
            take(partial);
            partial.clear();
        }
    };
    for (;;) {
        const auto count = readSome(STDIN_FILENO, buffer.data(), buffer.size());
        connected = reachable();
        if (count <= 0) {
            endLine({});
        } else {
            std::string_view bytes(buffer.data(), static_cast<std::size_t>(count));
            for (auto end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
                endLine(bytes.substr(0, end));
                bytes.remove_prefix(end + 1);
            }
            takePart(bytes);
        }
        if (!outgoing.empty())
            forward(outgoing);
        outgoing.clear();
        if (count <= 0)
            break;
    }
    waitForAnswers();
    std::_Exit(0);
}
