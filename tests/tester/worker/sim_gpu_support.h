// The worker's GpuContext on the simulated CUDA driver, for tests that
// launch kernels through it: one device per configuration, work-queue runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tester/worker/gpu_context.h"
#include "tester/worker/ptx_modules.h"
#include "tests/sim/cuda/sim_test_support.h"

namespace orvel::tester {

// The kernel called `name`; a test failure for a name the table lacks.
inline Kernel kernel_named(std::string_view name) {
  for (const KernelInfo& k : kernel_table())
    if (k.name == name) return k.kernel;
  ADD_FAILURE() << "no kernel " << name;
  return Kernel::kAlu;
}

// A simulated device with the worker's context on it.
struct SimGpu {
  explicit SimGpu(const std::string& config) : sim(config) {
    std::string error;
    ok = ctx.api.load(error) && ctx.setup(0);
    if (!ok) ADD_FAILURE() << error << ctx.last_error;
  }
  // Runs the kernels of `module` (52, 70 or 80) from now on, instead of the
  // copies the context chose.
  bool use_module(int module) {
    const char* text = module == 52 ? kPtxSm52 : module == 70 ? kPtxSm70 : kPtxSm80;
    cu::Module m = nullptr;
    if (!ctx.check(ctx.api.cuModuleLoadDataEx(&m, text, 0, nullptr, nullptr), "module")) return false;
    for (const KernelInfo& k : kernel_table()) {
      cu::Function g = nullptr;
      if (ctx.has_kernel(k.kernel) && ctx.api.cuModuleGetFunction(&g, m, k.name) == 0)
        ctx.functions[static_cast<std::size_t>(k.kernel)] = g;
    }
    return true;
  }
  SimCuda sim;
  GpuContext ctx;
  bool ok = false;
};

struct QueueRun {
  std::vector<std::uint64_t> out;
  std::vector<std::uint32_t> sms;
};

// One launch of every item three times (or once with only_sm).
inline QueueRun run_queue(SimGpu& gpu, TestBuffers& buffers, const std::string& kernel, std::uint32_t items,
                          int only_sm, std::uint32_t seed, std::uint32_t iters) {
  QueueRun r;
  double ms = 0;
  const std::uint32_t replicas = only_sm < 0 ? 3 : 1;
  EXPECT_TRUE(gpu.ctx.run_queue(buffers, kernel_named(kernel), items, replicas, only_sm, seed, iters,
                                r.out, r.sms, ms))
      << gpu.ctx.last_error;
  return r;
}

}  // namespace orvel::tester
