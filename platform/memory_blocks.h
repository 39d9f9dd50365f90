// Large anonymous memory blocks for the RAM test.
#pragma once

#include <cstddef>

namespace orvel {

// Maps `bytes` of private read-write memory (transparent huge pages asked for)
// and faults every page in, so that an allocation the machine cannot back
// fails here rather than through the OOM killer later, and so that first-touch
// faults stay out of the timed phases. nullptr on failure.
void* map_memory_block(size_t bytes);
void unmap_memory_block(void* block, size_t bytes);

}  // namespace orvel
