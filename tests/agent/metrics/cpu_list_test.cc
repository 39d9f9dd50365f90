/*
 * Tests parse_cpu_list on kernel CPU-list text.
 */
#include "agent/metrics/cpu_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvel::agent {
namespace {

// The result is sorted and free of duplicates, and any malformed piece, reversed range or huge
// range empties the whole result rather than keeping the valid part.
TEST(CpuList, ParsesRangesAndRefusesMalformedText) {
  struct Case {
    const char* text;
    std::vector<int> cpus;
  } cases[] = {
      {"0-3,8\n", {0, 1, 2, 3, 8}},
      {"0", {0}},
      {"0-1,3", {0, 1, 3}},
      {"4,0-1,1", {0, 1, 4}},  // unordered, repeated
      {"", {}},
      {"3-1", {}},
      {"0-3,", {}},
      {"0-x", {}},
      {"0,-1", {}},
      {"0-99999999", {}},  // far above any real CPU count
  };
  for (const Case& c : cases) EXPECT_EQ(parse_cpu_list(c.text), c.cpus) << c.text;
}

}  // namespace
}  // namespace orvel::agent
