// The og_ kernels of orvel-gpu. One source for three PTX modules (sm_52,
// sm_70, sm_80), compiled by scripts/gen_ptx.sh with clang in CUDA
// device-only mode and without the CUDA headers, so every device facility is
// reached through clang's NVVM builtins or inline PTX.
//
// Determinism is the contract: a work item computed with the same Ctl values
// and operands must give the same 64-bit value on every healthy SM, because
// the host only ever compares replicas with each other.

#include <stdint.h>

#include "og_common.h"

#define __global__ __attribute__((global))
#define __device__ __attribute__((device))
#define __shared__ __attribute__((shared))
#define __launch_bounds__(n) __attribute__((launch_bounds(n)))

typedef uint16_t og_half;

// ---------------------------------------------------------------- device basics

static __device__ inline uint32_t og_tid() { return __nvvm_read_ptx_sreg_tid_x(); }
static __device__ inline uint32_t og_ntid() { return __nvvm_read_ptx_sreg_ntid_x(); }
static __device__ inline uint32_t og_ctaid() { return __nvvm_read_ptx_sreg_ctaid_x(); }
static __device__ inline uint32_t og_nctaid() { return __nvvm_read_ptx_sreg_nctaid_x(); }
static __device__ inline uint32_t og_smid() { return __nvvm_read_ptx_sreg_smid(); }

static __device__ inline uint32_t og_atomic_inc(uint32_t* p) {
  return uint32_t(__nvvm_atom_add_gen_i(reinterpret_cast<int*>(p), 1));
}

static __device__ inline uint32_t og_shfl_xor(uint32_t v, int mask) {
  return uint32_t(__nvvm_shfl_sync_bfly_i32(0xFFFFFFFFu, int(v), mask, 31));
}

static __device__ inline void og_syncwarp() { __nvvm_bar_warp_sync(0xFFFFFFFFu); }

// ------------------------------------------------------------ work-queue protocol

// Shared state of a work-queue block: the warp sums and the current slot.
struct OgQueueShared {
  uint64_t red[8];
  uint32_t slot;
};

// Takes the next slot for the whole block; false when the queue is empty.
static __device__ inline bool og_next_slot(Ctl* ctl, OgQueueShared& q, uint32_t tid, uint32_t& slot) {
  __syncthreads();
  if (tid == 0) q.slot = og_atomic_inc(&ctl->next);
  __syncthreads();
  slot = q.slot;
  return slot < ctl->total;
}

// Salts and hashes the thread's value, sums it over the block and stores the
// block value and the SM id of the slot.
static __device__ inline void og_finish_slot(uint64_t v, OgQueueShared& q, uint32_t tid, uint32_t slot,
                                             uint32_t smid, uint64_t* out, uint32_t* smids) {
  uint64_t t = og_mix64(v ^ og_salt(tid));
  for (int m = 16; m >= 1; m >>= 1) {
    uint32_t lo = og_shfl_xor(uint32_t(t), m);
    uint32_t hi = og_shfl_xor(uint32_t(t >> 32), m);
    t += (uint64_t(hi) << 32) | lo;
  }
  if ((tid & 31u) == 0) q.red[tid >> 5] = t;
  __syncthreads();
  if (tid == 0) {
    uint64_t sum = 0;
    uint32_t warps = (og_ntid() + 31u) / 32u;
    for (uint32_t w = 0; w < warps; ++w) sum += q.red[w];
    out[slot] = sum;
    smids[slot] = smid;
  }
}

// Blocks on other SMs than only_sm (when it is set) take no work.
static __device__ inline bool og_block_excluded(const Ctl* ctl, uint32_t smid) {
  return ctl->only_sm >= 0 && uint32_t(ctl->only_sm) != smid;
}

// ------------------------------------------------------------------------ og_alu

extern "C" __global__ __launch_bounds__(256) void og_alu(Ctl* ctl, uint64_t* out, uint32_t* smids) {
  __shared__ OgQueueShared q;
  __shared__ uint32_t ex[256];
  const uint32_t tid = og_tid();
  const uint32_t smid = og_smid();
  if (og_block_excluded(ctl, smid)) return;
  uint32_t slot;
  while (og_next_slot(ctl, q, tid, slot)) {
    const uint32_t item = slot % ctl->items;
    const uint32_t iters = ctl->iters;
    const uint64_t h = og_mix64((uint64_t(ctl->seed) << 32) | (item * 256u + tid));
    float a[8];
    #pragma unroll
    for (int k = 0; k < 4; ++k) a[k] = float(uint32_t(h >> (16 * k)) & 0xFFFFu) * (1.0f / 65536.0f) * 1.8f - 0.9f;
    a[4] = 0.5f * a[0] + 0.1f;
    a[5] = 0.5f * a[1] - 0.1f;
    a[6] = 0.25f * a[2];
    a[7] = -0.25f * a[3];
    uint32_t L = uint32_t(h) | 1u;
    uint32_t M = uint32_t(h >> 32);
    uint32_t acc = L ^ M;
    double d = double(a[0]) * 0.7;
    for (uint32_t it = 0; it < iters; ++it) {
      #pragma unroll
      for (int s = 0; s < 16; ++s) {
        #pragma unroll
        for (int k = 0; k < 8; ++k) a[k] = __builtin_fmaf(-2.0f * a[k], a[k], 1.0f);
        L = L * 1664525u + 1013904223u;
        M = ((L << 7) | (M >> 25)) ^ uint32_t((uint64_t(L) * (M | 1u)) >> 32);
      }
      a[0] = og_fast_sin(3.0f * a[0] + a[4]);
      a[1] = og_fast_cos(2.0f * a[1] - a[5]);
      a[2] = og_fast_exp(a[2]) * 0.36f - 0.5f;
      a[3] = og_fast_rsqrt(__builtin_fabsf(a[3]) + 1.0f) - 0.5f;
      d = __builtin_fma(-2.0 * d, d, 1.0);
      const uint32_t x = (L + og_float_bits(a[0])) ^ acc;
      ex[tid] = x;
      __syncthreads();
      const uint32_t y = ex[(tid * 37u + it) % 256u];
      const uint32_t z = og_lowbias32(y + x);
      acc = z + og_shfl_xor(z, (it & 4u) ? 16 : 1);
      __syncthreads();
    }
    uint64_t v = og_mix64((uint64_t(og_float_bits(a[0])) << 32) | og_float_bits(a[1]));
    v = og_mix64(v ^ ((uint64_t(og_float_bits(a[2])) << 32) | og_float_bits(a[3])));
    v = og_mix64(v ^ ((uint64_t(og_float_bits(a[4])) << 32) | og_float_bits(a[5])));
    v = og_mix64(v ^ ((uint64_t(og_float_bits(a[6])) << 32) | og_float_bits(a[7])));
    v = og_mix64(v ^ ((uint64_t(L) << 32) | M) ^ og_double_bits(d) ^ acc);
    og_finish_slot(v, q, tid, slot, smid, out, smids);
  }
}

// ----------------------------------------------------------------------- og_smem

extern "C" __global__ __launch_bounds__(256) void og_smem(Ctl* ctl, uint64_t* out, uint32_t* smids,
                                                          const uint32_t* table, uint32_t table_len) {
  __shared__ OgQueueShared q;
  __shared__ uint32_t buf[8192];
  const uint32_t tid = og_tid();
  const uint32_t smid = og_smid();
  if (og_block_excluded(ctl, smid)) return;
  uint32_t slot;
  while (og_next_slot(ctl, q, tid, slot)) {
    const uint32_t item = slot % ctl->items;
    const uint32_t iters = ctl->iters;
    const uint32_t kbase = item * 7919u;
    uint64_t h = 0;
    uint32_t errors = 0;
    for (uint32_t it = 0; it < iters; ++it) {
      const uint32_t k = og_lowbias32((it * 104729u) ^ kbase ^ ctl->seed);
      const uint32_t phase = it % 4u;
      const bool patterned = phase < 2;
      const uint32_t P = phase == 0 ? 0xAAAAAAAAu : 0x55555555u;
      for (uint32_t j = tid; j < 8192u; j += 256u) buf[j] = patterned ? ((j << 13) ^ P) : og_lowbias32(j + k);
      __syncthreads();
      for (uint32_t j = tid; j < 8192u; j += 256u) {
        const uint32_t i = (j * 0x9E3779B1u + it) % 8192u;
        const uint32_t expected = patterned ? ((i << 13) ^ P) : og_lowbias32(i + k);
        const uint32_t w = buf[i];
        errors += w != expected;
        const uint32_t g = table[(j * 977u + k) % table_len];
        h += og_mix64((uint64_t(w) << 32) | g);
      }
      __syncthreads();
    }
    og_finish_slot(h ^ (uint64_t(errors) << 40), q, tid, slot, smid, out, smids);
  }
}

// ------------------------------------------------------------------------ og_tex

static __device__ inline void og_tex2d(uint64_t tex, float x, float y, float& r, float& g, float& b, float& a) {
  asm volatile("tex.2d.v4.f32.f32 {%0, %1, %2, %3}, [%4, {%5, %6}];"
               : "=f"(r), "=f"(g), "=f"(b), "=f"(a)
               : "l"(tex), "f"(x), "f"(y));
}

static __device__ inline float og_frac(float z) { return z - __builtin_floorf(z); }

extern "C" __global__ __launch_bounds__(256) void og_tex(Ctl* ctl, uint64_t* out, uint32_t* smids, uint64_t tex) {
  __shared__ OgQueueShared q;
  const uint32_t tid = og_tid();
  const uint32_t smid = og_smid();
  if (og_block_excluded(ctl, smid)) return;
  uint32_t slot;
  while (og_next_slot(ctl, q, tid, slot)) {
    const uint32_t item = slot % ctl->items;
    const uint32_t iters = ctl->iters;
    const uint64_t h = og_mix64((uint64_t(ctl->seed) << 32) | (item * 256u + tid));
    float x = float(uint32_t(h) & 0xFFFFFFu) * (1.0f / 16777216.0f);
    float y = float(uint32_t(h >> 24) & 0xFFFFFFu) * (1.0f / 16777216.0f);
    uint64_t acc = 0;
    for (uint32_t it = 0; it < iters; ++it) {
      #pragma unroll
      for (uint32_t j = 0; j < 16; ++j) {
        float r, g, b, a;
        og_tex2d(tex, x, y, r, g, b, a);
        x = og_frac(r * 0.37f + x + a * 0.0131f + float(j) * 0.000731f);
        y = og_frac(g * 0.29f + y - b * 0.0177f + float(it) * 0.000517f);
        acc += og_mix64((uint64_t(og_float_bits(r + b)) << 32) | og_float_bits(g - a));
      }
    }
    og_finish_slot(acc, q, tid, slot, smid, out, smids);
  }
}

// ---------------------------------------------------------------------- og_sgemm

// Operand offset of a matrix product: a random start that leaves room for a
// 4096 x 4096 matrix and one more row of 256, cut down to `align` elements.
static __device__ inline uint64_t og_operand_offset(uint32_t seed, uint64_t index, uint64_t n, uint64_t align) {
  const uint64_t off = og_mix64((uint64_t(seed) << 32) | index) % (n - 16777472ull);
  return off - off % align;
}

typedef float og_float4 __attribute__((ext_vector_type(4)));
typedef uint32_t og_u32x4v __attribute__((ext_vector_type(4)));

extern "C" __global__ __launch_bounds__(256) void og_sgemm(Ctl* ctl, uint64_t* out, uint32_t* smids,
                                                           const float* ops, uint64_t n) {
  __shared__ OgQueueShared q;
  // Tiles are stored k-major (As[k][row], Bs[k][col]) in two buffers of 8 x 128.
  __shared__ __attribute__((aligned(16))) float As[2048];
  __shared__ __attribute__((aligned(16))) float Bs[2048];
  const uint32_t tid = og_tid();
  const uint32_t smid = og_smid();
  if (og_block_excluded(ctl, smid)) return;
  const uint32_t ty = tid / 16u, tx = tid % 16u;
  const uint32_t a_row = tid / 2u, a_col = 4u * (tid % 2u);
  const uint32_t b_row = tid / 32u, b_col = 4u * (tid % 32u);
  uint32_t slot;
  while (og_next_slot(ctl, q, tid, slot)) {
    const uint32_t item = slot % ctl->items;
    const uint32_t iters = ctl->iters;
    const float* A = ops + og_operand_offset(ctl->seed, 2ull * item, n, 4);
    const float* B = ops + og_operand_offset(ctl->seed, 2ull * item + 1u, n, 4);
    float c[8][8];
    #pragma unroll
    for (int i = 0; i < 8; ++i)
      #pragma unroll
      for (int j = 0; j < 8; ++j) c[i][j] = 0.0f;
    og_float4 ra, rb;
    if (iters > 0) {
      ra = *reinterpret_cast<const og_float4*>(A + a_row * 4096u + a_col);
      rb = *reinterpret_cast<const og_float4*>(B + b_row * 4096u + b_col);
      #pragma unroll
      for (int e = 0; e < 4; ++e) As[(a_col + e) * 128u + a_row] = ra[e];
      *reinterpret_cast<og_float4*>(&Bs[b_row * 128u + b_col]) = rb;
      __syncthreads();
    }
    for (uint32_t s = 0; s < iters; ++s) {
      const uint32_t cur = (s & 1u) * 1024u, nxt = ((s + 1u) & 1u) * 1024u;
      const bool more = s + 1u < iters;
      if (more) {
        const uint32_t k0 = (8u * (s + 1u)) & 4095u;
        ra = *reinterpret_cast<const og_float4*>(A + a_row * 4096u + k0 + a_col);
        rb = *reinterpret_cast<const og_float4*>(B + ((k0 + b_row) & 4095u) * 4096u + b_col);
      }
      #pragma unroll
      for (uint32_t k = 0; k < 8; ++k) {
        float av[8], bv[8];
        #pragma unroll
        for (int i = 0; i < 8; ++i) av[i] = As[cur + k * 128u + ty * 8u + i];
        #pragma unroll
        for (int j = 0; j < 8; ++j) bv[j] = Bs[cur + k * 128u + tx * 8u + j];
        #pragma unroll
        for (int i = 0; i < 8; ++i)
          #pragma unroll
          for (int j = 0; j < 8; ++j) c[i][j] = __builtin_fmaf(av[i], bv[j], c[i][j]);
      }
      if (more) {
        #pragma unroll
        for (int e = 0; e < 4; ++e) As[nxt + (a_col + e) * 128u + a_row] = ra[e];
        *reinterpret_cast<og_float4*>(&Bs[nxt + b_row * 128u + b_col]) = rb;
      }
      __syncthreads();
    }
    uint64_t v = 0;
    #pragma unroll
    for (int i = 0; i < 8; ++i)
      #pragma unroll
      for (int j = 0; j < 8; ++j) v += og_mix64(og_float_bits(c[i][j]) | (uint64_t(i * 8 + j) << 40));
    og_finish_slot(v, q, tid, slot, smid, out, smids);
  }
}

// ------------------------------------------------------------------- og_fill etc.

extern "C" __global__ void og_fill(uint32_t* words, uint64_t count, uint32_t seed, uint32_t mode) {
  const uint64_t stride = uint64_t(og_nctaid()) * og_ntid();
  for (uint64_t i = uint64_t(og_ctaid()) * og_ntid() + og_tid(); i < count; i += stride)
    words[i] = og_fill_word(i, seed, mode);
}

extern "C" __global__ void og_mem_write(uint32_t* words, uint64_t count, uint64_t first, uint32_t value,
                                        uint32_t mode, uint32_t mask) {
  const uint64_t stride = uint64_t(og_nctaid()) * og_ntid();
  for (uint64_t i = uint64_t(og_ctaid()) * og_ntid() + og_tid(); i < count; i += stride)
    words[i] = og_vram_pattern(first + i, value, mode) ^ mask;
}

extern "C" __global__ void og_mem_check(uint32_t* words, uint64_t count, uint64_t first, uint32_t value,
                                        uint32_t mode, uint32_t mask, uint32_t rewrite, uint32_t* errors,
                                        MemErrSample* samples, uint32_t capacity, uint32_t* per_sm) {
  const uint32_t smid = og_smid();
  const uint64_t stride = uint64_t(og_nctaid()) * og_ntid();
  for (uint64_t i = uint64_t(og_ctaid()) * og_ntid() + og_tid(); i < count; i += stride) {
    const uint64_t g = first + i;
    const uint32_t expected = og_vram_pattern(g, value, mode) ^ mask;
    const uint32_t got = words[i];
    if (got != expected) {
      const uint32_t k = og_atomic_inc(errors);
      og_atomic_inc(&per_sm[smid % 1024u]);
      if (k < capacity) {
        samples[k].index = g;
        samples[k].expected = expected;
        samples[k].got = got;
        samples[k].sm = smid;
      }
    }
    if (rewrite) words[i] = ~expected;
  }
}

extern "C" __global__ void og_smscan(uint32_t* out, uint32_t cycles) {
  const uint64_t start = __nvvm_read_ptx_sreg_clock64();
  while (uint64_t(__nvvm_read_ptx_sreg_clock64() - start) < cycles) {
  }
  if (og_tid() == 0) out[og_ctaid()] = og_smid();
}

extern "C" __global__ void og_fault(uint32_t sm) {
  // Address 16 lies in the never-mapped first page: an illegal address on that SM.
  if (og_tid() == 0 && og_smid() == sm) *reinterpret_cast<volatile uint32_t*>(uintptr_t(16)) = 1u;
}

// -------------------------------------------------------------------- perf kernels

extern "C" __global__ void og_perf_fp32(uint32_t* result, uint32_t iters) {
  const float base = float(og_tid()) * 1e-6f;
  float x[8];
  #pragma unroll
  for (int k = 0; k < 8; ++k) x[k] = base + 0.1f * float(k);
  for (uint32_t it = 0; it < iters; ++it)
    #pragma unroll
    for (int s = 0; s < 16; ++s)
      #pragma unroll
      for (int k = 0; k < 8; ++k) x[k] = __builtin_fmaf(x[k], 0.999999f, 1e-7f);
  float sum = 0.0f;
  #pragma unroll
  for (int k = 0; k < 8; ++k) sum += x[k];
  if (sum == 12345.678f) *result = og_float_bits(sum);
}

extern "C" __global__ void og_perf_fp64(uint32_t* result, uint32_t iters) {
  const double base = double(og_tid()) * 1e-6;
  double x[4];
  #pragma unroll
  for (int k = 0; k < 4; ++k) x[k] = base + 0.1 * double(k);
  for (uint32_t it = 0; it < iters; ++it)
    #pragma unroll
    for (int s = 0; s < 16; ++s)
      #pragma unroll
      for (int k = 0; k < 4; ++k) x[k] = __builtin_fma(x[k], 0.999999, 1e-7);
  double sum = 0.0;
  #pragma unroll
  for (int k = 0; k < 4; ++k) sum += x[k];
  if (sum == 12345.678) *result = og_float_bits(float(sum));
}

extern "C" __global__ void og_perf_int32(uint32_t* result, uint32_t iters) {
  uint32_t x[8];
  #pragma unroll
  for (uint32_t k = 0; k < 8; ++k) x[k] = og_tid() + k;
  for (uint32_t it = 0; it < iters; ++it)
    #pragma unroll
    for (int s = 0; s < 16; ++s)
      #pragma unroll
      for (int k = 0; k < 8; ++k) x[k] = (x[k] ^ 0x5BD1E995u) * 0x9E3779B1u;
  uint32_t r = 0;
  #pragma unroll
  for (int k = 0; k < 8; ++k) r ^= x[k];
  if (r == 0x12345678u) *result = r;
}

extern "C" __global__ void og_perf_copy(const og_u32x4v* src, og_u32x4v* dst, uint64_t count) {
  const uint64_t stride = uint64_t(og_nctaid()) * og_ntid();
  for (uint64_t i = uint64_t(og_ctaid()) * og_ntid() + og_tid(); i < count; i += stride) dst[i] = src[i];
}

// ------------------------------------------------------------- tensor-core kernels

#if __CUDA_ARCH__ >= 700

// wmma m16n16k16 fragments: A and B hold 16 halves (8 registers), the FP32
// accumulator 8 floats per lane.
struct OgFragAB {
  int x[8];
};
struct OgFragC {
  float x[8];
};

enum { kOgRowMajor = 0, kOgColMajor = 1 };

static __device__ inline void og_load_a(OgFragAB& f, const og_half* p, uint32_t ldm, int col_major) {
  if (col_major)
    __hmma_m16n16k16_ld_a(f.x, reinterpret_cast<const int*>(p), ldm, 1);
  else
    __hmma_m16n16k16_ld_a(f.x, reinterpret_cast<const int*>(p), ldm, 0);
}
static __device__ inline void og_load_b(OgFragAB& f, const og_half* p, uint32_t ldm, int col_major) {
  if (col_major)
    __hmma_m16n16k16_ld_b(f.x, reinterpret_cast<const int*>(p), ldm, 1);
  else
    __hmma_m16n16k16_ld_b(f.x, reinterpret_cast<const int*>(p), ldm, 0);
}
// Layout 0: A row-major, B row-major; 1: A row-major, B column-major.
static __device__ inline void og_mma_row_row(OgFragC& c, const OgFragAB& a, const OgFragAB& b) {
  __hmma_m16n16k16_mma_f32f32(c.x, a.x, b.x, c.x, 0, 0);
}
static __device__ inline void og_mma_row_col(OgFragC& c, const OgFragAB& a, const OgFragAB& b) {
  __hmma_m16n16k16_mma_f32f32(c.x, a.x, b.x, c.x, 1, 0);
}
static __device__ inline void og_zero(OgFragC& c) {
  #pragma unroll
  for (int e = 0; e < 8; ++e) c.x[e] = 0.0f;
}

extern "C" __global__ __launch_bounds__(256) void og_tensor(Ctl* ctl, uint64_t* out, uint32_t* smids,
                                                            const og_half* ops, uint64_t n) {
  __shared__ OgQueueShared q;
  __shared__ __attribute__((aligned(128))) float outs[2048];
  __shared__ __attribute__((aligned(128))) og_half tileb[2048];
  const uint32_t tid = og_tid();
  const uint32_t smid = og_smid();
  if (og_block_excluded(ctl, smid)) return;
  const uint32_t w = tid / 32u, lane = tid % 32u;
  uint32_t slot;
  while (og_next_slot(ctl, q, tid, slot)) {
    const uint32_t item = slot % ctl->items;
    const uint32_t iters = ctl->iters;
    const uint64_t base =
        (og_mix64((uint64_t(ctl->seed) * 1048576ull) ^ (uint64_t(item) * 8u + w)) % (n / 256u - 64u)) * 256u;
    const og_half* src = ops + base;
    og_half* tile = tileb + w * 256u;
    OgFragC c;
    og_zero(c);
    for (uint32_t it = 0; it < iters; ++it) {
      const uint32_t boff = (((it * 1792u + 768u) % 8192u) & ~255u) + 128u;
      *reinterpret_cast<og_u32x4v*>(tile + lane * 8u) =
          *reinterpret_cast<const og_u32x4v*>(src + boff + lane * 8u);
      og_syncwarp();
      OgFragAB fa, fb;
      og_load_a(fa, src + (it * 256u) % 8192u, 16, kOgRowMajor);
      og_load_b(fb, tile, 16, kOgColMajor);
      og_mma_row_col(c, fa, fb);
      if (it % 64u == 63u)
        #pragma unroll
        for (int e = 0; e < 8; ++e) c.x[e] = 4.0f * og_fast_sin(c.x[e]);
      og_syncwarp();
    }
    __hmma_m16n16k16_st_c_f32(outs + w * 256u, c.x, 16, 0);
    og_syncwarp();
    uint64_t v = 0;
    #pragma unroll
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t e = lane + 32u * k;
      v += og_mix64(og_float_bits(outs[w * 256u + e]) | (uint64_t(e) << 40));
    }
    og_finish_slot(v, q, tid, slot, smid, out, smids);
  }
}

// Shared tiles of the half-precision product: two A tiles of 128 x 32 in rows
// of 40 halves and two B tiles of 32 x 128 in rows of 136 halves (the padding
// keeps fragment loads off the same banks).
enum { kOgATile = 128 * 40, kOgBTile = 32 * 136 };

// One K step of 32 on the shared tiles: warp w owns rows 64 (w / 4) .. +63 and
// columns 32 (w % 4) .. +31 of the block's 128 x 128 product.
static __device__ inline void og_gemm_step(OgFragC (&c)[4][2], const og_half* as, const og_half* bs, uint32_t w) {
  const uint32_t r0 = 64u * (w / 4u), c0 = 32u * (w % 4u);
  #pragma unroll
  for (uint32_t kk = 0; kk < 32u; kk += 16u) {
    OgFragAB fb[2];
    #pragma unroll
    for (uint32_t j = 0; j < 2; ++j) og_load_b(fb[j], bs + kk * 136u + c0 + 16u * j, 136, kOgRowMajor);
    #pragma unroll
    for (uint32_t i = 0; i < 4; ++i) {
      OgFragAB fa;
      og_load_a(fa, as + (r0 + 16u * i) * 40u + kk, 40, kOgRowMajor);
      #pragma unroll
      for (uint32_t j = 0; j < 2; ++j) og_mma_row_row(c[i][j], fa, fb[j]);
    }
  }
}

// GELU epilogue and tagged hash of the values of one accumulator fragment,
// numbered from `first`. Kept out of line so that the caller's loop over the
// eight fragments unrolls and the accumulators stay in registers.
static __device__ __attribute__((noinline)) uint64_t og_gemm_fragment_value(float c0, float c1, float c2, float c3,
                                                                            float c4, float c5, float c6, float c7,
                                                                            uint32_t w, uint32_t lane, uint32_t first) {
  const float c[8] = {c0, c1, c2, c3, c4, c5, c6, c7};
  uint64_t v = 0;
  #pragma unroll
  for (uint32_t e = 0; e < 8; ++e) {
    const uint64_t tag = (w << 12) | lane | (32u * (first + e));
    v += og_mix64((tag << 32) | og_float_bits(og_gelu(c[e])));
  }
  return v;
}

// The thread's 64 accumulator values, numbered fragment by fragment.
static __device__ inline uint64_t og_gemm_value(const OgFragC (&c)[4][2], uint32_t w, uint32_t lane) {
  uint64_t v = 0;
  #pragma unroll
  for (uint32_t i = 0; i < 4; ++i)
    #pragma unroll
    for (uint32_t j = 0; j < 2; ++j) {
      const float* x = c[i][j].x;
      v += og_gemm_fragment_value(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], w, lane, (i * 2u + j) * 8u);
    }
  return v;
}

// 16-byte piece q (0..511) of the K step s: A row q / 4, columns 8 (q % 4);
// B row q / 16, columns 8 (q % 16). Indices wrap at 4096.
static __device__ inline uint64_t og_gemm_a_src(uint32_t s, uint32_t q) {
  return uint64_t(q / 4u) * 4096u + ((32u * s + 8u * (q % 4u)) & 4095u);
}
static __device__ inline uint64_t og_gemm_b_src(uint32_t s, uint32_t q) {
  return uint64_t((32u * s + q / 16u) & 4095u) * 4096u + 8u * (q % 16u);
}
static __device__ inline uint32_t og_gemm_a_dst(uint32_t q) { return (q / 4u) * 40u + 8u * (q % 4u); }
static __device__ inline uint32_t og_gemm_b_dst(uint32_t q) { return (q / 16u) * 136u + 8u * (q % 16u); }

extern "C" __global__ __launch_bounds__(256) void og_gemm(Ctl* ctl, uint64_t* out, uint32_t* smids,
                                                          const og_half* ops, uint64_t n) {
  __shared__ OgQueueShared q;
  __shared__ __attribute__((aligned(128))) og_half As[2 * kOgATile];
  __shared__ __attribute__((aligned(128))) og_half Bs[2 * kOgBTile];
  const uint32_t tid = og_tid();
  const uint32_t smid = og_smid();
  if (og_block_excluded(ctl, smid)) return;
  const uint32_t w = tid / 32u, lane = tid % 32u;
  uint32_t slot;
  while (og_next_slot(ctl, q, tid, slot)) {
    const uint32_t item = slot % ctl->items;
    const uint32_t iters = ctl->iters;
    const og_half* A = ops + og_operand_offset(ctl->seed, 2ull * item, n, 8);
    const og_half* B = ops + og_operand_offset(ctl->seed, 2ull * item + 1u, n, 8);
    OgFragC c[4][2];
    #pragma unroll
    for (int i = 0; i < 4; ++i)
      #pragma unroll
      for (int j = 0; j < 2; ++j) og_zero(c[i][j]);
    og_u32x4v ra[2], rb[2];
    if (iters > 0) {
      #pragma unroll
      for (uint32_t r = 0; r < 2; ++r) {
        const uint32_t p = tid + 256u * r;
        ra[r] = *reinterpret_cast<const og_u32x4v*>(A + og_gemm_a_src(0, p));
        rb[r] = *reinterpret_cast<const og_u32x4v*>(B + og_gemm_b_src(0, p));
        *reinterpret_cast<og_u32x4v*>(As + og_gemm_a_dst(p)) = ra[r];
        *reinterpret_cast<og_u32x4v*>(Bs + og_gemm_b_dst(p)) = rb[r];
      }
      __syncthreads();
    }
    for (uint32_t s = 0; s < iters; ++s) {
      const bool more = s + 1u < iters;
      if (more)
        #pragma unroll
        for (uint32_t r = 0; r < 2; ++r) {
          const uint32_t p = tid + 256u * r;
          ra[r] = *reinterpret_cast<const og_u32x4v*>(A + og_gemm_a_src(s + 1u, p));
          rb[r] = *reinterpret_cast<const og_u32x4v*>(B + og_gemm_b_src(s + 1u, p));
        }
      og_gemm_step(c, As + (s & 1u) * kOgATile, Bs + (s & 1u) * kOgBTile, w);
      if (more)
        #pragma unroll
        for (uint32_t r = 0; r < 2; ++r) {
          const uint32_t p = tid + 256u * r;
          const uint32_t nb = (s + 1u) & 1u;
          *reinterpret_cast<og_u32x4v*>(As + nb * kOgATile + og_gemm_a_dst(p)) = ra[r];
          *reinterpret_cast<og_u32x4v*>(Bs + nb * kOgBTile + og_gemm_b_dst(p)) = rb[r];
        }
      __syncthreads();
    }
    og_finish_slot(og_gemm_value(c, w, lane), q, tid, slot, smid, out, smids);
  }
}

// A half-precision matrix multiply-accumulate that keeps the tensor cores busy
// on constant fragments: four independent accumulators per warp.
extern "C" __global__ void og_perf_tensor(uint32_t* result, uint32_t iters) {
  __shared__ __attribute__((aligned(128))) og_half t[256];
  const uint32_t tid = og_tid();
  for (uint32_t i = tid; i < 256u; i += og_ntid())
    t[i] = __builtin_bit_cast(og_half, static_cast<__fp16>(float(i % 7u) * 0.01f));
  __syncthreads();
  OgFragAB fa, fb;
  og_load_a(fa, t, 16, kOgRowMajor);
  og_load_b(fb, t, 16, kOgColMajor);
  OgFragC c[4];
  #pragma unroll
  for (int k = 0; k < 4; ++k) og_zero(c[k]);
  for (uint32_t it = 0; it < iters; ++it)
    #pragma unroll
    for (int k = 0; k < 4; ++k) og_mma_row_col(c[k], fa, fb);
  float sum = 0.0f;
  #pragma unroll
  for (int k = 0; k < 4; ++k)
    #pragma unroll
    for (int e = 0; e < 8; ++e) sum += c[k].x[e];
  if (sum == 12345.678f) *result = og_float_bits(sum);
}

#endif  // __CUDA_ARCH__ >= 700

#if __CUDA_ARCH__ >= 800

// Asynchronous 16-byte global-to-shared copy (bypassing L1).
static __device__ inline void og_cp_async16(og_half* shared_dst, const og_half* global_src) {
  asm volatile(
      "{\n\t.reg .u64 sa, ga;\n\t"
      "cvta.to.shared.u64 sa, %0;\n\t"
      "cvta.to.global.u64 ga, %1;\n\t"
      "cp.async.cg.shared.global [sa], [ga], 16;\n\t}" ::"l"(shared_dst),
      "l"(global_src)
      : "memory");
}
static __device__ inline void og_cp_async_commit() { asm volatile("cp.async.commit_group;" ::: "memory"); }
static __device__ inline void og_cp_async_wait_one() { asm volatile("cp.async.wait_group 1;" ::: "memory"); }

extern "C" __global__ __launch_bounds__(256) void og_gemm_async(Ctl* ctl, uint64_t* out, uint32_t* smids,
                                                                const og_half* ops, uint64_t n) {
  __shared__ OgQueueShared q;
  __shared__ __attribute__((aligned(128))) og_half As[2 * kOgATile];
  __shared__ __attribute__((aligned(128))) og_half Bs[2 * kOgBTile];
  const uint32_t tid = og_tid();
  const uint32_t smid = og_smid();
  if (og_block_excluded(ctl, smid)) return;
  const uint32_t w = tid / 32u, lane = tid % 32u;
  uint32_t slot;
  while (og_next_slot(ctl, q, tid, slot)) {
    const uint32_t item = slot % ctl->items;
    const uint32_t iters = ctl->iters;
    const og_half* A = ops + og_operand_offset(ctl->seed, 2ull * item, n, 8);
    const og_half* B = ops + og_operand_offset(ctl->seed, 2ull * item + 1u, n, 8);
    OgFragC c[4][2];
    #pragma unroll
    for (int i = 0; i < 4; ++i)
      #pragma unroll
      for (int j = 0; j < 2; ++j) og_zero(c[i][j]);
    if (iters > 0) {
      #pragma unroll
      for (uint32_t r = 0; r < 2; ++r) {
        const uint32_t p = tid + 256u * r;
        og_cp_async16(As + og_gemm_a_dst(p), A + og_gemm_a_src(0, p));
        og_cp_async16(Bs + og_gemm_b_dst(p), B + og_gemm_b_src(0, p));
      }
    }
    og_cp_async_commit();
    for (uint32_t s = 0; s < iters; ++s) {
      if (s + 1u < iters) {
        const uint32_t nb = (s + 1u) & 1u;
        #pragma unroll
        for (uint32_t r = 0; r < 2; ++r) {
          const uint32_t p = tid + 256u * r;
          og_cp_async16(As + nb * kOgATile + og_gemm_a_dst(p), A + og_gemm_a_src(s + 1u, p));
          og_cp_async16(Bs + nb * kOgBTile + og_gemm_b_dst(p), B + og_gemm_b_src(s + 1u, p));
        }
      }
      // An empty group on the last step keeps "at most one pending" meaning
      // "the current step's tiles have landed".
      og_cp_async_commit();
      og_cp_async_wait_one();
      __syncthreads();
      og_gemm_step(c, As + (s & 1u) * kOgATile, Bs + (s & 1u) * kOgBTile, w);
      __syncthreads();
    }
    og_finish_slot(og_gemm_value(c, w, lane), q, tid, slot, smid, out, smids);
  }
}

#endif  // __CUDA_ARCH__ >= 800
