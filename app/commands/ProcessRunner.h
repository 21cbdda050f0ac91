#pragma once

#include <optional>
#include <string>
#include <vector>

// Runs `path` with `arguments` to its end and answers the bytes it wrote to standard output, or
// nothing when it could not be started or did not exit with status 0. Blocks the calling thread
// for the life of the child, with no time limit; call it from background work.
// The child inherits the environment and working folder, no other descriptor than its three
// standard ones; its standard input and standard error are the null device.
std::optional<std::string> runProcess(const std::string& path, const std::vector<std::string>& arguments);
