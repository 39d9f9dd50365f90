/*
 * Checks that parse_diskstats keeps only complete, all-numeric device lines and reports sector
 * counts as bytes and busy milliseconds as seconds.
 */
#include "agent/metrics/diskstats.h"

#include <gtest/gtest.h>

namespace orvel::agent {
namespace {

TEST(Diskstats, ReadsCountersInBytesAndSkipsShortLines) {
  auto c = parse_diskstats(
      "   8       0 sda 10 0 20 1 30 0 40 2 0 2500 3\n"
      "   8      16 sdb 1 2 3\n"
      "   8      32 sdc 1 x 3 4 5 6 7 8 9 10 11\n");
  // sdb has too few fields and sdc has a non-number, so only sda is kept.
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].name, "sda");
  EXPECT_EQ(c[0].reads, 10u);
  EXPECT_EQ(c[0].read_bytes, 20u * 512);
  EXPECT_EQ(c[0].writes, 30u);
  EXPECT_EQ(c[0].written_bytes, 40u * 512);
  // 2500 ms of busy time gives 2.5 s.
  EXPECT_DOUBLE_EQ(c[0].busy_s, 2.5);
}

}  // namespace
}  // namespace orvel::agent
