#include "common/base/num_parse.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace orvel {

// The atoi-like prefix readers: as the C library reads, saturating, 0 when
// there is no number (a null text included).
TEST(NumParse, PrefixReaders) {
  EXPECT_EQ(parse_int("  42xyz"), 42);
  EXPECT_EQ(parse_int("abc"), 0);
  EXPECT_EQ(parse_int(""), 0);
  EXPECT_EQ(parse_int(nullptr), 0);
  EXPECT_EQ(parse_int("99999999999999999999"), INT32_MAX);
  EXPECT_EQ(parse_int("-99999999999999999999"), INT32_MIN);
  EXPECT_EQ(parse_int("3000000000"), INT32_MAX);  // beyond int, within long long
  EXPECT_EQ(parse_ll(" -12x"), -12);
  EXPECT_EQ(parse_ll("99999999999999999999"), LLONG_MAX);
  EXPECT_EQ(parse_ll("-99999999999999999999"), LLONG_MIN);
  EXPECT_EQ(parse_ll(nullptr), 0);
  EXPECT_DOUBLE_EQ(parse_double("2.5s"), 2.5);
  EXPECT_DOUBLE_EQ(parse_double("x"), 0.0);
  EXPECT_DOUBLE_EQ(parse_double("1e3"), 1000.0);  // atof reads an exponent
  EXPECT_DOUBLE_EQ(parse_double(nullptr), 0.0);
  EXPECT_EQ(parse_u32("123"), 123u);
  EXPECT_EQ(parse_u32("-1"), 4294967295u);
  EXPECT_EQ(parse_u32("99999999999"), 4294967295u);
  EXPECT_EQ(parse_u32("+7"), 7u);
  EXPECT_EQ(parse_u32(" \t9"), 9u);
  EXPECT_EQ(parse_u32("q"), 0u);
  EXPECT_EQ(parse_u32("-"), 0u);
  EXPECT_EQ(parse_u32(nullptr), 0u);
}

// strtod's reading, for numbers our own programs wrote.
TEST(NumParse, StrtodPrefix) {
  EXPECT_EQ(parse_strtod_prefix(" 2.5,\"k\":1"), 2.5);
  EXPECT_EQ(parse_strtod_prefix("0x10}"), 16.0);
  EXPECT_FALSE(parse_strtod_prefix("null"));
  EXPECT_FALSE(parse_strtod_prefix(""));
  const std::optional<double> nan = parse_strtod_prefix("nan");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(NumParse, ClampToLongLong) {
  EXPECT_EQ(clamp_to_ll(NAN, 0, 10, 3), 3);
  EXPECT_EQ(clamp_to_ll(1e300, 0, 10, 3), 10);
  EXPECT_EQ(clamp_to_ll(INFINITY, 0, 10, 3), 10);
  EXPECT_EQ(clamp_to_ll(-INFINITY, 0, 10, 3), 0);
  EXPECT_EQ(clamp_to_ll(5.9, 0, 10, 3), 5);  // toward zero
  EXPECT_EQ(clamp_to_ll(-5.9, -10, 10, 3), -5);
}

TEST(NumParse, DigitsSaturating) {
  struct {
    const char* text;
    uint64_t max, value;
  } cases[] = {
      {"", UINT64_MAX, 0},
      {"x1", UINT64_MAX, 0},
      {" 5", UINT64_MAX, 0},  // no blanks skipped
      {"-5", UINT64_MAX, 0},
      {"12&x=3", UINT64_MAX, 12},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, UINT64_MAX},
      {"4294967295", UINT32_MAX, UINT32_MAX},
      {"4294967296999", UINT32_MAX, UINT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_digits_saturating(c.text, c.max), c.value) << c.text;
}

TEST(NumParse, OptionalReadersAreLocaleFreeAndSaturate) {
  EXPECT_EQ(parse_u64("  42 kB"), 42u);
  EXPECT_EQ(parse_u64("99999999999999999999999"), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(parse_u64("-1"));
  EXPECT_FALSE(parse_u64("kB"));
  EXPECT_FALSE(parse_u64(""));
  EXPECT_EQ(parse_i64("-1"), -1);
  EXPECT_EQ(parse_i64("-99999999999999999999"), std::numeric_limits<int64_t>::min());
  EXPECT_FALSE(parse_i64("- 1"));
  EXPECT_EQ(parse_i64("\t+5"), 5);
  EXPECT_EQ(parse_i64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(parse_i64("9223372036854775808"), std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(parse_u64("+1"));  // no sign
  EXPECT_EQ(parse_decimal(" 2100.000"), 2100.0);
  EXPECT_EQ(parse_decimal("409.30 2972.78"), 409.30);
  EXPECT_EQ(parse_decimal("2100,5"), 2100.0);  // a comma ends the number
  EXPECT_FALSE(parse_decimal("abc"));
  EXPECT_FALSE(parse_decimal("nan"));
  EXPECT_FALSE(parse_decimal("inf"));
  EXPECT_EQ(parse_decimal("-1.5"), -1.5);
  EXPECT_EQ(parse_decimal("+.5"), 0.5);
  EXPECT_FALSE(parse_decimal("+-5"));
  EXPECT_EQ(parse_decimal("1e5"), 1.0);  // no exponent
}

// The reader of numbers the program wrote itself: decimal with an exponent.
TEST(NumParse, DecimalWithExponentTable) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"85", 85},
      {" \t-1.5", -1.5},
      {"+.5", 0.5},
      {"5.", 5},
      {"8.5e1", 85},
      {"1.5E+2", 150},
      {"25e-1", 2.5},
      {"1e", 1},  // an exponent without digits is not read
      {"0.75 lei", 0.75},
      {"45 ", 45},
      {"0x50", 0},  // no hex: the "0" alone
      {"0x1p6", 0},
      {"1e999", std::nullopt},
      {"-1e999", std::nullopt},
      {"1e-400", std::nullopt},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"nan", std::nullopt},
      {"+-5", std::nullopt},
      {"- 5", std::nullopt},
      {".", std::nullopt},
      {"\v5", std::nullopt},  // only blanks and TABs are skipped
      {"2,5", 2},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_decimal_with_exponent(c.text), c.want) << c.text;
  const std::string_view embedded_nul("5\0", 2);
  EXPECT_EQ(parse_decimal_with_exponent(embedded_nul), 5);
}

// The readers of settings, as the standard conversions read: strtod's
// prefix and whole-text readings, strtol's prefix. Only NaN, infinities,
// what is out of range and what holds no number are refused.
TEST(NumParse, SettingReadersTable) {
  struct Case {
    const char* text;
    std::optional<double> prefix, whole;
    std::optional<int32_t> int_prefix;
  } cases[] = {
      {"85", 85, 85, 85},
      {" \t-1.5", -1.5, -1.5, -1},
      {"\v5", 5, 5, 5},  // every white space the conversions skip
      {"\f\n\r 5", 5, 5, 5},
      {"+.5", 0.5, 0.5, std::nullopt},
      {"5.", 5, 5, 5},
      {"8.5e1", 85, 85, 8},
      {"1.5E+2", 150, 150, 1},
      {"1e", 1, std::nullopt, 1},  // an exponent without digits is not read
      {"0.75 lei", 0.75, std::nullopt, 0},
      {"8080abc", 8080, std::nullopt, 8080},
      {"45 ", 45, std::nullopt, 45},
      {"0x10", 16, 16, 0},
      {"0x50", 80, 80, 0},
      {"0X1p0", 1, 1, 0},
      {"-0x1.8p1", -3, -3, 0},
      {"0x", 0, std::nullopt, 0},  // the "0" alone
      {"1e999", std::nullopt, std::nullopt, 1},
      {"-1e999", std::nullopt, std::nullopt, -1},
      {"1e-400", std::nullopt, 0, 1},  // an underflow: refused as a prefix, judged by range as a whole
      {"inf", std::nullopt, std::nullopt, std::nullopt},
      {"-infinity", std::nullopt, std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt, std::nullopt},
      {"nan(1)", std::nullopt, std::nullopt, std::nullopt},
      {"+-5", std::nullopt, std::nullopt, std::nullopt},
      {"- 5", std::nullopt, std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt, std::nullopt},
      {"2,5", 2, std::nullopt, 2},
      {"2147483647", 2147483647, 2147483647, 2147483647},
      {"-2147483648", -2147483648.0, -2147483648.0, INT32_MIN},
      {"2147483648", 2147483648.0, 2147483648.0, std::nullopt},  // beyond int32
      {"99999999999999999999", 1e20, 1e20, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {" ", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_strtod_finite_prefix(c.text), c.prefix) << c.text;
    EXPECT_EQ(parse_strtod_whole_finite(c.text), c.whole) << c.text;
    EXPECT_EQ(parse_strtol_int32_prefix(c.text), c.int_prefix) << c.text;
  }
  const std::string_view embedded_nul("5\0", 2);
  EXPECT_EQ(parse_strtod_finite_prefix(embedded_nul), 5);
  EXPECT_FALSE(parse_strtod_whole_finite(embedded_nul));
}

TEST(NumParse, WholeHex) {
  struct Case {
    const char* text;
    std::optional<uint64_t> want;
  } cases[] = {
      {"1002", 0x1002},
      {"aBcD", 0xabcd},
      {"0", 0},
      {"ffffffffffffffff", UINT64_MAX},
      {"10000000000000000", std::nullopt},  // beyond 64 bits
      {"", std::nullopt},
      {"0x10", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"12g", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_whole_hex(c.text), c.want) << c.text;
}

}  // namespace orvel
