#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// How long a child may run unless its caller says otherwise: long enough for a whole-container
// copy or a large archive, short enough that a tool stuck on a FIFO or a dead device is ended.
inline constexpr std::chrono::milliseconds defaultProcessTimeLimit = std::chrono::minutes(10);

// The end of one child: its standard output when it exited with status 0, and whether it was
// stopped for running past its time limit.
struct ProcessOutcome {
    std::optional<std::string> output;
    bool timedOut = false;
};

// Runs `path` with `arguments` to its end, or until `limit` has passed: then the child and
// everything it started (its process group) are killed, the outcome says timedOut, and a line
// naming the command goes to standard error. Blocks the calling thread; call it from background
// work. The child gets a copy of the environment as it is at its start, the working folder, and no
// other descriptor than its three standard ones; its standard input and standard error are the
// null device. It counts as a live child (platform/system/LiveChildren.h) until it has ended.
ProcessOutcome runProcessWithLimit(const std::string& path, const std::vector<std::string>& arguments,
                                   std::chrono::milliseconds limit);

// runProcessWithLimit with the default limit: the bytes the child wrote to standard output, or
// nothing when it could not be started, did not exit with status 0 or ran too long.
std::optional<std::string> runProcess(const std::string& path, const std::vector<std::string>& arguments);
