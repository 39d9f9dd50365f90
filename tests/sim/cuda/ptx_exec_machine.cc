/*
 * Interprets a kernel's decoded instructions for one thread block at a time, 32 lanes per warp,
 * each lane holding a 64-bit value per register slot. BlockRunner::run resets registers and shared
 * memory, then repeatedly runs every running warp until it finishes, fails, stops or reaches
 * bar.sync, and releases the waiting warps together. run_warp executes instructions under a stack
 * of divergent paths, each with a program counter, a lane mask and a reconvergence point. Memory
 * accesses go through global, shared and generic, which check alignment and bounds and record the
 * block's first failure in result_.
 */
#include "tests/sim/cuda/ptx_exec_machine.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace simcuda::ptx {

namespace {

// Execution mask meaning all 32 lanes.
constexpr std::uint32_t kFull = 0xFFFFFFFFu;
// Error codes that fail() puts into the block's result.
constexpr int kIllegalAddress = 700;
constexpr int kMisaligned = 716;
constexpr int kLaunchFailed = 719;

// Registers hold raw bits: these reinterpret the low 32 bits as float, or all 64 as double, and
// back; of32 leaves the upper 32 bits zero.
inline float f32(std::uint64_t v) { return std::bit_cast<float>(static_cast<std::uint32_t>(v)); }
inline std::uint64_t of32(float f) { return std::bit_cast<std::uint32_t>(f); }
inline double f64(std::uint64_t v) { return std::bit_cast<double>(v); }
inline std::uint64_t of64(double d) { return std::bit_cast<std::uint64_t>(d); }
inline std::uint32_t u32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

// Names for the error messages of the warp-wide instructions; any op not listed, such as the wmma
// load, mma and store, reports as wmma.
const char* op_name(Op op) {
  switch (op) {
    case Op::ShflBfly: return "shfl.sync";
    case Op::BarSync: return "bar.sync";
    case Op::BarWarpSync: return "bar.warp.sync";
    case Op::Call: return "call";
    case Op::Ret: return "ret";
    default: return "wmma";
  }
}

}  // namespace

// Register storage is sized for whole warps: a block of 100 threads gets (100+31)/32 = 4 warps,
// each with k_.slots slots of 32 lanes, though the last warp has only 4 threads.
BlockRunner::BlockRunner(const KernelProgram& kernel, ExecEnv& env, const Geometry& geometry)
    : k_(kernel), env_(env), geo_(geometry) {
  const unsigned warps = (geo_.block + 31) / 32;
  regs_.assign(static_cast<std::size_t>(warps) * k_.slots * 32, 0);
  shared_.assign(k_.shared_bytes, 0);
}

// Converts a float to half bits with round-to-nearest-even, working on the float's bit pattern.
std::uint16_t float_to_half(float f) {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  const std::uint32_t abs = x & 0x7FFFFFFFu;
  // Infinity stays infinity; a NaN keeps its sign and gets the top mantissa bit set, so it stays a
  // NaN.
  if (abs >= 0x7F800000u) return static_cast<std::uint16_t>(sign | 0x7C00u | (abs > 0x7F800000u ? 0x200u : 0));
  if (abs >= 0x477FF000u) return static_cast<std::uint16_t>(sign | 0x7C00u);  // rounds to infinity
  // Below the smallest normal half, the value is scaled so that one unit is a subnormal step and
  // rounded by nearbyint; a value that rounds up to 1024 lands exactly on the smallest normal's
  // bits.
  if (abs < 0x38800000u) {  // subnormal half (or zero)
    const float scaled = std::bit_cast<float>(abs) * 16777216.0f;  // units of 2^-24
    return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(std::nearbyint(scaled)));
  }
  std::uint32_t mant = abs & 0x7FFFFFu;
  // Rebiases the exponent from float's 127 to half's 15, a difference of 112: 1.0f has exponent
  // field 127, giving 15 and h = 15 << 10 = 0x3C00.
  std::uint32_t exp = (abs >> 23) - 112;
  std::uint32_t h = (exp << 10) | (mant >> 13);
  // The 13 dropped mantissa bits decide the rounding: above half way rounds up, and exactly half
  // way (0x1000) rounds up only when h is odd.
  const std::uint32_t rest = mant & 0x1FFFu;
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;  // may carry into the exponent: right
  return static_cast<std::uint16_t>(sign | h);
}

// Only the first failure of a run is kept, and later calls return at once. The message names the
// kernel, block and SM and, when an instruction is given, its source line.
void BlockRunner::fail(int code, const std::string& what, const Insn* at) {
  if (result_.status == BlockResult::Failed) return;
  result_.status = BlockResult::Failed;
  result_.code = code;
  result_.message = k_.name + ": " + what + " in block " + std::to_string(block_) + " on SM " +
                    std::to_string(smid_) + (at ? " (line " + std::to_string(at->line) + ")" : "");
}

// Resolves a global address to host memory: once it is known to lie inside an allocation, the
// address value itself is used as the host pointer.
unsigned char* BlockRunner::global(std::uint64_t addr, unsigned bytes, const Insn& at) {
  // Alignment is checked before bounds, so a misaligned access outside every allocation reports as
  // misaligned; a 16-byte vector access needs 16-byte alignment.
  if (addr % bytes != 0) {
    fail(kMisaligned, "misaligned global access at " + std::to_string(addr), &at);
    return nullptr;
  }
  // Fast path through the allocation found last time; the test is written as offsets from
  // cache_base_ so that addr + bytes cannot overflow.
  if (!(addr >= cache_base_ && addr - cache_base_ + bytes <= cache_end_ - cache_base_)) {
    std::uint64_t base = 0, end = 0;
    // The whole access, not just its first byte, has to lie inside one allocation.
    if (!env_.allocation(addr, base, end) || end - addr < bytes) {
      fail(kIllegalAddress, "global access outside every allocation at " + std::to_string(addr), &at);
      return nullptr;
    }
    // Remembering the allocation base also lets the corrupt-load rule in LdGlobal32 measure
    // offsets from it.
    cache_base_ = base;
    cache_end_ = end;
  }
  return reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(addr));
}

// Shared addresses are offsets into this block's shared_ buffer of k_.shared_bytes bytes.
unsigned char* BlockRunner::shared(std::uint64_t addr, unsigned bytes, const Insn& at) {
  if (addr % bytes != 0) {
    fail(kMisaligned, "misaligned shared access at " + std::to_string(addr), &at);
    return nullptr;
  }
  // Compared as size minus addr, once addr is known to be below size, so that addr + bytes cannot
  // overflow.
  if (addr >= shared_.size() || shared_.size() - addr < bytes) {
    fail(kIllegalAddress,
         "shared access at " + std::to_string(addr) + " beyond the block's " + std::to_string(shared_.size()) +
             " bytes",
         &at);
    return nullptr;
  }
  return shared_.data() + addr;
}

// A generic address whose upper 32 bits match kSharedWindow's goes to shared memory at its low 32
// bits, the inverse of CvtaShared; any other goes to global.
unsigned char* BlockRunner::generic(std::uint64_t addr, unsigned bytes, const Insn& at) {
  if ((addr >> 32) == (kSharedWindow >> 32)) return shared(addr & 0xFFFFFFFFu, bytes, at);
  return global(addr, bytes, at);
}

// Runs one block on the given SM. Registers and shared memory are zeroed each time, so one runner
// can serve several blocks in turn.
BlockResult BlockRunner::run(unsigned block, int smid) {
  block_ = block;
  smid_ = smid;
  // Sampled once per block: whether this block's 32-bit global loads get bit flips.
  corrupt_ = env_.corrupt_loads(block);
  result_ = BlockResult{};
  const unsigned nwarps = (geo_.block + 31) / 32;
  std::fill(regs_.begin(), regs_.end(), 0);
  std::fill(shared_.begin(), shared_.end(), 0);
  // warps_ points at this local vector and is valid only during this call.
  std::vector<Warp> warps(nwarps);
  warps_ = &warps;
  for (unsigned w = 0; w < nwarps; ++w) {
    Warp& wp = warps[w];
    wp.R = regs_.data() + static_cast<std::size_t>(w) * k_.slots * 32;
    wp.index = w;
    // Lanes past the block's thread count stay out of live: with 100 threads, warp 3 has 4 lanes,
    // mask 0xF.
    const unsigned lanes = std::min(32u, geo_.block - 32 * w);
    wp.live = lanes == 32 ? kFull : (1u << lanes) - 1;
    // One path covering all live lanes from the first instruction, with no reconvergence point.
    wp.paths = {{0, wp.live, kNoSlot}};
    // Constant slots are filled in every lane, dead ones included.
    for (auto [slot, value] : k_.constants)
      for (unsigned l = 0; l < 32; ++l) wp.R[static_cast<std::size_t>(slot) * 32 + l] = value;
  }
  for (;;) {
    for (unsigned n = 0; n < nwarps; ++n) {
      // Even SMs visit warps first to last and odd SMs last to first.
      Warp& w = warps[smid % 2 == 0 ? n : nwarps - 1 - n];
      if (w.state == Warp::Running) run_warp(w);
      // A failure or a stopped work-queue take ends the block at once, without running the
      // remaining warps.
      if (result_.status != BlockResult::Done) return result_;
    }
    // Each warp has run until it finished or reached bar.sync. If any waits, all waiting warps are
    // released together and the round repeats; if none waits, every warp has finished.
    bool waiting = false;
    for (Warp& w : warps)
      if (w.state == Warp::AtBarrier) {
        w.state = Warp::Running;
        waiting = true;
      }
    if (!waiting) return result_;
  }
}

// Runs the body for each lane of em with l bound to it: every lane when the mask is full,
// otherwise each set bit from lowest to highest, clearing it with mm &= mm - 1. A return inside
// the body leaves run_warp.
#define LANES(...)                                                        \
  do {                                                                     \
    if (em == kFull) {                                                     \
      for (unsigned l = 0; l < 32; ++l) { __VA_ARGS__; }                   \
    } else {                                                               \
      for (std::uint32_t mm = em; mm != 0; mm &= mm - 1) {                 \
        const unsigned l = static_cast<unsigned>(std::countr_zero(mm));    \
        __VA_ARGS__;                                                       \
      }                                                                    \
    }                                                                      \
  } while (0)
// Per-lane operands: slot s of lane l is R[s * 32 + l], with d, a, b and c already multiplied by
// 32.
#define D R[d + l]
#define A R[a + l]
#define B R[b + l]
#define C R[c + l]

// Runs one warp until it exits, reaches a barrier, fails or stops, always executing the top of its
// path stack.
void BlockRunner::run_warp(Warp& w) {
  std::uint64_t* const R = w.R;
  const Insn* const code = k_.code.data();
  const std::uint32_t* const lists = k_.lists.data();
  for (;;) {
    Warp::Path& top = w.paths.back();
    const std::uint32_t pc = top.pc;
    std::uint32_t m = top.mask;
    const Insn& in = code[pc];
    // The instruction acts on em, the path's lanes whose guard predicate (bit 0 of the guard slot)
    // is set, or clear when negated; m still names every lane on the path.
    std::uint32_t em = m;
    if (in.guard != kNoSlot) {
      std::uint32_t p = 0;
      const std::uint64_t* g = R + static_cast<std::size_t>(in.guard) * 32;
      for (unsigned l = 0; l < 32; ++l) p |= static_cast<std::uint32_t>(g[l] & 1u) << l;
      em &= in.guard_negated ? ~p : p;
    }
    // Counts every instruction reached, even one with an empty em; Clock64 reports four cycles for
    // each.
    ++w.clock;
    const std::size_t d = static_cast<std::size_t>(in.d) * 32, a = static_cast<std::size_t>(in.a) * 32,
                      b = static_cast<std::size_t>(in.b) * 32, c = static_cast<std::size_t>(in.c) * 32;
    const std::int64_t imm = in.imm;
    std::uint32_t next = pc + 1;
    bool advance = true;  // every lane of m goes on at `next`
    switch (in.op) {
      // Integer results are truncated to the operation's width and stored zero-extended in the
      // 64-bit slot.
      case Op::AddS16: LANES(D = static_cast<std::uint16_t>(A + B)); break;
      case Op::AddS32: LANES(D = u32(A + B)); break;
      case Op::AddS64: LANES(D = A + B); break;
      case Op::SubS16: LANES(D = static_cast<std::uint16_t>(A - B)); break;
      case Op::SubS32: LANES(D = u32(A - B)); break;
      case Op::SubS64: LANES(D = A - B); break;
      case Op::MulLoS16: LANES(D = static_cast<std::uint16_t>(A * B)); break;
      case Op::MulLoS32: LANES(D = u32(A * B)); break;
      case Op::MulLoS64: LANES(D = A * B); break;
      case Op::MulWideU32: LANES(D = std::uint64_t(u32(A)) * u32(B)); break;
      case Op::MulHiU32: LANES(D = (std::uint64_t(u32(A)) * u32(B)) >> 32); break;
      case Op::MadLoS32: LANES(D = u32(A * B + C)); break;
      // Division by zero does not trap on a GPU; its result is unspecified.
      case Op::RemU32: LANES(D = u32(B) == 0 ? u32(A) : u32(A) % u32(B)); break;
      // A zero divisor gives the dividend, for 64 bits as for 32.
      case Op::RemU64: LANES(D = B == 0 ? A : A % B); break;
      case Op::AndB16: LANES(D = static_cast<std::uint16_t>(A & B)); break;
      case Op::AndB32: LANES(D = u32(A & B)); break;
      case Op::AndB64: LANES(D = A & B); break;
      case Op::OrB32: LANES(D = u32(A | B)); break;
      case Op::OrB64: LANES(D = A | B); break;
      case Op::XorB32: LANES(D = u32(A ^ B)); break;
      case Op::XorB64: LANES(D = A ^ B); break;
      case Op::NotB32: LANES(D = u32(~A)); break;
      case Op::AndPred: LANES(D = A & B & 1u); break;
      // A shift count at or above the width gives 0 instead of undefined behaviour in C++.
      case Op::ShlB32: LANES(D = u32(B) >= 32 ? 0 : u32(A << u32(B))); break;
      case Op::ShlB64: LANES(D = u32(B) >= 64 ? 0 : A << u32(B)); break;
      case Op::ShrU16: LANES(D = u32(B) >= 16 ? 0 : static_cast<std::uint16_t>(A) >> u32(B)); break;
      case Op::ShrU32: LANES(D = u32(B) >= 32 ? 0 : u32(A) >> u32(B)); break;
      case Op::ShrU64: LANES(D = u32(B) >= 64 ? 0 : A >> u32(B)); break;
      // Funnel shift left: the high word of B:A shifted left by n modulo 32. An n of 0 is handled
      // apart, since A >> 32 would be undefined.
      case Op::ShfLWrapB32:
        LANES({
          const unsigned n = u32(C) & 31u;
          D = n == 0 ? u32(B) : u32((u32(B) << n) | (u32(A) >> (32 - n)));
        });
        break;
      // Unsigned bit-field extract: with pos 4 and len 8, 0x12345678 shifts to 0x1234567 and masks
      // to 0x67. A pos of 32 or more gives 0, and a len of 32 or more keeps every bit.
      case Op::BfeU32:
        LANES({
          const unsigned pos = u32(B) & 0xFFu, len = u32(C) & 0xFFu;
          const std::uint32_t v = pos >= 32 ? 0 : u32(A) >> pos;
          D = len >= 32 ? v : v & ((1u << len) - 1u);
        });
        break;
      case Op::AddF32: LANES(D = of32(f32(A) + f32(B))); break;
      case Op::SubF32: LANES(D = of32(f32(A) - f32(B))); break;
      case Op::MulF32: LANES(D = of32(f32(A) * f32(B))); break;
      case Op::FmaF32: LANES(D = of32(std::fmaf(f32(A), f32(B), f32(C)))); break;
      case Op::DivF32: LANES(D = of32(f32(A) / f32(B))); break;
      // Flips or clears the sign on the raw bits, so NaN payloads pass unchanged.
      case Op::NegF32: LANES(D = u32(A ^ 0x80000000u)); break;
      case Op::AbsF32: LANES(D = u32(A & 0x7FFFFFFFu)); break;
      case Op::AddF64: LANES(D = of64(f64(A) + f64(B))); break;
      case Op::MulF64: LANES(D = of64(f64(A) * f64(B))); break;
      case Op::FmaF64: LANES(D = of64(std::fma(f64(A), f64(B), f64(C)))); break;
      // The approximate instructions are the C library's functions, the
      // same that the CPU emulations use for them.
      case Op::SinF32: LANES(D = of32(std::sin(f32(A)))); break;
      case Op::CosF32: LANES(D = of32(std::cos(f32(A)))); break;
      case Op::Ex2F32: LANES(D = of32(std::exp2(f32(A)))); break;
      case Op::RsqrtF32: LANES(D = of32(1.0f / std::sqrt(f32(A)))); break;
      case Op::FloorF32: LANES(D = of32(std::floor(f32(A)))); break;
      case Op::CvtU64U32: LANES(D = u32(A)); break;
      case Op::CvtU32U64: LANES(D = u32(A)); break;
      case Op::CvtF32U32: LANES(D = of32(static_cast<float>(u32(A)))); break;
      case Op::CvtF32U64: LANES(D = of32(static_cast<float>(A))); break;
      case Op::CvtF64U32: LANES(D = of64(static_cast<double>(u32(A)))); break;
      case Op::CvtF64F32: LANES(D = of64(static_cast<double>(f32(A)))); break;
      case Op::CvtU16U32: LANES(D = static_cast<std::uint16_t>(A)); break;
      case Op::CvtF32U16: LANES(D = of32(static_cast<float>(static_cast<std::uint16_t>(A)))); break;
      // The half result keeps its 16 bits in the slot's low bits.
      case Op::CvtF16F32: LANES(D = float_to_half(f32(A))); break;
      case Op::Mov32: LANES(D = u32(A)); break;
      case Op::Mov64: LANES(D = A); break;
      // Picks A when bit 0 of the predicate in C is set.
      case Op::Selp32: LANES(D = (C & 1u) ? u32(A) : u32(B)); break;
      case Op::Sreg:
        switch (static_cast<Sreg>(imm)) {
          // The thread index counts through the warps: lane 5 of warp 2 is thread 69.
          case Sreg::TidX: LANES(D = w.index * 32 + l); break;
          case Sreg::NtidX: LANES(D = geo_.block); break;
          case Sreg::CtaidX: LANES(D = block_); break;
          case Sreg::NctaidX: LANES(D = geo_.grid); break;
          case Sreg::SmId: LANES(D = static_cast<std::uint32_t>(smid_)); break;
          case Sreg::LaneId: LANES(D = l); break;
          // A nominal four cycles per instruction the warp issued.
          case Sreg::Clock64: LANES(D = w.clock * 4); break;
        }
        break;
      case Op::SetpEqS32: LANES(D = u32(A) == u32(B)); break;
      case Op::SetpNeS32: LANES(D = u32(A) != u32(B)); break;
      case Op::SetpGtS32: LANES(D = static_cast<std::int32_t>(A) > static_cast<std::int32_t>(B)); break;
      case Op::SetpGtU32: LANES(D = u32(A) > u32(B)); break;
      case Op::SetpLtU32: LANES(D = u32(A) < u32(B)); break;
      case Op::SetpGeU32: LANES(D = u32(A) >= u32(B)); break;
      case Op::SetpLtU64: LANES(D = A < B); break;
      case Op::SetpGeU64: LANES(D = A >= B); break;
      case Op::SetpLtF32: LANES(D = f32(A) < f32(B)); break;
      case Op::SetpGeF32: LANES(D = f32(A) >= f32(B)); break;
      case Op::SetpGeuF32: LANES(D = !(f32(A) < f32(B))); break;
      case Op::SetpNeuF32: LANES(D = !(f32(A) == f32(B))); break;
      case Op::SetpNeuF64: LANES(D = !(f64(A) == f64(B))); break;
      // Kernel parameters are read from the byte image in geo_.params at offset imm, the same
      // value for every lane.
      case Op::LdKParam32: {
        std::uint32_t v;
        std::memcpy(&v, geo_.params.data() + imm, 4);
        LANES(D = v);
        break;
      }
      case Op::LdKParam64: {
        std::uint64_t v;
        std::memcpy(&v, geo_.params.data() + imm, 8);
        LANES(D = v);
        break;
      }
      // On a block marked corrupt, a 32-bit load has its lowest bit flipped when its offset from
      // the start of its allocation is a multiple of 16384 bytes, which is every 4096th word.
      case Op::LdGlobal32:
        LANES({
          const std::uint64_t addr = A + static_cast<std::uint64_t>(imm);
          const unsigned char* p = global(addr, 4, in);
          if (p == nullptr) return;
          std::uint32_t v;
          std::memcpy(&v, p, 4);
          if (corrupt_ && (addr - cache_base_) % (4096 * 4) == 0) v ^= 1u;
          D = v;
        });
        break;
      // Each of the four words goes to its own destination slot, taken from the instruction's
      // entries in lists.
      case Op::LdGlobalV4x32:
        LANES({
          const unsigned char* p = global(A + static_cast<std::uint64_t>(imm), 16, in);
          if (p == nullptr) return;
          for (unsigned e = 0; e < 4; ++e) {
            std::uint32_t v;
            std::memcpy(&v, p + 4 * e, 4);
            R[static_cast<std::size_t>(lists[in.list + e]) * 32 + l] = v;
          }
        });
        break;
      case Op::StGlobal32:
      case Op::StGlobal64:
      case Op::StShared16:
      case Op::StShared32:
      case Op::StShared64:
      case Op::StGeneric32: {
        // Stores write the first 2, 4 or 8 bytes of B's 64-bit value; StGeneric32 picks shared or
        // global memory by the address.
        const unsigned bytes = in.op == Op::StGlobal64 || in.op == Op::StShared64 ? 8 : in.op == Op::StShared16 ? 2 : 4;
        const bool is_shared = in.op == Op::StShared16 || in.op == Op::StShared32 || in.op == Op::StShared64;
        LANES({
          const std::uint64_t addr = A + static_cast<std::uint64_t>(imm);
          unsigned char* p = is_shared ? shared(addr, bytes, in)
                             : in.op == Op::StGeneric32 ? generic(addr, bytes, in)
                                                        : global(addr, bytes, in);
          if (p == nullptr) return;
          const std::uint64_t v = B;
          std::memcpy(p, &v, bytes);
        });
        break;
      }
      case Op::StGlobalV2x32:
      case Op::StGlobalV4x32:
      case Op::StSharedV4x32: {
        // in.count words come from listed slots, and the whole vector is checked for alignment and
        // bounds as one access of 4 * n bytes.
        const unsigned n = in.count;
        LANES({
          const std::uint64_t addr = A + static_cast<std::uint64_t>(imm);
          unsigned char* p = in.op == Op::StSharedV4x32 ? shared(addr, 4 * n, in) : global(addr, 4 * n, in);
          if (p == nullptr) return;
          for (unsigned e = 0; e < n; ++e) {
            const std::uint32_t v = u32(R[static_cast<std::size_t>(lists[in.list + e]) * 32 + l]);
            std::memcpy(p + 4 * e, &v, 4);
          }
        });
        break;
      }
      case Op::LdShared32:
      case Op::LdShared64: {
        // A 4-byte load leaves the upper half of the slot zero.
        const unsigned bytes = in.op == Op::LdShared64 ? 8 : 4;
        LANES({
          const unsigned char* p = shared(A + static_cast<std::uint64_t>(imm), bytes, in);
          if (p == nullptr) return;
          std::uint64_t v = 0;
          std::memcpy(&v, p, bytes);
          D = v;
        });
        break;
      }
      // Turns a shared offset into a generic address in the window; CvtaToShared undoes this and
      // fails on any address outside the window.
      case Op::CvtaShared: LANES(D = kSharedWindow + A); break;
      case Op::CvtaToShared:
        LANES({
          if ((A >> 32) != (kSharedWindow >> 32)) {
            fail(kIllegalAddress, "cvta.to.shared of an address outside shared memory", &in);
            return;
          }
          D = A & 0xFFFFFFFFu;
        });
        break;
      case Op::AtomGlobalAddU32:
        // In lane order, as the hardware serialises one address.
        LANES({
          const std::uint64_t addr = A + static_cast<std::uint64_t>(imm);
          if (env_.queue_counter != 0 && addr == env_.queue_counter) {
            std::uint32_t slot = 0;
            if (!env_.take_slot(block_, slot)) {
              result_.status = BlockResult::Stopped;
              return;
            }
            D = slot;
          } else {
            unsigned char* p = global(addr, 4, in);
            if (p == nullptr) return;
            // Any other address gets a real relaxed atomic add, since blocks may run on several
            // host threads at once.
            D = __atomic_fetch_add(reinterpret_cast<std::uint32_t*>(p), u32(B), __ATOMIC_RELAXED);
          }
        });
        break;
      // D holds the shared destination and A the global source; the shared side is checked first,
      // and a failure on either ends the warp.
      case Op::CpAsync16:
        // Copied at once: a later wait_group finds it complete.
        LANES({
          unsigned char* to = shared(D, 16, in);
          const unsigned char* from = to ? global(A, 16, in) : nullptr;
          if (from == nullptr) return;
          std::memcpy(to, from, 16);
        });
        break;
      case Op::Nop: break;
      // A handle the environment does not know, or one whose memory is no longer mapped, fails as
      // an illegal address.
      case Op::Tex2dV4F32:
        LANES({
          float rgba[4];
          if (!env_.tex_fetch(A, f32(B), f32(C), rgba)) {
            fail(kIllegalAddress, "texture fetch from an unknown texture object", &in);
            return;
          }
          for (unsigned e = 0; e < 4; ++e) R[static_cast<std::size_t>(lists[in.list + e]) * 32 + l] = of32(rgba[e]);
        });
        break;
      case Op::ShflBfly:
      case Op::BarWarpSync:
      case Op::WmmaLoadA:
      case Op::WmmaLoadB:
      case Op::WmmaMma:
      case Op::WmmaStoreD:
        // Warp-wide instructions need all 32 lanes active, so a warp with fewer than 32 threads
        // fails here as well.
        if (em != kFull) {
          fail(kLaunchFailed, std::string(op_name(in.op)) + " on a partial warp", &in);
          return;
        }
        if (in.op == Op::ShflBfly) {
          // All sources are copied first so that every lane reads A before any lane writes D, even
          // when d and a are the same slot; lane l reads lane l xor its own B.
          std::uint64_t tmp[32];
          for (unsigned l = 0; l < 32; ++l) tmp[l] = A;
          for (unsigned l = 0; l < 32; ++l) D = u32(tmp[(l ^ u32(B)) & 31u]);
        } else if (in.op == Op::WmmaLoadA || in.op == Op::WmmaLoadB) {
          wmma_load(w, in);
        } else if (in.op == Op::WmmaMma) {
          wmma_mma(w, in);
        } else if (in.op == Op::WmmaStoreD) {
          wmma_store(w, in);
        }
        break;
      // imm is the target instruction index, and in.rpc is where the two sides meet again.
      case Op::Bra: {
        const std::uint32_t target = static_cast<std::uint32_t>(imm);
        const std::uint32_t not_taken = m & ~em;
        // Uniform branches move the path without splitting it.
        if (not_taken == 0) {
          top.pc = target;
        } else if (em == 0) {
          top.pc = next;
        } else {
          // Both ways: the current path waits at the meeting point (or is
          // replaced when it would wait there anyway), each side runs in turn.
          const std::uint32_t rpc = in.rpc;
          if (rpc == top.rpc) {
            w.paths.pop_back();
          } else {
            top.pc = rpc;
          }
          // Example: with m 0xFF and em 0x0F, the not-taken lanes 0xF0 are pushed at next and then
          // the taken lanes 0x0F at target. The taken side runs first, each side is popped on
          // reaching rpc, and the lanes resume together on the path beneath.
          w.paths.push_back({next, not_taken, rpc});
          w.paths.push_back({target, em, rpc});
        }
        advance = false;
        break;
      }
      // Exiting lanes leave live and every path's mask, and a path left empty is popped by the
      // loop below; the warp finishes when no lane is live.
      case Op::Exit:
        w.live &= ~em;
        if (w.live == 0) {
          w.state = Warp::Finished;
          return;
        }
        for (Warp::Path& p : w.paths) p.mask &= w.live;
        break;
      case Op::Ret:
      case Op::Call:
      case Op::BarSync:
        // These need every live lane of the warp on the current path.
        if (em != w.live) {
          fail(kLaunchFailed, std::string(op_name(in.op)) + " in divergent code", &in);
          return;
        }
        // The warp stops just past the barrier, and run releases it once every warp has stopped.
        if (in.op == Op::BarSync) {
          top.pc = next;
          w.state = Warp::AtBarrier;
          return;
        }
        if (in.op == Op::Call) {
          // Arguments are copied lane by lane from the caller's listed slots to the callee's,
          // which are the first and second halves of the list.
          for (std::uint32_t k = 0; k < in.count; ++k) {
            const std::size_t from = static_cast<std::size_t>(lists[in.list + k]) * 32,
                              to = static_cast<std::size_t>(lists[in.list + in.count + k]) * 32;
            LANES(R[to + l] = R[from + l]);
          }
          // The frame keeps the return point and the slots that carry the return value back;
          // continue skips the shared advance and pop step, because pc is already set.
          w.frames.push_back({next, in.c, in.b});
          top.pc = static_cast<std::uint32_t>(imm);
          continue;
        }
        {
          if (w.frames.empty()) {
            fail(kLaunchFailed, "return without a call", &in);
            return;
          }
          const Warp::Frame f = w.frames.back();
          w.frames.pop_back();
          // kNoSlot means no value is returned.
          if (f.caller_slot != kNoSlot) {
            const std::size_t from = static_cast<std::size_t>(f.callee_slot) * 32,
                              to = static_cast<std::size_t>(f.caller_slot) * 32;
            LANES(R[to + l] = R[from + l]);
          }
          top.pc = f.ret_pc;
          continue;
        }
    }
    // Catches failures that were recorded without an immediate return, such as those inside the
    // wmma helpers.
    if (result_.status != BlockResult::Done) return;
    // Every instruction except a branch, call or return moves the top path on by one.
    if (advance) w.paths.back().pc = next;
    // Paths that reached their meeting point, or lost all their lanes,
    // hand over to the one below.
    while (w.paths.size() > 1 && (w.paths.back().pc == w.paths.back().rpc || w.paths.back().mask == 0))
      w.paths.pop_back();
  }
}

#undef LANES
#undef D
#undef A
#undef B
#undef C

}  // namespace simcuda::ptx
