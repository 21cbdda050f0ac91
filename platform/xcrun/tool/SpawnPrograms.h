#pragma once

#include <initializer_list>
#include <string>

#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/tool/Verbs.h"

namespace xcrun {

// A program that "simctl spawn <device> <program> <arguments>..." runs inside a booted
// simulator: its handler receives the simulator and the arguments after the program's name and
// answers the exit status (a Failure reports an error, as for verbs).
struct SpawnProgram {
    std::string name;
    int (*handler)(const Simulator& simulator, const Arguments& arguments);
};

// Each program's source file registers it with one static SpawnProgramGroup, so adding a program
// needs no edit anywhere else.
struct SpawnProgramGroup {
    SpawnProgramGroup(std::initializer_list<SpawnProgram> programs);
};

} // namespace xcrun
