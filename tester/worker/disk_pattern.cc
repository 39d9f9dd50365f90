#include "tester/worker/disk_pattern.h"

#include "tester/worker/cpu_hash.h"

namespace orvel::tester {

// Generation and checking run inside the timed phases: vectorised (64-bit
// multiplies want AVX-512DQ) they stay far below the cost of the I/O.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define ORVEL_DISK_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define ORVEL_DISK_CLONES
#endif

ORVEL_DISK_CLONES
void fill_disk_words(uint64_t* words, size_t count, uint64_t first_word) {
  for (size_t i = 0; i < count; ++i) words[i] = mix64(first_word + i + kGolden);
}

ORVEL_DISK_CLONES
uint64_t count_disk_mismatches(const uint64_t* words, size_t count, uint64_t first_word) {
  uint64_t bad = 0;
  for (size_t i = 0; i < count; ++i) bad += words[i] != mix64(first_word + i + kGolden);
  return bad;
}

}  // namespace orvel::tester
