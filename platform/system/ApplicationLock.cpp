#include "platform/system/ApplicationLock.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "platform/system/Environment.h"
#include "platform/system/Home.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// How long a copy that finds the lock held keeps trying: far longer than anyone who only asks
// holds it, far shorter than anyone would wait for a second copy to give up.
constexpr auto handOverAfter = std::chrono::seconds(1);
constexpr auto retryInterval = std::chrono::milliseconds(20);

// The home folder of now as one path, whichever of its spellings $HOME gives (a link to it, a
// trailing slash).
fs::path homeFolderPath() {
    const auto home = homeDirectory();
    std::error_code unresolved;
    auto resolved = fs::weakly_canonical(home, unresolved);
    return unresolved ? home.lexically_normal() : resolved;
}

// A short name that tells home folders apart: FNV-1a of the path, in hexadecimal.
std::string nameFor(const fs::path& home) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char byte : home.native()) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace

fs::path homeLockFolder() {
    const auto runtime = environmentValue("XDG_RUNTIME_DIR");
    if (runtime && fs::path(*runtime).is_absolute())
        return fs::path(*runtime) / "tidewright";
    return temporaryDirectory() / ("tidewright-" + std::to_string(::geteuid()));
}

FileLock homeLock(const std::string& name, FileLock::Kind kind, bool make) {
    return FileLock::inOwnFolder(homeLockFolder(), nameFor(homeFolderPath()) + "-" + name, kind, make);
}

ApplicationLock takeApplicationLock(std::string* reason) {
    const auto deadline = std::chrono::steady_clock::now() + handOverAfter;
    for (;;) {
        auto lock = homeLock(applicationLockName, FileLock::Kind::exclusive);
        if (lock.held()) {
            lock.keepUntilExit();
            return ApplicationLock::taken;
        }
        if (!lock.heldElsewhere()) {
            if (reason != nullptr)
                *reason = lock.refusal();
            return ApplicationLock::unavailable;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return ApplicationLock::heldElsewhere;
        std::this_thread::sleep_for(retryInterval);
    }
}

ApplicationRuns applicationRuns() {
    // A shared lock: askers never stand in each other's way, only in that of the copy holding it.
    const auto lock = homeLock(applicationLockName, FileLock::Kind::shared, false);
    if (lock.held() || lock.error() == ENOENT)
        return {ApplicationRuns::Answer::noneRuns, {}};
    if (lock.heldElsewhere())
        return {ApplicationRuns::Answer::runs, {}};
    return {ApplicationRuns::Answer::cannotTell, lock.refusal()};
}

} // namespace platform
