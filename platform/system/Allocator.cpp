#include "platform/system/Allocator.h"

#include <malloc.h>

namespace platform {

void mapLargeBlocksApart() {
    // Setting either limit also stops glibc from moving them.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

void releaseFreedMemory() {
    ::malloc_trim(0);
}

} // namespace platform
