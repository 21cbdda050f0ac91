#include "platform/system/WorkerThreads.h"

#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace platform {

void lowerToWorkerPriority() {
    // On Linux a thread's nice value is its own: the thread's id names it alone.
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0 && now >= workerNice)
        return;
    ::setpriority(PRIO_PROCESS, self, workerNice);
}

int threadNice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

} // namespace platform
