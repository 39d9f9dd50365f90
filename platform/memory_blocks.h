// Large anonymous memory blocks: the RAM test's blocks and the disk test's
// read buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel {

// Maps `bytes` of private read-write memory and backs none of it yet: the
// pages come with make_memory_ready or on first touch. `huge_pages` asks for
// transparent huge pages (refused where they are off: no matter); where the
// free memory is fragmented the kernel then compacts it while backing the
// pages. nullptr on failure.
void* reserve_memory_block(size_t bytes, bool huge_pages);

// Faults every page of a reserved block in for writing, on the calling
// thread, so that memory the machine cannot back fails here rather than
// through the OOM killer later, and so that first-touch faults stay out of
// timed phases. false when the pages cannot be backed; the block stays mapped.
bool make_memory_ready(void* block, size_t bytes);

// reserve_memory_block with huge pages asked for, then make_memory_ready on
// the calling thread. nullptr on failure.
void* map_memory_block(size_t bytes);
void unmap_memory_block(void* block, size_t bytes);

// One mapped block, unmapped when it goes; words() is nullptr when the
// mapping failed.
class MemoryBlock {
 public:
  explicit MemoryBlock(size_t bytes) : bytes_(bytes), block_(map_memory_block(bytes)) {}
  ~MemoryBlock() { unmap_memory_block(block_, bytes_); }
  MemoryBlock(MemoryBlock&& other) noexcept : bytes_(other.bytes_), block_(other.block_) {
    other.block_ = nullptr;
  }
  MemoryBlock& operator=(MemoryBlock&&) = delete;
  MemoryBlock(const MemoryBlock&) = delete;
  MemoryBlock& operator=(const MemoryBlock&) = delete;

  uint64_t* words() const { return static_cast<uint64_t*>(block_); }

 private:
  size_t bytes_;
  void* block_;
};

}  // namespace orvel
