/*
 * Maps anonymous private memory, optionally hinted toward transparent huge pages, then pre-faults
 * it with MADV_POPULATE_WRITE so that failing backing shows up at allocation; map_memory_block
 * chains both steps.
 */
#include "platform/memory_blocks.h"

#include <sys/mman.h>

#include <cerrno>

namespace orvel {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void* reserve_memory_block(size_t bytes, bool huge_pages) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // The hint's result is ignored: if it is refused, the block keeps ordinary pages.
  if (huge_pages) madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

bool make_memory_ready(void* block, size_t bytes) {
  // EINVAL: a kernel before 5.14, the pages come on first touch instead.
  return madvise(block, bytes, MADV_POPULATE_WRITE) == 0 || errno == EINVAL;
}

void* map_memory_block(size_t bytes) {
  void* p = reserve_memory_block(bytes, true);
  if (!p) return nullptr;
  if (!make_memory_ready(p, bytes)) {
    // The block is unmapped here, so a failed map leaves nothing mapped.
    munmap(p, bytes);
    return nullptr;
  }
  return p;
}

void unmap_memory_block(void* block, size_t bytes) {
  if (block) munmap(block, bytes);
}

}  // namespace orvel
