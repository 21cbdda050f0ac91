// The agent server under hostile clients: while one client sends a 1 GB line, a burst of 20,000
// requests, asks for five framed screenshots of an iPad at the largest size at once, stops a 10 s
// iPad recording (which saves it framed), then asks for the five screenshots again, a second
// connection pings every 20 ms. For each, the pings' median, 99th percentile and slowest, how many
// took over 250 ms, and the server process's peak resident memory (and for the recording, its size
// before the stop and at rest after the save); then 100,000 pipelined requests through
// quayline-mcp, with the bridge's peak memory. Ends with whether each goal is met (ping within
// 250 ms: the slowest, or the 99th percentile while framing; the server under 300 MB, or while
// framing the recording at most 800 MB above its size before and back within 50 MB of it after).
// A scenario whose work did not happen (a recording that did not start or was not saved, a
// screenshot not framed, requests not answered in order) meets no goal, and the run ends with 1.
// The server is agents_test_server over the xcrun stand-in, in a scratch home.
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
    // How the pings are judged: the slowest of them, or the 99th percentile (where a busy machine's
    // odd stall beyond the server's reach is let go).
    enum class Judge { worst, p99 };
    // Stops and prints the figures; answers whether both goals were met: the pings within
    // pingGoalMs as `judge` says, and the server's resident memory below `memoryGoal` MB.
    bool stop(const char* attack, Judge judge = Judge::worst, double memoryGoal = memoryGoalMB) {
        running_ = false;
        pinger_.join();
        sampler_.join();
        auto sorted = latencies_;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](std::size_t percent) {
            return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
        };
        const double worst = sorted.empty() ? 0 : sorted.back();
        const double judged = judge == Judge::worst ? worst : at(99);
        const auto over =
            std::count_if(sorted.begin(), sorted.end(), [](double ms) { return ms > pingGoalMs; });
        const bool met = !failed_ && !sorted.empty() && judged <= pingGoalMs && memoryPeak_ < memoryGoal;
        std::printf("  %-38s ping p50 %6.1f ms  p99 %6.1f ms  max %7.1f ms  over %.0f ms: %ld of %zu%s\n",
                    attack, at(50), at(99), worst, pingGoalMs, static_cast<long>(over), sorted.size(),
                    failed_ ? "  (ping connection failed)" : "");
        std::printf("  %-38s server RSS peak %6.1f MB\n", "", memoryPeak_.load());
        std::printf("  %-38s goal: ping %s <= %.0f ms, RSS < %.0f MB   %s\n\n", "",
                    judge == Judge::worst ? "max" : "p99", pingGoalMs, memoryGoal, met ? "met" : "NOT met");
        return met;
    }
    double memoryPeak() const { return memoryPeak_; }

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

// 20,000 "tools/list" requests written at once while their answers are read; answers whether all
// came back in order.
bool burst(const std::string& socket) {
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
    return inOrder == count;
}

// Framed screenshots of the iPad at the largest size, five asked at once; answers whether each
// came back framed.
bool screenshots(const std::string& socket) {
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
        return false;
    }
    std::string line;
    int framed = 0;
    for (int i = 0; i < count && reader.next(line); ++i) {
        if (line.find(R"("isError":true)") == std::string::npos &&
            line.find("pixels with device frame.") != std::string::npos)
            ++framed;
        const auto text = line.find(R"("text":")");
        std::printf(
            "framed iPad screenshot %d of %d asked at once: answered after %.0f ms, %.1f MB answer, %s\n",
            i + 1, count, std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
            line.size() / 1e6,
            text == std::string::npos ? "no text item"
                                      : line.substr(text + 8, line.find('"', text + 8) - text - 8).c_str());
    }
    ::close(fd);
    if (framed != count)
        std::printf("framed iPad screenshots: %d of %d came back framed   NOT met\n", framed, count);
    return framed == count;
}

// Sends one tools/call on `fd` and answers its reply line (empty when the connection ends).
std::string callTool(int fd, LineReader& reader, int id, const std::string& tool,
                     const std::string& arguments) {
    const std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" +
                                arguments + "}}\n";
    std::string line;
    if (!writeAll(fd, request.data(), request.size()) || !reader.next(line))
        return {};
    return line;
}

// The text of a tool's reply, for the figures.
std::string replyText(const std::string& line) {
    const auto text = line.find(R"("text":")");
    return text == std::string::npos ? line.substr(0, 200)
                                     : line.substr(text + 8, line.find('"', text + 8) - text - 8);
}

// Whether a tool's reply is a result, not an error, whose text begins with `expected`.
bool succeeded(const std::string& line, const std::string& expected) {
    return line.find(R"("result":)") != std::string::npos &&
           line.find(R"("isError":true)") == std::string::npos && replyText(line).starts_with(expected);
}

// A 10 s iPad recording is made and stopped, which saves it framed; the pings run while it is
// saved. Answers whether the pings met their goal (`pingsMet`), whether the recording started and
// was saved (`recorded`) and whether the server's memory met its goals: at its peak at most 800 MB
// above its size before the stop, and back within 50 MB of that size once saved. A recording that
// did not start or was not saved meets none of them.
bool framedRecording(const std::string& socket, Watch& watch, pid_t server, bool& pingsMet, bool& recorded) {
    constexpr double peakGoalMB = 800, restGoalMB = 50;
    const int fd = connectTo(socket);
    LineReader reader(fd);
    const auto started = callTool(fd, reader, 1, "start_recording", R"({"device":"iPad Air"})");
    std::printf("iPad recording: %s\n", replyText(started).c_str());
    if (!succeeded(started, "Recording ")) {
        // Nothing was recorded, so nothing is framed: the memory figures would measure nothing.
        ::close(fd);
        pingsMet = false;
        std::printf("the recording did not start   NOT met\n\n");
        return false;
    }
    std::this_thread::sleep_for(10s);
    const double before = statusMB(server, "VmRSS");
    watch.start();
    const auto begin = Clock::now();
    const auto saved = callTool(fd, reader, 2, "stop_recording", "{}");
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    pingsMet = watch.stop("while an iPad recording is framed", Watch::Judge::p99, before + peakGoalMB);
    const double peak = watch.memoryPeak();
    std::this_thread::sleep_for(1s);
    const double after = statusMB(server, "VmRSS");
    ::close(fd);
    recorded = succeeded(saved, "Saved the ");
    const bool met = recorded && peak <= before + peakGoalMB && after <= before + restGoalMB;
    std::printf("iPad recording saved in %.1f s: %s\n", seconds, replyText(saved).c_str());
    std::printf(
        "server RSS %.1f MB before the stop, peak %.1f MB (%+.1f MB), %.1f MB at rest after (%+.1f MB); "
        "goal: peak at most +%.0f MB, at rest within %.0f MB   %s\n\n",
        before, peak, peak - before, after, after - before, peakGoalMB, restGoalMB, met ? "met" : "NOT met");
    if (!recorded)
        std::printf("the recording was not saved   NOT met\n\n");
    return met;
}

// 100,000 pipelined requests through quayline-mcp: all written at once, answers read meanwhile.
// Answers whether all came back in order and the bridge ended well.
bool bridgePipeline(const std::string& bridgePath, const std::string& socket) {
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
    return inOrder == count && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    // A scenario whose work did not happen measured nothing: it fails, and so does the run.
    bool broken = false;
    const auto attack = [&](const char* name, const std::function<bool()>& work) {
        watch.start();
        const bool done = work();
        met = watch.stop(name) && done && met;
        broken = broken || !done;
    };
    attack("while a client sends a 1 GB line", [&] {
        oneGigabyteLine(socket);
        return true;
    });
    attack("while a 20,000-request burst runs", [&] { return burst(socket); });
    const auto framedScreenshots = [&](const char* name) {
        watch.start();
        const bool done = screenshots(socket);
        met = watch.stop(name, Watch::Judge::p99) && done && met;
        broken = broken || !done;
    };
    framedScreenshots("while framed iPad screenshots run");
    bool pingsMet = false, recorded = false;
    met = framedRecording(socket, watch, server->pid, pingsMet, recorded) && met;
    broken = broken || !recorded;
    met = pingsMet && met;
    framedScreenshots("framed screenshots after a recording");
    attack("while 100,000 requests go through", [&] { return bridgePipeline(TDW_BENCH_BRIDGE, socket); });
    std::printf("all goals %s\n", met ? "met" : "NOT met");

    server.reset();
    std::filesystem::remove_all(home);
    return broken ? 1 : 0;
}
