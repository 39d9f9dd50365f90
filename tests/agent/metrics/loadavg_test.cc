/*
 * Checks that parse_loadavg takes the one-, five- and fifteen-minute averages from the first three
 * fields. If any of the three is missing or not a number, all three become NaN.
 */
#include "agent/metrics/loadavg.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvel::agent {
namespace {

TEST(LoadAverage, ReadsTheFirstThreeFields) {
  struct Case {
    const char* text;
    double one, five, fifteen;  // NaN: unknown
  } cases[] = {
      {"0.21 0.37 0.39 1/719 19737\n", 0.21, 0.37, 0.39},
      {"12.00 8.50 4.25 3/1024 1", 12, 8.5, 4.25},
      {"0.00 0.00 0.00", 0, 0, 0},
      {"0.21 0.37\n", NAN, NAN, NAN},
      {"0.21 x 0.39 1/7 1", NAN, NAN, NAN},
      {"", NAN, NAN, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LoadAverages load = parse_loadavg(c.text);
    const double want[3] = {c.one, c.five, c.fifteen};
    for (int i = 0; i < 3; ++i) {
      // NaN never compares equal to itself, so unknown values are checked with isnan instead of
      // EXPECT_DOUBLE_EQ.
      if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(load[i])) << i;
      else EXPECT_DOUBLE_EQ(load[i], want[i]) << i;
    }
  }
}

}  // namespace
}  // namespace orvel::agent
