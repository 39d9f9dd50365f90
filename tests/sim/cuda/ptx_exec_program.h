// A PTX module decoded for the simulated driver's interpreter: every entry
// linked with the functions it calls into one flat list of pre-decoded
// instructions over numbered register slots.
//
// Only the instruction subset that clang emits for the og_ kernels is known;
// an instruction outside it makes the whole module fail to decode, with the
// instruction named in the error, so nothing is ever skipped.
//
// Every operand is a register slot: immediates, symbol addresses and the
// like become constant slots that hold the same value in every lane, so an
// instruction handler never asks what kind of operand it reads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace simcuda::ptx {

enum class Op : std::uint16_t {
  // integer and bit operations
  AddS16, AddS32, AddS64, SubS16, SubS32, SubS64, MulLoS16, MulLoS32, MulLoS64, MulWideU32,
  MulHiU32, MadLoS32, RemU32, RemU64, AndB16, AndB32, AndB64, OrB32, OrB64, XorB32, XorB64,
  NotB32, ShlB32, ShlB64, ShrU16, ShrU32, ShrU64, ShfLWrapB32, BfeU32, AndPred,
  // floating point
  AddF32, SubF32, MulF32, FmaF32, DivF32, NegF32, AbsF32, AddF64, MulF64, FmaF64, SinF32,
  CosF32, Ex2F32, RsqrtF32, FloorF32,
  // conversions and moves
  CvtU64U32, CvtU32U64, CvtF32U32, CvtF32U64, CvtF64U32, CvtF64F32, CvtU16U32, CvtF32U16,
  CvtF16F32, Mov32, Mov64, Selp32, Sreg,
  // comparisons
  SetpEqS32, SetpNeS32, SetpGtS32, SetpGtU32, SetpLtU32, SetpGeU32, SetpLtU64, SetpGeU64,
  SetpLtF32, SetpGeF32, SetpGeuF32, SetpNeuF32, SetpNeuF64,
  // memory
  LdKParam32, LdKParam64, LdGlobal32, LdGlobalV4x32, StGlobal32, StGlobal64, StGlobalV2x32,
  StGlobalV4x32, LdShared32, LdShared64, StShared16, StShared32, StShared64, StSharedV4x32,
  StGeneric32, CvtaToShared, CvtaShared, AtomGlobalAddU32, CpAsync16, Nop,
  // control and warp-level operations
  Bra, Exit, Ret, Call, BarSync, BarWarpSync, ShflBfly, Tex2dV4F32, WmmaLoadA, WmmaLoadB,
  WmmaMma, WmmaStoreD,
};

// Special registers read by Op::Sreg (the kind is in Insn::imm).
enum class Sreg : std::uint8_t { TidX, NtidX, CtaidX, NctaidX, SmId, LaneId, Clock64 };

constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

struct Insn {
  Op op = Op::Nop;
  std::uint8_t flags = 0;      // wmma: bit 0 A column-major, bit 1 B column-major
  bool guard_negated = false;
  std::uint32_t guard = kNoSlot;  // predicate slot, or none
  std::uint32_t d = kNoSlot, a = kNoSlot, b = kNoSlot, c = kNoSlot;
  std::uint32_t list = 0;         // first entry of a slot list (vectors, fragments, calls)
  std::uint32_t count = 0;        // entries in that list
  std::int64_t imm = 0;           // address offset, branch target, special register
  std::uint32_t rpc = kNoSlot;    // conditional branch: where its paths meet again (none: at the exit)
  std::uint32_t line = 0;         // source line, for error messages
};

struct KernelParam {
  std::string name;
  unsigned offset = 0;  // in the parameter buffer
  unsigned bytes = 0;
};

// One entry with everything it calls, ready to run. A conditional branch
// knows its reconvergence point: the first instruction of its block's
// immediate post-dominator in the control-flow graph.
struct KernelProgram {
  std::string name;
  std::vector<Insn> code;
  std::vector<std::uint32_t> lists;
  std::uint32_t slots = 0;  // registers per lane
  std::vector<std::pair<std::uint32_t, std::uint64_t>> constants;  // slot, value
  std::vector<KernelParam> params;
  unsigned param_bytes = 0;
  unsigned shared_bytes = 0;  // static shared memory of a block
};

struct ModuleProgram {
  std::map<std::string, KernelProgram, std::less<>> kernels;
  const KernelProgram* find(std::string_view name) const;
};

// Decodes every entry of the module; false with a message naming the
// instruction, function and line that could not be decoded.
bool decode_module(std::string_view text, ModuleProgram& module, std::string& error);

// Where shared memory appears in the generic address space: a generic
// address whose high half equals this is shared offset (low half).
constexpr std::uint64_t kSharedWindow = 0x1000000000000000ull;

}  // namespace simcuda::ptx
