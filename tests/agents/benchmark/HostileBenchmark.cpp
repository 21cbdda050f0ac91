// The agent server under hostile clients: while one client sends a 1 GB line, a burst of 20,000
// requests, or asks for five framed screenshots of an iPad at the largest size at once, a second
// connection pings every 20 ms. For each, the slowest ping and how many took over 250 ms, and the server
// process's peak resident memory; then 100,000 pipelined requests through quayline-mcp, with the
// bridge's peak memory. Ends with whether each goal is met (ping within 250 ms, the server under
// 300 MB). The server is agents_test_server over the xcrun stand-in, in a scratch home.
//   agents_hostile_benchmark
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/UnixSocketAddress.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double pingGoalMs = 250;
constexpr double memoryGoalMB = 300;

bool writeAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const auto n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads lines from a descriptor.
class LineReader {
public:
    explicit LineReader(int fd)
        : fd_(fd) {}
    bool next(std::string& line) {
        for (;;) {
            if (const auto end = buffer_.find('\n', start_); end != std::string::npos) {
                line.assign(buffer_, start_, end - start_);
                start_ = end + 1;
                return true;
            }
            buffer_.erase(0, start_);
            start_ = 0;
            char chunk[65536];
            const auto n = ::read(fd_, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
};

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (UnixSocketAddress(path).connect(fd) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Child {
    pid_t pid = -1;
    int in = -1;  // its standard input
    int out = -1; // its standard output
    ~Child() {
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ::close(out);
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

std::unique_ptr<Child> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        return nullptr;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        for (const auto& pair : env)
            ::putenv(const_cast<char*>(pair.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    auto child = std::make_unique<Child>();
    child->pid = pid;
    child->in = toChild[1];
    child->out = fromChild[0];
    return child;
}

// The standard output of a program run to its end.
std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    auto child = spawn(argv, env);
    ::close(child->in);
    child->in = -1;
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = ::read(child->out, chunk, sizeof(chunk))) > 0;)
        out.append(chunk, static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A /proc/<pid>/status figure in MB ("VmRSS", "VmHWM"); 0 when gone.
double statusMB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":"))
            return std::stod(line.substr(field.size() + 1)) / 1024;
    return 0;
}

// Pings on its own connection every 20 ms, and samples the server's resident memory every 10 ms,
// until stopped.
class Watch {
public:
    Watch(const std::string& socket, pid_t server)
        : fd_(connectTo(socket))
        , server_(server) {}
    ~Watch() { ::close(fd_); }

    void start() {
        running_ = true;
        latencies_.clear();
        memoryPeak_ = 0;
        failed_ = fd_ < 0;
        pinger_ = std::thread([this] {
            LineReader reader(fd_);
            std::string line;
            const std::string ping = R"({"jsonrpc":"2.0","id":0,"method":"ping"})"
                                     "\n";
            while (running_ && !failed_) {
                const auto start = Clock::now();
                if (!writeAll(fd_, ping.data(), ping.size()) || !reader.next(line)) {
                    failed_ = true;
                    break;
                }
                latencies_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                std::this_thread::sleep_for(20ms);
            }
        });
        sampler_ = std::thread([this] {
            while (running_) {
                memoryPeak_ = std::max(memoryPeak_.load(), statusMB(server_, "VmRSS"));
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    // Stops and prints the figures; answers whether both goals were met.
    bool stop(const char* attack) {
        running_ = false;
        pinger_.join();
        sampler_.join();
        auto sorted = latencies_;
        std::sort(sorted.begin(), sorted.end());
        const double worst = sorted.empty() ? 0 : sorted.back();
        const double p99 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
        const auto over =
            std::count_if(sorted.begin(), sorted.end(), [](double ms) { return ms > pingGoalMs; });
        const bool met = !failed_ && !sorted.empty() && worst <= pingGoalMs && memoryPeak_ < memoryGoalMB;
        std::printf("  %-34s ping worst %7.1f ms  p99 %6.1f ms  over %.0f ms: %ld of %zu%s\n", attack, worst,
                    p99, pingGoalMs, static_cast<long>(over), sorted.size(),
                    failed_ ? "  (ping connection failed)" : "");
        std::printf("  %-34s server RSS peak %6.1f MB\n", "", memoryPeak_.load());
        std::printf("  %-34s goal: ping <= %.0f ms, RSS < %.0f MB   %s\n\n", "", pingGoalMs, memoryGoalMB,
                    met ? "met" : "NOT met");
        return met;
    }

private:
    int fd_;
    pid_t server_;
    std::atomic<bool> running_{false};
    std::atomic<bool> failed_{false};
    std::atomic<double> memoryPeak_{0};
    std::vector<double> latencies_;
    std::thread pinger_, sampler_;
};

// A line of 1 GB (no line feed) in 1 MiB writes, until the server stops taking it.
void oneGigabyteLine(const std::string& socket) {
    const int fd = connectTo(socket);
    const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
    writeAll(fd, head.data(), head.size());
    const std::string chunk(1024 * 1024, 'x');
    std::size_t sent = head.size();
    const auto start = Clock::now();
    while (sent < (1ul << 30) && writeAll(fd, chunk.data(), chunk.size()))
        sent += chunk.size();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::shutdown(fd, SHUT_WR);
    LineReader reader(fd);
    std::string answer;
    const bool answered = reader.next(answer);
    std::printf("1 GB line: the server took %.1f MiB in %.2f s; it answered: %s\n", sent / 1048576.0, seconds,
                answered ? answer.c_str() : "nothing");
    ::close(fd);
}

// 20,000 "tools/list" requests written at once while their answers are read; checks their order.
void burst(const std::string& socket) {
    constexpr int count = 20000;
    const int fd = connectTo(socket);
    const auto start = Clock::now();
    std::thread writer([fd] {
        std::string lines;
        for (int i = 0; i < count; ++i)
            lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/list"})" + "\n";
        writeAll(fd, lines.data(), lines.size());
    });
    LineReader reader(fd);
    std::string line;
    int inOrder = 0;
    std::size_t bytes = 0;
    for (int i = 0; i < count && reader.next(line); ++i) {
        bytes += line.size() + 1;
        if (line.find(R"("id":)" + std::to_string(i) + ",") != std::string::npos)
            ++inOrder;
    }
    writer.join();
    std::printf("20,000-request burst: %d of %d answered in order (%.0f MB of answers) in %.2f s\n", inOrder,
                count, bytes / 1e6, std::chrono::duration<double>(Clock::now() - start).count());
    ::close(fd);
}

// Framed screenshots of the iPad at the largest size, five asked at once.
void screenshots(const std::string& socket) {
    constexpr int count = 5;
    const int fd = connectTo(socket);
    LineReader reader(fd);
    std::string requests;
    for (int i = 0; i < count; ++i)
        requests +=
            R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
            R"(,"method":"tools/call","params":{"name":"take_screenshot","arguments":{"device":"iPad Air","frame":true,"max_size":3000}}})" +
            "\n";
    const auto start = Clock::now();
    if (!writeAll(fd, requests.data(), requests.size())) {
        ::close(fd);
        return;
    }
    std::string line;
    for (int i = 0; i < count && reader.next(line); ++i) {
        const auto text = line.find(R"("text":")");
        std::printf(
            "framed iPad screenshot %d of %d asked at once: answered after %.0f ms, %.1f MB answer, %s\n",
            i + 1, count, std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
            line.size() / 1e6,
            text == std::string::npos ? "no text item"
                                      : line.substr(text + 8, line.find('"', text + 8) - text - 8).c_str());
    }
    ::close(fd);
}

// 100,000 pipelined requests through quayline-mcp: all written at once, answers read meanwhile.
void bridgePipeline(const std::string& bridgePath, const std::string& socket) {
    constexpr int count = 100000;
    auto bridge = spawn({bridgePath}, {"TDW_MCP_SOCKET=" + socket});
    const auto start = Clock::now();
    std::thread writer([&] {
        std::string lines;
        for (int i = 0; i < count; ++i)
            lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":")" +
                     (i % 2 == 1 ? "initialize" : "ping") + "\"}\n";
        writeAll(bridge->in, lines.data(), lines.size());
        ::close(bridge->in);
        bridge->in = -1;
    });
    std::atomic<bool> done{false};
    std::atomic<double> peak{0};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), statusMB(bridge->pid, "VmHWM"));
            std::this_thread::sleep_for(10ms);
        }
    });
    LineReader reader(bridge->out);
    std::string line;
    int inOrder = 0, answered = 0;
    for (int i = 0; i < count && reader.next(line); ++i) {
        ++answered;
        if (line.find(R"("id":)" + std::to_string(i) + ",") != std::string::npos)
            ++inOrder;
    }
    writer.join();
    done = true;
    sampler.join();
    int status = -1;
    ::waitpid(bridge->pid, &status, 0);
    bridge->pid = -1;
    std::printf("100,000 requests through quayline-mcp: %d answered, %d in order, in %.2f s; exit status %d; "
                "bridge RSS peak %.1f MB\n",
                answered, inOrder, std::chrono::duration<double>(Clock::now() - start).count(),
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, peak.load());
}

} // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    char homeTemplate[] = "/tmp/tdw-hostile-XXXXXX";
    const std::string home = ::mkdtemp(homeTemplate);
    std::filesystem::create_directories(home + "/tmp");
    const std::vector<std::string> env = {"HOME=" + home, "TMPDIR=" + home + "/tmp",
                                          "TDW_TOOL_DIR=" +
                                              std::filesystem::path(TDW_BENCH_XCRUN).parent_path().string(),
                                          "QT_QPA_PLATFORM=offscreen"};
    const auto pad = run({TDW_BENCH_XCRUN, "simctl", "create", "iPad Air", "iPad Air 11-inch (M2)"}, env);
    run({TDW_BENCH_XCRUN, "simctl", "boot", pad}, env);

    auto server = spawn({TDW_BENCH_SERVER, "--app"}, env);
    LineReader serverOut(server->out);
    std::string socket;
    if (!serverOut.next(socket)) {
        std::fprintf(stderr, "agents_test_server did not start\n");
        return 1;
    }
    std::printf("server socket %s (pid %d), RSS at rest %.1f MB\n\n", socket.c_str(), server->pid,
                statusMB(server->pid, "VmRSS"));

    Watch watch(socket, server->pid);
    bool met = true;
    const auto attack = [&](const char* name, const std::function<void()>& work) {
        watch.start();
        work();
        met = watch.stop(name) && met;
    };
    attack("while a client sends a 1 GB line", [&] { oneGigabyteLine(socket); });
    attack("while a 20,000-request burst runs", [&] { burst(socket); });
    attack("while framed iPad screenshots run", [&] { screenshots(socket); });
    attack("while 100,000 requests go through", [&] { bridgePipeline(TDW_BENCH_BRIDGE, socket); });
    std::printf("all goals %s\n", met ? "met" : "NOT met");

    server.reset();
    std::filesystem::remove_all(home);
    return 0;
}
