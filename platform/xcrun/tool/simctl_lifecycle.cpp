// simctl create, boot, shutdown and delete.

#include <iostream>

#include "platform/xcrun/state/Catalogue.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/tool/Verbs.h"

namespace xcrun {

namespace {

int create(const Arguments& rest) {
    if (rest.size() < 2 || rest.size() > 3)
        throw Failure("Usage: simctl create <name> <device type> [<runtime>]", 64);
    const auto* type = findDeviceType(rest[1]);
    if (type == nullptr)
        throw Failure("Invalid device type: " + rest[1], 148);
    const Runtime* runtime = rest.size() == 3 ? findRuntime(rest[2]) : defaultRuntime(type->platform);
    if (runtime == nullptr)
        throw Failure("Invalid runtime: " + (rest.size() == 3 ? rest[2] : type->platform), 148);
    std::cout << DeviceSet().create(rest[0], *type, *runtime).udid << '\n';
    return 0;
}

int boot(const Arguments& rest) {
    if (rest.empty())
        throw Failure("Usage: simctl boot <device>", 64);
    DeviceSet().boot(rest[0]);
    return 0;
}

int shutdown(const Arguments& rest) {
    if (rest.empty())
        throw Failure("Usage: simctl shutdown <device>|all", 64);
    DeviceSet set;
    if (rest[0] == "all") {
        for (const auto& simulator : set.simulators())
            if (simulator.isBooted())
                set.shutdown(simulator.udid);
        return 0;
    }
    set.shutdown(rest[0]);
    return 0;
}

int remove(const Arguments& rest) {
    if (rest.empty())
        throw Failure("Usage: simctl delete <device>...|unavailable|all", 64);
    DeviceSet set;
    for (const auto& target : rest) {
        if (target == "all" || target == "unavailable") {
            for (const auto& simulator : set.simulators())
                if (target == "all" || findRuntime(simulator.runtime) == nullptr)
                    set.remove(simulator.udid);
        } else {
            set.remove(target);
        }
    }
    return 0;
}

const VerbGroup verbs{
    {{"simctl", "create"}, create, "simctl create <name> <device type> [<runtime>]"},
    {{"simctl", "boot"}, boot, "simctl boot <device>"},
    {{"simctl", "shutdown"}, shutdown, "simctl shutdown <device>|all"},
    {{"simctl", "delete"}, remove, "simctl delete <device>...|unavailable|all"},
};

} // namespace

} // namespace xcrun
