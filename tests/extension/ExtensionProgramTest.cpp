// The extension program end to end: real processes behind the flow front, a remote host in the
// test's own network namespace, and plans over the control socket.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/appproxy/ControlClient.h"
#include "platform/system/Home.h"
#include "platform/system/UnixSocketAddress.h"
#include "tests/extension/NetworkNamespace.h"
#include "tests/support/TestSupport.h"

using namespace netexttest;
namespace fs = std::filesystem;

namespace {

struct ClientRun {
    int status = -1;
    std::string output;
    double seconds = 0;
};

// Runs `program` with `arguments` (stdin from /dev/null), collects its output and times it.
ClientRun runClient(const fs::path& program, const std::vector<std::string>& arguments) {
    const auto start = std::chrono::steady_clock::now();
    auto run = testsupport::runProgram(program, arguments);
    return {run.status, std::move(run.out),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

int connectUnix(const fs::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (UnixSocketAddress(path.native()).connect(fd) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends one request line and waits up to 30 s for the answer line; nothing when none comes.
std::optional<nlohmann::json> request(int fd, const nlohmann::json& message) {
    auto line = message.dump() + "\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return std::nullopt;
    std::string answer;
    char c;
    pollfd waiting{fd, POLLIN, 0};
    while (poll(&waiting, 1, 30000) == 1 && read(fd, &c, 1) == 1) {
        if (c == '\n')
            return nlohmann::json::parse(answer, nullptr, false);
        answer += c;
    }
    return std::nullopt;
}

// The extension program's command line and environment (with the runtime folder `runtime`), made
// before a fork: the child of a process with threads runs only what is safe there until it execs.
class ExtensionCommand {
public:
    ExtensionCommand(const fs::path& runtime, const std::vector<std::string>& arguments)
        : program_((testsupport::toolDirectory() / "TidewrightNetworkExtension").string())
        , arguments_(arguments)
        , environment_({"XDG_RUNTIME_DIR=" + runtime.string()}) {
        argv_.push_back(program_.data());
        for (auto& argument : arguments_)
            argv_.push_back(argument.data());
        argv_.push_back(nullptr);
    }

    [[noreturn]] void exec() const {
        execve(program_.c_str(), argv_.data(), environment_.table());
        _exit(127);
    }

private:
    std::string program_;
    std::vector<std::string> arguments_;
    std::vector<char*> argv_;
    testsupport::ChildEnvironment environment_;
};

// Starts the extension program with `arguments` and the runtime folder `runtime`; answers once
// its control socket is there (or after 60 s: an instrumented extension on a loaded machine
// takes its time to start).
pid_t launchExtension(const fs::path& runtime, const std::vector<std::string>& arguments,
                      const fs::path& control, std::optional<rlimit> files = std::nullopt) {
    const ExtensionCommand command(runtime, arguments);
    pid_t pid = fork();
    if (pid == 0) {
        if (files)
            setrlimit(RLIMIT_NOFILE, &*files);
        command.exec();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(control) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pid;
}

int pidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// A copy of the descriptor `fd` of the process behind `pidfd`.
int pidfdGetfd(int pidfd, int fd) {
    return static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
}

// The extension program started as launchExtension does, but with every listen(2) it makes held
// until `atListen` (on a thread of this process) has looked at the socket, a descriptor of it
// handed over, while the call waits. Ends the program and its watch when it goes.
class ExtensionHeldAtListen {
public:
    ExtensionHeldAtListen(const fs::path& runtime, const std::vector<std::string>& arguments,
                          std::function<void(int socket)> atListen)
        : atListen_(std::move(atListen)) {
        int ready[2], go[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0)
            return;
        const ExtensionCommand command(runtime, arguments);
        pid_ = fork();
        if (pid_ == 0) {
            sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_listen, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog rules{static_cast<unsigned short>(std::size(filter)), filter};
            if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
                _exit(126);
            const int notify = static_cast<int>(
                syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &rules));
            char byte = 0;
            // The parent takes the watch's descriptor from this process before the program runs.
            if (notify < 0 || write(ready[1], &notify, sizeof notify) != sizeof notify ||
                read(go[0], &byte, 1) != 1)
                _exit(126);
            command.exec();
        }
        close(ready[1]);
        close(go[0]);
        int childNotify = -1;
        pidfd_ = pid_ > 0 ? pidfdOpen(pid_) : -1;
        if (pidfd_ >= 0 && read(ready[0], &childNotify, sizeof childNotify) == sizeof childNotify)
            notify_ = pidfdGetfd(pidfd_, childNotify);
        if (write(go[1], "g", 1) != 1)
            notify_ = -1;
        close(ready[0]);
        close(go[1]);
        if (notify_ >= 0)
            watch_ = std::thread([this] { watch(); });
    }
    ~ExtensionHeldAtListen() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        stop_ = true;
        if (watch_.joinable())
            watch_.join();
        for (const int fd : {notify_, pidfd_})
            if (fd >= 0)
                close(fd);
    }
    ExtensionHeldAtListen(const ExtensionHeldAtListen&) = delete;
    ExtensionHeldAtListen& operator=(const ExtensionHeldAtListen&) = delete;

    bool watching() const { return notify_ >= 0; }
    pid_t pid() const { return pid_; }

private:
    void watch() {
        while (!stop_) {
            pollfd waiting{notify_, POLLIN, 0};
            if (poll(&waiting, 1, 50) != 1)
                continue;
            if ((waiting.revents & POLLIN) == 0)
                return; // the program has gone
            seccomp_notif call{};
            if (ioctl(notify_, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0)
                continue;
            if (const int socket = pidfdGetfd(pidfd_, static_cast<int>(call.data.args[0])); socket >= 0) {
                atListen_(socket);
                close(socket);
            }
            seccomp_notif_resp answer{};
            answer.id = call.id;
            answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ioctl(notify_, SECCOMP_IOCTL_NOTIF_SEND, &answer);
        }
    }

    std::function<void(int)> atListen_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int notify_ = -1;
    std::atomic<bool> stop_{false};
    std::thread watch_;
};

std::string withLeadingZeros(const std::string& address) {
    std::string text;
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        auto end = address.find('.', start);
        text += (i ? "." : "") + std::string("00") + address.substr(start, end - start);
        start = end + 1;
    }
    return text;
}

struct ExtensionProgramTest : testing::Test {
    testsupport::TemporaryHome home;
    NetworkNamespace ns;
    asio::io_context remoteLoop;
    std::unique_ptr<asio::ip::tcp::acceptor> listener;
    std::thread remoteThread;
    // Made by a test whose other user must reach the control socket; it outlives the extension.
    std::optional<testsupport::ReachableFolder> reachable;
    pid_t extension = -1;
    fs::path runtime;
    fs::path controlPath;
    std::uint16_t socksPort = 0;
    fs::path simulatorClient;
    std::string installFolder = platform::makeUUID();

    void SetUp() override {
        REQUIRE_NAMESPACE(ns);
        // The remote host answers "hello" to every connection.
        ns.inside([&] {
            listener = std::make_unique<asio::ip::tcp::acceptor>(
                remoteLoop, asio::ip::tcp::endpoint(asio::ip::make_address(ns.remoteAddress()), 0));
        });
        remoteThread = std::thread([this] {
            while (true) {
                std::error_code error;
                auto socket = listener->accept(error);
                if (error)
                    return;
                asio::write(socket, asio::buffer(std::string("hello\n")), error);
            }
        });

        runtime = home.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        controlPath = runtime / "com.corvantel.Tidewright.netext.sock";
        extension = launchExtension(runtime, {"--socks-port", "0"}, controlPath);
        ASSERT_TRUE(fs::exists(controlPath));

        auto app = home.path() / "Library/Developer/CoreSimulator/Devices" / platform::makeUUID() /
                   "data/Containers/Bundle/Application" / installFolder / "Shop.app";
        fs::create_directories(app);
        simulatorClient = app / "Shop";
        fs::copy_file("/usr/bin/curl", simulatorClient);
    }

    void TearDown() override {
        if (extension > 0) {
            kill(extension, SIGTERM);
            waitpid(extension, nullptr, 0);
        }
        if (listener) {
            shutdown(listener->native_handle(), SHUT_RDWR);
            if (remoteThread.joinable())
                remoteThread.join();
        }
    }

    std::string plan(const std::string& blocked = "", std::int64_t delayMs = 300) {
        nlohmann::json conditions{
            {"downDelayMs", delayMs}, {"upDelayMs", delayMs}, {"packetLoss", 0}, {"stalled", false}};
        if (delayMs == 0)
            conditions["downKbps"] = 0; // a rate of 0 makes the plan unusable
        nlohmann::json plan{
            {"rules",
             {{{"installFolders", {installFolder}},
               {"profileID", "slow"},
               {"phases", {{{"label", "Slow"}, {"seconds", 0}, {"conditions", conditions}}}}}}}};
        if (!blocked.empty())
            plan["blockedHosts"] = {blocked};
        return plan.dump();
    }

    void start(const std::string& planText) {
        const auto answer =
            appproxy::ControlClient(controlPath).start(appproxy::control::configurationWithPlan(planText));
        ASSERT_TRUE(answer.ok) << answer.error;
        ASSERT_TRUE(answer.socksPort);
        socksPort = *answer.socksPort;
    }

    bool message(const std::string& planText) {
        return appproxy::ControlClient(controlPath).sendMessage(planText).ok;
    }

    ClientRun fetch(const fs::path& client) {
        return runClient(
            client,
            {"-s", "--max-time", "60", "--socks5", "127.0.0.1:" + std::to_string(socksPort),
             "telnet://" + ns.remoteAddress() + ":" + std::to_string(listener->local_endpoint().port())});
    }
};

// A runtime folder of the user's own (0700) in the scratch home, where an extension keeps its
// control socket.
fs::path privateRuntimeFolder(const testsupport::TemporaryHome& home) {
    const auto runtime = home.path() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    return runtime;
}

} // namespace

// The control socket is at its path only once it listens: at the program's listen(2) on it, held
// there, the path names nothing yet (the socket is bound under another name beside it), so the
// system's one connect after the file appears is never refused.
TEST(ExtensionProgram, ItsControlSocketIsAtItsPathOnlyOnceItListens) {
    testsupport::TemporaryHome home;
    const auto runtime = privateRuntimeFolder(home);
    const auto control = runtime / "com.corvantel.Tidewright.netext.sock";
    struct Seen {
        std::string boundName;
        bool pathExisted = false;
    };
    std::mutex lock;
    std::vector<Seen> seen; // at each listen of a Unix socket
    ExtensionHeldAtListen extension(runtime, {"--socks-port", "0"}, [&](int socket) {
        sockaddr_un address{};
        socklen_t length = sizeof address;
        if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            address.sun_family != AF_UNIX)
            return;
        const std::lock_guard guard(lock);
        seen.push_back(
            {fs::path(address.sun_path).filename().string(), fs::exists(fs::symlink_status(control))});
    });
    ASSERT_TRUE(extension.watching());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(control) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int fd = connectUnix(control);
    EXPECT_GE(fd, 0) << "connecting once the file is there: " << std::strerror(errno);
    if (fd >= 0)
        close(fd);
    const std::lock_guard guard(lock);
    ASSERT_EQ(seen.size(), 1u) << "one Unix socket listens";
    EXPECT_FALSE(seen[0].pathExisted) << "the path named something before the socket listened";
    EXPECT_NE(seen[0].boundName, control.filename().string());
    EXPECT_TRUE(seen[0].boundName.starts_with(control.filename().string()));
}

// An extension killed between the bind and the rename of its control socket leaves the socket
// under its temporary name; the next start removes it, and its path is served as usual.
TEST(ExtensionProgram, TheNextStartRemovesTheTemporaryNameOfOneKilledBeforeItsRename) {
    testsupport::TemporaryHome home;
    const auto runtime = privateRuntimeFolder(home);
    const auto control = runtime / "com.corvantel.Tidewright.netext.sock";
    std::atomic<pid_t> victim{0};
    std::atomic<bool> killed{false};
    {
        ExtensionHeldAtListen extension(runtime, {"--socks-port", "0"}, [&](int) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (victim.load() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Held in its listen(2), after the bind and before the rename.
            if (victim.load() > 0 && kill(victim.load(), SIGKILL) == 0)
                killed = true;
        });
        ASSERT_TRUE(extension.watching());
        victim = extension.pid();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!killed && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(killed);
    } // reaped here
    // The lock beside the path stays: it decides who serves, and holds nothing once its holder has
    // ended.
    const auto lock = runtime / ("." + control.filename().string() + ".lock");
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(runtime))
        if (entry.path() != lock)
            left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u) << "the killed extension's socket under its temporary name";
    EXPECT_TRUE(left[0].filename().string().ends_with(".new")) << left[0];
    EXPECT_FALSE(fs::exists(control));

    pid_t next = launchExtension(runtime, {"--socks-port", "0"}, control);
    EXPECT_TRUE(fs::exists(control));
    EXPECT_FALSE(fs::exists(fs::symlink_status(left[0]))) << "left behind for good";
    // Answering, it also has its signal handling in place.
    EXPECT_TRUE(appproxy::ControlClient(control).stop().ok);
    kill(next, SIGTERM);
    waitpid(next, nullptr, 0);
    for (const auto& entry : fs::directory_iterator(runtime))
        EXPECT_EQ(entry.path(), lock) << "left behind";
}

namespace {

std::optional<std::pair<dev_t, ino_t>> fileAt(const fs::path& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return std::pair{status.st_dev, status.st_ino};
}

// Waits up to 60 s for `pid` to end; its exit status, or nothing when it is still running then.
std::optional<int> exitOf(
    pid_t pid, const std::function<bool()>& giveUp = [] { return false; }) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !giveUp()) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

} // namespace

// A second extension started on the control path of one that runs leaves that one's socket alone
// and fails with a reason; and an extension that exits removes its path only while the socket
// there is still the one it made.
TEST(ExtensionProgram, ALiveControlSocketIsNeitherTakenNorRemovedByAnotherExtension) {
    testsupport::TemporaryHome home;
    const auto runtime = privateRuntimeFolder(home);
    const auto control = runtime / "com.corvantel.Tidewright.netext.sock";
    pid_t first = launchExtension(runtime, {"--socks-port", "0"}, control);
    const auto firstFile = fileAt(control);
    ASSERT_TRUE(firstFile);

    const auto told = home.path() / "second.err";
    const auto program = testsupport::toolDirectory() / "TidewrightNetworkExtension";
    pid_t second = fork();
    if (second == 0) {
        const int err = open(told.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || dup2(err, 2) < 0)
            _exit(126);
        execl(program.c_str(), program.c_str(), "--control", control.c_str(), "--socks-port", "0", nullptr);
        _exit(127);
    }
    const auto status = exitOf(second, [&] { return fileAt(control) != firstFile; });
    if (!status) {
        kill(second, SIGKILL);
        waitpid(second, nullptr, 0);
    }
    EXPECT_EQ(fileAt(control), firstFile) << "the running extension's socket stays in place";
    EXPECT_EQ(status, std::optional<int>(1));
    const auto reason = testsupport::readText(told);
    EXPECT_NE(reason.find(control.string()), std::string::npos) << reason;
    EXPECT_NE(reason.find("another running network extension"), std::string::npos) << reason;
    EXPECT_TRUE(appproxy::ControlClient(control).stop().ok) << "the first still answers";

    // Another program's socket put in place of the first's: the first's exit leaves it.
    const int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto otherName = runtime / "other.sock";
    ASSERT_EQ(UnixSocketAddress(otherName.native()).bind(other), 0);
    ASSERT_EQ(listen(other, 4), 0);
    ASSERT_EQ(rename(otherName.c_str(), control.c_str()), 0);
    const auto otherFile = fileAt(control);
    kill(first, SIGTERM);
    EXPECT_EQ(exitOf(first), std::optional<int>(0));
    EXPECT_EQ(fileAt(control), otherFile) << "removed another program's socket";
    close(other);
    fs::remove(control);

    // Alone on its path, an extension removes its own socket as it exits.
    pid_t third = launchExtension(runtime, {"--socks-port", "0"}, control);
    ASSERT_TRUE(appproxy::ControlClient(control).stop().ok);
    kill(third, SIGTERM);
    EXPECT_EQ(exitOf(third), std::optional<int>(0));
    EXPECT_FALSE(fs::exists(fs::symlink_status(control)));
}

// Extensions started together on one control path: seven start at the same moment while an
// eighth is between the bind and the rename that puts its socket at the path (its listen(2) held
// there), where nothing answers at the path yet. That one serves; every other fails with the
// reason and leaves the path alone; and the path answers, served by that one, until it exits.
TEST(ExtensionProgram, OfExtensionsStartedTogetherOneServesAndTheOthersSayWhy) {
    testsupport::TemporaryHome home;
    const auto runtime = privateRuntimeFolder(home);
    const auto control = runtime / "com.corvantel.Tidewright.netext.sock";
    constexpr int others = 7;
    const ExtensionCommand command(runtime, {"--socks-port", "0"});
    std::vector<std::string> told;
    for (int i = 0; i < others; ++i)
        told.push_back((home.path() / ("told-" + std::to_string(i))).string());

    std::vector<pid_t> started;
    std::map<pid_t, int> ended;
    std::atomic<bool> atListen{false}, othersDone{false};
    ExtensionHeldAtListen first(runtime, {"--socks-port", "0"}, [&](int) {
        if (atListen.exchange(true))
            return;
        // Each waits at the gate until the last write end closes; then all start at once.
        int gate[2];
        if (pipe2(gate, O_CLOEXEC) == 0) {
            for (int i = 0; i < others; ++i) {
                const pid_t pid = fork();
                if (pid == 0) {
                    close(gate[1]);
                    char byte;
                    const int err = open(told[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    if (read(gate[0], &byte, 1) != 0 || err < 0 || dup2(err, 2) < 0)
                        _exit(126);
                    command.exec();
                }
                started.push_back(pid);
            }
            close(gate[0]);
            close(gate[1]);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ended.size() < started.size() && std::chrono::steady_clock::now() < deadline) {
            for (const pid_t pid : started) {
                int status = 0;
                if (!ended.contains(pid) && waitpid(pid, &status, WNOHANG) == pid)
                    ended[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        othersDone = true;
    });
    ASSERT_TRUE(first.watching());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!othersDone && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(othersDone);
    ASSERT_EQ(started.size(), static_cast<std::size_t>(others));
    EXPECT_EQ(ended.size(), started.size()) << "extensions serving side by side";
    for (int i = 0; i < others; ++i) {
        if (!ended.contains(started[i])) {
            kill(started[i], SIGKILL);
            waitpid(started[i], nullptr, 0);
            continue;
        }
        EXPECT_EQ(ended[started[i]], 1);
        const auto reason = testsupport::readText(told[i]);
        EXPECT_NE(reason.find(control.string()), std::string::npos) << reason;
        EXPECT_NE(reason.find("another running network extension"), std::string::npos) << reason;
    }

    // Released, the first puts its socket in place; it answers there until it exits.
    const auto served = [&] {
        const int fd = connectUnix(control);
        ucred peer{};
        socklen_t length = sizeof peer;
        const bool answered = fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
        if (fd >= 0)
            close(fd);
        return answered && peer.pid == first.pid();
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!served() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(served());
    EXPECT_TRUE(appproxy::ControlClient(control).stop().ok);
    kill(first.pid(), SIGTERM);
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::exists(fs::symlink_status(control)) && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(fs::exists(fs::symlink_status(control))) << "its exit removes its socket";
}

TEST_F(ExtensionProgramTest, AdmitsSimulatorAppsPassesOthersAndRefusesBlockedHosts) {
    struct stat info {};
    ASSERT_EQ(stat(controlPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The link adds 2 x 1.5 s to a fetch. Load only lengthens both fetches, so the shaped one is
    // checked against that floor and the unshaped one against half of it: a margin of 1.5 s that
    // no scheduling delay of a local fetch comes near.
    start(plan("", 1500));
    auto simulator = fetch(simulatorClient);
    EXPECT_EQ(simulator.output, "hello\n");
    EXPECT_GE(simulator.seconds, 3.0) << "the simulator app's connection is delayed by its link";
    auto other = fetch("/usr/bin/curl");
    EXPECT_EQ(other.output, "hello\n");
    EXPECT_LT(other.seconds + 1.5, simulator.seconds) << "another process passes through unshaped";

    // A new plan by message, with the host written with leading zeros: refused without a restart.
    ASSERT_TRUE(message(plan(withLeadingZeros(ns.remoteAddress()))));
    auto blocked = fetch(simulatorClient);
    EXPECT_NE(blocked.status, 0);
    EXPECT_EQ(blocked.output, "");
    EXPECT_EQ(fetch("/usr/bin/curl").output, "hello\n") << "blocking is for simulator apps only";

    // A plan with a rate of 0 is refused and the plan in force stays.
    ASSERT_TRUE(message(plan("", 0)));
    EXPECT_EQ(fetch(simulatorClient).output, "");
    EXPECT_EQ(waitpid(extension, nullptr, WNOHANG), 0) << "the extension kept running";

    ASSERT_TRUE(message(plan()));
    EXPECT_EQ(fetch(simulatorClient).output, "hello\n");
}

TEST_F(ExtensionProgramTest, RefusesMessagesFromAnotherUser) {
    // The other user could not pass through $TMPDIR, which holds the home, when it is private: the
    // extension runs again with its runtime folder in one that every user may pass through.
    kill(extension, SIGTERM);
    waitpid(extension, nullptr, 0);
    reachable.emplace();
    runtime = reachable->path() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    controlPath = runtime / "com.corvantel.Tidewright.netext.sock";
    extension = launchExtension(runtime, {"--socks-port", "0"}, controlPath);
    ASSERT_TRUE(fs::exists(controlPath));
    start(plan(ns.remoteAddress()));
    ASSERT_EQ(fetch(simulatorClient).output, "");

    // Even with the file opened up, the extension itself checks who is calling.
    chmod(controlPath.c_str(), 0666);
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    auto unblocking = plan();
    pid_t child = fork();
    if (child == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        // A change of user makes /proc/self/fd root's, which a long socket path is reached through.
        prctl(PR_SET_DUMPABLE, 1);
        int fd = connectUnix(controlPath);
        if (fd < 0)
            _exit(3);
        auto answer = request(fd, {{"op", "message"}, {"data", unblocking}});
        _exit(answer ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user got an answer (or could not even try)";
    EXPECT_EQ(fetch(simulatorClient).output, "") << "the plan must not have changed";
    EXPECT_TRUE(message(unblocking));
    EXPECT_EQ(fetch(simulatorClient).output, "hello\n");
}

TEST_F(ExtensionProgramTest, TheControlClientStartsMessagesAndStopsTheProgram) {
    appproxy::ControlClient client(controlPath);
    auto started = client.start(appproxy::control::configurationWithPlan(plan()));
    ASSERT_TRUE(started.ok) << started.error;
    ASSERT_TRUE(started.socksPort);
    socksPort = *started.socksPort;
    EXPECT_EQ(fetch(simulatorClient).output, "hello\n");

    // A plan that is not readable is answered at once and leaves the plan in force.
    auto garbled = client.sendMessage("{\"rules\":");
    EXPECT_TRUE(garbled.ok) << garbled.error;
    EXPECT_TRUE(client.sendMessage(plan(ns.remoteAddress())).ok);
    EXPECT_EQ(fetch(simulatorClient).output, "") << "the blocking plan is in force";

    auto stopped = client.stop();
    EXPECT_TRUE(stopped.ok) << stopped.error;
    auto afterStop = fetch("/usr/bin/curl");
    EXPECT_NE(afterStop.status, 0) << "the SOCKS front no longer takes connections";
    EXPECT_EQ(waitpid(extension, nullptr, WNOHANG), 0) << "the extension keeps running for the next start";
}

TEST_F(ExtensionProgramTest, TheControlClientReportsTheProgramsErrorsAndAMissingProgram) {
    // A second extension whose SOCKS port is taken: its start fails with the system's reason.
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto secondControl = runtime / "second.sock";
    pid_t second = launchExtension(
        runtime,
        {"--control", secondControl.string(), "--socks-port", std::to_string(taken.local_endpoint().port())},
        secondControl);
    auto refused =
        appproxy::ControlClient(secondControl).start(appproxy::control::configurationWithPlan(plan()));
    kill(second, SIGTERM);
    waitpid(second, nullptr, 0);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, std::error_code(EADDRINUSE, std::system_category()).message());

    // Once the program has gone, the client says so instead of waiting.
    kill(extension, SIGTERM);
    waitpid(extension, nullptr, 0);
    extension = -1;
    auto gone = appproxy::ControlClient(controlPath).start(appproxy::control::configurationWithPlan(plan()));
    EXPECT_FALSE(gone.ok);
    EXPECT_NE(gone.error.find("not running"), std::string::npos) << gone.error;
}

TEST_F(ExtensionProgramTest, EveryRequestOnOneConnectionGetsItsOwnAnswer) {
    start(plan(ns.remoteAddress()));
    ASSERT_EQ(fetch(simulatorClient).output, "") << "the blocking plan is in force";

    int fd = connectUnix(controlPath);
    ASSERT_GE(fd, 0);
    const std::size_t depth = 100000;
    struct Row {
        const char* name;
        std::string line;
        bool ok;
    };
    const std::vector<Row> rows{
        {"op that is a number", R"({"op":7})", false},
        {"op that is null", R"({"op":null})", false},
        {"nested 100,000 levels",
         R"({"op":"message","data":)" + std::string(depth, '[') + std::string(depth, ']') + "}", false},
        {"start with a plan that can't be read",
         nlohmann::json{{"op", "start"}, {"configuration", {{"plan", "{\"rules\":"}}}}.dump(), false},
        {"start with a plan of 10^15 ms delay",
         nlohmann::json{{"op", "start"}, {"configuration", {{"plan", plan("", 1'000'000'000'000'000)}}}}
             .dump(),
         false},
        {"message that can't be read (answered before it is applied)",
         nlohmann::json{{"op", "message"}, {"data", "{\"rules\":"}}.dump(), true},
    };
    for (const auto& row : rows) {
        auto line = row.line + "\n";
        ASSERT_EQ(send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()))
            << row.name;
        std::string answer;
        char c;
        pollfd waiting{fd, POLLIN, 0};
        while (poll(&waiting, 1, 10000) == 1 && read(fd, &c, 1) == 1 && c != '\n')
            answer += c;
        auto json = nlohmann::json::parse(answer, nullptr, false);
        ASSERT_TRUE(json.is_object()) << row.name << ": no answer";
        EXPECT_EQ(json["ok"], row.ok) << row.name << ": " << answer;
        if (!row.ok)
            EXPECT_TRUE(json["error"].is_string()) << row.name;
    }
    close(fd);
    EXPECT_EQ(waitpid(extension, nullptr, WNOHANG), 0) << "the extension kept running";
    EXPECT_EQ(fetch(simulatorClient).output, "") << "the plan in force stays";
}

namespace {

double cpuSecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index)
        if (index == 14 || index == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string softFileLimitOf(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line))
        if (line.starts_with("Max open files")) {
            std::istringstream fields(line.substr(14));
            std::string soft;
            fields >> soft;
            return soft;
        }
    return "";
}

} // namespace

TEST_F(ExtensionProgramTest, OutOfDescriptorsTheFrontWaitsAndRecovers) {
    // Started with a low soft limit, the program raises it to the hard one.
    auto raisedControl = runtime / "raised.sock";
    pid_t raised = launchExtension(runtime, {"--control", raisedControl.string(), "--socks-port", "0"},
                                   raisedControl, rlimit{64, 4096});
    auto soft = softFileLimitOf(raised);
    kill(raised, SIGTERM);
    waitpid(raised, nullptr, 0);
    EXPECT_EQ(soft, "4096");

    // With 64 descriptors at most, 80 clients that never speak use them all up.
    kill(extension, SIGTERM);
    waitpid(extension, nullptr, 0);
    fs::remove(controlPath);
    extension = launchExtension(runtime, {"--socks-port", "0", "--handshake-timeout", "2"}, controlPath,
                                rlimit{64, 64});
    start(plan());
    std::vector<int> idle;
    for (int i = 0; i < 80; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(socksPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        idle.push_back(fd);
    }
    double cpuBefore = cpuSecondsOf(extension);
    auto wallBefore = std::chrono::steady_clock::now();
    // Once the silent ones have timed out, a new client gets through.
    auto run = runClient(
        "/usr/bin/curl",
        {"-s", "--max-time", "30", "--retry", "0", "--socks5", "127.0.0.1:" + std::to_string(socksPort),
         "telnet://" + ns.remoteAddress() + ":" + std::to_string(listener->local_endpoint().port())});
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    double cpu = cpuSecondsOf(extension) - cpuBefore;
    EXPECT_EQ(run.output, "hello\n");
    // Spinning on a failing accept costs most of a core; waiting costs next to nothing.
    EXPECT_LT(cpu, 0.25 * wall) << cpu << " s of CPU in " << wall << " s";
    for (int fd : idle)
        close(fd);
    EXPECT_EQ(waitpid(extension, nullptr, WNOHANG), 0) << "the extension kept running";
}

namespace {

// The scheduling policy of each thread of `pid`, by thread id.
std::map<pid_t, int> schedulingPolicies(pid_t pid) {
    std::map<pid_t, int> policies;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int index = 3; index <= 41 && fields >> field; ++index)
            if (index == 41)
                policies[static_cast<pid_t>(std::stol(task.path().filename().string()))] = std::stoi(field);
    }
    return policies;
}

// Whether this process may take real-time scheduling, tried in a child so nothing here changes.
bool realTimeAllowed() {
    pid_t child = fork();
    if (child == 0) {
        sched_param priority{};
        priority.sched_priority = sched_get_priority_min(SCHED_RR);
        _exit(sched_setscheduler(0, SCHED_RR, &priority) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST_F(ExtensionProgramTest, OnlyTheRelayLoopRunsAheadOfOrdinaryWork) {
    start(plan());
    EXPECT_EQ(fetch(simulatorClient).output, "hello\n");
    // The relay loop is the main thread; the owner and name lookups run on threads of their own.
    auto policies = schedulingPolicies(extension);
    ASSERT_GT(policies.size(), 1u);
    EXPECT_EQ(policies[extension], realTimeAllowed() ? SCHED_RR : SCHED_OTHER);
    for (const auto& [thread, policy] : policies)
        if (thread != extension)
            EXPECT_EQ(policy, SCHED_OTHER) << "thread " << thread;
}
