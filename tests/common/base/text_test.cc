/*
 * Pins down the text helpers on edge inputs: empty text, repeated separators, CR line ends,
 * non-ASCII bytes and white space that trim keeps.
 */
#include "common/base/text.h"

#include <gtest/gtest.h>

namespace orvel {

using Lines = std::vector<std::string>;

TEST(Text, SplitLines) {
  EXPECT_EQ(split_lines("a\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(split_lines("\n\nx"), (Lines{"", "", "x"}));
  // Lines break only at LF, so a CR stays on its line.
  EXPECT_EQ(split_lines("a\r\nb"), (Lines{"a\r", "b"}));
  EXPECT_EQ(split_lines(""), Lines{});
}

TEST(Text, SplitWords) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_words("  8  0 sda\t1 "), (Words{"8", "0", "sda", "1"}));
  EXPECT_EQ(split_words(" \t "), Words{});
}

TEST(Text, SplitAt) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(split_at("0::/user.slice", ':'), (Pieces{"0", "", "/user.slice"}));
  EXPECT_EQ(split_at("memory", ','), Pieces{"memory"});
  // Unlike split_lines, empty text still gives one empty piece.
  EXPECT_EQ(split_at("", ','), Pieces{""});
  EXPECT_EQ(split_at("a,", ','), (Pieces{"a", ""}));
}

// Only ASCII letters are lowered; the two UTF-8 bytes pass unchanged.
TEST(Text, LowerAscii) { EXPECT_EQ(lower_ascii("Radeon RX \xC3\x89"), "radeon rx \xC3\x89"); }

TEST(Text, Trim) {
  EXPECT_EQ(trim(" \tx y \r\n"), "x y");
  EXPECT_EQ(trim(" \t\r\n"), "");
  // Form feed and vertical tab are not trimmed.
  EXPECT_EQ(trim("\fx\v"), "\fx\v");
}

}  // namespace orvel
