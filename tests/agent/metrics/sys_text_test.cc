/*
 * Checks the parsers for kernel text. parse_u64, parse_i64 and parse_decimal return an empty
 * optional when no number leads the text, clamp an overflow to the type's limit, and stop at the
 * first character that cannot continue the number. parse_cpu_list expands comma-separated ranges
 * into a sorted list without repeats, or gives an empty list when any part is malformed.
 */
#include "agent/metrics/sys_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "agent/metrics/cpu_list.h"

namespace orvel::agent {
namespace {

TEST(SysText, NumbersAreReadWithoutLocaleAndSaturate) {
  EXPECT_EQ(parse_u64("  42 kB"), 42u);
  // Twenty-three nines exceed the largest uint64_t, so the result is that maximum rather than an
  // empty optional.
  EXPECT_EQ(parse_u64("99999999999999999999999"), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(parse_u64("-1"));
  EXPECT_FALSE(parse_u64("kB"));
  EXPECT_FALSE(parse_u64(""));
  EXPECT_EQ(parse_i64("-1"), -1);
  EXPECT_EQ(parse_i64("-99999999999999999999"), std::numeric_limits<int64_t>::min());
  EXPECT_FALSE(parse_i64("- 1"));
  EXPECT_EQ(parse_decimal(" 2100.000"), 2100.0);
  // Only the first of two space-separated numbers is taken.
  EXPECT_EQ(parse_decimal("409.30 2972.78"), 409.30);
  EXPECT_EQ(parse_decimal("2100,5"), 2100.0);  // a comma ends the number
  EXPECT_FALSE(parse_decimal("abc"));
  EXPECT_FALSE(parse_decimal("nan"));
  EXPECT_FALSE(parse_decimal("inf"));
  EXPECT_EQ(parse_decimal("-1.5"), -1.5);
}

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
