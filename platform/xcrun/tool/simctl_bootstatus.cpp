// simctl bootstatus <device> [-b]: returns once the simulator has booted; -b boots it first. A
// stand-in simulator boots at once, so one that is not booted without -b is an error rather than
// a wait that would never end.

#include <iostream>

#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/tool/Verbs.h"

namespace xcrun {

namespace {

int bootstatus(const Arguments& rest) {
    const auto options = parseOptions(rest, {});
    if (options.positionals.size() != 1)
        throw Failure("Usage: simctl bootstatus <device> [-bcd]", 64);
    DeviceSet set;
    auto simulator = set.require(options.positionals.front());
    if (!simulator.isBooted()) {
        if (!options.has("-b"))
            throw Failure("Device " + simulator.udid + " is not booted and -b was not given", 149);
        set.boot(simulator.udid);
    }
    std::cout << "Device already booted, nothing to do.\n";
    return 0;
}

const VerbGroup verbs{
    {{"simctl", "bootstatus"}, bootstatus, "simctl bootstatus <device> [-b]"},
};

} // namespace

} // namespace xcrun
