/*
 * Keeps the state that several processes share in one JSON file, and starts and watches processes
 * that run beside the caller. A read or an update takes the lock, lays the stored keys over the
 * defaults and repairs those whose kind would break callers; an update then writes a new file and
 * renames it over the old one. Started processes are watched through a descriptor, while a
 * detached thread reaps them.
 */
#include "platform/netsetup/StandInState.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include "platform/system/ChildProcess.h"
#include "platform/system/Environment.h"
#include "platform/system/FileLock.h"
#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace netsetup::standin {

namespace {

// Readers index a const state with [], which needs the key to exist, so a key read that way
// belongs here.
json defaults() {
    return json{{"extension", "absent"},         {"nextAnswer", ""},
                {"proxyAllowed", nullptr},       {"proxyQuestion", false},
                {"socksPort", defaultSocksPort}, {"configurations", json::array()},
                {"tunnel", json::object()}};
}

fs::path stateFile() {
    return stateFolder() / "state.json";
}

// The caller holds the lock. Text that doesn't parse gives a discarded value instead of an
// exception, which is no object, so the defaults stand. Stored keys unknown here are kept and
// survive the next write.
json readUnlocked() {
    auto state = defaults();
    const auto text = platform::readFile(stateFile(), platform::maxStateFileSize);
    if (!text)
        return state;
    auto stored = json::parse(*text, nullptr, false);
    if (stored.is_object())
        for (auto& [key, value] : stored.items())
            state[key] = value;
    if (!state["configurations"].is_array())
        state["configurations"] = json::array();
    if (!state["tunnel"].is_object())
        state["tunnel"] = json::object();
    // 70000 or -1 becomes the default port; 0 stays, as it asks for any free port.
    if (!state["socksPort"].is_number_integer() || state["socksPort"].get<int>() < 0 ||
        state["socksPort"].get<int>() > 65535)
        state["socksPort"] = defaultSocksPort;
    return state;
}

// The caller holds the lock, as all writers use the same ".new" name. On failure the old state
// file stays as it was.
void writeUnlocked(const json& state, bool durable = true) {
    const auto target = stateFile();
    const auto temporary = target.string() + ".new";
    // The mode given here counts only for a file that is created; the fchmod below covers a
    // leftover one.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("The network setup can’t be saved.");
    const auto text = state.dump(2);
    // A short write counts as a failure, so a cut-off text never replaces the state.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::fchmod(fd, 0600);
    // Flushed before the rename, or a power loss could leave the new name on a file without its
    // content.
    if (durable)
        ::fsync(fd);
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("The network setup can’t be saved.");
    }
}

// Held for the life of the object. The lock needs its own file because each write replaces
// state.json, and a lock on that would stay with the replaced file.
class Lock {
public:
    Lock()
        : file_(stateFolder() / "state.lock") {}

private:
    platform::FileLock file_;
};

} // namespace

fs::path stateFolder() {
    const auto folder = platform::homeDirectory() / "Library/NetworkSetup";
    std::error_code error;
    fs::create_directories(folder, error);
    fs::permissions(folder, fs::perms::owner_all, error);
    return folder;
}

fs::path tunnelSocket() {
    return stateFolder() / "tunnel.sock";
}

json read() {
    Lock lock;
    return readUnlocked();
}

// When `change` throws, nothing is written and the lock is released. A failed write throws as
// well, so an answer means the change was stored.
template <typename R> R update(const std::function<R(json&)>& change) {
    Lock lock;
    auto state = readUnlocked();
    R result = change(state);
    writeUnlocked(state);
    return result;
}
// The template's body is visible only here, so another result type needs its own line.
template bool update<bool>(const std::function<bool(json&)>&);
template json update<json>(const std::function<json(json&)>&);

void update(const std::function<void(json&)>& change) {
    Lock lock;
    auto state = readUnlocked();
    change(state);
    writeUnlocked(state);
}

void updateRunning(const std::function<void(json&)>& change) {
    Lock lock;
    auto state = readUnlocked();
    change(state);
    writeUnlocked(state, false);
}

// Pids of 0 and below are refused first, since kill() takes them as process groups or as every
// process.
bool isExtensionProcess(long pid) {
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
    std::error_code error;
    const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error)
        return false;
    // A zombie still answers kill(); its state letter is Z.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The program's name stands in parentheses and may itself contain ")", so the last one counts.
    // In "42 (a) b) Z 1" the state letter is two places after it.
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
        return false;
    return exe.filename() == "TidewrightNetworkExtension";
}

} // namespace netsetup::standin

namespace netsetup::standin {

// The variable counts only if its whole text is a number from 0 to 65535: "8080x" and "70000" fall
// back to the state.
int socksPort(const json& state) {
    if (const auto port = platform::environmentValue("TDW_NETEXT_SOCKS_PORT"); port && !port->empty()) {
        char* end = nullptr;
        const long value = std::strtol(port->c_str(), &end, 10);
        if (*end == '\0' && value >= 0 && value <= 65535)
            return static_cast<int>(value);
    }
    return state.value("socksPort", defaultSocksPort);
}

DetachedProcess::DetachedProcess(long pid, int descriptor)
    : pid_(pid)
    , descriptor_(new int(descriptor), [](const int* fd) {
        if (*fd >= 0)
            ::close(*fd);
        delete fd;
    }) {}

// A pidfd becomes readable when its process ends, reaped or not; the timeout of 0 keeps this from
// blocking. Without a pidfd, the end shows only after the reaper has collected the process.
bool DetachedProcess::hasEnded() const {
    if (*descriptor_ < 0)
        return ::kill(static_cast<pid_t>(pid_), 0) != 0;
    pollfd ended{*descriptor_, POLLIN, 0};
    return ::poll(&ended, 1, 0) > 0;
}

void DetachedProcess::terminate() const {
    if (*descriptor_ >= 0)
        ::pidfd_send_signal(*descriptor_, SIGTERM, nullptr, 0);
    else if (!hasEnded())
        ::kill(static_cast<pid_t>(pid_), SIGTERM);
}

// Neither way waits for the program: an answer means that it was started, not that it is ready.
std::optional<DetachedProcess> spawnDetached(const std::string& program, char* const argv[],
                                             char* const envp[], Lifetime lifetime) {
    if (lifetime == Lifetime::endsWithUs) {
        platform::ChildStart start;
        start.group = platform::ChildStart::Group::session;
        const pid_t pid = platform::spawnChild(program, argv, envp, start);
        if (pid <= 0)
            return std::nullopt;
        DetachedProcess process(pid, ::pidfd_open(pid, 0));
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
        return process;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Blocked and ignored signals pass on through exec. Without this reset, a SIGTERM blocked in
    // the calling thread would stay blocked in the new process, and asking it to end would have no
    // effect.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    pid_t pid = -1;
    // posix_spawn returns the error number itself and doesn't set errno.
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0 || pid <= 0)
        return std::nullopt;
    // Opened (close-on-exec) before the reaper starts: until it reaps, the number can be no other
    // process's.
    DetachedProcess process(pid, ::pidfd_open(pid, 0));
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return process;
}

} // namespace netsetup::standin
