#include "platform/system/ApplicationLock.h"

#include <chrono>
#include <thread>

#include "platform/system/DataArea.h"
#include "platform/system/FileLock.h"

namespace platform {

namespace {

// How long a copy that finds the lock held keeps trying: far longer than anyone who only asks
// holds it, far shorter than anyone would wait for a second copy to give up.
constexpr auto handOverAfter = std::chrono::seconds(1);
constexpr auto retryInterval = std::chrono::milliseconds(20);

} // namespace

ApplicationLock takeApplicationLock(int* error) {
    const auto folder = dataFolderPath(DataFolder::area);
    const auto deadline = std::chrono::steady_clock::now() + handOverAfter;
    for (;;) {
        auto lock = FileLock::inOwnFolder(folder, applicationLockName, FileLock::Kind::exclusive);
        if (lock.held()) {
            lock.keepUntilExit();
            return ApplicationLock::taken;
        }
        if (!lock.heldElsewhere()) {
            if (error != nullptr)
                *error = lock.error();
            return ApplicationLock::unavailable;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return ApplicationLock::heldElsewhere;
        std::this_thread::sleep_for(retryInterval);
    }
}

bool applicationRuns() {
    // A shared lock: askers never stand in each other's way, only in that of the copy holding it.
    return FileLock::inOwnFolder(dataFolderPath(DataFolder::area), applicationLockName,
                                 FileLock::Kind::shared, false)
        .heldElsewhere();
}

} // namespace platform
