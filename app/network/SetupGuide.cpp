/*
 * Leads the user through the approvals a network change needs while that change runs. present()
 * stores the change and opens the window, advance() on the first page starts it, and a one-second
 * poll reads the approvals and turns the page when one is granted. The change run and the poll are
 * separate tasks that share the model's observables. Buttons and page turns go through the same
 * rules, isConfirmed() and canEnter(), so a page can't be reached before the ones it depends on
 * are confirmed.
 */
#include "app/network/SetupGuide.h"

#include <chrono>

#include "platform/system/NoDestructor.h"

using namespace std::chrono_literals;
using Phase = SetupGuide::Phase;

namespace {
SetupGuide::WindowFactory& installedFactory() {
    // Local to the function, so the factory exists by the first call, whichever code makes it.
    static SetupGuide::WindowFactory factory;
    return factory;
}
} // namespace

SetupGuide& SetupGuide::shared() {
    static platform::NoDestructor<SetupGuide> guide([] { return ProxyController::shared().setupStatus(); });
    return *guide;
}

void SetupGuide::setWindowFactory(WindowFactory factory) {
    installedFactory() = std::move(factory);
}

SetupGuide::SetupGuide(StatusReader readStatus, WindowFactory windowFactory)
    : profile(*netplan::NetworkProfile::profile("edge"))
    , readStatus_(std::move(readStatus))
    , windowFactory_(std::move(windowFactory)) {}

std::optional<Phase> SetupGuide::previous(Phase phase) {
    if (phase == Phase::intro)
        return std::nullopt;
    // Relies on the phases having consecutive values: done (3) gives allowProxy (2).
    return static_cast<Phase>(static_cast<int>(phase) - 1);
}

void SetupGuide::present(const netplan::NetworkProfile& newProfile, Change change) {
    // With the live window open, the page, the error and a running change stay as they are. The
    // higher version tells runChanges() to go round again with the new change.
    if (mode.get() == Mode::live && isWindowVisible()) {
        profile.set(newProfile);
        pendingChange = std::move(change);
        ++changeVersion;
        return;
    }
    mode.set(Mode::live);
    profile.set(newProfile);
    pendingChange = std::move(change);
    reset();
    showWindow();
}

void SetupGuide::reset() {
    phase.set(Phase::intro);
    error.set(std::nullopt);
    started.set(false);
}

void SetupGuide::showWindow() {
    if (!window_) {
        // The guide's own factory wins over the installed one. If both are empty, window_ stays
        // null and the poll ends at its first check.
        auto& factory = windowFactory_ ? windowFactory_ : installedFactory();
        if (factory)
            window_ = factory(*this);
    }
    if (window_)
        window_->present();
    windowShown.set(window_ && window_->isVisible());
    // The old poll may still be asleep; without the cancel, each reopening would add another one.
    if (pollTask_.isValid())
        pollTask_.cancel();
    pollTask_ = poll();
    owner_.hold(pollTask_);
}

void SetupGuide::closeWindow() {
    if (window_)
        window_->close();
    windowShown.set(false);
}

tasks::Task<> SetupGuide::poll() {
    auto cancellation = co_await tasks::cancellation();
    while (!cancellation.isCancelled() && isWindowVisible()) {
        co_await owner_.guard(refreshStatus());
        // A cancel that arrived during the read ends the loop before another sleep.
        if (cancellation.isCancelled())
            break;
        co_await owner_.sleep(tasks::Clock::shared(), 1s);
    }
}

tasks::Task<> SetupGuide::refreshStatus() {
    const auto fresh = co_await owner_.guard(readStatus_());
    // Kept before set() overwrites it, because the page turns below compare old and new.
    const auto old = status.get();
    if (!status.set(fresh))
        co_return;
    if (mode.get() != Mode::live || !started.get())
        co_return;
    // Only a change from false to true turns the page. A user who went back to an approval
    // confirmed earlier has true on both sides and stays there.
    if (phase.get() == Phase::approveExtension && !old.extensionApproved && fresh.extensionApproved)
        goTo(Phase::allowProxy);
    else if (phase.get() == Phase::allowProxy && !old.proxyAllowed && fresh.proxyAllowed)
        goTo(Phase::done);
}

bool SetupGuide::isConfirmed(Phase which) const {
    const auto& s = status.get();
    switch (which) {
    case Phase::intro:
        return true;
    case Phase::approveExtension:
        return s.extensionApproved;
    case Phase::allowProxy:
        return s.proxyAllowed;
    case Phase::done:
        // A live setup also needs the proxy running; the tour is content with the two approvals.
        return s.extensionApproved && s.proxyAllowed && (s.proxyRunning || mode.get() == Mode::tour);
    }
    return false;
}

bool SetupGuide::canEnter(Phase target) const {
    if (mode.get() == Mode::tour || target == Phase::intro)
        return true;
    if (!started.get())
        return false;
    // The pages strictly between intro and the target must be confirmed: done (3) checks 1 and 2,
    // while approveExtension (1) checks none and needs only `started`.
    for (int between = 1; between < static_cast<int>(target); ++between)
        if (!isConfirmed(static_cast<Phase>(between)))
            return false;
    return true;
}

void SetupGuide::goTo(Phase target) {
    if (target != phase.get() && canEnter(target))
        phase.set(target);
}

Phase SetupGuide::firstUnconfirmedPhase() const {
    // Intro always counts as confirmed, so the earliest possible result is approveExtension.
    for (auto candidate : {Phase::intro, Phase::approveExtension, Phase::allowProxy, Phase::done})
        if (!isConfirmed(candidate))
            return candidate;
    return Phase::done;
}

std::string SetupGuide::primaryTitle() const {
    if (mode.get() == Mode::live && error.get())
        return "Try Again";
    if (phase.get() == Phase::done)
        return "Done";
    if (phase.get() == Phase::intro && mode.get() == Mode::live && !started.get())
        return "Continue";
    return "Next";
}

bool SetupGuide::canAdvance() const {
    // After a failure the button means a retry, which must wait until no change is running.
    if (mode.get() == Mode::live && error.get())
        return !isWorking.get();
    if (phase.get() == Phase::done)
        return isConfirmed(Phase::done);
    if (phase.get() == Phase::intro && mode.get() == Mode::live && !started.get())
        return true;
    // The done page returned above, so adding one gives at most done (3).
    return canEnter(static_cast<Phase>(static_cast<int>(phase.get()) + 1));
}

void SetupGuide::advance() {
    if (!canAdvance())
        return;
    if (mode.get() == Mode::live && error.get()) {
        startPendingChange();
    } else if (phase.get() == Phase::done) {
        closeWindow();
    } else if (phase.get() == Phase::intro && mode.get() == Mode::live && !started.get()) {
        // Must come before goTo(), since canEnter() refuses every page after intro until then. If
        // both approvals are already known, the jump goes straight to done.
        started.set(true);
        startPendingChange();
        goTo(firstUnconfirmedPhase());
    } else {
        goTo(static_cast<Phase>(static_cast<int>(phase.get()) + 1));
    }
}

void SetupGuide::startPendingChange() {
    isWorking.set(true);
    error.set(std::nullopt);
    // Not stored and never cancelled by the guide: closing the window lets the change finish.
    auto run = runChanges();
    owner_.hold(run);
}

tasks::Task<> SetupGuide::runChanges() {
    // If present() raises the version from 1 to 2 while a change runs, the comparison below fails
    // and the newer change runs next. Equal versions end the loop.
    int version = changeVersion;
    while (pendingChange) {
        // A copy, because present() may replace pendingChange while the task made from it is still
        // suspended.
        auto change = pendingChange;
        std::optional<std::string> failure;
        try {
            co_await owner_.guard(change());
        } catch (const tasks::Cancelled&) {
            // Passed on so that a cancellation isn't shown to the user as a failed change.
            throw;
        } catch (const std::exception& thrown) {
            // Only recorded here: a catch block can't contain the co_await that the failure path
            // needs.
            failure = thrown.what();
        }
        if (failure) {
            error.set(failure);
            isWorking.set(false);
            co_await refreshStatus();
            co_return;
        }
        if (changeVersion == version)
            break;
        version = changeVersion;
    }
    isWorking.set(false);
    // Reads the result at once instead of leaving it to the next poll.
    co_await refreshStatus();
}
