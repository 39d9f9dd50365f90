/*
 * Tests parse_cpuinfo: the model name of the first processor block, and the clock of each
 * processor.
 */
#include "agent/metrics/cpuinfo.h"

#include <gtest/gtest.h>

namespace orvel::agent {
namespace {

TEST(CpuInfoText, NameOfTheFirstProcessorAndClockPerProcessor) {
  // The trailing space after the model name is trimmed while the inner double space is kept;
  // processor 4's "fast" is no number, so it is listed among processors but has no MHz pair.
  CpuInfo info = parse_cpuinfo(
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Example(R) CPU  @ 2.10GHz \ncpu MHz\t\t: 2100.000\n\n"
      "processor\t: 3\nmodel name\t: Other name\ncpu MHz\t\t: 800.5\n\n"
      "processor\t: 4\ncpu MHz\t\t: fast\n");
  EXPECT_EQ(info.model_name, "Example(R) CPU  @ 2.10GHz");
  EXPECT_EQ(info.processors, (std::vector<int>{0, 3, 4}));
  ASSERT_EQ(info.mhz.size(), 2u);
  // Each pair is a processor number and its MHz.
  EXPECT_EQ(info.mhz[1], (std::pair<int, double>{3, 800.5}));
  // An ARM kernel: no model name at all.
  EXPECT_EQ(parse_cpuinfo("processor\t: 0\nBogoMIPS\t: 48.00\nCPU part\t: 0xd08\n").model_name, "");
}

}  // namespace
}  // namespace orvel::agent
