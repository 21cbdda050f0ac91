// simctl spawn (dispatching to the programs of SpawnGroups), launchctl kickstart and bootstatus.

#include <iostream>

#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/tool/Spawn.h"
#include "platform/xcrun/tool/Verbs.h"

namespace xcrun {

namespace {

// Runs a command line for a booted simulator by handing it to a handler from a process-wide table.
// SpawnGroup objects at namespace scope fill that table from their constructors during static
// initialization, and spawn() searches it later. Keeping the vector as a function-local static
// builds it on first use, so a group in another source file can register before this file's own
// globals exist. bootstatus() does not use the table and works on the DeviceSet directly.
std::vector<SpawnProgram>& registry() {
    static std::vector<SpawnProgram> programs;
    return programs;
}

// The longest registered word list that begins the command wins; between equal lengths the earlier
// registration stays. With both "launchctl" and "launchctl kickstart" registered, "launchctl
// kickstart -k system/x" goes to the second, whose handler receives "-k system/x".
int spawn(const Arguments& rest) {
    if (rest.size() < 2)
        throw Failure("Usage: simctl spawn <device> <path to executable> [<argv 1> <argv 2> ... <argv n>]",
                      64);
    const auto simulator = DeviceSet().require(rest[0]);
    if (!simulator.isBooted())
        throw Failure("Unable to lookup in current state: " + stateName(simulator.state), 149);
    const Arguments command(rest.begin() + 1, rest.end());
    const SpawnProgram* chosen = nullptr;
    for (const auto& program : registry()) {
        // The length test has to come first: std::equal below reads as many command words as the
        // program has and would run past the end of a shorter command.
        if (program.words.size() > command.size() ||
            (chosen != nullptr && program.words.size() <= chosen->words.size()))
            continue;
        if (std::equal(program.words.begin(), program.words.end(), command.begin()))
            chosen = &program;
    }
    if (chosen == nullptr)
        throw Failure("The stand-in simulator cannot run " + command.front(), 1);
    return chosen->handler(
        simulator,
        Arguments(command.begin() + static_cast<std::ptrdiff_t>(chosen->words.size()), command.end()));
}

// launchctl kickstart [-k] [-p] <service target>: restarts a service of the simulator. The
// stand-in's services have no process, so a well-formed target is all there is to check.
int kickstart(const Simulator&, const Arguments& rest) {
    const auto options = parseOptions(rest, {});
    if (options.positionals.size() != 1)
        throw Failure("Usage: launchctl kickstart [-k] [-p] <service-target>", 64);
    const auto& target = options.positionals.front();
    const auto slash = target.rfind('/');
    // rfind with position 0 can match at the start alone, so each of these is a prefix test.
    if (target.rfind("user/", 0) != 0 && target.rfind("system/", 0) != 0 && target.rfind("gui/", 0) != 0)
        throw Failure("Unrecognized target specifier: " + target, 1);
    // "system/" passes the prefix test but fails here, as nothing follows its last slash.
    if (slash == std::string::npos || slash + 1 == target.size())
        throw Failure("Unrecognized target specifier: " + target, 1);
    return 0;
}

// bootstatus <device> [-b]: returns once the simulator has booted; -b boots it first.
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
    {{"simctl", "spawn"}, spawn, "simctl spawn <device> <program> [<argument> ...]"},
    {{"simctl", "bootstatus"}, bootstatus, "simctl bootstatus <device> [-b]"},
};

const SpawnGroup programs{
    {{"launchctl", "kickstart"}, kickstart},
};

} // namespace

SpawnGroup::SpawnGroup(std::initializer_list<SpawnProgram> programs) {
    for (const auto& program : programs)
        registry().push_back(program);
}

const std::vector<SpawnProgram>& spawnPrograms() {
    return registry();
}

} // namespace xcrun
