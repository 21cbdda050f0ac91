// simctl spawn: runs one of the registered programs (SpawnPrograms.h) inside a booted simulator.

#include <vector>

#include "platform/xcrun/state/SimulatorSession.h"
#include "platform/xcrun/tool/SpawnPrograms.h"

namespace xcrun {

namespace {

std::vector<SpawnProgram>& programs() {
    static std::vector<SpawnProgram> registered;
    return registered;
}

int spawn(const Arguments& rest) {
    if (rest.size() < 2)
        throw Failure("Usage: simctl spawn <device> <path to executable> [<argv 1> ... <argv n>]", 64);
    const auto simulator = requireBooted(rest[0]);
    for (const auto& program : programs())
        if (program.name == rest[1])
            return program.handler(simulator, Arguments(rest.begin() + 2, rest.end()));
    throw Failure("Unable to spawn " + rest[1] + ": No such file or directory", 2);
}

const VerbGroup verbs{
    {{"simctl", "spawn"}, spawn, "simctl spawn <device> <program> [<argument>...]"},
};

} // namespace

SpawnProgramGroup::SpawnProgramGroup(std::initializer_list<SpawnProgram> list) {
    for (const auto& program : list)
        programs().push_back(program);
}

} // namespace xcrun
