/*
 * Maps each call on a proxy configuration to reads and locked rewrites of one shared JSON state,
 * and runs the tunnel as a separate process. A save may first poll that state until it holds an
 * answer; another thread can end the wait through the withdrawal count and the shared window
 * handle. Starting a tunnel goes from the saved configuration to a new process, its control socket
 * and a start request; stopping undoes these. The steps are recorded in the state as they happen,
 * and a recorded tunnel counts as running only while its process does.
 */
#include "platform/netsetup/StandInProxyPreferences.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/appproxy/ControlClient.h"
#include "platform/netsetup/StandInState.h"
#include "platform/netsetup/StandInWindows.h"
#include "platform/system/Environment.h"
#include "platform/system/Home.h"
#include "platform/system/ToolPaths.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace netsetup {

namespace {

// Leaves "protocol" out when there is none, so that fromJSON() gives back an empty optional and
// not a protocol with empty fields.
json toJSON(const ProxyConfiguration& configuration) {
    json object{{"identifier", configuration.identifier},
                {"localizedDescription", configuration.localizedDescription},
                {"isEnabled", configuration.isEnabled}};
    if (const auto& protocol = configuration.protocolConfiguration)
        object["protocol"] = {{"providerBundleIdentifier", protocol->providerBundleIdentifier},
                              {"serverAddress", protocol->serverAddress},
                              {"providerConfiguration", protocol->providerConfiguration}};
    return object;
}

// Needs a JSON object, as value() throws on any other kind; missing keys become empty text or
// false.
ProxyConfiguration fromJSON(const json& object) {
    ProxyConfiguration configuration;
    configuration.identifier = object.value("identifier", "");
    configuration.localizedDescription = object.value("localizedDescription", "");
    configuration.isEnabled = object.value("isEnabled", false);
    if (auto protocol = object.find("protocol"); protocol != object.end() && protocol->is_object()) {
        TunnelProviderProtocol tunnel;
        tunnel.providerBundleIdentifier = protocol->value("providerBundleIdentifier", "");
        tunnel.serverAddress = protocol->value("serverAddress", "");
        // Only text entries are taken over: {"host": "a", "port": 80} yields host alone.
        if (auto entries = protocol->find("providerConfiguration");
            entries != protocol->end() && entries->is_object())
            for (auto& [key, value] : entries->items())
                if (value.is_string())
                    tunnel.providerConfiguration[key] = value.get<std::string>();
        configuration.protocolConfiguration = tunnel;
    }
    return configuration;
}

// The pointer leads into `state`, so the caller must keep that JSON alive and unchanged while
// using it. With duplicate identifiers the first one wins.
const json* findConfiguration(const json& state, const std::string& identifier) {
    for (const auto& object : state["configurations"])
        if (object.value("identifier", "") == identifier)
            return &object;
    return nullptr;
}

// The tunnel's process when it runs for `identifier`.
std::optional<long> tunnelProcess(const json& state, const std::string& identifier) {
    // An empty record reads as configuration "" and pid 0. Pid 0 is never an extension, so even an
    // empty identifier finds no process then.
    const auto& tunnel = state["tunnel"];
    if (tunnel.value("configuration", "") != identifier)
        return std::nullopt;
    const long pid = tunnel.value("pid", 0L);
    // The record can outlast the process it names, and the number may since belong to another
    // program, so the pid alone proves nothing.
    if (!standin::isExtensionProcess(pid))
        return std::nullopt;
    return pid;
}

// The folder from the environment counts only if the program exists there; otherwise the one
// beside our executable is named unchecked, and its absence shows up as a failed start.
std::string extensionProgram() {
    if (const auto folder = platform::environmentValue("TDW_TOOL_DIR"); folder && !folder->empty())
        if (fs::exists(fs::path(*folder) / "TidewrightNetworkExtension"))
            return (fs::path(*folder) / "TidewrightNetworkExtension").string();
    return (fs::path(platform::executableDirectory()) / "TidewrightNetworkExtension").string();
}

// Starts the extension in a session of its own, so that it outlives the application; answers its
// process id, or nothing when it can't be started. posix_spawn (vfork and exec) costs a fraction of
// a fork of the application on a busy machine; a thread of ours reaps the process if it ends
// while we run.
std::optional<long> spawnExtension(const fs::path& socket, int port) {
    const auto program = extensionProgram();
    const std::string socksPort = std::to_string(port);
    // These pointers borrow from `program`, `socket` and `socksPort`, which must live until the
    // process is started. The null pointer ends the list.
    const char* argv[] = {program.c_str(), "--control",       socket.c_str(),
                          "--socks-port",  socksPort.c_str(), nullptr};
    const platform::EnvironmentCopy environment;
    const auto process = standin::spawnDetached(program, const_cast<char* const*>(argv), environment.table());
    if (!process)
        return std::nullopt;
    return process->pid();
}

// Replaces the whole record, so a port or an error from an earlier run disappears unless it is
// passed again. Port 0 and an empty error are left out of the record.
void setTunnel(const std::string& identifier, const std::string& state, long pid, int socksPort = 0,
               const std::string& error = "") {
    standin::updateRunning([&](json& all) {
        all["tunnel"] = {{"configuration", identifier}, {"state", state}, {"pid", pid}};
        if (socksPort)
            all["tunnel"]["socksPort"] = socksPort;
        if (!error.empty())
            all["tunnel"]["error"] = error;
    });
}

// Asks with SIGTERM, looks up to 500 times at 10 ms intervals (about 5 s), then sends SIGKILL. The
// pid is checked again before that, since it may have ended in the last interval. A zombie counts
// as ended, so the wait doesn't depend on the reaper.
void endProcess(long pid) {
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    for (int i = 0; i < 500 && standin::isExtensionProcess(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (standin::isExtensionProcess(pid))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// The question is gone unanswered: its window no longer shows, the process started to ask has
// ended, and no answer came before.
bool questionLeftUnanswered(const std::optional<standin::DetachedProcess>& window) {
    // The answer is read last: a window that stores its answer and then ends is seen as answered.
    // Without a window of ours this is false, and the save goes on waiting for the command.
    return window && window->hasEnded() && !standin::windowShows("proxy-question") &&
           standin::read()["proxyAllowed"].is_null();
}

// A denial goes back to null so that the next save asks afresh. An allow that arrived just before
// this update is kept, and the next save then needs no question.
void giveUpQuestion() {
    standin::update([](json& state) {
        state["proxyQuestion"] = false;
        if (state["proxyAllowed"] != true)
            state["proxyAllowed"] = nullptr;
    });
}

} // namespace

std::vector<ProxyConfiguration> StandInProxyPreferences::loadAll() {
    std::vector<ProxyConfiguration> configurations;
    const auto state = standin::read();
    for (const auto& object : state["configurations"])
        if (object.is_object())
            configurations.push_back(fromJSON(object));
    return configurations;
}

// Blocks the calling thread while a question is open, and stores the configuration only after an
// allow. What decides is "proxyAllowed", not whether the list is empty. The returned copy carries
// the identifier it was stored under, which the caller needs for every later call.
ProxyConfiguration StandInProxyPreferences::save(const ProxyConfiguration& configuration) {
    // Adding the first configuration needs the user's permission, as on the platform.
    const auto withdrawals = withdrawals_.load();
    // The first look spares a write when permission is there already. The second, under the lock,
    // catches an allow given in between. An old denial is cleared, or it would end the new wait at
    // once.
    const bool needsAnswer =
        standin::read()["proxyAllowed"] != true && standin::update<bool>([](json& state) {
            if (state["proxyAllowed"] == true)
                return false;
            state["proxyAllowed"] = nullptr;
            state["proxyQuestion"] = true;
            return true;
        });
    if (needsAnswer) {
        // Started from this thread because the window's process ends with us and needs its
        // starting thread alive; the thread stays in the loop below. Nothing comes back without a
        // display or the program.
        const auto window = standin::askProxyQuestion();
        {
            std::lock_guard lock(mutex_);
            questionWindow_ = window;
        }
        // Runs on every way out, the throws included, so a later withdrawal can't signal the
        // window of a finished save.
        struct Forget {
            StandInProxyPreferences& preferences;
            ~Forget() {
                std::lock_guard lock(preferences.mutex_);
                preferences.questionWindow_.reset();
            }
        } forget{*this};
        const auto deadline = std::chrono::steady_clock::now() + questionTimeout_;
        while (true) {
            // An allow is looked for first, so it wins over a withdrawal or a timeout noticed in
            // the same turn.
            const auto answer = standin::read()["proxyAllowed"];
            if (answer == true)
                break;
            if (questionLeftUnanswered(window)) {
                giveUpQuestion();
                throw PreferencesError("The proxy question was closed without an answer.");
            }
            // A withdrawal resets the answer to null, which looks like a question still open; only
            // the count tells them apart. It was taken before the question was opened, so a
            // withdrawal in between ends the wait too.
            if (answer == false || withdrawals_.load() != withdrawals ||
                std::chrono::steady_clock::now() >= deadline) {
                giveUpQuestion();
                throw PreferencesError("The user didn’t allow the proxy configuration.");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    auto saved = configuration;
    if (saved.identifier.empty())
        saved.identifier = platform::makeUUID();
    try {
        standin::update([&](json& state) {
            state["proxyQuestion"] = false;
            auto& list = state["configurations"];
            // A known identifier is replaced in its place, which keeps the order of the list; an
            // unknown one goes to the end.
            for (auto& object : list)
                if (object.value("identifier", "") == saved.identifier) {
                    object = toJSON(saved);
                    return;
                }
            list.push_back(toJSON(saved));
        });
    } catch (const std::exception& error) {
        throw PreferencesError(error.what());
    }
    return saved;
}

// Drops every entry with this identifier; an unknown one leaves the list as it was. The tunnel's
// record isn't touched.
void StandInProxyPreferences::remove(const std::string& identifier) {
    try {
        standin::update([&](json& state) {
            json kept = json::array();
            for (const auto& object : state["configurations"])
                if (object.value("identifier", "") != identifier)
                    kept.push_back(object);
            state["configurations"] = kept;
            // With no configuration left, the next save asks the user again.
            if (kept.empty())
                state["proxyAllowed"] = nullptr;
        });
    } catch (const std::exception& error) {
        throw PreferencesError(error.what());
    }
}

// The order matters: an unsaved configuration is invalid whatever runs, and a dead process is
// disconnected whatever the record says. So "connected" with a pid that has ended reads as
// disconnected, and so does "disconnecting".
TunnelStatus StandInProxyPreferences::status(const std::string& identifier) {
    const auto state = standin::read();
    if (!findConfiguration(state, identifier))
        return TunnelStatus::invalid;
    if (!tunnelProcess(state, identifier))
        return TunnelStatus::disconnected;
    const auto tunnel = state["tunnel"].value("state", "");
    if (tunnel == "connected")
        return TunnelStatus::connected;
    if (tunnel == "connecting")
        return TunnelStatus::connecting;
    return TunnelStatus::disconnected;
}

// Blocks until the provider has answered. An unsaved or disabled configuration and a failed start
// of the process throw; a provider's refusal doesn't, and is found in the tunnel's "error"
// instead.
void StandInProxyPreferences::startTunnel(const std::string& identifier) {
    const auto state = standin::read();
    const auto* object = findConfiguration(state, identifier);
    if (!object)
        throw PreferencesError("The proxy configuration isn’t saved.");
    const auto configuration = fromJSON(*object);
    if (!configuration.isEnabled)
        throw PreferencesError("The proxy configuration is turned off.");
    if (tunnelProcess(state, identifier))
        return; // already running
    const auto socket = standin::tunnelSocket();
    std::error_code ignored;
    // A socket file left by an earlier run would end the wait below before the new process
    // listens.
    fs::remove(socket, ignored);
    const auto pid = spawnExtension(socket, standin::socksPort(state));
    if (!pid)
        throw PreferencesError("The network extension couldn’t be started.");
    // Recorded before the wait, so that status() reports connecting meanwhile, also in another
    // process.
    setTunnel(identifier, "connecting", *pid);
    // Waits for the extension's control socket, which is there only once the extension listens on
    // it, so one connect is enough; an instrumented build on a loaded machine takes its time to
    // start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The wait also ends when the process dies or 60 s have passed. The start request is made in
    // any case, and its answer decides what is recorded.
    while (!fs::exists(socket) && standin::isExtensionProcess(*pid) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Starts as an object, so without a protocol the provider gets {} and not null.
    json providerConfiguration = json::object();
    if (configuration.protocolConfiguration)
        for (const auto& [key, value] : configuration.protocolConfiguration->providerConfiguration)
            providerConfiguration[key] = value;
    appproxy::ControlClient client(socket, std::chrono::seconds(30));
    const auto answer = client.start(providerConfiguration);
    if (!answer) {
        // The provider refused to start: the tunnel falls back to disconnected, as the platform's does.
        endProcess(*pid);
        setTunnel(identifier, "disconnected", 0, 0, answer.error);
        return;
    }
    // A missing port becomes 0, which setTunnel() leaves out.
    setTunnel(identifier, "connected", *pid, answer.socksPort.value_or(0));
}

// Does nothing when no process runs for the identifier. The provider is asked to stop first, and
// the process is ended whatever came of that.
void StandInProxyPreferences::stopTunnel(const std::string& identifier) {
    const auto state = standin::read();
    const auto pid = tunnelProcess(state, identifier);
    if (!pid)
        return;
    setTunnel(identifier, "disconnecting", *pid);
    appproxy::ControlClient client(standin::tunnelSocket(), std::chrono::seconds(5));
    client.stop();
    endProcess(*pid);
    std::error_code ignored;
    fs::remove(standin::tunnelSocket(), ignored);
    setTunnel(identifier, "disconnected", 0);
}

// Only success or failure comes back: a failure is thrown with the answer's error text.
void StandInProxyPreferences::sendProviderMessage(const std::string& identifier, const std::string& data) {
    if (!tunnelProcess(standin::read(), identifier))
        throw PreferencesError("The network extension isn’t running.");
    appproxy::ControlClient client(standin::tunnelSocket(), std::chrono::seconds(30));
    const auto answer = client.sendMessage(data);
    if (!answer)
        throw PreferencesError(answer.error);
}

// Meant to run while save() waits on another thread. The lock covers just the copy of the handle;
// the copy shares the descriptor, so it stays usable after the save has dropped its own.
void StandInProxyPreferences::withdrawQuestion() {
    std::optional<standin::DetachedProcess> window;
    {
        std::lock_guard lock(mutex_);
        window = questionWindow_;
    }
    // Counted even when no question is open yet: a save that has read the count but not yet opened
    // its question still gives up.
    ++withdrawals_;
    // The state first, so the window, seeing the question gone, has no answer left to give.
    if (standin::read()["proxyQuestion"] == true)
        giveUpQuestion();
    if (window)
        window->terminate();
}

} // namespace netsetup
