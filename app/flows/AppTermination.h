#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/tasks/Observable.h"
#include "platform/tasks/Task.h"

// The orderly end of the application and the "--reset-setup" run, over the services whose work
// must finish first. The screen recorder and the network model plug in through these interfaces;
// until they are installed nothing records and no network change is active. Main thread.
namespace AppTermination {

// What the quit path needs of the screen recorder.
class Recorder {
public:
    virtual ~Recorder() = default;
    virtual bool isStarting() const = 0;
    // Ends a running recording and answers its save task; nothing when nothing records.
    virtual std::optional<tasks::Task<>> stop() = 0;
    // The save still under way, if any.
    virtual std::optional<tasks::Task<>> saving() const = 0;
};

// What the quit path and "--reset-setup" need of the network model and the proxy setup.
class Network {
public:
    virtual ~Network() = default;
    virtual bool isActive() const = 0;
    // Stops the proxy tunnel.
    virtual tasks::Task<> shutdown() = 0;
    // Removes the saved proxy configuration and the extension; throws std::exception on failure.
    virtual tasks::Task<> resetSetup() = 0;
};

// Installs the services (null: none). The caller keeps ownership.
void setRecorder(Recorder* recorder);
void setNetwork(Network* network);

enum class Reply { terminateNow = 1, terminateLater = 2 };

// The termination snapshot; taking it stops a running recording.
struct PendingWork {
    bool isStarting = false;
    std::optional<tasks::Task<>> finishing;
    bool networkBusy = false;
};
PendingWork pendingTerminationWork();

// Answers now when nothing is pending; otherwise starts the finishing task, which calls `reply`
// (on the main thread) once the recording has started and been saved and the network changes are
// off, and answers later.
Reply applicationShouldTerminate(std::function<void()> reply);

// The task behind a later answer: waits in 0.1 s steps while a recording starts, stops it and
// awaits its save (or `finishing`), shuts the network change down when it is active, then replies.
tasks::Task<> finishPendingWorkAndReply(std::optional<tasks::Task<>> finishing, std::function<void()> reply);

// What a quit that answered later tells the user while it waits.
struct QuitWait {
    std::string title;
    std::string detail;
    bool operator==(const QuitWait&) const = default;
};

// The notice for a quit waiting for a recording (starting or being saved) or, once that is done,
// for the network changes to be switched off; nothing when it waits for neither.
std::optional<QuitWait> quitWait(bool recording, bool network);

// What the running quit waits for: set when a quit answers later, changed as it moves from the
// recording to the network, and cleared just before it replies. Main thread.
tasks::Observable<std::optional<QuitWait>>& waiting();

// The "--reset-setup" run: resets the network setup, prints one line to standard output and ends
// with `exit` 0 on success; "Reset failed: <reason>" and 1 on failure.
tasks::Task<> resetSetupAndExit(std::function<void(int)> exit);

} // namespace AppTermination
