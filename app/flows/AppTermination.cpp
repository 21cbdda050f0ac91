/*
 * Decides whether the application can quit at once or must first finish a recording and switch off
 * network changes. The snapshot of pending work already stops a running recording, so its save
 * task is handed on to the finishing coroutine, which publishes what it waits for and then
 * replies. The installed recorder and network are plain pointers shared by these functions.
 */
#include "app/flows/AppTermination.h"
#include "platform/tasks/MainThread.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "platform/system/NoDestructor.h"
#include "platform/tasks/Clock.h"

namespace AppTermination {

namespace {

Recorder* installedRecorder = nullptr;
Network* installedNetwork = nullptr;

struct NoNetwork final : Network {
    bool isActive() const override { return false; }
    tasks::Task<> shutdown() override { co_return; }
    // Without the network subsystem there is no setup to remove.
    tasks::Task<> resetSetup() override { co_return; }
};

// Falls back to a network that is never active, so callers need no null check.
Network& network() {
    static platform::NoDestructor<NoNetwork> none;
    return installedNetwork ? *installedNetwork : *none;
}

} // namespace

void setRecorder(Recorder* recorder) {
    installedRecorder = recorder;
}

void setNetwork(Network* network) {
    installedNetwork = network;
}

PendingWork pendingTerminationWork() {
    PendingWork work;
    if (installedRecorder) {
        work.isStarting = installedRecorder->isStarting();
        work.finishing = installedRecorder->stop();
        // A recording that ended earlier may still be saving, so saving() is asked when stop() has
        // nothing to give.
        if (!work.finishing)
            work.finishing = installedRecorder->saving();
    }
    work.networkBusy = network().isActive();
    return work;
}

Reply applicationShouldTerminate(std::function<void()> reply) {
    auto work = pendingTerminationWork();
    if (!work.isStarting && !work.finishing && !work.networkBusy)
        return Reply::terminateNow;
    // The save must be passed along: stop() has already ended that recording and has nothing to
    // answer for it a second time.
    finishPendingWorkAndReply(std::move(work.finishing), std::move(reply));
    return Reply::terminateLater;
}

std::optional<QuitWait> quitWait(bool recording, bool network) {
    // The recording comes first: quitWait(true, true) names the recording, and the network gets
    // its notice later.
    if (recording)
        return QuitWait{"Saving the recording before quitting…", "Marrowind quits as soon as it is saved."};
    if (network)
        return QuitWait{"Switching off network changes before quitting…",
                        "Marrowind quits as soon as they are off."};
    return std::nullopt;
}

tasks::Observable<std::optional<QuitWait>>& waiting() {
    static platform::NoDestructor<tasks::Observable<std::optional<QuitWait>>> value;
    return *value;
}

tasks::Task<> finishPendingWorkAndReply(std::optional<tasks::Task<>> finishing, std::function<void()> reply) {
    waiting().set(quitWait((installedRecorder && installedRecorder->isStarting()) || finishing.has_value(),
                           network().isActive()));
    while (installedRecorder && installedRecorder->isStarting()) {
        try {
            co_await tasks::Clock::shared().sleep(std::chrono::milliseconds(100));
        } catch (const tasks::Cancelled&) {
            // An interrupted sleep does not end the wait.
        }
    }
    // A recording that was still starting at the snapshot can be stopped only now; the save passed
    // in is used when stop() answers nothing.
    std::optional<tasks::Task<>> save = installedRecorder ? installedRecorder->stop() : std::nullopt;
    if (!save)
        save = std::move(finishing);
    if (save) {
        try {
            co_await *save;
        } catch (...) {
            // The save reports its own failure; quitting goes on.
        }
    }
    // Asked afresh, since the network may have changed while the save ran.
    if (network().isActive()) {
        waiting().set(quitWait(false, true));
        co_await network().shutdown();
    }
    waiting().set(std::nullopt);
    reply();
}

tasks::Task<> resetSetupAndExit(std::function<void(int)> exit) {
    std::optional<std::string> failure;
    try {
        co_await network().resetSetup();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        std::printf("Reset failed: %s\n", failure->c_str());
        // Flushed before the callback, which may end the process with the line still buffered.
        std::fflush(stdout);
        exit(1);
        co_return;
    }
    std::printf("Setup reset. Launch the app again to see the setup guide.\n");
    std::fflush(stdout);
    exit(0);
}

} // namespace AppTermination
