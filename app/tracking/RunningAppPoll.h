#pragma once

#include <optional>
#include <set>
#include <string>

#include "app/tracking/DeviceHubSelection.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

// Which apps run on the selected simulator: every 3 s, while the panel would show and the host app
// is frontmost, the simulator's "launchctl list" is read and the selection's `runningAppIDs` set
// from it. Main thread only; the selection and the clock must outlive the poll, which stops when
// it is destroyed.
class RunningAppPoll {
public:
    static constexpr tasks::Duration pollInterval = std::chrono::seconds(3);

    // The one instance, on the shared selection.
    static RunningAppPoll& shared();

    explicit RunningAppPoll(DeviceHubSelection& selection, tasks::Clock& clock = tasks::Clock::shared());
    RunningAppPoll(const RunningAppPoll&) = delete;
    RunningAppPoll& operator=(const RunningAppPoll&) = delete;

    // Starts the loop; later calls do nothing.
    void start();
    // One poll.
    tasks::Task<> refresh();

    // The bundle identifiers of the running app processes in a "launchctl list" listing.
    static std::set<std::string> parseRunningAppIDs(const std::string& listing);

private:
    tasks::Task<> pollLoop();

    DeviceHubSelection& selection_;
    tasks::Clock& clock_;
    bool started_ = false;
    tasks::Owner owner_;
};
