// launchctl list inside a booted simulator: the launchd jobs, one tab-separated line each (pid or
// "-" when not running, last exit status, label). Apps started with "simctl launch" run as
// "UIKitApplication:<bundle id>[<instance>][rb-legacy]" jobs; the system services around them
// are a fixed few, as on a freshly booted simulator.

#include <cstdio>
#include <iostream>

#include "platform/xcrun/state/SimulatorSession.h"
#include "platform/xcrun/tool/Spawn.h"

namespace xcrun {

namespace {

int list(const Simulator& simulator, const Arguments& rest) {
    if (!rest.empty())
        throw Failure("Usage: launchctl list", 64);
    std::cout << "PID\tStatus\tLabel\n";
    std::cout << "-\t0\tcom.apple.Preferences\n";
    std::cout << "211\t0\tcom.apple.backboardd\n";
    std::cout << "214\t0\tcom.apple.SpringBoard\n";
    for (const auto& [bundle, pid] : SimulatorSession::load(simulator).runningApps) {
        char instance[8];
        std::snprintf(instance, sizeof instance, "%04x", static_cast<unsigned>(pid) & 0xffffu);
        std::cout << pid << "\t0\tUIKitApplication:" << bundle << '[' << instance << "][rb-legacy]\n";
    }
    return 0;
}

const SpawnGroup programs{
    {{"launchctl", "list"}, list},
};

} // namespace

} // namespace xcrun
