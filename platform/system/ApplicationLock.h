#pragma once

#include <filesystem>
#include <string>

#include "platform/system/FileLock.h"

namespace platform {

// One copy of the application runs for a home folder: the copy that holds an exclusive flock on
// "Tidewright.lock" (see homeLock()), from early in its start-up for the rest of its life. The
// lock, not a look at the running processes, decides: two copies started at the same moment
// cannot both take it, and it goes with the process however that ends.
inline constexpr const char* applicationLockName = "Tidewright.lock";

// The folder of this user's locks that stand for a home folder: "tidewright" in the user's
// runtime folder ($XDG_RUNTIME_DIR when it is set, else the per-user temporary folder, by path:
// nothing is made or checked here). Not in
// the data area: a data area that is a link or another user's folder would leave the lock out of
// reach, and one copy per home could no longer be told.
std::filesystem::path homeLockFolder();

// The `kind` lock `name` for the home folder of now: a file in homeLockFolder() (checked as the
// user's own, and with `make` made) named for the home folder and `name`. A folder that is a link
// or another user's is a lock not held, with its refusal().
FileLock homeLock(const std::string& name, FileLock::Kind kind, bool make = true);

enum class ApplicationLock {
    taken,         // this process is the one copy, until it ends
    heldElsewhere, // another running copy holds it: this one hands over and ends
    unavailable,   // the lock can't be used (the reason says why): whether a copy runs is unknown
};

// Takes the application's lock for the life of the process. A process that only asks
// (applicationRuns()) holds it for a moment, so a lock found held is tried again for up to a
// second before it counts as another copy's. `reason`, when given, receives why an unavailable
// lock can't be used, naming the file or folder.
ApplicationLock takeApplicationLock(std::string* reason = nullptr);

// What a look at the application's lock tells about the home folder of now.
struct ApplicationRuns {
    enum class Answer {
        runs,       // a copy holds the lock
        noneRuns,   // the lock is free, or there is none yet
        cannotTell, // the lock can't be used: a copy may run all the same
    };
    Answer answer;
    // When it can't tell: why, naming the file or folder.
    std::string reason;
};

// Whether a copy of the application runs for the home folder of now: its lock is held. Makes no
// folder or file; a missing lock file means none runs. A lock that can't be used is never taken
// for "none runs": nothing may be started on that answer.
ApplicationRuns applicationRuns();

} // namespace platform
