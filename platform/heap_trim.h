// Giving freed heap memory back to the system.
#pragma once

namespace orvel {

// Fixes the allocator's thresholds at their defaults for this process:
// blocks of 128 KiB and more are mapped on their own and unmapped when freed,
// and free memory at the top of a heap beyond 128 KiB goes back to the
// system. Left alone, the thresholds grow with the largest block freed so
// far, and after one answer of a few megabytes a heap keeps tens of
// megabytes of free memory for good. Call once, early.
void keep_heap_thresholds_fixed();

// Returns the free memory of every heap arena to the system. The allocator
// keeps freed small blocks for reuse, so after a burst (the millions of
// lines of a worker that flooded its output) the process would otherwise
// stay at its peak size.
void release_free_heap();

}  // namespace orvel
