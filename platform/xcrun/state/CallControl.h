#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace xcrun {

// What a test asked a call to do instead of its verb.
enum class Fault {
    none,
    fail,  // exit 1 with a message on standard error
    hang,  // never return (sleep until killed)
    empty, // exit 0 without output
    held,  // wait while the fault stays set, then run the verb (a slow call that a test lets go)
};

// Where every call is logged: $TDW_XCRUN_LOG when set, else
// $HOME/Library/Developer/CoreSimulator/xcrun-calls.jsonl. One JSON object a line:
// {"argv": [arguments after "xcrun"], "exit": status, "started": s, "ended": s} ("exit" is null for a
// call that hangs). "started" and "ended" are seconds on the monotonic clock (CLOCK_MONOTONIC, which
// std::chrono::steady_clock reads), so a benchmark can place each call beside its own times.
// "ended" is when the call was logged: after its verb, or at once for a call that hangs.
std::filesystem::path callLogPath();

// $HOME/Library/Developer/CoreSimulator/xcrun-faults.json: an object from a call's leading words
// ("simctl listapps", "devicectl device info apps") to "fail", "hang", "empty" or "held".
std::filesystem::path faultsPath();

// The leading words of a call: its arguments up to the first one that starts with "-".
std::vector<std::string> leadingWords(const std::vector<std::string>& arguments);

// The fault for a call: among the keys whose words begin the call's leading words, the longest.
Fault faultFor(const std::vector<std::string>& arguments);
Fault faultNamed(const std::string& name);
std::string faultName(Fault fault);

// The call log is kept to the newest calls: once it passes this size, the older lines are dropped
// until it holds at most half of it (thousands of calls, more than any one test makes).
inline constexpr std::uintmax_t callLogLimit = 4u << 20;

// Appends one line to the call log in a single write, so concurrent calls never interleave.
// Writers take turns on the log (flock); the one that takes it past callLogLimit replaces it,
// atomically, with its newest whole lines.
// `started` is when the call began, as callLogTime() answered then.
void logCall(const std::vector<std::string>& arguments, std::optional<int> exitStatus, double started);

// Now, in seconds on the monotonic clock of the call log.
double callLogTime();

} // namespace xcrun
