// Large anonymous memory blocks: the RAM test's blocks and the disk test's
// read buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel {

// Maps `bytes` of private read-write memory (transparent huge pages asked for)
// and faults every page in, so that an allocation the machine cannot back
// fails here rather than through the OOM killer later, and so that first-touch
// faults stay out of the timed phases. nullptr on failure.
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
