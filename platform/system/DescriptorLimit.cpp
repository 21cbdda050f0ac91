/*
 * Reads both limits, then writes them back with the soft one raised, skipping the write when they
 * already match.
 */
#include "platform/system/DescriptorLimit.h"

#include <sys/resource.h>

namespace platform {

bool raiseDescriptorLimit() {
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return false;
    if (files.rlim_cur == files.rlim_max)
        return true;
    files.rlim_cur = files.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &files) == 0;
}

} // namespace platform
