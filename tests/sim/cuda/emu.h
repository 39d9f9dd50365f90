// The interface between the simulated CUDA driver and the CPU emulations of
// the og_ kernels.
//
// Each kernel has a fixed parameter list (kernel_table.h); a loaded module
// whose entry disagrees with it is refused, so kernel source, host launch
// lists and emulations cannot drift apart. An emulation is attached to a
// kernel name from any tests/sim/cuda/emu_*.cc file with
// SIM_CUDA_EMULATION(name, emulation); the build globs those files.
//
// Two shapes of emulation:
// - `item`: for the work-queue kernels (first three parameters Ctl*, u64 out*,
//   u32 smids*). The driver reads the Ctl block, decides which blocks take
//   work (only_sm), hands out slots in rotating rounds so that the replicas of
//   an item land on different SMs, injects the per-SM faults and writes out[]
//   and smids[]. The emulation only returns the value that thread 0 of a
//   block stores for one item: everything the block computed for the item,
//   salted and summed as the kernels do it. It must depend only on the item,
//   the Ctl values and the operands.
// - `run`: for every other kernel. It gets the whole launch and does the
//   work itself, asking `sm_of_block` which SM a block runs on and
//   `sm_corrupt` whether an SM gives wrong results in this launch.
//
// Device memory is host memory. Emulations never dereference a device address
// directly: `mem<T>(addr, count)` checks once that the whole extent lies inside
// one allocation and returns the host view, or nullptr after recording an
// illegal-address error (700) that the next synchronisation reports. Check
// every buffer up front, before writing anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tester/worker/kernels/og_common.h"

namespace simcuda {

// A texture object as cuTexObjectCreate accepted it (pitched 2-D, float4).
struct Texture {
  const float* texels = nullptr;  // host view of the first row
  std::uint64_t width = 0;        // texels per row
  std::uint64_t height = 0;       // rows
  std::uint64_t pitch_bytes = 0;  // bytes between two rows
  int address_mode[3] = {0, 0, 0};
  int filter_mode = 0;
  unsigned flags = 0;  // 0x02: normalised coordinates
};

class LaunchState;  // the driver's side of a launch

// One work-queue slot handed to a block.
struct SlotTake {
  unsigned block;
  std::uint32_t slot;
};

// `next` after a work-queue launch: every active block ends with one more
// atomic add that finds the queue empty.
inline std::uint32_t queue_final_next(std::uint32_t next, std::uint32_t total, std::size_t active_blocks) {
  return (next > total ? next : total) + static_cast<std::uint32_t>(active_blocks);
}

// A slot value as an SM with the wrong-results fault leaves it.
inline void corrupt_slot_value(std::uint64_t& v, std::uint32_t slot) { v ^= (1ull << (slot % 64)) | 1; }

// One kernel launch as an emulation sees it. Valid only during the call.
class Launch {
 public:
  explicit Launch(LaunchState& state) : state_(state) {}

  const char* kernel() const;
  unsigned grid() const;   // blocks (1-D)
  unsigned block() const;  // threads per block (1-D)

  // Argument i of the kernel's parameter list: a u32 zero-extended, a u64 or
  // a device address.
  std::uint64_t arg(std::size_t i) const;
  std::uint32_t arg_u32(std::size_t i) const { return static_cast<std::uint32_t>(arg(i)); }

  // Host view of `count` elements of T at device address `addr`; nullptr (and
  // a pending illegal-address error) unless they lie inside one allocation.
  template <typename T>
  T* mem(std::uint64_t addr, std::uint64_t count) {
    if (count > UINT64_MAX / sizeof(T)) {
      fail(700);
      return nullptr;
    }
    return static_cast<T*>(span(addr, count * sizeof(T)));
  }
  void* span(std::uint64_t addr, std::uint64_t bytes);

  // The texture object with this handle, or nullptr (and a pending error).
  const Texture* texture(std::uint64_t handle);
  // The same without recording an error.
  const Texture* find_texture(std::uint64_t handle) const;

  // SM id on which block b runs: the device's SM ids in turn.
  int sm_of_block(unsigned b) const;
  // Whether the wrong-results fault is active for this SM in this launch.
  bool sm_corrupt(int sm) const;
  // The slots that the `active` blocks take from [next, total), in the
  // driver's order; stops early where an injected crash or hang strikes.
  std::vector<SlotTake> hand_out_slots(const std::vector<unsigned>& active, std::uint32_t next,
                                       std::uint32_t total);
  // The device allocation [base, end) that holds `addr`; false if none.
  bool allocation(std::uint64_t addr, std::uint64_t& base, std::uint64_t& end) const;
  // Adds a line about this launch to the call log.
  void note(const std::string& text);
  // Records a pending error for the next synchronisation (first one wins).
  void fail(int code);
  bool failed() const;

  // The inner iteration count to emulate: `iters` cut to the configured
  // iters_cap (deterministic, keeps tests short).
  std::uint32_t iters(std::uint32_t requested) const;
  // A configuration value of the current device ("" when unset) and the
  // same as a number (`fallback` when unset or not a number).
  std::string config(std::string_view key) const;
  double config_number(std::string_view key, double fallback) const;

 private:
  LaunchState& state_;
};

// A VRAM cell that always reads as `value` (configuration key vram_stuck),
// by the global word index that og_mem_write and og_mem_check count.
struct StuckCell {
  std::uint64_t index;
  std::uint32_t value;
};
std::vector<StuckCell> vram_stuck_cells(Launch& launch);
// Forces the cells that fall into words[0, count) of indices first.. to their values.
void apply_stuck(const std::vector<StuckCell>& cells, std::uint32_t* words, std::uint64_t count,
                 std::uint64_t first);

// Value of one work-queue slot for `item`: what thread 0 stores into out[].
using ItemFn = std::uint64_t (*)(Launch& launch, const Ctl& ctl, std::uint32_t item);
// A whole launch of any other kernel.
using RunFn = void (*)(Launch& launch);

struct Emulation {
  ItemFn item = nullptr;
  RunFn run = nullptr;
};

// Attaches an emulation to a kernel of kernel_table.h. Returns false (and
// reports on stderr) for an unknown kernel, a wrong shape or a duplicate.
bool register_emulation(const char* kernel, Emulation emulation);
// The emulation attached to a kernel, or an empty one.
Emulation find_emulation(std::string_view kernel);

}  // namespace simcuda

#define SIM_CUDA_CONCAT2(a, b) a##b
#define SIM_CUDA_CONCAT(a, b) SIM_CUDA_CONCAT2(a, b)
// SIM_CUDA_EMULATION(og_alu, (simcuda::Emulation{.item = alu_item}));
#define SIM_CUDA_EMULATION(kernel, emulation)                                         \
  [[maybe_unused]] static const bool SIM_CUDA_CONCAT(sim_cuda_emulation_, __LINE__) = \
      ::simcuda::register_emulation(#kernel, emulation)
