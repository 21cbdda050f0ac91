#pragma once

#include <chrono>

// How many children the runners of child processes have started and not yet waited for, so that
// whoever is about to change what those children rely on (a test about to remove its home folder)
// can first wait for them to end.
namespace platform {

// Counts one child for its life: made just before the child is started, gone once it has been
// waited for (or could not be started).
class LiveChild {
public:
    LiveChild();
    ~LiveChild();
    LiveChild(const LiveChild&) = delete;
    LiveChild& operator=(const LiveChild&) = delete;
};

// Waits until no LiveChild is left, or `limit` has passed; true when none is left.
bool waitForLiveChildren(std::chrono::milliseconds limit);

} // namespace platform
