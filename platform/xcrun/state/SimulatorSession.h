#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/xcrun/state/DeviceSet.h"

namespace xcrun {

// What a booted simulator holds in memory while it runs: the apps it runs, the states of its
// notifications and the status-bar overrides. Kept in <device folder>/session.json and tied to
// the boot that wrote it, so a session of an earlier boot reads as empty.
struct SimulatorSession {
    std::map<std::string, int> runningApps;            // bundle identifier -> process identifier
    std::map<std::string, std::uint64_t> notifyStates; // notification name -> state
    std::vector<std::string> postedNotifications;      // oldest first
    // Status-bar overrides, option name without "--" -> value, in the order the tool lists them.
    std::vector<std::pair<std::string, std::string>> statusBar;
    // The app launched last while it still runs: the one the screen shows in front.
    std::string frontApp;

    static SimulatorSession load(const Simulator& simulator);
    void save(const Simulator& simulator) const;
};

// The simulator named by `device` ("booted" or a UDID), which must be booted.
Simulator requireBooted(const std::string& device);

// data/var/run/memory_warning_simulation: the booted simulator watches it for a memory warning.
std::filesystem::path memoryWarningFile(const Simulator& simulator);

} // namespace xcrun
