/*
 * Keeps one process-wide count of LiveChild objects under a mutex; the destructor that brings it
 * to zero wakes the threads blocked in waitForLiveChildren.
 */
#include "platform/system/LiveChildren.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/system/NoDestructor.h"

namespace platform {

namespace {
struct Count {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t live = 0;
};
Count& count() {
    static NoDestructor<Count> instance; // children may still end while the process exits
    return *instance;
}
} // namespace

LiveChild::LiveChild() {
    std::lock_guard lock(count().mutex);
    ++count().live;
}

LiveChild::~LiveChild() {
    std::lock_guard lock(count().mutex);
    if (--count().live == 0)
        count().ended.notify_all();
}

bool waitForLiveChildren(std::chrono::milliseconds limit) {
    // wait_for releases this lock while it sleeps, so destructors can still count down.
    std::unique_lock lock(count().mutex);
    return count().ended.wait_for(lock, limit, [] { return count().live == 0; });
}

} // namespace platform
