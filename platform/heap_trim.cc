#include "platform/heap_trim.h"

#include <malloc.h>

namespace orvel {

namespace {

constexpr int kDefaultThresholdBytes = 128 * 1024;

}  // namespace

void keep_heap_thresholds_fixed() {
  // Setting either one turns off the growth of both.
  ::mallopt(M_MMAP_THRESHOLD, kDefaultThresholdBytes);
  ::mallopt(M_TRIM_THRESHOLD, kDefaultThresholdBytes);
}

void release_free_heap() { ::malloc_trim(0); }

}  // namespace orvel
