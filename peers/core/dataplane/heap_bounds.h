#pragma once

#include <malloc.h>

namespace kerravo::corepeer {

// The C library's bounds on the process's heaps, set once at the start (left
// to it, the bounds follow the largest blocks freed). Blocks from 4 MiB on
// are mapped each of its own, and given back when freed. What is free at the
// end of a thread's heap is given back past 32 MiB: a load's buffers are
// made and freed there all along, and a low bound had them take and give
// back pages all the time (a tenth of the user-space TUN stack's time went
// to the page faults). Where a load ends, its thread gives the rest back
// itself (LwipPump::giveBackWhenIdle).
inline constexpr int heapMapThreshold = 4 * 1024 * 1024;
inline constexpr int heapTrimThreshold = 32 * 1024 * 1024;

inline void boundHeaps() {
    mallopt(M_MMAP_THRESHOLD, heapMapThreshold);
    mallopt(M_TRIM_THRESHOLD, heapTrimThreshold);
}

} // namespace kerravo::corepeer
