// Definitions shared, byte for byte, by the GPU kernel source and the host
// code: the control block of the work-queue kernels and the record of one
// VRAM mismatch. The header compiles as device
// code (clang or nvcc in CUDA mode, without the toolkit's headers) and as
// plain host C++, so it uses builtin types only.
#pragma once

#if defined(__CUDA__) && !defined(__NVCC__)
// clang in CUDA mode without the toolkit's wrapper headers.
#define OG_HD __attribute__((host)) __attribute__((device))
#elif defined(__CUDACC__)
#define OG_HD __host__ __device__
#else
#define OG_HD
#endif

static_assert(sizeof(unsigned int) == 4 && sizeof(unsigned long long) == 8,
              "the layouts below need 32-bit int and 64-bit long long");

// The control block that the host writes before each launch of a work-queue
// kernel (32 bytes, little-endian). Blocks take slots with an atomic add on
// `next`; slot s computes item s % items of replica s / items.
struct Ctl {
  unsigned int next;   // 0 before the launch
  unsigned int total;  // slots of this launch: items x replicas
  unsigned int items;  // distinct work items
  int only_sm;         // -1: every SM takes work; else only blocks on this SM id
  unsigned int seed;
  unsigned int iters;  // inner loop count of the kernel's work
  unsigned int reserved[2];  // written as zero
};
static_assert(sizeof(Ctl) == 32, "Ctl is 32 bytes on host and device");
static_assert(__builtin_offsetof(Ctl, only_sm) == 12 && __builtin_offsetof(Ctl, iters) == 20,
              "Ctl field offsets");

// One mismatching VRAM word as og_mem_check records it (24 bytes; the last
// four are never written by the kernel).
struct MemErrSample {
  unsigned long long index;  // global word index over all tested chunks
  unsigned int expected;
  unsigned int got;
  unsigned int sm;           // id of the multiprocessor that read the word
  unsigned int pad;
};
static_assert(sizeof(MemErrSample) == 24, "MemErrSample is 24 bytes on host and device");
static_assert(__builtin_offsetof(MemErrSample, expected) == 8 &&
                  __builtin_offsetof(MemErrSample, sm) == 16,
              "MemErrSample field offsets");

// ------------------------------------------------------------------------
// Scalar arithmetic of the kernels, usable on the host as well, so that host
// code computing the same values cannot drift from the device code.

typedef unsigned short og_u16;
typedef unsigned int og_u32;
typedef unsigned long long og_u64;

// Per-thread salt factor: the 32-bit FNV prime.
constexpr og_u32 kOgSalt = 16777619u;

// The splitmix64 output function.
OG_HD inline og_u64 og_mix64(og_u64 x) {
  og_u64 z = x + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

OG_HD inline og_u32 og_lowbias32(og_u32 x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// (tid + 1) x F as a 64-bit product.
OG_HD inline og_u64 og_salt(og_u32 tid) { return (og_u64(tid) + 1u) * kOgSalt; }

OG_HD inline og_u32 og_float_bits(float f) { return __builtin_bit_cast(og_u32, f); }
OG_HD inline float og_bits_float(og_u32 u) { return __builtin_bit_cast(float, u); }
OG_HD inline og_u64 og_double_bits(double d) { return __builtin_bit_cast(og_u64, d); }

// A half-precision value from the low 12 bits of x: sign = bit 0, exponent
// field = 13 + bit 1, mantissa = bits 2..11, so magnitudes lie in [0.25, 1).
OG_HD inline og_u16 og_half_from_bits(og_u32 x) {
  return og_u16(((x & 1u) << 15) | ((13u + ((x >> 1) & 1u)) << 10) | ((x >> 2) & 0x3FFu));
}

// Normal half-precision bits to float (the operand generators make no
// subnormals, infinities or NaNs; those are still converted exactly).
OG_HD inline float og_half_to_float(og_u16 h) {
  og_u32 sign = og_u32(h & 0x8000u) << 16;
  og_u32 exp = (h >> 10) & 0x1Fu;
  og_u32 man = h & 0x3FFu;
  if (exp == 0x1Fu) return og_bits_float(sign | 0x7F800000u | (man << 13));
  if (exp != 0) return og_bits_float(sign | ((exp + 112u) << 23) | (man << 13));
  // Subnormal: man x 2^-24.
  float f = float(man) * (1.0f / 16777216.0f);
  return sign ? -f : f;
}

// The word og_fill writes at index i. Mode != 0: a float uniform in [-1, 1);
// mode 0: two halves (low one from the low 32 bits of the hash, high one from
// the high 32 bits).
OG_HD inline og_u32 og_fill_word(og_u64 i, og_u32 seed, og_u32 mode) {
  og_u64 h = og_mix64(i ^ (og_u64(seed) << 40));
  if (mode != 0) {
    float f = float(h >> 40) * (1.0f / 16777216.0f) * 2.0f - 1.0f;
    return og_float_bits(f);
  }
  return og_u32(og_half_from_bits(og_u32(h))) | (og_u32(og_half_from_bits(og_u32(h >> 32))) << 16);
}

// VRAM pattern word for global word index g and launch value v:
// 0 random, 1 fixed, 2 walking-1, 3 walking-0, anything else address.
OG_HD inline og_u32 og_vram_pattern(og_u64 g, og_u32 v, og_u32 mode) {
  og_u32 lo = og_u32(g);
  switch (mode) {
    case 0: return og_lowbias32(lo ^ v ^ (og_u32(g >> 32) * 0x9E3779B9u));
    case 1: return v;
    case 2: return 1u << ((lo + v) & 31u);
    case 3: return ~(1u << ((lo + v) & 31u));
    default: return lo ^ v;
  }
}

// Fast special functions: the GPU's approximate instructions on the device,
// the C library on the host (results need not agree between the two, only
// each side with itself).
OG_HD inline float og_fast_sin(float x) {
#if defined(__CUDA_ARCH__)
  return __nvvm_sin_approx_f(x);
#else
  return __builtin_sinf(x);
#endif
}
OG_HD inline float og_fast_cos(float x) {
#if defined(__CUDA_ARCH__)
  return __nvvm_cos_approx_f(x);
#else
  return __builtin_cosf(x);
#endif
}
OG_HD inline float og_fast_exp2(float x) {
#if defined(__CUDA_ARCH__)
  return __nvvm_ex2_approx_f(x);
#else
  return __builtin_exp2f(x);
#endif
}
OG_HD inline float og_fast_exp(float x) { return og_fast_exp2(x * 1.44269504f); }
OG_HD inline float og_fast_rsqrt(float x) {
#if defined(__CUDA_ARCH__)
  return __nvvm_rsqrt_approx_f(x);
#else
  return 1.0f / __builtin_sqrtf(x);
#endif
}

// tanh for the GELU epilogue: a short odd polynomial below 0.6,
// 1 - 2 / (e^(2|y|) + 1) above, exactly +-1 from 9.0109 on.
OG_HD inline float og_tanh(float y) {
  float a = y < 0.0f ? -y : y;
  if (a < 0.6f) {
    float y2 = y * y;
    return y * (1.0f + y2 * (-0.333333333f + y2 * (0.133333333f + y2 * -0.053968254f)));
  }
  float t = a >= 9.0109f ? 1.0f : 1.0f - 2.0f / (og_fast_exp(2.0f * a) + 1.0f);
  return y < 0.0f ? -t : t;
}

// GELU of 0.125 c, the epilogue of the half-precision matrix kernels.
OG_HD inline float og_gelu(float c) {
  float x = 0.125f * c;
  float y = 0.7978845834f * (x + 0.044715f * x * x * x);
  return 0.5f * x * (1.0f + og_tanh(y));
}
