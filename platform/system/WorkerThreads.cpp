#include "platform/system/WorkerThreads.h"

#include <cerrno>

#include <malloc.h>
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

void mapLargeBlocksApart() {
    // Setting either limit also stops glibc from moving them.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

void releaseFreedMemory() {
    ::malloc_trim(0);
}

} // namespace platform
