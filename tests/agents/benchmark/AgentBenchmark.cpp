// Measures the agent stream: round trips of "ping" and "tools/list" (median and 99th percentile
// over 10,000 requests each) directly on the agent socket, through quayline-mcp, against a
// do-nothing server on the same event loop and socket (the floor: a fixed reply per line, nothing
// parsed) and against a minimal stdio server made with the MCP SDK (node); then requests per
// second with 8 clients at once, each keeping 16 requests in flight, on each path. Ends with the
// ratios the agent server is held to and whether each goal is met.
//   agents_benchmark [requests]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/UnixSocketAddress.h"

namespace {

using Clock = std::chrono::steady_clock;

// A line-oriented connection over a pair of descriptors.
class Stream {
public:
    // Takes over both descriptors and closes them in the destructor; a socket is passed as both
    // `in` and `out`.
    Stream(int in, int out)
        : in_(in)
        , out_(out) {}
    // A copy would close the same descriptors a second time.
    Stream(const Stream&) = delete;
    ~Stream() {
        ::close(in_);
        if (out_ != in_)
            ::close(out_);
    }
    bool writeLine(const std::string& line) {
        // The line feed is added here, so callers pass the line without one. Joining the two first
        // lets a request normally leave in a single write.
        const std::string bytes = line + "\n";
        std::size_t done = 0;
        // A write may take part of the bytes, so the loop goes on from `done` until the whole line
        // is out.
        while (done < bytes.size()) {
            const auto n = ::write(out_, bytes.data() + done, bytes.size() - done);
            // With SIGPIPE ignored in main, a peer that has gone shows up here as a failed write
            // instead of ending the benchmark.
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool readLine(std::string& line) {
        for (;;) {
            // The search resumes where the last one stopped, so a long answer that arrives in many
            // chunks is not searched from its beginning after each read.
            if (const auto end = buffer_.find('\n', scanned_); end != std::string::npos) {
                line.assign(buffer_, 0, end);
                // Whatever follows the line feed stays for the next call: with several requests in
                // flight, one read can bring several answers. That rest has not been searched yet,
                // hence the reset of `scanned_`.
                buffer_.erase(0, end + 1);
                scanned_ = 0;
                return true;
            }
            scanned_ = buffer_.size();
            char chunk[65536];
            const auto n = ::read(in_, chunk, sizeof(chunk));
            // End of stream or an error. An unfinished last line is not handed out.
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // One request and its answer.
    bool roundTrip(const std::string& request) {
        // The next line is taken as the answer without comparing ids, so no earlier answer may
        // still be outstanding when this is called.
        std::string reply;
        return writeLine(request) && readLine(reply);
    }

private:
    int in_, out_;
    std::string buffer_;
    // How many bytes at the front of `buffer_` are known to hold no line feed.
    std::size_t scanned_ = 0;
};

struct Child {
    pid_t pid = -1;
    std::unique_ptr<Stream> stream;
    ~Child() {
        stream.reset(); // closes its standard input: the programs end on that
        // To kill(), -1 means every process it may signal and 0 the caller's own group, so neither
        // may reach it. The wait then reaps the child, so its process is gone when the destructor
        // returns.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Starts a program with its standard input and output on pipes and `env` added to the inherited
// environment. A null result means a pipe could not be made; a program that cannot be executed
// still yields a Child, whose stream then ends without an answer.
std::unique_ptr<Child> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
        return nullptr;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        // putenv keeps the pointer instead of copying the string; `env` outlives its use here
        // because the child goes straight on to exec.
        for (const auto& pair : env)
            ::putenv(const_cast<char*>(pair.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execvp finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The parent has just closed the child's ends. If it kept its copy of `fromChild[1]`, readLine
    // would never see the end of the output after the child exits.
    auto child = std::make_unique<Child>();
    child->pid = pid;
    child->stream = std::make_unique<Stream>(fromChild[0], toChild[1]);
    return child;
}

std::unique_ptr<Stream> connectSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (UnixSocketAddress(path).connect(fd) != 0) {
        ::close(fd);
        // Callers get null when nothing accepts the connection at `path`.
        return nullptr;
    }
    return std::make_unique<Stream>(fd, fd);
}

// The ids are fixed and repeat with every request, since answers are matched by their order alone.
const std::string pingRequest = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string listRequest = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
const std::string initializeRequest =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

// The size of one answer, to compare what the paths send back.
std::size_t answerSize(Stream& stream, const std::string& request) {
    std::string reply;
    // Adds 1 for the line feed that readLine strips; 0 stands for a failed exchange.
    return stream.writeLine(request) && stream.readLine(reply) ? reply.size() + 1 : 0;
}

// Collected over several calls of sample() and evaluated once by report(). `failed` sticks, so
// after one lost answer the later blocks send nothing more.
struct Samples {
    std::vector<double> micros;
    bool failed = false;
};

// Times `count` round trips of `request` into `samples`.
void sample(Samples& samples, Stream& stream, const std::string& request, int count) {
    for (int i = 0; i < count && !samples.failed; ++i) {
        const auto start = Clock::now();
        if (!stream.roundTrip(request))
            samples.failed = true;
        // A failed trip leaves an entry here too, but report() discards the whole set once
        // `failed` is set.
        samples.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

// Prints and answers the median (0 when the path failed).
double report(const char* path, const char* method, Samples& samples) {
    if (samples.failed || samples.micros.empty()) {
        std::printf("%-10s %-10s failed\n", path, method);
        return 0;
    }
    auto& micros = samples.micros;
    // Sorts the caller's samples in place, so their order in time is lost. Of 10,000 sorted
    // samples, entry 5,000 is the median and entry 9,900 the 99th percentile.
    std::sort(micros.begin(), micros.end());
    std::printf("%-10s %-10s median %8.1f us   p99 %8.1f us\n", path, method, micros[micros.size() / 2],
                micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]);
    return micros[micros.size() / 2];
}

// The median round trip in microseconds (0 when the path failed).
double latency(const char* path, const char* method, Stream& stream, const std::string& request, int count) {
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        // One lost answer drops the whole measurement: the times so far are not reported, and the
        // 0 tells main to form no ratio from it.
        if (!stream.roundTrip(request)) {
            std::printf("%-10s %-10s failed\n", path, method);
            return 0;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("%-10s %-10s median %8.1f us   p99 %8.1f us\n", path, method, micros[micros.size() / 2],
                micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]);
    return micros[micros.size() / 2];
}

// `streams` clients at once, each sending `count` requests (ping and tools/list in turn) and
// keeping `inFlight` of them unanswered; answers requests per second.
double throughput(const char* path, std::vector<Stream*> streams, int count, int inFlight) {
    // Shared by all client threads, hence atomic. It counts answers received, so a client whose
    // connection ends early lowers the rate without stopping the others.
    std::atomic<long> done{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    // `stream` is captured by value because the loop variable changes while the threads run. The
    // references to the other locals hold because all threads are joined before the function
    // returns.
    for (auto* stream : streams)
        threads.emplace_back([&, stream] {
            int sent = 0;
            std::string burst;
            // Fills the window in one write. With `count` 2,500 and `inFlight` 16, requests 0 to
            // 15 go out together, even ones as ping and odd ones as tools/list.
            for (; sent < std::min(inFlight, count); ++sent)
                burst += (sent % 2 == 0 ? pingRequest : listRequest) + "\n";
            // writeLine adds the last line feed itself, so the one at the end of the burst is cut
            // off.
            if (!stream->writeLine(burst.substr(0, burst.size() - 1)))
                return;
            std::string reply;
            for (int received = 0; received < count; ++received) {
                if (!stream->readLine(reply))
                    return;
                ++done;
                // Each answer releases one new request, which keeps the window full until `sent`
                // reaches `count`; the remaining rounds just drain the answers. `sent` carries on
                // from the burst, so the alternation is unbroken.
                if (sent < count && !stream->writeLine(sent++ % 2 == 0 ? pingRequest : listRequest))
                    return;
            }
        });
    for (auto& t : threads)
        t.join();
    // The time runs until the slowest client has finished, and includes starting the threads.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = static_cast<double>(done.load()) / seconds;
    std::printf("%-10s %zu clients x %d in flight  %8.0f requests/s (%ld answered)\n", path, streams.size(),
                inFlight, rate, done.load());
    return rate;
}

void goal(const char* name, double ratio, const char* sense, double bound) {
    // A ratio of 0 marks a path that failed. Without the first test it would pass every "<=" goal.
    const bool met = ratio > 0 && (std::string(sense) == "<=" ? ratio <= bound : ratio >= bound);
    std::printf("  %-44s %6.2f   goal %s %.1f   %s\n", name, ratio, sense, bound, met ? "met" : "NOT met");
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    // For the default 10,000 this is 2,500 requests per client, so 20,000 per path with 8 clients.
    const int perClient = count / 4;
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char homeTemplate[] = "/tmp/tdw-bench-XXXXXX";
    const std::string home = ::mkdtemp(homeTemplate);

    auto server = spawn({TDW_BENCH_SERVER}, {"HOME=" + home});
    std::string socketPath;
    // The server prints its agent socket path on the first line and the floor's on the second, so
    // the two reads must keep this order. A server that could not be started also ends up here, as
    // an ended stream.
    if (!server || !server->stream->readLine(socketPath)) {
        std::fprintf(stderr, "agents_test_server did not start\n");
        return 1;
    }
    std::printf("%d requests per measurement; server socket %s\n\n", count, socketPath.c_str());

    // The do-nothing floor runs in the same process, on the same event loop.
    std::string floorPath;
    if (!server->stream->readLine(floorPath)) {
        std::fprintf(stderr, "agents_test_server did not start its floor\n");
        return 1;
    }
    constexpr int inFlight = 16;

    // The floor and the agent server's ping in alternating blocks, so that a change in the
    // machine's load meanwhile weighs on both alike.
    auto floorStream = connectSocket(floorPath);
    auto direct = connectSocket(socketPath);
    // Reads the answer too, so that it is not taken for the first ping's.
    direct->roundTrip(initializeRequest);
    Samples floorSamples, socketSamples;
    // Blocks of 500, the last one shorter: a count of 1,200 gives 500, 500 and 200.
    for (int done = 0; done < count; done += 500) {
        sample(floorSamples, *floorStream, pingRequest, std::min(500, count - done));
        sample(socketSamples, *direct, pingRequest, std::min(500, count - done));
    }
    const double floorPing = report("do-nothing", "ping", floorSamples);
    std::printf("tools/list answer: %zu bytes from the agent server\n", answerSize(*direct, listRequest));
    const double socketPing = report("socket", "ping", socketSamples);
    const double socketList = latency("socket", "tools/list", *direct, listRequest, count);

    const std::string socketEnv = "TDW_MCP_SOCKET=" + socketPath;
    auto bridge = spawn({TDW_BENCH_BRIDGE}, {socketEnv});
    bridge->stream->roundTrip(initializeRequest);
    const double bridgePing = latency("bridge", "ping", *bridge->stream, pingRequest, count);
    const double bridgeList = latency("bridge", "tools/list", *bridge->stream, listRequest, count);

    auto anchor = spawn({"node", TDW_BENCH_ANCHOR}, {});
    // The notification has no answer, so it is only written; roundTrip would wait for a line that
    // does not come. If node or its script cannot run, the handshake fails and the comparisons
    // with it are left out.
    const bool haveAnchor =
        anchor->stream->roundTrip(initializeRequest) &&
        anchor->stream->writeLine(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    double anchorPing = 0, anchorList = 0;
    if (haveAnchor) {
        std::printf("tools/list answer: %zu bytes from the SDK server\n",
                    answerSize(*anchor->stream, listRequest));
        anchorPing = latency("sdk-stdio", "ping", *anchor->stream, pingRequest, count);
        anchorList = latency("sdk-stdio", "tools/list", *anchor->stream, listRequest, count);
    } else {
        std::printf("sdk-stdio  not available (run npm ci in tests/agents/e2e)\n");
    }
    std::printf("\n");

    // These vectors own the connections and processes; the raw pointers below are what
    // throughput() takes, and are valid only as long as the owners.
    std::vector<std::unique_ptr<Stream>> sockets, floors;
    std::vector<std::unique_ptr<Child>> bridges, anchors;
    std::vector<Stream*> socketStreams, floorStreams, bridgeStreams, anchorStreams;
    // All clients of all paths are connected or started before the first throughput run, so
    // process start is not part of the timings.
    for (int i = 0; i < 8; ++i) {
        sockets.push_back(connectSocket(socketPath));
        socketStreams.push_back(sockets.back().get());
        floors.push_back(connectSocket(floorPath));
        floorStreams.push_back(floors.back().get());
        bridges.push_back(spawn({TDW_BENCH_BRIDGE}, {socketEnv}));
        bridgeStreams.push_back(bridges.back()->stream.get());
        if (haveAnchor) {
            anchors.push_back(spawn({"node", TDW_BENCH_ANCHOR}, {}));
            anchors.back()->stream->roundTrip(initializeRequest);
            anchorStreams.push_back(anchors.back()->stream.get());
        }
    }
    // The paths are measured one after another. The floor's rate is printed for comparison and
    // enters no ratio.
    throughput("do-nothing", floorStreams, perClient, inFlight);
    const double socketRate = throughput("socket", socketStreams, perClient, inFlight);
    const double bridgeRate = throughput("bridge", bridgeStreams, perClient, inFlight);
    double anchorRate = 0;
    if (haveAnchor)
        anchorRate = throughput("sdk-stdio", anchorStreams, perClient, inFlight);
    std::printf("(sdk-stdio: 8 separate server processes, one per client)\n\n");

    std::printf("ratios of this run:\n");
    // A median of 0 comes from a failed path; passing 0 on avoids the division and makes the goal
    // count as not met.
    goal("socket ping median / do-nothing", floorPing > 0 ? socketPing / floorPing : 0, "<=", 1.1);
    if (haveAnchor) {
        goal("bridge ping median / sdk-stdio", anchorPing > 0 ? bridgePing / anchorPing : 0, "<=", 1.2);
        goal("socket 8x16 throughput / sdk-stdio", anchorRate > 0 ? socketRate / anchorRate : 0, ">=", 5.0);
        goal("bridge 8x16 throughput / sdk-stdio", anchorRate > 0 ? bridgeRate / anchorRate : 0, ">=", 5.0);
        goal("socket tools/list median / sdk-stdio", anchorList > 0 ? socketList / anchorList : 0, "<=", 1.0);
        goal("bridge tools/list median / sdk-stdio", anchorList > 0 ? bridgeList / anchorList : 0, "<=", 1.0);
    }

    // Clients go before the server they talk to. The scratch home is removed last, once resetting
    // `server` has waited for that process to end, so it cannot write there any more.
    sockets.clear();
    floors.clear();
    bridges.clear();
    anchors.clear();
    direct.reset();
    floorStream.reset();
    bridge.reset();
    anchor.reset();
    server.reset();
    std::filesystem::remove_all(home);
    return 0;
}
