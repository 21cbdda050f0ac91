#pragma once

#include <string>

namespace platform {

// One copy of the application runs for a home folder: the copy that holds an exclusive flock on
// "Tidewright.lock" in its data area, from early in its start-up for the rest of its life. The
// lock, not a look at the running processes, decides: two copies started at the same moment
// cannot both take it, and it goes with the process however that ends.
inline constexpr const char* applicationLockName = "Tidewright.lock";

enum class ApplicationLock {
    taken,         // this process is the one copy, until it ends
    heldElsewhere, // another running copy holds it: this one hands over and ends
    unavailable,   // the data area or the lock file can't be used (error() says why)
};

// Takes the application's lock for the life of the process. A process that only asks
// (applicationRuns()) holds it for a moment, so a lock found held is tried again for up to a
// second before it counts as another copy's. `error`, when given, receives the errno value of an
// unavailable lock.
ApplicationLock takeApplicationLock(int* error = nullptr);

// Whether a copy of the application runs for the home folder of now: its lock is held. Makes no
// folder or file; a missing data area or lock file means none runs.
bool applicationRuns();

} // namespace platform
