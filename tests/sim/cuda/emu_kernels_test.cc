// Pieces of the kernel emulations that have arithmetic of their own: the
// texture sampler and og_gemm's fragment mapping.
#include "tests/sim/cuda/emu_kernels.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvel::tester {

TEST(EmuKernels, BilinearWrappedTextureFetch) {
  // 2 x 2 texels, red channel 0, 1 / 2, 3; the other channels 10 x red.
  float texels[2][2][4];
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      float r = float(y * 2 + x);
      texels[y][x][0] = r;
      texels[y][x][1] = r * 10;
      texels[y][x][2] = r * 100;
      texels[y][x][3] = -r;
    }
  simcuda::emu::TexView t{&texels[0][0][0], 2, 2, 8};
  struct Case {
    float x, y, red;
  } cases[] = {
      {0.25f, 0.25f, 0.0f},   // texel centre
      {0.75f, 0.75f, 3.0f},
      {0.5f, 0.25f, 0.5f},    // between two texels of a row
      {0.5f, 0.5f, 1.5f},     // all four
      {0.0f, 0.25f, 0.5f},    // the left edge blends with the right column
      {1.25f, -0.75f, 0.0f},  // coordinates wrap
  };
  for (const auto& c : cases) {
    float rgba[4];
    simcuda::emu::tex_fetch(t, c.x, c.y, rgba);
    EXPECT_FLOAT_EQ(rgba[0], c.red) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(rgba[2], c.red * 100) << c.x << "," << c.y;
  }
}

TEST(EmuKernels, GemmMappingCoversTheTileOnce) {
  std::vector<int> hits(128 * 128);
  for (unsigned w = 0; w < 8; ++w)
    for (unsigned lane = 0; lane < 32; ++lane)
      for (unsigned q = 0; q < 64; ++q) {
        unsigned row, col;
        simcuda::emu::gemm_element(w, lane, q, row, col);
        ASSERT_LT(row, 128u);
        ASSERT_LT(col, 128u);
        // Warp w stays inside its own 64 x 32 part of the tile.
        ASSERT_EQ(row / 64, w / 4);
        ASSERT_EQ(col / 32, w % 4);
        ++hits[row * 128 + col];
      }
  for (int h : hits) ASSERT_EQ(h, 1);
}

}  // namespace orvel::tester
