// Keys of the driver configuration read here (Launch::config):
//   ptx_threads=N  host threads that run blocks at once (default: up to 4).
//                  With more than one, the order in which og_mem_check's
//                  blocks claim sample slots varies from run to run, as on a
//                  GPU; every other result is the same.
#include "tests/sim/cuda/ptx_exec_launch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/cuda/emu_kernels.h"
#include "tests/sim/cuda/ptx_exec_machine.h"

namespace simcuda {

namespace {

class Env : public ptx::ExecEnv {
 public:
  explicit Env(Launch& launch) : launch_(launch) {
    // Texture objects among the arguments, checked once: the memory under
    // one may have been freed since it was created.
    for (std::size_t i = 0; i < 16; ++i) {
      const Texture* t = launch.find_texture(launch.arg(i));
      if (t == nullptr || t->width == 0 || t->height == 0 || t->pitch_bytes % sizeof(float) != 0) continue;
      std::uint64_t base = 0, end = 0;
      const auto first = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(t->texels));
      const bool mapped = launch.allocation(first, base, end) && end - first >= t->height * t->pitch_bytes;
      textures_.push_back({launch.arg(i), mapped,
                           emu::TexView{t->texels, t->width, t->height, t->pitch_bytes / sizeof(float)}});
    }
    for (unsigned b = 0; b < std::min(launch.grid(), 1u << 16); ++b) corrupt_.push_back(launch.sm_corrupt(launch.sm_of_block(b)));
  }

  bool allocation(std::uint64_t addr, std::uint64_t& base, std::uint64_t& end) const override {
    return launch_.allocation(addr, base, end);
  }
  bool tex_fetch(std::uint64_t handle, float x, float y, float (&rgba)[4]) const override {
    for (const Tex& t : textures_)
      if (t.handle == handle) {
        if (!t.mapped) return false;
        emu::tex_fetch(t.view, x, y, rgba);
        return true;
      }
    return false;
  }
  bool corrupt_loads(unsigned block) const override {
    return block < corrupt_.size() ? corrupt_[block] : launch_.sm_corrupt(launch_.sm_of_block(block));
  }

  // Work-queue slots: while probing, a block stops at its first take; then
  // each block gets the slots of the hand-out, and the queue's end after them.
  bool probing = false;
  std::uint32_t total = 0;
  std::vector<std::vector<std::uint32_t>> slots;  // per block
  std::vector<std::size_t> taken;
  bool take_slot(unsigned block, std::uint32_t& slot) override {
    if (probing) return false;
    if (block < slots.size() && taken[block] < slots[block].size()) {
      slot = slots[block][taken[block]++];
    } else {
      slot = total;
    }
    return true;
  }

 private:
  struct Tex {
    std::uint64_t handle;
    bool mapped;
    emu::TexView view;
  };
  Launch& launch_;
  std::vector<Tex> textures_;
  std::vector<char> corrupt_;
};

unsigned host_threads(Launch& launch) {
  const double configured = launch.config_number("ptx_threads", 0);
  if (configured >= 1) return static_cast<unsigned>(std::min(configured, 64.0));
  return std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
}

// Runs `blocks` over a few host threads, each with its own block runner.
// Returns each block's outcome; `failure` is the failure of the lowest
// failing block.
std::vector<ptx::BlockResult::Status> run_blocks(Launch& launch, const ptx::KernelProgram& k, Env& env,
                                                 const ptx::Geometry& geo, const std::vector<unsigned>& blocks,
                                                 ptx::BlockResult& failure) {
  std::vector<ptx::BlockResult::Status> status(blocks.size(), ptx::BlockResult::Done);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::size_t failed_at = blocks.size();
  auto work = [&] {
    ptx::BlockRunner runner(k, env, geo);
    for (std::size_t i; !stop && (i = next++) < blocks.size();) {
      ptx::BlockResult r = runner.run(blocks[i], launch.sm_of_block(blocks[i]));
      status[i] = r.status;
      if (r.status == ptx::BlockResult::Failed) {
        std::lock_guard lock(mu);
        if (i < failed_at) {
          failed_at = i;
          failure = r;
        }
        stop = true;
      }
    }
  };
  const unsigned n = std::min<std::size_t>(host_threads(launch), blocks.size());
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < n; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  return status;
}

std::vector<unsigned> all_blocks(unsigned grid) {
  std::vector<unsigned> b(grid);
  for (unsigned i = 0; i < grid; ++i) b[i] = i;
  return b;
}

// The VRAM kernels' words that the configuration holds stuck.
void apply_stuck_cells(Launch& launch) {
  const std::string name = launch.kernel();
  if (name != "og_mem_write" && name != "og_mem_check") return;
  const std::vector<StuckCell> cells = vram_stuck_cells(launch);
  const std::uint64_t count = launch.arg(1), first = launch.arg(2), addr = launch.arg(0);
  std::uint64_t base = 0, end = 0;
  if (cells.empty() || count == 0 || !launch.allocation(addr, base, end) || (end - addr) / 4 < count) return;
  apply_stuck(cells, reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(addr)), count, first);
}

}  // namespace

void run_ptx_launch(Launch& launch, const ptx::KernelProgram& k, const KernelSignature& sig) {
  ptx::Geometry geo;
  geo.grid = launch.grid();
  geo.block = launch.block();
  if (k.params.size() != sig.params.size()) {
    launch.note("ptx: the module's parameters differ from the kernel table");
    launch.fail(719);
    return;
  }
  geo.params.assign(k.param_bytes, 0);
  for (std::size_t i = 0; i < k.params.size(); ++i) {
    const std::uint64_t v = launch.arg(i);
    std::memcpy(geo.params.data() + k.params[i].offset, &v, k.params[i].bytes);
  }
  Env env(launch);
  ptx::BlockResult failure;
  if (!sig.work_queue) {
    apply_stuck_cells(launch);
    run_blocks(launch, k, env, geo, all_blocks(geo.grid), failure);
    apply_stuck_cells(launch);
  } else {
    Ctl* ctl = launch.mem<Ctl>(launch.arg(0), 1);
    if (ctl == nullptr) return;
    const Ctl c = *ctl;
    // iters_cap shortens the kernel's inner loop as it does the emulations'.
    ctl->iters = launch.iters(c.iters);
    env.queue_counter = launch.arg(0) + offsetof(Ctl, next);
    // Which blocks take work is the kernel's own decision (only_sm): each
    // block runs up to its first take. Nothing before it writes memory.
    env.probing = true;
    std::vector<unsigned> active;
    std::vector<ptx::BlockResult::Status> probe = run_blocks(launch, k, env, geo, all_blocks(geo.grid), failure);
    for (unsigned b = 0; b < geo.grid; ++b)
      if (probe[b] == ptx::BlockResult::Stopped) active.push_back(b);
    std::vector<SlotTake> takes;
    if (failure.status != ptx::BlockResult::Failed) {
      takes = launch.hand_out_slots(active, c.next, c.total);
      env.probing = false;
      env.total = c.total;
      env.slots.assign(geo.grid, {});
      env.taken.assign(geo.grid, 0);
      for (const SlotTake& t : takes) env.slots[t.block].push_back(t.slot);
      run_blocks(launch, k, env, geo, active, failure);
    }
    ctl->iters = c.iters;
    ctl->next = queue_final_next(c.next, c.total, active.size());
    if (failure.status != ptx::BlockResult::Failed) {
      auto* out = launch.mem<std::uint64_t>(launch.arg(1), c.total);
      for (const SlotTake& t : takes)
        if (out != nullptr && launch.sm_corrupt(launch.sm_of_block(t.block))) corrupt_slot_value(out[t.slot], t.slot);
    }
  }
  if (failure.status == ptx::BlockResult::Failed) {
    launch.note("ptx: " + failure.message);
    launch.fail(failure.code);
  }
}

}  // namespace simcuda
