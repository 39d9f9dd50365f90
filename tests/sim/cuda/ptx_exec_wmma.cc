// wmma m16n16k16 with half-precision inputs and FP32 accumulators.
//
// The hardware's fragment layouts are opaque to programs; the interpreter
// uses its own, fixed ones:
// - A and B: the 16 x 16 tile as the load found it in memory (16 rows of
//   `ldm` stride, 16 elements each), element i = 16 row + column held by
//   lane i / 8 in register (i % 8) / 2 (low half first); registers 4..7
//   repeat 0..3. So the load's layout qualifier only says which way the
//   rows run, and the mma's qualifiers say how to read them: a mismatch
//   transposes the operand, as it garbles it on a GPU.
// - Accumulators: element e of lane l is element 8 l + e of the tile in
//   row-major order (the choice of the CPU emulation of og_gemm).
// The product accumulates over k in order with one rounding per step
// (products of halves are exact in FP32).
#include <bit>
#include <cmath>
#include <cstring>

#include "tester/worker/kernels/og_common.h"
#include "tests/sim/cuda/ptx_exec_machine.h"

namespace simcuda::ptx {

namespace {

constexpr int kLaunchFailed = 719;

// The warp-uniform value of a slot; false if the lanes disagree.
bool uniform(const std::uint64_t* R, std::uint32_t slot, std::uint64_t& v) {
  const std::uint64_t* s = R + static_cast<std::size_t>(slot) * 32;
  v = s[0];
  for (unsigned l = 1; l < 32; ++l)
    if (s[l] != v) return false;
  return true;
}

}  // namespace

void BlockRunner::wmma_load(Warp& w, const Insn& in) {
  std::uint64_t base = 0, ldm = 0;
  if (!uniform(w.R, in.a, base) || !uniform(w.R, in.b, ldm)) {
    fail(kLaunchFailed, "wmma.load with addresses that differ across the warp", &in);
    return;
  }
  base += static_cast<std::uint64_t>(in.imm);
  std::uint16_t tile[256];
  for (unsigned r = 0; r < 16; ++r)
    for (unsigned c = 0; c < 16; ++c) {
      const unsigned char* p = generic(base + 2 * (r * (ldm & 0xFFFFFFFFu) + c), 2, in);
      if (p == nullptr) return;
      std::memcpy(&tile[r * 16 + c], p, 2);
    }
  for (unsigned l = 0; l < 32; ++l)
    for (unsigned j = 0; j < 8; ++j) {
      const unsigned i = 8 * l + 2 * (j % 4);
      w.R[static_cast<std::size_t>(k_.lists[in.list + j]) * 32 + l] =
          static_cast<std::uint32_t>(tile[i]) | (static_cast<std::uint32_t>(tile[i + 1]) << 16);
    }
}

void BlockRunner::wmma_mma(Warp& w, const Insn& in) {
  const std::uint32_t* d = &k_.lists[in.list];
  const std::uint32_t *a = d + 8, *b = d + 16, *c = d + 24;
  auto half_at = [&](const std::uint32_t* regs, unsigned i) {
    const std::uint32_t v = static_cast<std::uint32_t>(w.R[static_cast<std::size_t>(regs[(i % 8) / 2]) * 32 + i / 8]);
    return og_half_to_float(static_cast<og_u16>(i % 2 ? v >> 16 : v));
  };
  float A[16][16], B[16][16], acc[256];
  const bool a_col = in.flags & 1, b_col = in.flags & 2;
  for (unsigned r = 0; r < 16; ++r)
    for (unsigned k = 0; k < 16; ++k) {
      A[r][k] = half_at(a, a_col ? k * 16 + r : r * 16 + k);
      B[k][r] = half_at(b, b_col ? r * 16 + k : k * 16 + r);
    }
  for (unsigned i = 0; i < 256; ++i)
    acc[i] = std::bit_cast<float>(static_cast<std::uint32_t>(w.R[static_cast<std::size_t>(c[i % 8]) * 32 + i / 8]));
  for (unsigned i = 0; i < 256; ++i) {
    const unsigned r = i / 16, n = i % 16;
    float v = acc[i];
    for (unsigned k = 0; k < 16; ++k) v = std::fmaf(A[r][k], B[k][n], v);
    acc[i] = v;
  }
  for (unsigned i = 0; i < 256; ++i)
    w.R[static_cast<std::size_t>(d[i % 8]) * 32 + i / 8] = std::bit_cast<std::uint32_t>(acc[i]);
}

void BlockRunner::wmma_store(Warp& w, const Insn& in) {
  std::uint64_t base = 0, ldm = 0;
  if (!uniform(w.R, in.a, base) || !uniform(w.R, in.b, ldm)) {
    fail(kLaunchFailed, "wmma.store with addresses that differ across the warp", &in);
    return;
  }
  base += static_cast<std::uint64_t>(in.imm);
  ldm &= 0xFFFFFFFFu;
  for (unsigned i = 0; i < 256; ++i) {
    const unsigned r = i / 16, n = i % 16;
    const std::uint64_t at = base + 4 * ((in.flags & 1) ? r + n * ldm : r * ldm + n);
    unsigned char* p = generic(at, 4, in);
    if (p == nullptr) return;
    const std::uint32_t v = static_cast<std::uint32_t>(w.R[static_cast<std::size_t>(k_.lists[in.list + i % 8]) * 32 + i / 8]);
    std::memcpy(p, &v, 4);
  }
}

}  // namespace simcuda::ptx
