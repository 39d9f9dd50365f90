#include "agent/metrics/cpu_cache.h"

#include <gtest/gtest.h>

namespace orvel::agent {
namespace {

CpuCache cache(int cpu, int level, const char* type, uint64_t bytes, std::string id, std::string shared) {
  return {cpu, 0, level, type, bytes, std::move(id), std::move(shared)};
}

TEST(CpuCache, SizesAndTheirText) {
  EXPECT_EQ(parse_cache_size("48K"), 48u << 10);
  EXPECT_EQ(parse_cache_size("307200K\n"), 307200ull << 10);
  EXPECT_EQ(parse_cache_size("2M"), 2u << 20);
  EXPECT_EQ(parse_cache_size("512"), 512u);
  EXPECT_FALSE(parse_cache_size("K"));
  EXPECT_EQ(cache_size_text(1048575), "1023 KB");
  EXPECT_EQ(cache_size_text(1048576), "1 MB");
  EXPECT_EQ(cache_size_text(393216), "384 KB");
}

TEST(CpuCache, SumsEachDistinctCacheOnce) {
  // 12 cores, each with its own 32 KB L1d, 32 KB L1i and 1.25 MB L2, and one
  // 30 MB L3 that every CPU lists.
  std::vector<CpuCache> caches;
  for (int cpu = 0; cpu < 12; ++cpu) {
    std::string id = std::to_string(cpu), own = std::to_string(cpu);
    caches.push_back(cache(cpu, 1, "Data", 32 << 10, id, own));
    caches.push_back(cache(cpu, 1, "Instruction", 32 << 10, id, own));
    caches.push_back(cache(cpu, 2, "Unified", 1280 << 10, id, own));
    caches.push_back(cache(cpu, 3, "Unified", 30 << 20, "0", "0-11"));
  }
  EXPECT_EQ(cache_summary(caches), "L1d 384 KB \xC2\xB7 L2 15 MB \xC2\xB7 L3 30 MB");

  // Without ids the shared CPU list tells the copies apart: two SMT siblings
  // list the same core caches.
  std::vector<CpuCache> no_ids = {
      cache(0, 1, "Data", 48 << 10, "", "0,2"), cache(2, 1, "Data", 48 << 10, "", "0,2"),
      cache(1, 1, "Data", 48 << 10, "", "1,3"), cache(3, 1, "Data", 48 << 10, "", "1,3"),
      cache(0, 3, "Unified", 12 << 20, "", "0-3"), cache(1, 3, "Unified", 12 << 20, "", "0-3")};
  EXPECT_EQ(cache_summary(no_ids), "L1d 96 KB \xC2\xB7 L3 12 MB");

  // No level-1 data cache: the text starts at L2 with no separator; level 4
  // and instruction caches count for nothing.
  EXPECT_EQ(cache_summary({cache(0, 1, "Instruction", 32 << 10, "0", "0"), cache(0, 2, "Unified", 1 << 20, "0", "0"),
                           cache(0, 4, "Unified", 64 << 20, "0", "0")}),
            "L2 1 MB");
  EXPECT_EQ(cache_summary({}), "");
}

}  // namespace
}  // namespace orvel::agent
