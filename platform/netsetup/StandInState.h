#pragma once

// The stand-in system's memory, shared by every process of the user: the application, a relaunched
// application and the `netsetup` command. One JSON file (mode 0600, in a folder of mode 0700 below
// the home folder), replaced atomically; every read-modify-write holds an exclusive lock on a lock
// file beside it, so the application and the command never lose each other's changes.
//
//   {"extension": "absent" | "awaitingApproval" | "enabled",
//    "nextAnswer": "" | "reboot" | "notFound",        the system's answer to the next activation
//    "proxyAllowed": null | true | false,             the user's answer to adding a configuration
//    "proxyQuestion": bool,                           a save waits for that answer
//    "socksPort": number,                             the tunnel's SOCKS5 port (0: any free port)
//    "configurations": [{"identifier", "localizedDescription", "isEnabled",
//                        "protocol": {"providerBundleIdentifier", "serverAddress",
//                                     "providerConfiguration": {key: text}}}],
//    "tunnel": {"configuration", "state": "connecting" | "connected" | "disconnected",
//               "pid", "socksPort", "error"}}

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace netsetup::standin {

// The folder of the stand-in system's files for the current home folder (made on first use).
std::filesystem::path stateFolder();
// The extension's control socket while the tunnel runs.
std::filesystem::path tunnelSocket();

// A copy of the whole state (defaults filled in for what is missing or unreadable).
nlohmann::json read();
// Runs `change` on the state under the lock and writes the result; answers what `change` answered.
// Throws std::runtime_error when the file can't be written.
template <typename R> R update(const std::function<R(nlohmann::json&)>& change);
void update(const std::function<void(nlohmann::json&)>& change);
// The same for what lasts only while the machine runs (the tunnel's process and state): replaced
// atomically like every write, but not flushed to the disk first, which costs a start of the
// tunnel tens of milliseconds on a busy disk.
void updateRunning(const std::function<void(nlohmann::json&)>& change);

// True when `pid` is a running TidewrightNetworkExtension.
bool isExtensionProcess(long pid);

// The SOCKS5 port the tunnel listens on: $TDW_NETEXT_SOCKS_PORT when set, else the state's
// "socksPort" (a stable default until someone changes it; 0 means any free port).
int socksPort(const nlohmann::json& state);
inline constexpr int defaultSocksPort = 10800;

// A process started by spawnDetached(), watched through a descriptor of its own (a pidfd), so
// that neither its end nor another process given its number later is mistaken for it. Copies share
// the descriptor; the last one closes it. Any thread.
class DetachedProcess {
public:
    DetachedProcess(long pid, int descriptor);
    long pid() const { return pid_; }
    bool hasEnded() const;
    // SIGTERM, unless it has ended.
    void terminate() const;

private:
    long pid_;
    std::shared_ptr<const int> descriptor_; // -1 where the system has no pidfd
};

// Whether a process of the stand-in system lives on when we end: the tunnel and System Settings
// do, as the system's own; a question that a save of ours waits on ends with us.
enum class Lifetime { outlivesUs, endsWithUs };

// Starts `program` in a session of its own, its standard streams on /dev/null and every signal
// at its default, with `argv` and `envp` as execve takes them. A thread of ours reaps it if it ends
// while we run. A process that ends with us must be started from a thread that lives as long as
// it must (platform::spawnChild). Answers the process, or nothing when it can't start.
std::optional<DetachedProcess> spawnDetached(const std::string& program, char* const argv[],
                                             char* const envp[], Lifetime lifetime = Lifetime::outlivesUs);

} // namespace netsetup::standin
