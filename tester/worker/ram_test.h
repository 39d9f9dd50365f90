// The RAM test: commits a large share of the available memory in 256 MiB
// blocks and, in every pass, writes six 64-bit patterns over all of it with
// one unpinned thread per processor, reads each back and counts every word
// that differs. Each thread owns the same blocks throughout and backs their
// pages itself before the first pass. Runs on the caller's thread; lines go
// through the sink. A test that cannot test (no block reserved and backed,
// a thread that cannot start) writes an error line and no result: the errors
// its ticks counted until then stand, and those that a verify phase cut
// short found go in one more tick (without speeds) before the error line.
// The error line names what failed: the memory, the threads, or the threads
// after the system refused the test more memory (its blocks took it all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tester/worker/line_sink.h"

namespace orvel::tester {

inline constexpr size_t kRamBlockBytes = size_t{256} << 20;
inline constexpr size_t kRamBlockWords = kRamBlockBytes / 8;  // 33,554,432

// The size to test: `max_gb` GiB when positive, else 70 % of the available
// memory; never more than 80 % of it (unless it is 0); rounded down to whole
// blocks, at least one block. Without a memory figure: `max_gb` or one block.
uint64_t ram_test_bytes(double max_gb, std::optional<uint64_t> available,
                        size_t block_bytes = kRamBlockBytes);

// The word pattern p (0..5) puts at global word index g under pattern seed s.
uint64_t ram_pattern_word(int p, uint64_t s, uint64_t g);

// What the test uses from its surroundings; the defaults are the real ones.
struct RamTestEnv {
  LineSink sink;  // empty: standard output
  // Empty: read_available_memory(); nullopt means the query failed.
  std::function<std::optional<uint64_t>()> available_memory;
  // Returns true to make the allocation of block `index` fail.
  std::function<bool(size_t index)> refuse_block;
  // Backs the pages of block `index` before the first pass; called on the
  // test's thread that fills and verifies the block. Empty: make_memory_ready.
  std::function<bool(size_t index, void* block, size_t bytes)> make_ready;
  // Returns true to make the start of a test thread fail, as the system
  // refuses one when it has no room for its stack.
  std::function<bool()> refuse_thread;
  // Called between the write and the verify phase of every pattern.
  std::function<void(const std::vector<uint64_t*>& blocks, int pass, int pattern)> after_write;
  int threads = 0;                    // 0: one per processor of cpu_list()
  size_t block_words = kRamBlockWords;  // smaller blocks keep tests quick
  // false: the portable compare even where the AVX-512 one could run (tests
  // check both find the same differences).
  bool vector_compare = true;
};

void test_ram(int passes, double max_gb, uint32_t seed, const RamTestEnv& env = {});

}  // namespace orvel::tester
