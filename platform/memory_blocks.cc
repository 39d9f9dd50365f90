#include "platform/memory_blocks.h"

#include <sys/mman.h>

#include <cerrno>

namespace orvel {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void* map_memory_block(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  madvise(p, bytes, MADV_HUGEPAGE);  // refused where THP is off: no matter
  if (madvise(p, bytes, MADV_POPULATE_WRITE) != 0 && errno != EINVAL) {
    // EINVAL: a kernel before 5.14, the pages come on first touch instead.
    munmap(p, bytes);
    return nullptr;
  }
  return p;
}

void unmap_memory_block(void* block, size_t bytes) {
  if (block) munmap(block, bytes);
}

}  // namespace orvel
