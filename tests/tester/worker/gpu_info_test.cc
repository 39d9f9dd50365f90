/*
 * Runs the worker binary against the simulated CUDA driver and compares the single info line it
 * prints with an exact JSON string. LD_LIBRARY_PATH points at the simulator, ORVEL_SIM_CUDA
 * configures it and ORVEL_SIM_LOG receives its call log. The cases cover devices with full and
 * failing attributes, no device, an unterminated name, and failing count and version calls. A bare
 * --worker must print the same line as --info, and with no driver the line reports cuda false
 * while the exit code stays 0.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "common/base/text.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

namespace {

ProgramResult run_info(const std::string& config, const std::string& log,
                       const char* mode = "--info") {
  std::vector<std::string> argv = {ORVEL_GPU_EXE, "--worker"};
  // An empty mode adds no flag; this is how the bare worker run is made.
  if (*mode) argv.push_back(mode);
  // SIM_CUDA_DIR is pasted onto the literal, so it must expand to a string literal.
  return run_program(argv, {"LD_LIBRARY_PATH=" SIM_CUDA_DIR, "ORVEL_SIM_CUDA=" + config,
                            "ORVEL_SIM_LOG=" + log});
}

}  // namespace

TEST(GpuInfo, ListsEveryDeviceOfTheDriver) {
  std::string ab127;  // what is left of a 128-byte name buffer without a terminator
  for (int i = 0; i < 127; ++i) ab127 += "AB"[i % 2];
  // The expected figures are the config scaled down: 8589627392 bytes truncates to 8191 MiB,
  // 1830000 kHz is 1830 MHz, driver version 12040 reads 12.4 and 11080 reads 11.8, and 2047 L2
  // bytes truncate to 1 KiB.
  struct Case {
    const char* what;
    std::string config;
    std::string line;
  } cases[] = {
      {"two devices",
       "devices=2;driver_version=12040;"
       "dev0.name=NVIDIA Sim 8G;dev0.cc=8.6;dev0.sms=46;dev0.clock_khz=1830000;"
       "dev0.mem_clock_khz=7001000;dev0.bus_width=256;dev0.l2_bytes=4194304;dev0.pci_bus=0x2b;"
       "dev0.pci_dev=0;dev0.mem_total_bytes=8589627392;"
       "dev1.name=Old;dev1.cc=6.1;dev1.sms=20;dev1.pci_bus=0x0a;dev1.pci_dev=0x1f;"
       "dev1.l2_bytes=2047;dev1.mem_total_mb=4096;dev1.attr_fail=13",
       R"({"ev":"info","cuda":true,"cuda_version":"12.4","gpus":[)"
       R"({"index":0,"name":"NVIDIA Sim 8G","vram_mb":8191,"sms":46,"cc":"8.6","clock_mhz":1830,)"
       R"("mem_clock_mhz":7001,"bus_width":256,"l2_kb":4096,"bus":"2b:00.0"},)"
       R"({"index":1,"name":"Old","vram_mb":4096,"sms":20,"cc":"6.1","clock_mhz":0,)"
       R"("mem_clock_mhz":7000,"bus_width":256,"l2_kb":1,"bus":"0a:1f.0"}]})"},
      {"no device", "devices=0;driver_version=11080",
       R"({"ev":"info","cuda":true,"cuda_version":"11.8","gpus":[]})"},
      {"name filling the whole buffer", "unterminated=1;dev0.name=AB;dev0.sms=1",
       R"({"ev":"info","cuda":true,"cuda_version":"12.4","gpus":[{"index":0,"name":")" + ab127 +
           R"(","vram_mb":2048,"sms":1,"cc":"8.6","clock_mhz":1800,"mem_clock_mhz":7000,)"
           R"("bus_width":256,"l2_kb":4096,"bus":"2b:00.0"}]})"},
      {"count and version calls fail", "fail=cuDeviceGetCount:3,cuDriverGetVersion:3",
       R"({"ev":"info","cuda":true,"cuda_version":"0.0","gpus":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ProgramResult r = run_info(c.config, dir.file("log"));
    EXPECT_EQ(r.output, c.line + "\n");
    EXPECT_EQ(r.exit_code, 0);
    // Listing must work on a GPU that cannot take a context or a module.
    const std::string log = read_test_file(dir.file("log"));
    // Finding cuInit first shows the log was written, so the two absence checks below cannot pass
    // on an empty file.
    EXPECT_NE(log.find("cuInit"), std::string::npos) << "the call log is not written";
    EXPECT_EQ(log.find("cuCtxCreate"), std::string::npos) << log;
    EXPECT_EQ(log.find("cuModuleLoad"), std::string::npos) << log;
  }
}

TEST(GpuInfo, WorkerWithoutATestListsTheDevices) {
  TempDir dir;
  ProgramResult info = run_info("dev0.name=X", dir.file("log"), "--info");
  ProgramResult bare = run_info("dev0.name=X", dir.file("log"), "");
  EXPECT_EQ(bare.output, info.output);
  EXPECT_EQ(bare.exit_code, 0);
  // Without this check, two runs that print the same wrong or empty line would still pass.
  EXPECT_NE(info.output.find(R"("name":"X")"), std::string::npos);
}

TEST(GpuInfo, WithoutTheDriver) {
  // The loader would still find a system libcuda.so.1 whatever LD_LIBRARY_PATH holds, so the
  // missing-driver case can only run where none is installed.
  if (void* real = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL)) {
    dlclose(real);
    GTEST_SKIP() << "a real libcuda.so.1 is installed";
  }
  TempDir empty;
  ProgramResult r = run_program({ORVEL_GPU_EXE, "--worker", "--info"},
                                {"LD_LIBRARY_PATH=" + empty.path()});
  EXPECT_EQ(r.output, R"({"ev":"info","cuda":false,"error":"NVIDIA driver (CUDA) not found"})" "\n");
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace orvel::tester
