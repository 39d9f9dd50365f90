// In-process use of the simulated CUDA driver by tests: the default variant
// is loaded by path once, so the worker's binding (which asks the loader
// for "libcuda.so.1") finds it by its soname. Each SimCuda resets the
// simulator to a fresh configuration and its own call log.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/text.h"
#include "tests/sim/cuda/emu.h"
#include "tests/support/test_support.h"

class SimCuda {
 public:
  // `config` as ORVEL_SIM_CUDA would hold it.
  explicit SimCuda(const std::string& config) {
    static void* lib = dlopen(SIM_CUDA_DIR "/libcuda.so.1", RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) ADD_FAILURE() << "cannot load the simulator: " << dlerror();
    reset_ = lib ? reinterpret_cast<ResetFn>(dlsym(lib, "orvelsim_cuda_reset")) : nullptr;
    set_emulation_ =
        lib ? reinterpret_cast<SetEmulationFn>(dlsym(lib, "orvelsim_cuda_set_emulation")) : nullptr;
    if (reset_) reset_(config.c_str(), log_path().c_str());
  }
  ~SimCuda() {
    if (reset_) reset_("", "");
  }
  SimCuda(const SimCuda&) = delete;
  SimCuda& operator=(const SimCuda&) = delete;

  // Runs `emulation` for `kernel` in place of its own one until the reset.
  void set_emulation(const char* kernel, simcuda::Emulation emulation) {
    ASSERT_TRUE(set_emulation_ && set_emulation_(kernel, emulation)) << kernel;
  }
  std::string log_path() const { return dir_.file("calls.log"); }
  std::vector<std::string> log() const { return orvel::split_lines(::read_test_file(log_path())); }
  // The logged lines that start with `prefix`.
  std::vector<std::string> log_lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : log())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

 private:
  using ResetFn = void (*)(const char*, const char*);
  using SetEmulationFn = bool (*)(const char*, simcuda::Emulation);
  TempDir dir_;
  ResetFn reset_ = nullptr;
  SetEmulationFn set_emulation_ = nullptr;
};
