#pragma once

#include <filesystem>
#include <optional>

#include <sys/types.h>

namespace xcrun {

// The stand-in Simulator application: one process (the simulator-window program in its
// application form) that shows a window for every booted simulator of the device set, as the
// real Simulator app does. It holds an exclusive lock on simulatorAppLockFile() while it runs and
// names itself in simulatorAppPIDFile(); SIGUSR1 makes it read the device set again, opening
// windows for newly booted simulators and closing those of simulators that were shut down or
// deleted. It ends when no simulator is booted.

// <CoreSimulator>/Simulator.pid and <CoreSimulator>/Simulator.lock.
std::filesystem::path simulatorAppPIDFile();
std::filesystem::path simulatorAppLockFile();

// The running Simulator app of this device set, when its pid file names a live process.
std::optional<pid_t> runningSimulatorApp();
// Asks the running Simulator app to read the device set again; false when none runs.
bool notifySimulatorApp();

} // namespace xcrun
