/*
 * Implements the two deterministic workloads that cpu_work chooses between. mix runs scalar
 * floating-point and integer recurrences on a few values held in locals; gemm repeatedly
 * multiplies a 192x192 float matrix by a fixed one and applies GELU to the product. Both derive
 * their starting state from mix64 of the seed, iterate `reps` times, and fold their state into one
 * 64-bit hash with hash_fold, so only bit-identical arithmetic yields the same hash. The hot
 * functions are built as target clones where the platform allows.
 */
#include "tester/worker/cpu_workloads.h"

#include <bit>
#include <cmath>
#include <vector>

#include "tester/worker/cpu_hash.h"

namespace orvel::tester {

// Without FMA in the baseline ISA every std::fma is a library call and mix
// runs about 7x slower; the clones give the same results (contraction is off,
// the product sums keep their order), only faster.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define ORVEL_WORKLOAD_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define ORVEL_WORKLOAD_CLONES
#endif

namespace {

constexpr int kDim = 192;
constexpr int kElems = kDim * kDim;  // 36,864

inline uint64_t bits_of(double d) { return std::bit_cast<uint64_t>(d); }
// The float's 32-bit pattern is widened, so both overloads hand hash_fold a 64-bit word.
inline uint64_t bits_of(float f) { return std::bit_cast<uint32_t>(f); }
// `r` must be in 1..63, because a shift by 64 is undefined; the only caller passes 13.
inline uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

ORVEL_WORKLOAD_CLONES
uint64_t mix_impl(uint64_t seed, uint32_t reps) {
  double d[8];
  float f[8];
  uint64_t lane[4];
  for (int j = 0; j < 8; ++j) {
    const uint64_t z = mix64(seed * 8 + static_cast<uint64_t>(j) + kGolden);
    // The top 53 bits scaled by 2^-53 lie in [0,1), so d[j] lands in [-0.9, 0.9); e.g. z>>11 of 0
    // gives -0.9.
    d[j] = (static_cast<double>(z >> 11) * 0x1p-53) * 1.8 - 0.9;
    // The float lanes use the low 24 bits instead, so they differ from the doubles drawn from the
    // same z.
    f[j] = static_cast<float>((static_cast<double>(z & 0xFFFFFF) * 0x1p-24) * 1.8 - 0.9);
  }
  for (int i = 0; i < 4; ++i) {
    // The `| 1` makes every lane odd and never zero.
    lane[i] = mix64((seed ^ (static_cast<uint64_t>(i + 1) * 0x01234567ull)) + kGolden) | 1;
  }
  for (uint32_t r = 0; r < reps; ++r) {
    for (int n = 0; n < 64; ++n) {
      for (int j = 0; j < 8; ++j) {
        // x -> 1 - 2x^2 maps [-1,1] into [-1,1], so values stay bounded over any number of
        // repetitions, with one rounding per step.
        d[j] = std::fma(d[j], -2.0 * d[j], 1.0);
        f[j] = std::fmaf(f[j], -2.0f * f[j], 1.0f);
      }
      for (int i = 0; i < 4; ++i) {
        const uint64_t x = lane[i] * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
        lane[i] = x ^ rotl(x, 13);
      }
    }
    // For |d0| <= 1 the result lies in [-0.2, about 0.214], keeping d0 bounded.
    d[0] = std::sqrt(std::fabs(d[0]) + 1.0) - 1.2;
    // The divisor is at least 1.5, so it is never zero.
    d[1] = d[1] / (d[2] * d[2] + 1.5);
    const float twice = f[3] + f[3];
    f[3] = static_cast<float>(std::sin(static_cast<double>(twice)));
    // OR-ing with 1 makes the divisor at least 1, so the integer division never divides by zero.
    lane[0] = lane[0] + lane[1] / ((lane[2] >> 40) | 1);
  }
  uint64_t h = 0;
  for (int j = 0; j < 8; ++j) {
    // The fold order (d[j], then f[j], per j) is part of the hash; reordering it changes every
    // result.
    h = hash_fold(h, bits_of(d[j]));
    h = hash_fold(h, bits_of(f[j]));
  }
  for (int i = 0; i < 4; ++i) h = hash_fold(h, lane[i]);
  return h;
}

// One repetition: P = A x B (sums over j in increasing order, each product
// rounded before it is added), then A = GELU(P / 4).
ORVEL_WORKLOAD_CLONES
void gemm_rep(float* __restrict a, const float* __restrict b, float* __restrict p) {
  for (int i = 0; i < kDim; ++i) {
    float* prow = p + i * kDim;
    // The row is zeroed here because `p` still holds the previous repetition's product.
    for (int k = 0; k < kDim; ++k) prow[k] = 0.0f;
    for (int j = 0; j < kDim; ++j) {
      const float aij = a[i * kDim + j];
      const float* brow = b + j * kDim;
      // With contraction off, each product is rounded before it is added, and j runs upward, so
      // the sum is identical on every build.
      for (int k = 0; k < kDim; ++k) prow[k] = prow[k] + brow[k] * aij;
    }
  }
  for (int e = 0; e < kElems; ++e) {
    const float x = p[e] * 0.25f;
    const float u = ((x * 0.044715f) * x) * x + x;
    // tanh is evaluated in double and only its result is rounded to float.
    const float t = static_cast<float>(std::tanh(static_cast<double>(u * 0.7978846f)));
    a[e] = (t + 1.0f) * (x * 0.5f);
  }
}

}  // namespace

uint64_t cpu_mix_work(uint64_t seed, uint32_t reps) { return mix_impl(seed, reps); }

uint64_t cpu_gemm_work(uint64_t seed, uint32_t reps) {
  // Three buffers of 36,864 floats (144 KiB each) are allocated per call, so concurrent calls
  // share nothing.
  std::vector<float> a(kElems), b(kElems), p(kElems);
  for (int e = 0; e < kElems; ++e) {
    const uint64_t z = mix64(seed * 1000003ull + static_cast<uint64_t>(e) + kGolden);
    // 16-bit fields divided by 65536 give [0,1); subtracting 0.5 centres them on [-0.5, 0.5).
    a[e] = static_cast<float>(z & 0xFFFF) / 65536.0f - 0.5f;
    b[e] = static_cast<float>((z >> 16) & 0xFFFF) / 65536.0f - 0.5f;
  }
  for (uint32_t r = 0; r < reps; ++r) {
    // The sampled element moves each repetition, e.g. r=1 gives 7919 and r=5 gives 39595 % 36864 =
    // 2731.
    const uint32_t offset = r * 7919u;
    // `a` is overwritten with GELU(P/4) each repetition while `b` stays fixed.
    gemm_rep(a.data(), b.data(), p.data());
    // Folding after every repetition makes intermediate products, not only the last, reach the
    // hash.
    seed = hash_fold(seed, bits_of(p[offset % kElems]));
  }
  // The final product is sampled every 97th element, which is 381 elements (indices 0 to 36860).
  for (int e = 0; e < kElems; e += 97) seed = hash_fold(seed, bits_of(p[e]));
  return seed;
}

std::string_view workload_name(CpuWorkload workload) {
  // Any value other than kGemm is named "mix", which matches cpu_work's dispatch.
  return workload == CpuWorkload::kGemm ? "gemm" : "mix";
}

uint64_t cpu_work(CpuWorkload workload, uint64_t seed, uint32_t reps) {
  return workload == CpuWorkload::kGemm ? cpu_gemm_work(seed, reps) : cpu_mix_work(seed, reps);
}

}  // namespace orvel::tester
