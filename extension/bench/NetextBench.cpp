// netext-bench: real traffic through the running extension, measured against what each profile
// asks. Runs as root: the remote host lives in a network namespace of its own on a veth pair.
//
//   netext-bench                 the whole run (about eight minutes), one line per figure
//   netext-bench lte very-slow   only these profiles' figures, each beside its anchors
//   netext-bench client …        the measuring client; the run copies this program into a
//                                stand-in simulator app's install folder and starts it there

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include "extension/RelayClock.h"
#include "netplan/NetworkProfile.h"
#include "netplan/ThrottlePlan.h"
#include "platform/appproxy/Socks.h"

namespace fs = std::filesystem;
using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

// The measuring ends (the app's client, the remote host) ask to run as promptly as the
// extension's relay loop does, so that on a busy machine their own wake-ups add little to what
// they measure, the same for tbf's figures as for ours.
void promptWakeUps() {
    // Short slices are the fallback for when real-time scheduling is not granted.
    if (!netext::askForRealTimeWakeUps())
        netext::askForShortSlices();
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int shell(const std::string& command) {
    int status = std::system(command.c_str());
    // A command ended by a signal has no exit code and gives -1, so callers can treat anything but
    // 0 as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads until `count` bytes came or the connection fails (`error` says why); answers the bytes a
// second seen after the first read, which is left out so that the wait for the first byte does
// not count as transfer time.
double receiveRate(tcp::socket& socket, std::uint64_t count, std::vector<char>& buffer,
                   std::error_code& error) {
    std::uint64_t received = 0, first = 0;
    Clock::time_point firstAt, lastAt;
    while (received < count) {
        auto size = socket.read_some(asio::buffer(buffer), error);
        if (error)
            break;
        if (received == 0) {
            firstAt = Clock::now();
            first = size;
        }
        received += size;
        lastAt = Clock::now();
    }
    // If the first read brings 1000 bytes and 9000 more come in the 0.9 s after it, the rate is
    // 10000 bytes a second. When one read brings everything, no bytes are left to rate and the
    // answer is 0; the same goes for a connection that fails before its first byte.
    double seconds = std::chrono::duration<double>(lastAt - firstAt).count();
    return seconds > 0 ? static_cast<double>(received - first) / seconds : 0;
}

// ---- client side ---------------------------------------------------------------------------

// Opens a TCP connection to host:port, through the SOCKS front when `socksPort` is not 0.
// Answers the time until the connection was usable, or -1 when it was refused.
double connectTo(tcp::socket& socket, std::uint16_t socksPort, const std::string& host, std::uint16_t port) {
    auto start = Clock::now();
    std::error_code error;
    if (socksPort == 0) {
        // The host must be a numeric address, here and in the SOCKS request below; nothing looks
        // up names.
        socket.connect({asio::ip::make_address(host), port}, error);
        return error ? -1 : since(start);
    }
    socket.connect({asio::ip::address_v4::loopback(), socksPort}, error);
    if (error)
        return -1;
    // The SOCKS 5 greeting: version 5, one method on offer, and method 0, which is no
    // authentication.
    std::array<std::uint8_t, 3> hello{5, 1, 0};
    asio::write(socket, asio::buffer(hello), error);
    std::array<std::uint8_t, 2> choice{};
    asio::read(socket, asio::buffer(choice), error);
    auto address = asio::ip::make_address_v4(host).to_bytes();
    // Version 5, command 1 (connect), a reserved zero, address type 1 (IPv4), the four address
    // bytes and the port with its high byte first. Port 7000 goes out as 27 and 88, since 27 * 256
    // + 88 = 7000.
    std::array<std::uint8_t, 10> request{5,
                                         1,
                                         0,
                                         1,
                                         address[0],
                                         address[1],
                                         address[2],
                                         address[3],
                                         static_cast<std::uint8_t>(port >> 8),
                                         static_cast<std::uint8_t>(port)};
    asio::write(socket, asio::buffer(request), error);
    std::array<std::uint8_t, 10> reply{};
    asio::read(socket, asio::buffer(reply), error);
    // The second byte of the reply is the status, and 0 means success. The time answered therefore
    // includes the greeting and the request, not just the TCP handshake with the front.
    if (error || reply[1] != 0)
        return -1;
    return since(start);
}

// A command is nine bytes: the letter, then the count in the machine's own byte order. Both ends
// are this program on one machine, so nothing is converted; serveConnection reads it back the same
// way.
void sendCommand(tcp::socket& socket, char command, std::uint64_t count) {
    std::array<char, 9> message{command};
    std::memcpy(message.data() + 1, &count, 8);
    asio::write(socket, asio::buffer(message));
}

// Takes the mode, the front's port (0 for a direct connection), the host, its port, an amount
// whose meaning depends on the mode, and for "udp" the pause between datagrams. A mode prints its
// result as one line on standard output, which run() collects. The caller must have checked that
// the first four are there.
int clientRun(int argc, char** argv) {
    promptWakeUps();
    std::string mode = argv[2];
    auto socksPort = static_cast<std::uint16_t>(std::stoi(argv[3]));
    std::string host = argv[4];
    auto port = static_cast<std::uint16_t>(std::stoi(argv[5]));
    std::uint64_t amount = argc > 6 ? std::stoull(argv[6]) : 0;
    asio::io_context io;
    tcp::socket socket(io);
    if (mode == "udp") {
        // UDP ASSOCIATE, then `amount` datagrams of 10 bytes, paced; counts the echoes.
        connectTo(socket, 0, "127.0.0.1", socksPort);
        std::array<std::uint8_t, 3> hello{5, 1, 0};
        asio::write(socket, asio::buffer(hello));
        std::array<std::uint8_t, 2> choice{};
        asio::read(socket, asio::buffer(choice));
        // Command 3 asks for a UDP association; the zero address and port say that the client
        // doesn't announce where it will send from. The TCP connection has to stay open for the
        // whole measurement, because a SOCKS 5 association ends with it.
        std::array<std::uint8_t, 10> request{5, 3, 0, 1, 0, 0, 0, 0, 0, 0};
        asio::write(socket, asio::buffer(request));
        std::array<std::uint8_t, 10> reply{};
        asio::read(socket, asio::buffer(reply));
        if (reply[1] != 0) {
            std::printf("-1\n");
            return 0;
        }
        // The last two bytes of the reply are the port to send datagrams to, high byte first; the
        // address is taken to be loopback, where the front listens.
        udp::endpoint relay(asio::ip::address_v4::loopback(),
                            static_cast<std::uint16_t>(reply[8] << 8 | reply[9]));
        udp::socket datagrams(io, {asio::ip::address_v4::loopback(), 0});
        // Atomic because the receiver thread counts while this thread sends and finally reads the
        // total.
        std::atomic<int> echoes{0};
        std::thread receiver([&] {
            std::array<std::uint8_t, 2048> buffer{};
            std::error_code error;
            while (!error) {
                datagrams.receive(asio::buffer(buffer), 0, error);
                if (!error)
                    ++echoes;
            }
        });
        // A datagram for the front starts with a SOCKS header naming its destination, followed
        // here by the ten bytes of payload.
        auto packet = appproxy::socks::datagramHeader({host, port});
        packet.resize(packet.size() + 10, 'u');
        double pace = argc > 7 ? std::stod(argv[7]) : 0.005;
        for (std::uint64_t i = 0; i < amount; ++i) {
            std::error_code ignored; // a lost datagram is what is being counted
            datagrams.send_to(asio::buffer(packet), relay, 0, ignored);
            std::this_thread::sleep_for(std::chrono::duration<double>(pace));
        }
        // Gives the last echoes time to come back through the link's delay; what is still missing
        // after that counts as lost.
        std::this_thread::sleep_for(std::chrono::milliseconds(1800));
        std::printf("%d\n", echoes.load());
        std::fflush(stdout);
        _exit(0); // the receiver blocks; nothing else to tidy
    }
    if (mode == "connects") {
        // The median time of `amount` connections made one after another, each closed at once.
        std::vector<double> times;
        for (std::uint64_t i = 0; i < amount; ++i) {
            tcp::socket each(io);
            times.push_back(connectTo(each, socksPort, host, port));
            if (times.back() < 0) {
                std::printf("refused\n");
                return 0;
            }
        }
        std::sort(times.begin(), times.end());
        // Of seven sorted times this is index 3, the fourth smallest, so one or two slow
        // connections don't move the figure.
        std::printf("%.6f\n", times[times.size() / 2]);
        return 0;
    }
    double connectTime = connectTo(socket, socksPort, host, port);
    if (connectTime < 0) {
        std::printf("refused\n");
        return 0;
    }
    std::vector<char> buffer(256 * 1024);
    if (mode == "download") {
        sendCommand(socket, 'D', amount);
        std::error_code error;
        std::printf("%.1f\n", receiveRate(socket, amount, buffer, error));
    } else if (mode == "slowread") {
        // Asks for `amount` bytes and reads them at 200 KB/s for at most 12 s.
        sendCommand(socket, 'D', amount);
        auto start = Clock::now();
        std::uint64_t received = 0;
        std::error_code error;
        while (received < amount && since(start) < 12 && !error) {
            received += socket.read_some(asio::buffer(buffer.data(), 20000), error);
            // The wake-up time comes from the total so far, not from the last read: 20000 bytes
            // are due at 0.1 s, 40000 at 0.2 s. A read that took too long is made up by shorter
            // sleeps, so the average holds at 200 KB/s.
            std::this_thread::sleep_until(
                start + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(static_cast<double>(received) / 200000)));
        }
        std::printf("%.1f\n", static_cast<double>(received) / since(start));
    } else if (mode == "upload") {
        sendCommand(socket, 'U', amount);
        std::vector<char> data(64 * 1024, 'u');
        for (std::uint64_t sent = 0; sent < amount;) {
            auto size = std::min<std::uint64_t>(data.size(), amount - sent);
            asio::write(socket, asio::buffer(data.data(), size));
            sent += size;
        }
        // The rate comes from the remote host as a raw double. Timing the writes here would count
        // bytes as sent while they still sit in local buffers.
        double rate = 0;
        asio::read(socket, asio::buffer(&rate, sizeof rate));
        std::printf("%.1f\n", rate);
    } else if (mode == "echo") {
        // Connect time, then the median round trip of `amount` one-byte echoes.
        sendCommand(socket, 'E', 0);
        std::vector<double> trips;
        char byte = 'e';
        // The next byte goes out only after the last one is back, so a trip doesn't include
        // waiting behind another.
        for (std::uint64_t i = 0; i < amount; ++i) {
            auto start = Clock::now();
            asio::write(socket, asio::buffer(&byte, 1));
            asio::read(socket, asio::buffer(&byte, 1));
            trips.push_back(since(start));
        }
        std::sort(trips.begin(), trips.end());
        std::printf("%.6f %.6f\n", connectTime, trips[trips.size() / 2]);
    } else if (mode == "pings") {
        // One-byte echoes every 20 ms for `amount` seconds; prints when pings first got stuck
        // and when they came through again (seconds after start).
        sendCommand(socket, 'E', 0);
        auto start = Clock::now();
        std::vector<double> sentAt;
        std::vector<double> receivedAt;
        // Echoes are read on a thread of their own so that pings keep going out on time while the
        // link holds earlier ones back.
        std::thread reader([&] {
            char byte;
            std::error_code error;
            while (!error) {
                asio::read(socket, asio::buffer(&byte, 1), error);
                if (!error)
                    receivedAt.push_back(since(start));
            }
        });
        char byte = 'p';
        std::error_code failure;
        while (since(start) < static_cast<double>(amount) && !failure) {
            sentAt.push_back(since(start));
            asio::write(socket, asio::buffer(&byte, 1), failure);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Shutting the socket down ends the reader's blocking read. The join must come before the
        // loop below, which reads the vector that thread fills.
        socket.shutdown(tcp::socket::shutdown_both, failure);
        reader.join();
        double stuck = -1, through = -1;
        // TCP keeps the order, so the echo at an index answers the ping at the same index, and
        // pings without an echo fall outside the smaller size. A ping sent at 9.95 s and answered
        // at 16.0 s took more than a second and gives both figures; later held pings are skipped
        // because stuck is then set. Without such a ping both stay -1.
        for (std::size_t i = 0; i < std::min(sentAt.size(), receivedAt.size()); ++i) {
            if (stuck < 0 && receivedAt[i] - sentAt[i] > 1.0) {
                stuck = sentAt[i];
                through = receivedAt[i];
            }
        }
        // The steady clock counts from the same origin in all processes of a Linux machine, so the
        // run can set this start against its own clock.
        double startedAt = std::chrono::duration<double>(start.time_since_epoch()).count();
        std::printf("%.3f %.3f %.6f\n", stuck, through, startedAt);
    }
    return 0;
}

// A connection that fails under the client (a reset, say) is reported as one line beginning
// with "failed:", and the run goes on with the next figure.
int client(int argc, char** argv) {
    try {
        return clientRun(argc, argv);
    } catch (const std::system_error& error) {
        std::printf("failed: %s\n", error.what());
        std::fflush(stdout);
        _exit(0); // a receiver thread may still be blocked
    }
}

// ---- the run --------------------------------------------------------------------------------

struct Namespace {
    // The process number keeps two runs apart, and the remainder keeps it to five digits, so the
    // device names stay within Linux's limit of 15 characters.
    std::string name = "tdwbench" + std::to_string(getpid() % 100000);
    std::string host = "tdwbh" + std::to_string(getpid() % 100000);
    std::string peer = "tdwbp" + std::to_string(getpid() % 100000);
    std::string local = "10.254.77.1";
    std::string remote = "10.254.77.2";
    // Stops at the first command that fails. The namespace has to exist first, because the peer
    // device is created directly inside it, and both ends need an address and must be up before
    // traffic can pass. What was made before a failure is removed by the destructor.
    bool up() {
        return shell("ip netns add " + name) == 0 &&
               shell("ip link add " + host + " type veth peer name " + peer + " netns " + name) == 0 &&
               shell("ip addr add " + local + "/24 dev " + host) == 0 &&
               shell("ip link set " + host + " up") == 0 &&
               shell("ip -n " + name + " addr add " + remote + "/24 dev " + peer) == 0 &&
               shell("ip -n " + name + " link set " + peer + " up") == 0 &&
               shell("ip -n " + name + " link set lo up") == 0;
    }
    // Errors are hidden because after a failed setup the device or the namespace may not exist.
    ~Namespace() {
        shell("ip link del " + host + " 2>/dev/null");
        shell("ip netns del " + name + " 2>/dev/null");
    }
    // Runs `make` with the calling thread moved into the namespace, then moves it back. A socket
    // belongs to the namespace it was created in for as long as it lives, so the ones made here
    // can be used later from threads that never entered it.
    template <class Make> void inside(Make make) {
        int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int there = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        setns(there, CLONE_NEWNET);
        make();
        setns(home, CLONE_NEWNET);
        close(home);
        close(there);
    }
};

// The remote host: 'D' n sends n bytes; 'U' n reads n bytes and answers the rate it saw; 'E'
// echoes. UDP datagrams are echoed.
void serveConnection(tcp::socket socket) {
    promptWakeUps();
    std::array<char, 9> command{};
    std::error_code error;
    asio::read(socket, asio::buffer(command), error);
    if (error)
        return;
    std::uint64_t count;
    std::memcpy(&count, command.data() + 1, 8);
    std::vector<char> buffer(256 * 1024, 'd');
    if (command[0] == 'D') {
        for (std::uint64_t sent = 0; sent < count && !error;) {
            auto size = std::min<std::uint64_t>(buffer.size(), count - sent);
            asio::write(socket, asio::buffer(buffer.data(), size), error);
            sent += size;
        }
        socket.shutdown(tcp::socket::shutdown_send, error);
        asio::read(socket, asio::buffer(buffer), error); // until the client closes
    } else if (command[0] == 'U') {
        // The upload is timed where it arrives, so the figure is what came through the link.
        double rate = receiveRate(socket, count, buffer, error);
        asio::write(socket, asio::buffer(&rate, sizeof rate), error);
    } else if (command[0] == 'E') {
        while (!error) {
            auto size = socket.read_some(asio::buffer(buffer), error);
            if (!error)
                asio::write(socket, asio::buffer(buffer.data(), size), error);
        }
    }
}

// Starts this program as a client through the shell and answers what it printed. The path is
// quoted but the arguments are not, so they must be plain words. Trailing newlines are cut so that
// callers can compare with texts such as "refused"; if the client can't be started, the answer is
// empty and failed() recognises that.
std::string run(const fs::path& program, const std::vector<std::string>& arguments) {
    std::string command = "'" + program.string() + "' client";
    for (const auto& argument : arguments)
        command += " " + argument;
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    if (pipe)
        pclose(pipe);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

struct Extension {
    pid_t pid = -1;
    fs::path socket;
    std::uint16_t socksPort = 0;

    // Opens a new connection for each request, sends one line of JSON and waits for one line back.
    // A failed connect gives a null value and an unreadable answer a discarded one; neither is an
    // object, which is what the start loop tests.
    nlohmann::json request(const nlohmann::json& message) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return {};
        }
        auto line = message.dump() + "\n";
        (void)!write(fd, line.data(), line.size());
        std::string answer;
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n')
            answer += c;
        close(fd);
        return nlohmann::json::parse(answer, nullptr, false);
    }
    // Replaces the plan with a single rule for programs under the given install folder. The client
    // run from elsewhere is not covered by it and so serves as the unshaped comparison.
    void plan(const std::string& folder, const netplan::NetworkProfile& profile) {
        netplan::ThrottlePlan plan;
        plan.rules.push_back({std::nullopt, std::vector<std::string>{folder}, profile.id, profile.phases});
        request({{"op", "message"}, {"data", plan.encode()}});
    }
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The second field is the program's name in parentheses and may itself hold spaces or a
        // parenthesis, so counting starts behind the last one, at field 3. Fields 14 and 15 are
        // user and system time in clock ticks: at 100 ticks a second, 200 and 50 make 2.5 s.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int index = 3; index <= 15 && fields >> field; ++index)
            if (index == 14 || index == 15)
                ticks += std::stod(field);
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
};

// Seconds of transfer at `bytesPerSecond` long enough that one relay piece is under 0.5 % of it
// (so a 2 % error shows), and at least 10.5 s.
double transferSeconds(double bytesPerSecond) {
    // A piece is taken as 50 ms of traffic, held between 512 and 65536 bytes. At 1250000 bytes a
    // second it is 62500, and 201 of them need 10.05 s, so the floor of 10.5 s applies. At 4000
    // bytes a second the piece is raised to 512, and the transfer lasts about 25.7 s.
    double piece = std::clamp(std::floor(bytesPerSecond / 20), 512.0, 65536.0);
    return std::max(10.5, 201 * piece / bytesPerSecond);
}

double residentMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The line gives kilobytes after a label of six characters; atof skips the blanks and stops at
    // the unit. A value of 51200 becomes 50. A process that is gone has no such line and answers
    // 0.
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

double cpuSecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // With no such process the text is empty, and cutting it behind a parenthesis that isn't there
    // would throw.
    if (text.empty())
        return 0;
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index)
        if (index == 14 || index == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double rateOf(const std::string& text) {
    // Text that doesn't begin with a number, such as "refused" or a failure line, gives 0 rather
    // than an exception.
    return std::atof(text.c_str());
}

void line(const std::string& what, const std::string& measured, const std::string& asked) {
    std::printf("%-44s %18s   (asked %s)\n", what.c_str(), measured.c_str(), asked.c_str());
    // Flushed at once so that figures show up as they are measured, even when the output goes to a
    // file or a pipe.
    std::fflush(stdout);
}

// The pattern must take exactly one double, and a percent sign in it has to be doubled. The result
// is cut at 63 characters.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The connect time and median round trip an "echo" client printed; -1 for a client that failed.
struct Echo {
    double connect = -1;
    double roundTrip = -1;
    explicit Echo(const std::string& output) {
        // Both numbers must be there: if just the first was read, it is put back to -1 as well, so
        // half a result isn't used.
        if (std::sscanf(output.c_str(), "%lf %lf", &connect, &roundTrip) != 2)
            connect = roundTrip = -1;
    }
    // Of two runs of the same path, the quicker figures: the anchor is what the path costs.
    static Echo lesser(Echo a, const Echo& b) {
        // The two figures are chosen separately and may come from different runs. A failed one
        // gives way to a measured one: -1 and 0.002 give 0.002, and two failures stay -1.
        if (a.connect < 0 || (b.connect >= 0 && b.connect < a.connect))
            a.connect = b.connect;
        if (a.roundTrip < 0 || (b.roundTrip >= 0 && b.roundTrip < a.roundTrip))
            a.roundTrip = b.roundTrip;
        return a;
    }
};

// A refused connection is not counted here; its text reads as a rate of 0 and so shows up as a
// deviation of -100 %.
bool failed(const std::string& output) {
    return output.empty() || output.starts_with("failed");
}

int orchestrate(const char* self, const std::vector<std::string>& profiles, bool everything) {
    if (geteuid() != 0) {
        std::fprintf(stderr, "netext-bench needs root for its network namespace\n");
        return 1;
    }
    // A write to a peer that has gone then gives an error on that call instead of ending the whole
    // run.
    std::signal(SIGPIPE, SIG_IGN);
    Namespace ns;
    if (!ns.up()) {
        std::fprintf(stderr, "could not set up the network namespace\n");
        return 1;
    }
    // The remote host, its sockets made inside the namespace.
    asio::io_context io;
    tcp::acceptor acceptor(io);
    udp::socket echo(io);
    // The listening and echo sockets must be made here to be reachable at the remote address; the
    // threads that use them stay outside.
    ns.inside([&] {
        acceptor = tcp::acceptor(io, {asio::ip::make_address(ns.remote), 7000});
        echo = udp::socket(io, {asio::ip::make_address(ns.remote), 7001});
    });
    std::thread([&] {
        while (true) {
            std::error_code error;
            auto socket = acceptor.accept(error);
            if (error)
                return;
            // A thread per connection, so that a long download doesn't keep the next client
            // waiting.
            std::thread(serveConnection, std::move(socket)).detach();
        }
    }).detach();
    std::thread([&] {
        promptWakeUps();
        std::array<char, 2048> buffer{};
        while (true) {
            udp::endpoint sender;
            std::error_code error;
            auto size = echo.receive_from(asio::buffer(buffer), sender, 0, error);
            if (error)
                return;
            echo.send_to(asio::buffer(buffer.data(), size), sender, 0, error);
        }
    }).detach();

    // A stand-in simulator app: this program copied into an app's install folder.
    char scratchTemplate[] = "/tmp/netext-bench-XXXXXX";
    fs::path scratch = mkdtemp(scratchTemplate);
    std::string folder = "6F1C2E0A-0000-4000-8000-00000000BE7C";
    fs::path app = scratch /
                   "home/Library/Developer/CoreSimulator/Devices/0B1C2D3E-0000-4000-8000-000000000001/data/"
                   "Containers/Bundle/Application" /
                   folder / "Bench.app";
    fs::create_directories(app);
    // Both clients are the same program and differ only in where they are started from, so a
    // difference between their figures comes from how their traffic is treated.
    fs::copy_file(fs::read_symlink("/proc/self/exe"), app / "Bench");
    fs::path simulatorClient = app / "Bench";
    fs::path otherClient = fs::read_symlink("/proc/self/exe");

    Extension extension;
    fs::create_directories(scratch / "run");
    extension.socket = scratch / "run/com.corvantel.Tidewright.netext.sock";
    extension.pid = fork();
    // The child gets a runtime folder inside the scratch folder, which is where the control socket
    // is expected. Port 0 leaves the choice of the front's port to the system, and the start
    // answer reports it. The child leaves with _exit if the program can't be started, so it
    // doesn't run the parent's clean-up.
    if (extension.pid == 0) {
        setenv("XDG_RUNTIME_DIR", (scratch / "run").c_str(), 1);
        auto program = fs::path(self).parent_path() / "TidewrightNetworkExtension";
        execl(program.c_str(), program.c_str(), "--socks-port", "0", nullptr);
        _exit(127);
    }
    // The socket is there before it listens, and a loaded machine can take seconds to get from
    // one to the other: ask until it answers.
    nlohmann::json started;
    // Up to 3000 tries with 10 ms between them, which is at least 30 s before giving up. The empty
    // configuration starts the extension without a plan.
    for (int i = 0; i < 3000 && !started.is_object(); ++i) {
        if (fs::exists(extension.socket))
            started = extension.request({{"op", "start"}, {"configuration", nlohmann::json::object()}});
        if (!started.is_object())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!started.is_object() || started["ok"] != true) {
        std::fprintf(stderr, "the extension did not start\n");
        kill(extension.pid, SIGTERM);
        return 1;
    }
    extension.socksPort = started["socksPort"];
    // Stops and reaps the extension before removing the scratch folder, because its control socket
    // lives in there.
    auto finish = [&](int code) {
        extension.request({{"op", "stop"}});
        kill(extension.pid, SIGTERM);
        waitpid(extension.pid, nullptr, 0);
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        acceptor.close(ignored);
        echo.close(ignored);
        return code;
    };
    auto socks = std::to_string(extension.socksPort);
    auto port = std::string("7000");
    auto udpPort = std::string("7001");
    // Each shaped profile: the extension's figures, then in the same conditions the anchors:
    // the direct round trip and connect time, the front's unshaped connect time, and Linux's tbf
    // on the same veth pair at the same rates (the namespace's side shapes the download, ours
    // the upload).
    std::vector<std::string> misses;
    for (const auto& id : profiles) {
        // The names were checked in main before the run began, so the profile is expected to be
        // there. The conditions below refer into this copy, which lives until the end of the loop
        // body.
        auto profile = *netplan::NetworkProfile::profile(id);
        const auto& c = profile.phases[0].conditions;
        extension.plan(folder, profile);
        // A kilobit is 1000 bits or 125 bytes, so 10000 kbit/s are 1250000 bytes a second.
        double down = static_cast<double>(*c.downKbps) * 125;
        double up = static_cast<double>(*c.upKbps) * 125;
        auto downBytes = std::to_string(static_cast<std::uint64_t>(down * transferSeconds(down)));
        auto upBytes = std::to_string(static_cast<std::uint64_t>(up * transferSeconds(up)));
        double cpuBefore = extension.cpuSeconds();
        auto measuredDown = run(simulatorClient, {"download", socks, ns.remote, port, downBytes});
        // Taken right after the download, so the processor time of the upload and the echoes is
        // not in it.
        double cpuDown = extension.cpuSeconds() - cpuBefore;
        auto measuredUp = run(simulatorClient, {"upload", socks, ns.remote, port, upBytes});
        auto direct = Echo(run(otherClient, {"echo", "0", ns.remote, port, "21"}));
        auto shaped = Echo(run(simulatorClient, {"echo", socks, ns.remote, port, "21"}));
        // The direct path is measured before and after the shaped one, so a passing disturbance in
        // one of the two runs doesn't end up in the base that is subtracted.
        direct = Echo::lesser(direct, Echo(run(otherClient, {"echo", "0", ns.remote, port, "21"})));
        auto connectTime = [&](const fs::path& client) {
            auto output = run(client, {"connects", socks, ns.remote, port, "7"});
            return output == "refused" ? -1.0 : std::atof(output.c_str());
        };
        // This client goes through the front too but is not covered by the rule. Subtracting its
        // time takes the SOCKS exchange out of the added delay.
        double unshapedConnect = connectTime(otherClient);
        double shapedConnect = connectTime(simulatorClient);
        bool verySlow = id == "very-slow";
        // The slowest profile gets fewer datagrams further apart, 200 over 2 s instead of 300 over
        // 1.2 s, so that the probe itself doesn't fill the link and add losses of its own.
        int sent = verySlow ? 200 : 300;
        auto echoes = std::atoi(run(simulatorClient, {"udp", socks, ns.remote, udpPort, std::to_string(sent),
                                                      verySlow ? "0.01" : "0.004"})
                                    .c_str());

        auto shape = [&](const std::string& device, const std::string& where, std::int64_t kbps) {
            double bytesPerSecond = static_cast<double>(kbps) * 125;
            // The bucket holds 4 ms of traffic but at least 1600 bytes, enough for a full Ethernet
            // frame. At 10000 kbit/s it is 5000 bytes; at 1000 kbit/s the 500 computed are raised
            // to 1600.
            auto burst = std::to_string(std::max<long>(1600, static_cast<long>(bytesPerSecond / 250)));
            shell(where + "tc qdisc replace dev " + device + " root tbf rate " + std::to_string(kbps) +
                  "kbit burst " + burst + " latency 500ms");
        };
        auto inNamespace = "ip netns exec " + ns.name + " ";
        shape(ns.peer, inNamespace, *c.downKbps);
        auto tbfDown = run(otherClient, {"download", "0", ns.remote, port, downBytes});
        // Removed before the upload is measured, so that its acknowledgements don't come back
        // through the download's shaper.
        shell(inNamespace + "tc qdisc del dev " + ns.peer + " root 2>/dev/null");
        shape(ns.host, "", *c.upKbps);
        auto tbfUp = run(otherClient, {"upload", "0", ns.remote, port, upBytes});
        shell("tc qdisc del dev " + ns.host + " root 2>/dev/null");

        std::string name = id + ": ";
        auto rateLine = [&](const std::string& direction, const std::string& ours, const std::string& tbf,
                            double asked, double seconds) {
            double deviation = rateOf(ours) / asked - 1;
            double anchor = rateOf(tbf) / asked - 1;
            // The allowance is 2 % or tbf's own deviation, whichever is larger. With ours at +2.5
            // %, the goal is met if tbf was off by 3 % and missed if it was off by 1 %. A failed
            // transfer is a miss in either case.
            bool met = !failed(ours) && std::abs(deviation) <= std::max(0.02, std::abs(anchor));
            if (!met)
                misses.push_back(id + " " + direction);
            line(name + direction,
                 failed(ours) ? ours
                              : format("%.0f B/s", rateOf(ours)) + format(" %+.1f %%", deviation * 100),
                 format("%.0f B/s", asked) + format(" over %.1f s; tbf ", seconds) +
                     (failed(tbf) ? tbf : format("%+.1f %%", anchor * 100)) + (met ? "; met" : "; NOT MET"));
        };
        rateLine("download", measuredDown, tbfDown, down, transferSeconds(down));
        rateLine("upload", measuredUp, tbfUp, up, transferSeconds(up));
        // A round trip crosses the link once each way, so both delays add up; a TCP connect is one
        // round trip and is held to the same sum. The value is in seconds, like the measured
        // times.
        double asked = static_cast<double>(c.downDelayMs + c.upDelayMs) / 1000;
        auto delayLine = [&](const std::string& what, double measured, double base) {
            // With 68 ms measured over a base of 1 ms and 65 ms asked, the link added 67 ms, which
            // is 2 ms too much and within the 5 ms allowed. A failed measurement on either side is
            // -1 and counts as a miss.
            double added = measured - base;
            bool met = measured >= 0 && base >= 0 && std::abs(added - asked) <= 0.005;
            if (!met)
                misses.push_back(id + " " + what);
            line(name + what, measured < 0 || base < 0 ? "failed" : format("%.1f ms", added * 1000),
                 format("%.0f ms", asked * 1000) + format(", %+.1f ms", (added - asked) * 1000) +
                     (met ? "; met" : "; NOT MET"));
        };
        delayLine("added round-trip delay", shaped.roundTrip, direct.roundTrip);
        delayLine("added TCP connect time", shapedConnect, unshapedConnect);
        line(name + "TCP connect time, median of 7",
             shapedConnect < 0 ? "failed" : format("%.1f ms", shapedConnect * 1000),
             format("direct %.1f ms", direct.connect * 1000) +
                 format(", through the front unshaped %.1f ms", unshapedConnect * 1000));
        // An echo has to survive the link twice. At a loss of 0.1 each way, 0.9 * 0.9 = 0.81 come
        // back, so 19 % are expected to be missing. The measured share scatters around this, and
        // the line is not judged.
        double expectedLoss = 1 - (1 - c.packetLoss) * (1 - c.packetLoss);
        line(name + "UDP round-trip loss", format("%.1f %%", 100.0 * (sent - echoes) / sent),
             format("%.1f %%", expectedLoss * 100) + format(" of %.0f", sent));
        if (id == "5g")
            line(name + "TCP relay CPU time per MB",
                 format("%.2f ms", cpuDown * 1000 / (std::stod(downBytes) / 1e6)), "no figure");
    }
    std::string missed;
    for (const auto& miss : misses)
        missed += (missed.empty() ? "" : ", ") + miss;
    line("goal: delays within 5 ms, rates as close as tbf", misses.empty() ? "met" : "NOT MET",
         misses.empty() ? "within 2 % or tbf's deviation, in this run" : missed);
    // Named profiles end here, without the scenarios below. A missed goal is reported in the text
    // and doesn't change the exit code.
    if (!everything)
        return finish(0);

    extension.plan(folder, *netplan::NetworkProfile::profile("off"));
    line("off: simulator app connection", run(simulatorClient, {"download", socks, ns.remote, port, "1000"}),
         "refused");

    // One timed scenario: "elevator" is LTE for 10 s, then no signal for 6 s.
    extension.plan(folder, *netplan::NetworkProfile::profile("elevator"));
    // Read once the plan message has been answered, from the same clock the client uses for its
    // start.
    double planAt = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    // Seventeen seconds of pings reach past the end of the stall at 16 s, so the held ping's
    // answer falls within the run.
    std::istringstream pings(run(simulatorClient, {"pings", socks, ns.remote, port, "17"}));
    double stuck = 0, through = 0, clientStart = 0;
    pings >> stuck >> through >> clientStart;
    // Client times count from its own start; the phases count from the plan message.
    stuck += clientStart - planAt;
    // If the client started 0.3 s after the plan, a ping it sent at 9.65 s by its own count is
    // reported at 9.95 s.
    through += clientStart - planAt;
    line("elevator: stall began (first ping held)", format("%.3f s", stuck),
         "10 s, less the 65 ms up delay and up to 20 ms");
    line("elevator: stall ended (held ping answered)", format("%.3f s", through),
         "16 s: held data leaves as the stall ends");

    // A slow reader at 5G: the extension's memory while the download waits for it.
    extension.plan(folder, *netplan::NetworkProfile::profile("5g"));
    double rssBefore = residentMB(extension.pid), rssMost = rssBefore;
    std::atomic<bool> reading{true};
    std::string slowRate;
    // The client runs on a second thread while this one samples the extension's memory every 100
    // ms and keeps the highest value. In 12 s at 200 KB/s the reader takes about 2.4 MB of the
    // 1000 MB asked for, so the sender has data waiting all the time. The rate text is read only
    // after the join.
    std::thread slow([&] {
        slowRate = run(simulatorClient, {"slowread", socks, ns.remote, port, "1000000000"});
        reading = false;
    });
    while (reading) {
        rssMost = std::max(rssMost, residentMB(extension.pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    slow.join();
    line("5g: slow reader (200 KB/s, 12 s) memory", format("%.1f MB", rssMost),
         format("flat; %.1f MB before", rssBefore) + format(", reader got %.0f B/s", rateOf(slowRate)));

    // The front's pass-through path (a process the provider does not take) beside socat.
    std::uint64_t big = 4'000'000'000;
    extension.plan(folder, *netplan::NetworkProfile::profile("lte"));
    // The counter runs from the start of the process, so the transfer's share is the difference of
    // the readings before and after it.
    double frontCPU = extension.cpuSeconds();
    double passThrough = rateOf(run(otherClient, {"download", socks, ns.remote, port, std::to_string(big)}));
    frontCPU = extension.cpuSeconds() - frontCPU;
    pid_t socat = fork();
    if (socat == 0) {
        // Started without the fork option, socat serves a single connection and then ends; its
        // buffer is 1 MiB.
        execlp("socat", "socat", "-b", "1048576", "TCP-LISTEN:17000,bind=127.0.0.1,reuseaddr",
               ("TCP:" + ns.remote + ":7000").c_str(), nullptr);
        _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
        // Looks in the system's list of listening sockets instead of trying to connect, because a
        // trial connection would use up the only one socat accepts. It gives up after 500 tries
        // and goes on.
        if (shell("ss -ltn 'sport = :17000' | grep -q 17000") == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    double viaSocat = rateOf(run(otherClient, {"download", "0", "127.0.0.1", "17000", std::to_string(big)}));
    // Must be read before the waitpid below, which removes the process entry these times come
    // from.
    double socatCPU = cpuSecondsOf(socat); // a zombie keeps its times until it is reaped
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);
    double megabytes = static_cast<double>(big) / 1e6;
    line("pass-through download via the front", format("%.0f MB/s", passThrough / 1e6),
         format("socat -b 1M %.0f MB/s", viaSocat / 1e6) + format(", ratio %.2f", passThrough / viaSocat));
    line("pass-through CPU time per MB, front", format("%.3f ms", frontCPU * 1000 / megabytes),
         format("socat -b 1M %.3f ms", socatCPU * 1000 / megabytes));

    line("goal: pass-through >= socat -b 1M", passThrough >= viaSocat ? "met" : "not met",
         format("ratio %.2f", passThrough / viaSocat));
    // Both sides were asked for the same number of bytes, so comparing the total seconds gives the
    // same verdict as comparing the cost per megabyte.
    line("goal: pass-through CPU/MB <= socat's", frontCPU <= socatCPU ? "met" : "not met",
         format("%.3f", frontCPU * 1000 / megabytes) + format(" vs %.3f ms", socatCPU * 1000 / megabytes));

    return finish(0);
}

} // namespace

int main(int argc, char** argv) {
    // clientRun reads the arguments up to index 5 without a check of its own, so fewer than six
    // must not get through here.
    if (argc >= 6 && std::strcmp(argv[1], "client") == 0)
        return client(argc, argv);
    std::vector<std::string> profiles{"wifi", "5g", "lte", "3g", "edge", "very-slow"};
    if (argc == 1)
        return orchestrate(argv[0], profiles, true);
    std::vector<std::string> chosen(argv + 1, argv + argc);
    // All names are checked before anything is set up: one unknown name prints the usage and ends
    // with code 2, even if the others are valid.
    bool known = std::all_of(chosen.begin(), chosen.end(), [&](const auto& id) {
        return std::find(profiles.begin(), profiles.end(), id) != profiles.end();
    });
    if (known)
        return orchestrate(argv[0], chosen, false);
    std::fprintf(stderr, "usage: netext-bench [wifi|5g|lte|3g|edge|very-slow ...]\n");
    return 2;
}
