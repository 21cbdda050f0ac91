#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/tool/Verbs.h"

namespace xcrun {

// A program that "simctl spawn <device> <program> ..." runs inside a booted simulator: the words
// that name it ("launchctl", "kickstart") and its handler, which receives the simulator and the
// arguments after those words. Each source file registers its programs with one SpawnGroup.
struct SpawnProgram {
    std::vector<std::string> words;
    int (*handler)(const Simulator& simulator, const Arguments& rest);
};

struct SpawnGroup {
    SpawnGroup(std::initializer_list<SpawnProgram> programs);
};

// The programs registered so far (the longest matching words win).
const std::vector<SpawnProgram>& spawnPrograms();

} // namespace xcrun
