// The CUDA driver binding against the simulated driver. Loading is
// process-wide, so each variant runs in a fresh probe process.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "tests/sim/cuda/sim_test_support.h"
#include "tests/support/test_support.h"
#include "tester/worker/cuda_api.h"

namespace orvel::tester {

namespace {

// Puts lib_dir on LD_LIBRARY_PATH so the probe's dlopen of the driver resolves there, or finds
// nothing for an empty folder; ORVEL_SIM_CUDA passes the simulator's configuration and
// ORVEL_SIM_LOG is set empty.
ProgramResult probe(const std::string& lib_dir, const std::string& config,
                    const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {ORVEL_CUDA_PROBE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, {"LD_LIBRARY_PATH=" + lib_dir, "ORVEL_SIM_CUDA=" + config,
                            "ORVEL_SIM_LOG="});
}

}  // namespace

// A library without the occupancy entries fails the load while one without texture entries loads;
// a cuInit failure shows the driver's text with the code, or only the code when, as for 12345, the
// driver has no text.
TEST(CudaApiLoad, FailuresGiveTheirExactTexts) {
  struct Case {
    const char* lib_dir;
    const char* config;
    const char* want;
  } cases[] = {
      {SIM_CUDA_DIR, "", "load ok\n"},
      {SIM_CUDA_NO_OCC_DIR, "", "load failed: NVIDIA driver too old (missing CUDA functions)\n"},
      {SIM_CUDA_NO_TEX_DIR, "", "load ok\n"},
      {SIM_CUDA_DIR, "fail=cuInit:100",
       "load failed: cuInit failed: no CUDA-capable device is detected (100)\n"},
      {SIM_CUDA_DIR, "fail=cuInit:12345", "load failed: cuInit failed: CUDA error 12345\n"},
  };
  for (const auto& c : cases) {
    ProgramResult r = probe(c.lib_dir, c.config);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, c.want) << c.lib_dir << " " << c.config;
  }
}

// If the system loader finds a real libcuda.so.1 without LD_LIBRARY_PATH, the empty folder would
// not make the probe fail, so the check can only run on a machine without a driver.
TEST(CudaApiLoad, NoDriverLibrary) {
  // Meaningful only where the machine itself has no CUDA driver.
  if (void* real = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL)) {
    dlclose(real);
    GTEST_SKIP() << "this machine has a CUDA driver";
  }
  TempDir empty;
  ProgramResult r = probe(empty.path(), "");
  EXPECT_EQ(r.output, "load failed: NVIDIA driver (CUDA) not found\n");
}

// With the extra argument "0" the probe goes past loading into set-up; both libraries must set up,
// and they differ only in whether texture support is reported.
TEST(CudaApiLoad, TextureEntriesAreOptional) {
  ProgramResult with = probe(SIM_CUDA_DIR, "", {"0"});
  ProgramResult without = probe(SIM_CUDA_NO_TEX_DIR, "", {"0"});
  EXPECT_NE(with.output.find("setup ok\n"), std::string::npos) << with.output;
  EXPECT_NE(with.output.find("texture yes\n"), std::string::npos);
  EXPECT_NE(without.output.find("setup ok\n"), std::string::npos) << without.output;
  EXPECT_NE(without.output.find("texture no\n"), std::string::npos);
}

// Known codes, including 0, get the driver's string followed by the code in parentheses; unknown
// and negative codes, and an api on which load never ran, fall back to "CUDA error N".
TEST(CudaErrorText, DriverTextOrCode) {
  SimCuda sim("");
  CudaApi api;
  std::string error;
  ASSERT_TRUE(api.load(error)) << error;
  EXPECT_EQ(cuda_error_text(api, 2), "out of memory (2)");
  EXPECT_EQ(cuda_error_text(api, 0), "no error (0)");
  EXPECT_EQ(cuda_error_text(api, 12345), "CUDA error 12345");
  EXPECT_EQ(cuda_error_text(api, -7), "CUDA error -7");
  CudaApi unloaded;  // no cuGetErrorString at all
  EXPECT_EQ(cuda_error_text(unloaded, 2), "CUDA error 2");
}

}  // namespace orvel::tester
