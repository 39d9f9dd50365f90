// The scalar arithmetic that the kernels and the simulated driver share,
// against values computed independently of this code.
#include "tester/worker/kernels/og_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace orvel::tester {

TEST(OgCommon, MixAndSaltKnownValues) {
  // splitmix64's first outputs for the state 0 and 1 x the golden gamma.
  EXPECT_EQ(og_mix64(0), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(og_mix64(0x9E3779B97F4A7C15ull), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(og_lowbias32(0), 0u);
  EXPECT_EQ(og_salt(0), 16777619ull);
  // 256 x F does not fit in 32 bits: the salt is a 64-bit product.
  EXPECT_EQ(og_salt(255), 256ull * 16777619ull);
}

TEST(OgCommon, VramPatternWords) {
  struct Case {
    uint64_t g;
    uint32_t v, mode, word;
  } cases[] = {
      {0, 0x01234567u, 0, 0x0cc142d3u},
      {1, 0x01234567u, 0, 0xe49e872du},
      {1ull << 32, 0x01234567u, 0, 0x4f15ef3au},  // the high half takes part
      {77, 0xAAAAAAAAu, 1, 0xAAAAAAAAu},
      {0, 0, 2, 1u},
      {33, 0, 2, 2u},           // the position wraps at 32
      {30, 5, 2, 1u << 3},      // (30 + 5) mod 32
      {33, 0, 3, ~2u},
      {0x100000007ull, 0x10u, 4, 0x17u},
      {0x100000007ull, 0x10u, 9, 0x17u},  // unknown modes are the address pattern
  };
  for (const auto& c : cases) EXPECT_EQ(og_vram_pattern(c.g, c.v, c.mode), c.word) << c.g << " mode " << c.mode;
}

TEST(OgCommon, HalfConstructorCoversQuarterToOne) {
  EXPECT_EQ(og_half_from_bits(0), 0x3400);     // +0.25
  EXPECT_EQ(og_half_from_bits(3), 0xB800);     // sign bit 0, exponent + 1: -0.5
  EXPECT_EQ(og_half_from_bits(0xFFE), 0x3BFF);  // largest: just under 1
  EXPECT_EQ(og_half_from_bits(0xFFFFF000u), 0x3400);  // only bits 0..11 count
  EXPECT_EQ(og_half_to_float(0x3400), 0.25f);
  EXPECT_EQ(og_half_to_float(0xB800), -0.5f);
  EXPECT_EQ(og_half_to_float(0x3BFF), 1.0f - 1.0f / 2048.0f);
  EXPECT_EQ(og_half_to_float(0x3C00), 1.0f);
  EXPECT_EQ(og_half_to_float(0x0001), std::ldexp(1.0f, -24));  // subnormal
}

TEST(OgCommon, FillWordsStayInRange) {
  for (uint64_t i = 0; i < 4096; ++i) {
    float f = og_bits_float(og_fill_word(i, 0x5eed1234u, 1));
    EXPECT_TRUE(f >= -1.0f && f < 1.0f) << i;
    uint32_t w = og_fill_word(i, 0x5eed1234u, 0);
    for (uint16_t h : {uint16_t(w), uint16_t(w >> 16)}) {
      float m = std::fabs(og_half_to_float(h));
      EXPECT_TRUE(m >= 0.25f && m < 1.0f) << i;
    }
  }
  // The float is built from the top 24 bits of the hash.
  uint64_t h = og_mix64(5 ^ (uint64_t(7) << 40));
  EXPECT_EQ(og_bits_float(og_fill_word(5, 7, 1)), float(h >> 40) / 16777216.0f * 2.0f - 1.0f);
  EXPECT_EQ(og_fill_word(5, 7, 0) & 0xFFFFu, og_half_from_bits(uint32_t(h)));
  EXPECT_EQ(og_fill_word(5, 7, 0) >> 16, og_half_from_bits(uint32_t(h >> 32)));
}

TEST(OgCommon, TanhAndGelu) {
  for (float y : {-12.0f, -3.0f, -0.7f, -0.59f, -0.1f, 0.0f, 0.2f, 0.5999f, 0.6f, 1.0f, 4.0f, 9.0f}) {
    EXPECT_NEAR(og_tanh(y), std::tanh(y), 2e-4f) << y;
  }
  EXPECT_EQ(og_tanh(9.0109f), 1.0f);
  EXPECT_EQ(og_tanh(-50.0f), -1.0f);
  EXPECT_EQ(og_gelu(0.0f), 0.0f);
  // GELU(x) ~ x for large x, ~ 0 for very negative x; c is scaled by 1/8.
  EXPECT_NEAR(og_gelu(80.0f), 10.0f, 1e-4f);
  EXPECT_NEAR(og_gelu(-80.0f), 0.0f, 1e-4f);
  EXPECT_NEAR(og_gelu(8.0f), 0.841192f, 1e-4f);
}

}  // namespace orvel::tester
