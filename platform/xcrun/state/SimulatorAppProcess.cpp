/*
 * Finds the Simulator application through a pid file in the CoreSimulator folder and signals it,
 * probing the process anew before each notification.
 */
#include "platform/xcrun/state/SimulatorAppProcess.h"

#include <csignal>
#include <cstdlib>

#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/DeviceSet.h"

namespace xcrun {

std::filesystem::path simulatorAppPIDFile() {
    return coreSimulatorDirectory() / "Simulator.pid";
}

std::filesystem::path simulatorAppLockFile() {
    return coreSimulatorDirectory() / "Simulator.lock";
}

std::optional<pid_t> runningSimulatorApp() {
    const auto text = platform::readFile(simulatorAppPIDFile(), platform::maxStateFileSize);
    if (!text)
        return std::nullopt;
    const long pid = std::strtol(text->c_str(), nullptr, 10);
    // Text without a number parses as 0, and kill() takes 0 and negative values as process groups,
    // so they are refused first. Signal 0 delivers nothing.
    if (pid <= 1 || ::kill(static_cast<pid_t>(pid), 0) != 0)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool notifySimulatorApp() {
    const auto pid = runningSimulatorApp();
    return pid && ::kill(*pid, SIGUSR1) == 0;
}

} // namespace xcrun
