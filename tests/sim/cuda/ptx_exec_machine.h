// The interpreter's execution of one thread block of a decoded kernel:
// warps of 32 lanes in lock step over flat register arrays, a block's
// shared memory, barriers, and the memory spaces reached through the
// launch's environment (device memory, textures, the work-queue counter).
//
// Divergence: a warp keeps a reconvergence stack. When its lanes take both
// directions of a branch, each side runs in turn until it reaches the
// branch's reconvergence point (the immediate post-dominator, computed at
// decode time), where the warp goes on with the lanes together again. This
// is right for the structured control flow that clang emits, wherever it
// lays the blocks out. Warp-level operations (shuffles, wmma, barriers,
// calls) refuse to run on a partial warp instead of guessing.
//
// The warps of a block run one after another up to each barrier; blocks on
// odd SM ids run them in the opposite order, so that a kernel whose result
// depends on that order (a missing barrier) gives SM-dependent results that
// the replica comparison sees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/sim/cuda/ptx_exec_program.h"

namespace simcuda::ptx {

// What a launch gives the interpreter. Called from several host threads at
// once (one per block being run).
class ExecEnv {
 public:
  virtual ~ExecEnv() = default;
  // The device allocation [base, end) that holds `addr`; false if none.
  virtual bool allocation(std::uint64_t addr, std::uint64_t& base, std::uint64_t& end) const = 0;
  // A 2-D fetch from a texture object; false for an unknown handle.
  virtual bool tex_fetch(std::uint64_t handle, float x, float y, float (&rgba)[4]) const = 0;
  // An atomic add on `queue_counter` (when not 0) takes the block's next
  // work-queue slot from here instead of memory; false stops the block
  // before the add.
  std::uint64_t queue_counter = 0;
  virtual bool take_slot(unsigned /*block*/, std::uint32_t& /*slot*/) { return false; }
  // 32-bit global loads by this block come back with bit 0 flipped at every
  // 4096th word of an allocation (the wrong-results fault of an SM).
  virtual bool corrupt_loads(unsigned /*block*/) const { return false; }
};

struct Geometry {
  unsigned grid = 1, block = 1;
  std::vector<unsigned char> params;  // the kernel's parameter buffer
};

struct BlockResult {
  enum Status { Done, Stopped, Failed } status = Done;
  int code = 0;          // CUDA error of a failure: 700 illegal address, 716 misaligned, 719 launch failed
  std::string message;   // what went wrong and where
};

// Runs blocks of one kernel; holds the register file and shared memory of
// one block, reused from block to block. One per host thread.
class BlockRunner {
 public:
  BlockRunner(const KernelProgram& kernel, ExecEnv& env, const Geometry& geometry);
  BlockResult run(unsigned block, int smid);

  struct Warp {
    std::uint64_t* R = nullptr;  // slot s, lane l at R[s * 32 + l]
    unsigned index = 0;
    std::uint32_t live = 0;  // lanes that have not exited
    struct Path {
      std::uint32_t pc, mask, rpc;  // where these lanes are, and where they wait for the others
    };
    std::vector<Path> paths;  // the running lanes on top
    enum State { Running, AtBarrier, Finished } state = Running;
    struct Frame {
      std::uint32_t ret_pc, caller_slot, callee_slot;
    };
    std::vector<Frame> frames;
    std::uint64_t clock = 0;
  };


 private:
  void run_warp(Warp& w);
  void fail(int code, const std::string& what, const Insn* at);
  unsigned char* global(std::uint64_t addr, unsigned bytes, const Insn& at);
  unsigned char* shared(std::uint64_t addr, unsigned bytes, const Insn& at);
  unsigned char* generic(std::uint64_t addr, unsigned bytes, const Insn& at);
  void wmma_load(Warp& w, const Insn& in);
  void wmma_mma(Warp& w, const Insn& in);
  void wmma_store(Warp& w, const Insn& in);

  const KernelProgram& k_;
  ExecEnv& env_;
  const Geometry& geo_;
  std::vector<std::uint64_t> regs_;
  std::vector<unsigned char> shared_;
  std::vector<Warp>* warps_ = nullptr;
  unsigned block_ = 0;
  int smid_ = 0;
  bool corrupt_ = false;
  BlockResult result_;
  std::uint64_t cache_base_ = 0, cache_end_ = 0;  // last allocation found (none yet)
};

// IEEE half-precision from a float, rounded to nearest even.
std::uint16_t float_to_half(float f);

}  // namespace simcuda::ptx
