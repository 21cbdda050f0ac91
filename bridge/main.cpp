// quayline-mcp: an AI agent starts this program as its MCP server. It joins the agent's standard
// input and output (newline-delimited JSON-RPC 2.0) to the application's agent socket and copies
// lines both ways unchanged. When the application is not running it starts it in the background
// and waits for its socket; when the application cannot be reached it answers every request
// itself with an error that tells the user what to do.
//
// It reads no arguments, writes nothing to standard error and always exits with status 0.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/agent_server/JSONLine.h"

extern char** environ;

namespace {

constexpr const char* appBundleIdentifier = "com.corvantel.RezororeruZaz";
// The application's program, as the running-application check finds it.
constexpr const char* appExecutableName = "Tidewright";
constexpr const char* unreachableMessage =
    "Marrowind isn’t reachable. Open it and turn on AI Agents (MCP) in its menu bar menu.";
constexpr int launchAttempts = 40;
constexpr auto launchAttemptInterval = std::chrono::milliseconds(250);
// How long the bridge waits, after the end of input, for the answers still due.
constexpr auto answerWait = std::chrono::seconds(60);
constexpr std::size_t readChunk = 65536;
// The platform's socket address has a 104-byte path field, so a path has at most 103 bytes.
constexpr std::size_t longestSocketPath = 103;

std::string socketPath;

// Lines forwarded that expect an answer, and line feeds received from the application. Only the
// relay loop touches them: the bridge has one thread.
long sent = 0;
long answered = 0;

// ---- Descriptors

// Writes all of `bytes`, retrying interrupted writes; false when a write fails or writes nothing
// (the rest is dropped).
bool writeAll(std::string_view bytes, int fd) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 1)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Connects a new socket to `socketPath`; -1 when the socket cannot be made, the path does not
// fit (103 bytes at most) or nothing answers.
int connectSocket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() > longestSocketPath) {
        ::close(fd);
        return -1;
    }
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return fd;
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

// The home folder process `pid` was started with: its HOME, else this user's own.
std::string homeOfProcess(const std::string& pid) {
    const int fd = ::open(("/proc/" + pid + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string environment;
    char buffer[4096];
    for (;;) {
        const auto count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        environment.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    for (std::size_t start = 0; start < environment.size();) {
        auto end = environment.find('\0', start);
        if (end == std::string::npos)
            end = environment.size();
        const std::string_view entry(environment.data() + start, end - start);
        if (entry.starts_with("HOME=") && entry.size() > 5)
            return std::string(entry.substr(5));
        start = end + 1;
    }
    const auto* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// Whether this user runs the application for this home folder: a process whose program is named
// Tidewright and whose home is ours. (A copy running for another home serves another socket.)
bool applicationIsRunning() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return false;
    bool found = false;
    const auto uid = ::getuid();
    const auto home = homeFolder();
    while (const auto* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat status {};
        if (::stat(("/proc/" + name).c_str(), &status) != 0 || status.st_uid != uid)
            continue;
        char buffer[4096];
        const auto length = ::readlink(("/proc/" + name + "/exe").c_str(), buffer, sizeof(buffer) - 1);
        if (length <= 0)
            continue;
        std::string exe(buffer, static_cast<std::size_t>(length));
        if (const auto suffix = std::string(" (deleted)"); exe.ends_with(suffix))
            exe.resize(exe.size() - suffix.size());
        if (exe.substr(exe.rfind('/') + 1) == appExecutableName && homeOfProcess(name) == home) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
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

// A connected descriptor, or -1 when the application is unreachable.
int connectOrLaunch() {
    if (const int fd = connectSocket(); fd >= 0)
        return fd;
    // Running but not serving agents (its setting is off): no launch, no retry.
    if (applicationIsRunning())
        return -1;
    launchApplication();
    for (int attempt = 0; attempt < launchAttempts; ++attempt) {
        std::this_thread::sleep_for(launchAttemptInterval);
        if (const int fd = connectSocket(); fd >= 0)
            return fd;
    }
    return -1;
}

void replyUnreachable(std::string_view line) {
    const auto message = JSONLine::parse(line);
    if (!message || !message->is_object() || !message->contains("id"))
        return;
    std::string answer = R"({"jsonrpc":"2.0","id":)";
    answer += (*message)["id"].dump();
    answer += R"(,"error":{"code":-32000,"message":")";
    answer += unreachableMessage;
    answer += "\"}}\n";
    writeAll(answer, STDOUT_FILENO);
}

// Counts `line` when it expects an answer and adds it, with its line feed, to `outgoing`.
void takeLine(std::string_view line, std::string& outgoing) {
    if (line.empty())
        return;
    if (JSONLine::expectsAnswer(line))
        ++sent;
    outgoing.append(line);
    outgoing += '\n';
}

// The relay: one thread and one poll over the socket and standard input. The application's bytes
// go to standard output unchanged, counting line feeds (each ends one answer); the agent's lines
// go to the socket in one write per read, each classified once. After the end of input it waits
// until every counted line has its answer, for a minute at most. Returns when the application
// closes the connection, standard output fails or the wait is over.
void relay(int fd) {
    std::vector<char> buffer(readChunk);
    std::string partial;  // an input line still waiting for its line feed
    std::string outgoing; // reused: the lines of one read
    bool inputOpen = true;
    auto deadline = std::chrono::steady_clock::time_point::max();
    for (;;) {
        if (!inputOpen && answered >= sent)
            return;
        int timeout = -1;
        if (!inputOpen) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return;
            timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        pollfd sources[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = ::poll(sources, inputOpen ? 2 : 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return;
        if (sources[0].revents != 0) {
            const auto count = ::read(fd, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return;
            const std::string_view bytes(buffer.data(), static_cast<std::size_t>(count));
            for (auto at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1))
                ++answered;
            if (!writeAll(bytes, STDOUT_FILENO))
                return;
        }
        if (!inputOpen || sources[1].revents == 0)
            continue;
        const auto count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            inputOpen = false;
            takeLine(partial, outgoing);
            deadline = std::chrono::steady_clock::now() + answerWait;
        } else {
            std::string_view bytes(buffer.data(), static_cast<std::size_t>(count));
            for (auto end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
                if (partial.empty()) {
                    takeLine(bytes.substr(0, end), outgoing);
                } else {
                    partial.append(bytes.substr(0, end));
                    takeLine(partial, outgoing);
                    partial.clear();
                }
                bytes.remove_prefix(end + 1);
            }
            partial.append(bytes);
        }
        // A failed write drops the rest; the closed connection then ends the relay.
        writeAll(outgoing, fd);
        outgoing.clear();
    }
}

} // namespace

int main() {
    if (const char* value = std::getenv("TDW_MCP_SOCKET"))
        socketPath = value;
    else
        socketPath = homeFolder() + "/Library/Application Support/Skiffmoor/mcp.sock";
    ::signal(SIGPIPE, SIG_IGN);
    const int fd = connectOrLaunch();
    if (fd >= 0) {
        relay(fd);
        std::_Exit(0);
    }

    // Unreachable: every request gets the error answer, until the end of input.
    char* line = nullptr;
    std::size_t capacity = 0;
    for (;;) {
        const auto length = ::getline(&line, &capacity, stdin);
        if (length < 0)
            break;
        std::string_view text(line, static_cast<std::size_t>(length));
        if (!text.empty() && text.back() == '\n')
            text.remove_suffix(1);
        if (!text.empty())
            replyUnreachable(text);
    }
    std::free(line);
    std::_Exit(0);
}
