/*
 * Checks the shared text helpers, the data and config folder lookup and the lenient number
 * parsers, each against expected values, with no files touched.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "common/folders.h"
#include "common/num_parse.h"
#include "tests/support/test_support.h"

namespace orvel {

using Lines = std::vector<std::string>;

TEST(Text, SplitLines) {
  EXPECT_EQ(split_lines("a\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(split_lines("\n\nx"), (Lines{"", "", "x"}));
  // Only LF splits, so the CR stays on its line; a final LF adds no empty entry, while leading LFs
  // each give one.
  EXPECT_EQ(split_lines("a\r\nb"), (Lines{"a\r", "b"}));
  EXPECT_EQ(split_lines(""), Lines{});
}

TEST(Text, SplitWords) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_words("  8  0 sda\t1 "), (Words{"8", "0", "sda", "1"}));
  EXPECT_EQ(split_words(" \t "), Words{});
}

// Only ASCII letters are lowered; the two UTF-8 bytes for É stay as they are.
TEST(Text, LowerAscii) { EXPECT_EQ(lower_ascii("Radeon RX \xC3\x89"), "radeon rx \xC3\x89"); }

TEST(Text, Trim) {
  EXPECT_EQ(trim(" \tx y \r\n"), "x y");
  EXPECT_EQ(trim(" \t\r\n"), "");
  // Only space, tab, CR and LF are stripped; form feed and vertical tab remain.
  EXPECT_EQ(trim("\fx\v"), "\fx\v");
}

TEST(Text, Folders) {
  // HOME is saved and set back at the end, because setenv changes the environment of the whole
  // test process.
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(tester_data_dir(), "/x/data/OrvelGPU");
  // An empty XDG_DATA_HOME counts as unset, so HOME decides; with neither, the folder is relative
  // to the working directory.
  setenv("XDG_DATA_HOME", "", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(tester_data_dir(), "/home/u/.local/share/OrvelGPU");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(tester_data_dir(), "./OrvelGPU");
  setenv("XDG_CONFIG_HOME", "/c", 1);
  EXPECT_EQ(config_dir(), "/c");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", saved_home.c_str(), 1);
}

TEST(Text, NumericConversions) {
  EXPECT_EQ(parse_int("  42xyz"), 42);
  EXPECT_EQ(parse_int("abc"), 0);
  EXPECT_EQ(parse_int(""), 0);
  // Values beyond 32 bits saturate at INT32_MAX or INT32_MIN.
  EXPECT_EQ(parse_int("99999999999999999999"), INT32_MAX);
  EXPECT_EQ(parse_int("-99999999999999999999"), INT32_MIN);
  EXPECT_DOUBLE_EQ(parse_double("2.5s"), 2.5);
  EXPECT_DOUBLE_EQ(parse_double("x"), 0.0);
  EXPECT_EQ(parse_u32("123"), 123u);
  // Both -1 and 99999999999 come out as 4294967295.
  EXPECT_EQ(parse_u32("-1"), 4294967295u);
  EXPECT_EQ(parse_u32("99999999999"), 4294967295u);
  EXPECT_EQ(parse_u32("+7"), 7u);
  EXPECT_EQ(parse_u32("q"), 0u);
  // NaN gives the fallback 3, while 1e300 and -infinity clamp to the range ends 10 and 0.
  EXPECT_EQ(clamp_to_ll(NAN, 0, 10, 3), 3);
  EXPECT_EQ(clamp_to_ll(1e300, 0, 10, 3), 10);
  EXPECT_EQ(clamp_to_ll(-INFINITY, 0, 10, 3), 0);
}

}  // namespace orvel
