/*
 * Checks that parse_meminfo_fields reads seven keys of meminfo-style text as optional numbers,
 * taken exactly as written. A field stays empty when its line is missing or malformed. Each case
 * is traced by its label so a failure names the line shape.
 */
#include "common/base/meminfo.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(Meminfo, ReadsTheFieldsInKiB) {
  // The input holds SwapCached and Active(anon) lines that must not be read as Cached, and a
  // HugePages line with no unit.
  const MeminfoFields f = parse_meminfo_fields(
      "MemTotal:       16000000 kB\nMemFree:         2000000 kB\nMemAvailable:    6000000 kB\n"
      "Buffers:          100000 kB\nCached:          3000000 kB\nSwapCached:          777 kB\n"
      "Active(anon):     123456 kB\nSwapTotal:       4194300 kB\nSwapFree:        3145725 kB\n"
      "HugePages_Total:       0\n");
  EXPECT_EQ(f.mem_total, 16000000u);
  EXPECT_EQ(f.mem_free, 2000000u);
  EXPECT_EQ(f.mem_available, 6000000u);
  EXPECT_EQ(f.buffers, 100000u);
  EXPECT_EQ(f.cached, 3000000u);  // SwapCached is a different line
  EXPECT_EQ(f.swap_total, 4194300u);
  EXPECT_EQ(f.swap_free, 3145725u);
}

// What makes a field missing, and what a value may look like.
TEST(Meminfo, LineShapes) {
  // Each case pairs a label and an input with the mem_available it should yield.
  struct Case {
    const char* what;
    const char* text;
    std::optional<uint64_t> mem_available;
  } cases[] = {
      {"absent (kernels before 3.14)", "MemTotal: 1000 kB\nMemFree: 200 kB\n", std::nullopt},
      {"not a number", "MemAvailable: lots kB\n", std::nullopt},
      {"no value", "MemAvailable:\n", std::nullopt},
      {"negative", "MemAvailable: -5 kB\n", std::nullopt},
      {"no colon", "MemAvailable 5 kB\n", std::nullopt},
      {"a key that only starts the same", "MemAvailableX: 5 kB\n", std::nullopt},
      {"tabs and no unit", "MemAvailable:\t\t7\n", 7},
      {"zero", "MemAvailable: 0 kB", 0},
      {"no line feed at the end", "MemTotal: 1 kB\nMemAvailable: 9 kB", 9},
      {"CR line ends", "MemAvailable: 9 kB\r\n", 9},
      {"saturates", "MemAvailable: 99999999999999999999 kB\n", UINT64_MAX},
      {"the last of two wins", "MemAvailable: 1 kB\nMemAvailable: 2 kB\n", 2},
      {"a bad second line keeps the first", "MemAvailable: 1 kB\nMemAvailable: x kB\n", 1},
  };
  // In the saturating case, twenty nines exceed 18446744073709551615, so the value is pinned to
  // UINT64_MAX rather than wrapping.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_meminfo_fields(c.text).mem_available, c.mem_available);
  }
  // Each optional is false only when it holds no value, so this checks that empty text sets no
  // field at all.
  const MeminfoFields none = parse_meminfo_fields("");
  EXPECT_FALSE(none.mem_total || none.mem_free || none.mem_available || none.buffers || none.cached ||
               none.swap_total || none.swap_free);
}

}  // namespace
}  // namespace orvel
