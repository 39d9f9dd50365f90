// The simulated NVML itself, seen through NvmlLib: the state file changes a
// running program's readings, and each variant unloads so that the next one
// can take its place in the same process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/nvml/nvml_lib.h"
#include "tests/support/nvml_sim_support.h"
#include "tests/support/test_support.h"

namespace orvel {

namespace {

// The simulator's configuration and state file for one test.
struct SimSetup {
  explicit SimSetup(const std::string& config)
      : config_env("ORVEL_SIM_NVML", config),
        state_env("ORVEL_SIM_NVML_STATE", dir.file("state")),
        log_env("ORVEL_SIM_LOG", dir.file("log")) {}
  void set_state(const std::string& text) const { write_file(dir.file("state"), text); }

  TempDir dir;
  ScopedEnv config_env, state_env, log_env;
  LoadedSimNvml sim;
};

}  // namespace

TEST(NvmlLib, StateFileChangesReadingsWhileRunning) {
  SimSetup sim("temp_c=50;power_mw=100000");
  NvmlLib nvml;
  ASSERT_TRUE(nvml.init());
  EXPECT_EQ(nvml.sample(false).at(0).temp_c, 50);
  sim.set_state("temp_c=88\nclock_gpu_mhz=900\n");
  auto t = nvml.sample(false).at(0);
  EXPECT_EQ(t.temp_c, 88);
  EXPECT_EQ(t.clock_gpu_mhz, 900);
  EXPECT_EQ(t.power_w, 100);
  // A queue hands out one reading per call and then keeps the last.
  sim.set_state("temps=60+70+90");
  std::vector<double> temps;
  for (int i = 0; i < 4; ++i) temps.push_back(nvml.sample(false).at(0).temp_c);
  EXPECT_EQ(temps, (std::vector<double>{60, 70, 90, 90}));
}

TEST(NvmlLib, SimulatorVariantsUnload) {
  std::string path = std::string(SIM_NVML_ROOT) + "/default/libnvidia-ml.so.1";
  {
    SimSetup sim("");
    NvmlLib nvml;
    ASSERT_TRUE(nvml.init());
  }
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the simulator stayed loaded; later variants would not take its place";
}

}  // namespace orvel
