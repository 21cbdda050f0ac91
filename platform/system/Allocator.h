#pragma once

// Process-wide settings of the allocator (glibc's malloc).
namespace platform {

// Has the allocator map every large block (1 MiB and more: pictures, coded frames) on its own and
// unmap it when freed, and give back the free top of every thread's arena beyond 4 MiB, for the
// rest of the process. Left to itself, glibc raises both limits once a large block is freed (up
// to 32 MiB and twice that), after which pictures freed on worker threads stay resident in their
// arenas: hundreds of megabytes after framing on many threads. Called before such work.
void mapLargeBlocksApart();

// Hands the memory that freed blocks still hold back to the system, from every arena of the
// allocator: after work that held hundreds of megabytes on many threads, the resting size returns
// to what it was before.
void releaseFreedMemory();

} // namespace platform
