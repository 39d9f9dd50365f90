// CPU versions of the og_ kernels' arithmetic, for the simulated CUDA driver
// and for tests. Each work-queue function returns what thread 0 of a block
// stores for one item: the block is run in lock step (256 threads as arrays
// of per-thread state, the code between two barriers as a loop over the
// threads, a shuffle as a read of another thread's entry) and reduced as the
// kernels do it.
//
// The values do not equal the GPU's bit for bit (the fast special functions
// and the tensor cores' summation order differ); where the kernel's code
// fuses a multiply and an add, the emulation does too. They
// depend only on the item, the Ctl values and the operands, which is all the
// replica comparison needs. The caller has checked every operand extent.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tester/worker/kernels/og_common.h"

namespace simcuda::emu {

constexpr unsigned kThreads = 256;
constexpr uint64_t kMatrixSpan = 16777472;  // 4096 x 4096 + 256 elements

// Salted hash of each thread's value, summed over the block (the order of a
// wrapping sum does not matter, so the butterfly and the warp sums reduce to
// one loop).
inline uint64_t block_value(const uint64_t (&v)[kThreads]) {
  uint64_t sum = 0;
  for (unsigned tid = 0; tid < kThreads; ++tid) sum += og_mix64(v[tid] ^ og_salt(tid));
  return sum;
}

// Offset of one matrix in the operand buffer of n elements (n > kMatrixSpan).
inline uint64_t operand_offset(uint32_t seed, uint64_t index, uint64_t n, uint64_t align) {
  uint64_t off = og_mix64((uint64_t(seed) << 32) | index) % (n - kMatrixSpan);
  return off - off % align;
}

// ------------------------------------------------------------------ og_alu

inline uint64_t alu_item(uint32_t item, uint32_t seed, uint32_t iters) {
  float a[kThreads][8];
  uint32_t L[kThreads], M[kThreads], acc[kThreads], x[kThreads], z[kThreads];
  double d[kThreads];
  for (unsigned tid = 0; tid < kThreads; ++tid) {
    uint64_t h = og_mix64((uint64_t(seed) << 32) | uint32_t(item * 256u + tid));
    float* s = a[tid];
    for (int k = 0; k < 4; ++k)
      s[k] = std::fmaf(float(uint32_t(h >> (16 * k)) & 0xFFFFu) * (1.0f / 65536.0f), 1.8f, -0.9f);
    s[4] = std::fmaf(0.5f, s[0], 0.1f);
    s[5] = std::fmaf(0.5f, s[1], -0.1f);
    s[6] = 0.25f * s[2];
    s[7] = -0.25f * s[3];
    L[tid] = uint32_t(h) | 1u;
    M[tid] = uint32_t(h >> 32);
    acc[tid] = L[tid] ^ M[tid];
    d[tid] = double(s[0]) * 0.7;
  }
  for (uint32_t it = 0; it < iters; ++it) {
    for (unsigned tid = 0; tid < kThreads; ++tid) {
      float* s = a[tid];
      uint32_t l = L[tid], m = M[tid];
      for (int step = 0; step < 16; ++step) {
        for (int k = 0; k < 8; ++k) s[k] = std::fmaf(-2.0f * s[k], s[k], 1.0f);
        l = l * 1664525u + 1013904223u;
        m = ((l << 7) | (m >> 25)) ^ uint32_t((uint64_t(l) * (m | 1u)) >> 32);
      }
      L[tid] = l;
      M[tid] = m;
      s[0] = og_fast_sin(std::fmaf(3.0f, s[0], s[4]));
      s[1] = og_fast_cos(std::fmaf(2.0f, s[1], -s[5]));
      s[2] = std::fmaf(og_fast_exp(s[2]), 0.36f, -0.5f);
      s[3] = og_fast_rsqrt(std::fabs(s[3]) + 1.0f) - 0.5f;
      d[tid] = std::fma(-2.0 * d[tid], d[tid], 1.0);
      x[tid] = (l + og_float_bits(s[0])) ^ acc[tid];
    }
    // ex[] is x[]; after the barrier every thread reads another's entry.
    for (unsigned tid = 0; tid < kThreads; ++tid) z[tid] = og_lowbias32(x[(tid * 37u + it) % 256u] + x[tid]);
    const unsigned m = (it & 4u) ? 16u : 1u;
    for (unsigned tid = 0; tid < kThreads; ++tid) acc[tid] = z[tid] + z[tid ^ m];
  }
  uint64_t v[kThreads];
  for (unsigned tid = 0; tid < kThreads; ++tid) {
    const float* s = a[tid];
    uint64_t h = og_mix64((uint64_t(og_float_bits(s[0])) << 32) | og_float_bits(s[1]));
    h = og_mix64(h ^ ((uint64_t(og_float_bits(s[2])) << 32) | og_float_bits(s[3])));
    h = og_mix64(h ^ ((uint64_t(og_float_bits(s[4])) << 32) | og_float_bits(s[5])));
    h = og_mix64(h ^ ((uint64_t(og_float_bits(s[6])) << 32) | og_float_bits(s[7])));
    v[tid] = og_mix64(h ^ ((uint64_t(L[tid]) << 32) | M[tid]) ^ og_double_bits(d[tid]) ^ acc[tid]);
  }
  return block_value(v);
}

// ----------------------------------------------------------------- og_smem

// table holds table_len > 0 words.
inline uint64_t smem_item(uint32_t item, uint32_t seed, uint32_t iters, const uint32_t* table, uint32_t table_len) {
  static thread_local uint32_t buf[8192];
  uint64_t h[kThreads] = {};
  uint32_t errors[kThreads] = {};
  const uint32_t kbase = item * 7919u;
  for (uint32_t it = 0; it < iters; ++it) {
    const uint32_t k = og_lowbias32((it * 104729u) ^ kbase ^ seed);
    const uint32_t phase = it % 4u;
    const bool patterned = phase < 2;
    const uint32_t P = phase == 0 ? 0xAAAAAAAAu : 0x55555555u;
    for (uint32_t j = 0; j < 8192u; ++j) buf[j] = patterned ? ((j << 13) ^ P) : og_lowbias32(j + k);
    for (uint32_t j = 0; j < 8192u; ++j) {
      const uint32_t tid = j % kThreads;
      const uint32_t i = (j * 0x9E3779B1u + it) % 8192u;
      const uint32_t expected = patterned ? ((i << 13) ^ P) : og_lowbias32(i + k);
      const uint32_t w = buf[i];
      errors[tid] += w != expected;
      const uint32_t g = table[(j * 977u + k) % table_len];
      h[tid] += og_mix64((uint64_t(w) << 32) | g);
    }
  }
  uint64_t v[kThreads];
  for (unsigned tid = 0; tid < kThreads; ++tid) v[tid] = h[tid] ^ (uint64_t(errors[tid]) << 40);
  return block_value(v);
}

// ------------------------------------------------------------------ og_tex

// A pitched 2-D float4 texture, sampled with normalised coordinates, wrap
// addressing and bilinear filtering.
struct TexView {
  const float* texels = nullptr;  // first row
  uint64_t width = 0, height = 0;
  uint64_t pitch_floats = 0;  // floats between two rows
};

inline void tex_fetch(const TexView& t, float x, float y, float (&rgba)[4]) {
  auto axis = [](float c, uint64_t size, uint64_t& i0, uint64_t& i1, float& frac) {
    float u = c - std::floor(c);  // wrap
    float p = u * float(size) - 0.5f;
    if (!std::isfinite(p)) p = 0.0f;
    float f = std::floor(p);
    frac = p - f;
    int64_t i = int64_t(f) % int64_t(size);
    if (i < 0) i += int64_t(size);
    i0 = uint64_t(i);
    i1 = (i0 + 1) % size;
  };
  uint64_t x0, x1, y0, y1;
  float fx, fy;
  axis(x, t.width, x0, x1, fx);
  axis(y, t.height, y0, y1, fy);
  const float* r0 = t.texels + y0 * t.pitch_floats;
  const float* r1 = t.texels + y1 * t.pitch_floats;
  for (int c = 0; c < 4; ++c) {
    float top = r0[x0 * 4 + c] * (1.0f - fx) + r0[x1 * 4 + c] * fx;
    float bottom = r1[x0 * 4 + c] * (1.0f - fx) + r1[x1 * 4 + c] * fx;
    rgba[c] = top * (1.0f - fy) + bottom * fy;
  }
}

inline float frac(float z) { return z - std::floor(z); }

inline uint64_t tex_item(uint32_t item, uint32_t seed, uint32_t iters, const TexView& tex) {
  uint64_t v[kThreads];
  for (unsigned tid = 0; tid < kThreads; ++tid) {
    // No barrier or exchange between the threads: each runs on its own.
    uint64_t h = og_mix64((uint64_t(seed) << 32) | uint32_t(item * 256u + tid));
    float x = float(uint32_t(h) & 0xFFFFFFu) * (1.0f / 16777216.0f);
    float y = float(uint32_t(h >> 24) & 0xFFFFFFu) * (1.0f / 16777216.0f);
    uint64_t acc = 0;
    for (uint32_t it = 0; it < iters; ++it) {
      for (uint32_t j = 0; j < 16; ++j) {
        float c[4];
        tex_fetch(tex, x, y, c);
        x = frac(c[0] * 0.37f + x + c[3] * 0.0131f + float(j) * 0.000731f);
        y = frac(c[1] * 0.29f + y - c[2] * 0.0177f + float(it) * 0.000517f);
        acc += og_mix64((uint64_t(og_float_bits(c[0] + c[2])) << 32) | og_float_bits(c[1] - c[3]));
      }
    }
    v[tid] = acc;
  }
  return block_value(v);
}

// ---------------------------------------------------------------- og_sgemm

// ops holds n > kMatrixSpan floats.
inline uint64_t sgemm_item(uint32_t item, uint32_t seed, uint32_t iters, const float* ops, uint64_t n) {
  const float* A = ops + operand_offset(seed, 2ull * item, n, 4);
  const float* B = ops + operand_offset(seed, 2ull * item + 1, n, 4);
  static thread_local float C[128][128];
  std::memset(C, 0, sizeof C);
  for (uint32_t s = 0; s < iters; ++s)
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t col = (8u * s + k) & 4095u;
      const float* brow = B + uint64_t(col) * 4096u;
      for (unsigned r = 0; r < 128; ++r) {
        const float av = A[uint64_t(r) * 4096u + col];
        float* crow = C[r];
        for (unsigned c = 0; c < 128; ++c) crow[c] += av * brow[c];
      }
    }
  // Thread (ty, tx) = (tid / 16, tid % 16) owns rows 8 ty.. and columns 8 tx..
  uint64_t v[kThreads];
  for (unsigned tid = 0; tid < kThreads; ++tid) {
    const unsigned ty = tid / 16, tx = tid % 16;
    uint64_t h = 0;
    for (unsigned i = 0; i < 8; ++i)
      for (unsigned j = 0; j < 8; ++j)
        h += og_mix64(og_float_bits(C[ty * 8 + i][tx * 8 + j]) | (uint64_t(i * 8 + j) << 40));
    v[tid] = h;
  }
  return block_value(v);
}

// --------------------------------------------------------------- og_tensor

// ops holds n halves, n / 256 > 64.
inline uint64_t tensor_item(uint32_t item, uint32_t seed, uint32_t iters, const uint16_t* ops, uint64_t n) {
  uint64_t v[kThreads];
  for (unsigned w = 0; w < 8; ++w) {
    const uint64_t base =
        (og_mix64((uint64_t(seed) * 1048576ull) ^ (uint64_t(item) * 8u + w)) % (n / 256u - 64u)) * 256u;
    const uint16_t* src = ops + base;
    float C[16][16] = {};
    for (uint32_t it = 0; it < iters; ++it) {
      const uint16_t* tile = src + ((((it * 1792u + 768u) % 8192u) & ~255u) + 128u);  // B, column-major
      const uint16_t* arow = src + (it * 256u) % 8192u;                              // A, row-major
      float A[16][16], Bt[16][16];  // Bt[n][k] = B[k][n]
      for (unsigned e = 0; e < 256; ++e) {
        A[e / 16][e % 16] = og_half_to_float(arow[e]);
        Bt[e / 16][e % 16] = og_half_to_float(tile[e]);
      }
      for (unsigned m = 0; m < 16; ++m)
        for (unsigned c = 0; c < 16; ++c) {
          float sum = 0.0f;
          for (unsigned k = 0; k < 16; ++k) sum += A[m][k] * Bt[c][k];
          C[m][c] += sum;
        }
      if (it % 64u == 63u)
        for (auto& row : C)
          for (float& c : row) c = 4.0f * og_fast_sin(c);
    }
    for (unsigned lane = 0; lane < 32; ++lane) {
      uint64_t h = 0;
      for (unsigned k = 0; k < 8; ++k) {
        const unsigned e = lane + 32u * k;
        h += og_mix64(og_float_bits(C[e / 16][e % 16]) | (uint64_t(e) << 40));
      }
      v[w * 32 + lane] = h;
    }
  }
  return block_value(v);
}

// ----------------------------------------------------- og_gemm, og_gemm_async

// The accumulator element behind value q (0..63) of lane l in warp w. The
// GPU's fragment layout is not specified, so this is the emulation's own
// fixed choice: fragment f = q / 8 (row block f / 2, column block f % 2 of the
// warp's 64 x 32 part), element 8 l + q % 8 of that 16 x 16 fragment in
// row-major order.
inline void gemm_element(unsigned w, unsigned lane, unsigned q, unsigned& row, unsigned& col) {
  const unsigned f = q / 8, idx = lane * 8 + q % 8;
  row = 64 * (w / 4) + 16 * (f / 2) + idx / 16;
  col = 32 * (w % 4) + 16 * (f % 2) + idx % 16;
}

// ops holds n > kMatrixSpan halves. og_gemm and og_gemm_async compute the
// same values.
inline uint64_t gemm_item(uint32_t item, uint32_t seed, uint32_t iters, const uint16_t* ops, uint64_t n) {
  const uint16_t* A = ops + operand_offset(seed, 2ull * item, n, 8);
  const uint16_t* B = ops + operand_offset(seed, 2ull * item + 1, n, 8);
  static thread_local float C[128][128];
  std::memset(C, 0, sizeof C);
  float acol[128], brow[128];
  for (uint32_t s = 0; s < iters; ++s)
    for (uint32_t k = 0; k < 32; ++k) {
      const uint32_t kk = (32u * s + k) & 4095u;
      for (unsigned r = 0; r < 128; ++r) acol[r] = og_half_to_float(A[uint64_t(r) * 4096u + kk]);
      for (unsigned c = 0; c < 128; ++c) brow[c] = og_half_to_float(B[uint64_t(kk) * 4096u + c]);
      for (unsigned r = 0; r < 128; ++r) {
        const float av = acol[r];
        float* crow = C[r];
        for (unsigned c = 0; c < 128; ++c) crow[c] += av * brow[c];
      }
    }
  uint64_t v[kThreads];
  for (unsigned tid = 0; tid < kThreads; ++tid) {
    const unsigned w = tid / 32, lane = tid % 32;
    uint64_t h = 0;
    for (unsigned q = 0; q < 64; ++q) {
      unsigned row, col;
      gemm_element(w, lane, q, row, col);
      const uint64_t tag = (uint64_t(w) << 12) | lane | (32u * q);
      h += og_mix64((tag << 32) | og_float_bits(og_gelu(C[row][col])));
    }
    v[tid] = h;
  }
  return block_value(v);
}

// ---------------------------------------------------- grid-stride kernels

// Block that handles word i of a grid-stride loop.
inline unsigned block_of_word(uint64_t i, unsigned grid, unsigned block) {
  return unsigned((i / block) % grid);
}

}  // namespace simcuda::emu
