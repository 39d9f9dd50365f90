/*
 * Tests NvmlLib against a simulated NVML library loaded for each test. The simulator is configured
 * by the ORVEL_SIM_NVML text (semicolon-separated settings and injected call failures, with devN.
 * for one device) and logs library calls to a file. init() must succeed before listing or
 * sampling: it reads the driver version and each device's name, bus and VBIOS. sample(full)
 * returns one GpuTelemetry per listed device, with the extended readings and process lists only
 * when full is true. NvmlClocks, bound to an NvmlLib, locks and resets clocks by listing position,
 * returning -1 when unbound, out of range or unsupported.
 */
#include "common/nvml/nvml_lib.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/base/text.h"
#include "common/nvml/nvml_clocks.h"
#include "tests/support/nvml_sim_support.h"
#include "tests/support/test_support.h"

namespace orvel {

namespace {

// The simulator's configuration and call log for one test.
struct SimSetup {
  // Members are built in declaration order: dir first so its file paths can be named, then the
  // three environment variables, and sim last, so every variable is already set when sim is
  // constructed.
  explicit SimSetup(const std::string& config, const std::string& variant = "default")
      : config_env("ORVEL_SIM_NVML", config),
        state_env("ORVEL_SIM_NVML_STATE", dir.file("state")),
        log_env("ORVEL_SIM_LOG", dir.file("log")),
        sim(variant) {}
  // Returns the call log, one line per library call with its arguments and result, as matched in
  // ClockLockingAndShutdown.
  std::string log() const { return read_test_file(dir.file("log")); }

  TempDir dir;
  ScopedEnv config_env, state_env, log_env;
  LoadedSimNvml sim;
};

// Returns a fresh NvmlClocks bound to nvml. Tests call this for each operation, so no binding
// carries over from one check to the next.
NvmlClocks clocks_of(const NvmlLib& nvml) {
  NvmlClocks clocks;
  clocks.bind(nvml);
  return clocks;
}

}  // namespace

TEST(NvmlLib, WithoutTheLibraryNothingIsListed) {
  // The test needs the library to be absent, so it cannot run where the real one exists.
  if (real_nvml_present()) GTEST_SKIP() << "a real libnvidia-ml.so.1 is installed";
  NvmlLib nvml;
  EXPECT_FALSE(nvml.init());
  EXPECT_FALSE(nvml.ok());
  EXPECT_TRUE(nvml.sample(true).empty());
  EXPECT_EQ(nvml.index_of_bus("01:00.0"), -1);
  EXPECT_EQ(clocks_of(nvml).set_locked_clocks(0, 1500, 1500), -1);
  EXPECT_EQ(NvmlClocks().reset_locked_clocks(0), -1);  // never bound
}

// Each case must make init fail and leave sample empty. A failing handle lookup for the only
// device leaves nothing listed, which also counts as failure.
TEST(NvmlLib, InitFailures) {
  struct Case {
    const char* variant;
    const char* config;
  } cases[] = {
      {"noinit", ""},                      // a required entry point missing
      {"default", "fail=nvmlInit_v2:999"},  // initialisation refused
      {"default", "devices=0"},              // no device
      {"default", "fail=nvmlDeviceGetCount_v2:999"},
      {"default", "fail=nvmlDeviceGetHandleByIndex_v2:2"},  // no handle at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variant) + " " + c.config);
    SimSetup sim(c.config, c.variant);
    ASSERT_TRUE(sim.sim.loaded());
    NvmlLib nvml;
    EXPECT_FALSE(nvml.init());
    EXPECT_TRUE(nvml.sample(false).empty());
  }
}

TEST(NvmlLib, ListsDevicesWithNamesVbiosAndBuses) {
  SimSetup sim(
      "devices=3;driver=550.54.14;dev0.fail=nvmlDeviceGetName:999;dev0.fail=nvmlDeviceGetPciInfo_v3:999;"
      "dev1.name=NVIDIA Sim A;dev1.pci_bus=0x2b;dev1.vbios=96.02.11.00.01;"
      "dev2.name=NVIDIA Sim B;dev2.pci_bus=0x2b;dev2.pci_dev=1;dev2.fail=nvmlDeviceGetVbiosVersion:3");
  NvmlLib nvml;
  ASSERT_TRUE(nvml.init());
  EXPECT_EQ(nvml.driver_version(), "550.54.14");
  // A failed name lookup falls back to "NVIDIA GPU", and a failed PCI lookup gives an empty bus.
  // Buses are formatted as two lowercase hex digits, a colon, the device and ".0", so pci_bus=0x2b
  // with pci_dev=1 gives 2b:01.0.
  EXPECT_EQ(nvml.names(), (std::vector<std::string>{"NVIDIA GPU", "NVIDIA Sim A", "NVIDIA Sim B"}));
  EXPECT_EQ(nvml.buses(), (std::vector<std::string>{"", "2b:00.0", "2b:01.0"}));
  EXPECT_EQ(nvml.vbios(), (std::vector<std::string>{"95.00.00.00.01", "96.02.11.00.01", ""}));
  // A device without PCI information is never found, not even by "".
  EXPECT_EQ(nvml.index_of_bus(""), -1);
  // The match is on the whole string and is case sensitive, so the prefix 2b:00 and the upper-case
  // 2B:00.0 both miss.
  EXPECT_EQ(nvml.index_of_bus("2b:00.0"), 1);
  EXPECT_EQ(nvml.index_of_bus("2b:01.0"), 2);
  EXPECT_EQ(nvml.index_of_bus("2b:00"), -1);
  EXPECT_EQ(nvml.index_of_bus("2B:00.0"), -1);
  auto readings = nvml.sample(false);
  ASSERT_EQ(readings.size(), 3u);
  EXPECT_EQ(readings[0].name, "NVIDIA GPU");
  EXPECT_EQ(readings[0].bus, "");
  EXPECT_EQ(readings[1].vbios, "96.02.11.00.01");
  EXPECT_EQ(readings[2].bus, "2b:01.0");
}

TEST(NvmlLib, DeviceWithoutHandleIsSkippedAndPositionsFollowTheListing) {
  SimSetup sim("devices=2;dev0.fail=nvmlDeviceGetHandleByIndex_v2:2;dev1.name=Second;dev1.pci_bus=5;dev1.temp_c=70");
  NvmlLib nvml;
  ASSERT_TRUE(nvml.init());
  // The first device fails its handle lookup and is skipped. Position 0 is therefore the
  // simulator's device 1, as the log line for the clock call shows.
  EXPECT_EQ(nvml.device_count(), 1);
  EXPECT_EQ(nvml.index_of_bus("05:00.0"), 0);
  auto readings = nvml.sample(false);
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(readings[0].name, "Second");
  EXPECT_EQ(readings[0].temp_c, 70);
  EXPECT_EQ(clocks_of(nvml).set_locked_clocks(0, 1200, 1200), 0);
  EXPECT_NE(sim.log().find("nvmlDeviceSetGpuLockedClocks 1 1200 1200 -> 0"), std::string::npos);
}

TEST(NvmlLib, TextsFillingTheWholeBufferAreCut) {
  const std::string long_name(120, 'N');
  SimSetup sim("name=" + long_name + ";driver=" + std::string(96, 'd'));
  NvmlLib nvml;
  ASSERT_TRUE(nvml.init());
  // A 120-character name and a 96-character driver version both come back as 95 characters.
  EXPECT_EQ(nvml.names()[0], std::string(95, 'N'));
  EXPECT_EQ(nvml.driver_version(), std::string(95, 'd'));
}

TEST(NvmlLib, FullSampleReadsEveryField) {
  SimSetup sim(
      "temp_c=61;util_gpu=97;util_mem=41;mem_total=25769803776;mem_used=1073741824;"
      "power_mw=312500;limit_mw=350000;fan_pct=55;clock_gpu_mhz=2505;clock_mem_mhz=10501;"
      "max_clock_gpu=2790;max_clock_mem=10502;pcie_gen_cur=3;pcie_width_cur=8;pcie_gen_max=4;"
      "pcie_width_max=16;reasons=0x24;enc_util=12;dec_util=7;pstate=2;power_max_mw=450000;"
      "power_default_mw=320000;name=NVIDIA Sim X;vbios=95.02.18.80.87;pci_bus=1");
  NvmlLib nvml;
  ASSERT_TRUE(nvml.init());
  auto readings = nvml.sample(true);
  ASSERT_EQ(readings.size(), 1u);
  const GpuTelemetry& t = readings[0];
  EXPECT_EQ(t.name, "NVIDIA Sim X");
  EXPECT_EQ(t.util_gpu, 97);
  EXPECT_EQ(t.util_mem, 41);
  EXPECT_EQ(t.temp_c, 61);
  // Power is read in milliwatts and divided by 1000, so 312500 becomes 312.5 W. A bare bus value
  // of 1 is formatted as 01:00.0.
  EXPECT_DOUBLE_EQ(t.power_w, 312.5);
  EXPECT_DOUBLE_EQ(t.limit_w, 350);
  EXPECT_EQ(t.fan_pct, 55);
  EXPECT_EQ(t.clock_gpu_mhz, 2505);
  EXPECT_EQ(t.clock_mem_mhz, 10501);
  EXPECT_EQ(t.mem_used, 1073741824u);
  EXPECT_EQ(t.mem_total, 25769803776u);
  EXPECT_EQ(t.max_clock_gpu, 2790);
  EXPECT_EQ(t.max_clock_mem, 10502);
  EXPECT_EQ(t.enc_util, 12);
  EXPECT_EQ(t.dec_util, 7);
  EXPECT_DOUBLE_EQ(t.power_max_w, 450);
  EXPECT_DOUBLE_EQ(t.power_default_w, 320);
  EXPECT_EQ(t.pcie_gen_cur, 3);
  EXPECT_EQ(t.pcie_width_cur, 8);
  EXPECT_EQ(t.pcie_gen_max, 4);
  EXPECT_EQ(t.pcie_width_max, 16);
  EXPECT_EQ(t.pstate, 2);
  EXPECT_EQ(t.clock_event_reasons, 0x24u);
  EXPECT_TRUE(t.has_reasons);
  EXPECT_EQ(t.vbios, "95.02.18.80.87");
  EXPECT_EQ(t.bus, "01:00.0");
}

TEST(NvmlLib, LightSampleSkipsTheExtendedReadings) {
  SimSetup sim("pstate=0;reasons=4;compute=100:1000");
  NvmlLib nvml;
  ASSERT_TRUE(nvml.init());
  // With full false, compute processes are configured but not read. Every extended field keeps -1,
  // while pstate, clock reasons and temperature are still read.
  const GpuTelemetry t = nvml.sample(false).at(0);
  const GpuTelemetry defaults;
  EXPECT_EQ(t.max_clock_gpu, -1);
  EXPECT_EQ(t.max_clock_mem, -1);
  EXPECT_EQ(t.enc_util, -1);
  EXPECT_EQ(t.dec_util, -1);
  EXPECT_EQ(t.power_max_w, -1);
  EXPECT_EQ(t.power_default_w, -1);
  EXPECT_EQ(t.pcie_gen_cur, -1);
  EXPECT_EQ(t.pcie_width_cur, -1);
  EXPECT_EQ(t.pcie_gen_max, -1);
  EXPECT_EQ(t.pcie_width_max, -1);
  EXPECT_TRUE(t.processes.empty());
  EXPECT_EQ(t.pstate, 0);
  EXPECT_EQ(t.clock_event_reasons, 4u);
  EXPECT_TRUE(t.has_reasons);
  EXPECT_NE(t.temp_c, defaults.temp_c);
}

TEST(NvmlLib, MissingOrFailingReadingsKeepTheirDefaults) {
  {
    SimSetup sim(
        "pstate=32;fail=nvmlDeviceGetTemperature:3,nvmlDeviceGetMemoryInfo:3;"
        "fail=nvmlDeviceGetCurrentClocksEventReasons:3;fail=nvmlDeviceGetPowerUsage:3");
    NvmlLib nvml;
    ASSERT_TRUE(nvml.init());
    const GpuTelemetry t = nvml.sample(true).at(0);
    // Each failed reading keeps its own default without stopping the others.
    EXPECT_EQ(t.pstate, -1);  // 32 is "unknown"
    EXPECT_EQ(t.temp_c, -1);
    EXPECT_EQ(t.mem_total, 0u);
    EXPECT_EQ(t.power_w, -1);
    EXPECT_FALSE(t.has_reasons);
    EXPECT_EQ(t.limit_w, 200);  // the neighbours still read
  }
  {
    // Only the four required entry points: listed, but nothing is read.
    SimSetup sim("", "min");
    NvmlLib nvml;
    ASSERT_TRUE(nvml.init());
    EXPECT_EQ(nvml.names()[0], "NVIDIA GPU");
    EXPECT_EQ(nvml.buses()[0], "");
    EXPECT_EQ(nvml.driver_version(), "");
    const GpuTelemetry t = nvml.sample(true).at(0);
    EXPECT_EQ(t.temp_c, -1);
    EXPECT_EQ(t.util_gpu, -1);
    EXPECT_EQ(t.mem_used, 0u);
    EXPECT_EQ(t.max_clock_gpu, -1);
    EXPECT_EQ(t.pstate, -1);
    EXPECT_FALSE(t.has_reasons);
    // The clock entry points are absent from this variant, so both calls return -1.
    EXPECT_EQ(clocks_of(nvml).set_locked_clocks(0, 1500, 1500), -1);
    EXPECT_EQ(clocks_of(nvml).reset_locked_clocks(0), -1);
  }
}

TEST(NvmlLib, OlderClockReasonsNameStillFillsTheReasons) {
  // This variant offers the clock reasons only under the older entry point name, and the reasons
  // are still filled from it.
  SimSetup sim("reasons=0x8", "oldreasons");
  NvmlLib nvml;
  ASSERT_TRUE(nvml.init());
  const GpuTelemetry t = nvml.sample(false).at(0);
  EXPECT_TRUE(t.has_reasons);
  EXPECT_EQ(t.clock_event_reasons, 8u);
}

TEST(NvmlLib, ProcessLists) {
  std::string many;
  for (int pid = 1000; pid < 1065; ++pid) many += (many.empty() ? "" : "+") + std::to_string(pid) + ":4096";
  struct Case {
    const char* what;
    std::string config;
    std::vector<std::pair<uint32_t, uint64_t>> expected;
  } cases[] = {
      {"both lists, larger memory wins", "compute=10:300+11:5;graphics=12:7+10:900+11:na",
       {{10, 900}, {11, 5}, {12, 7}}},
      {"larger figure first", "compute=10:900;graphics=10:300", {{10, 900}}},
      {"not available is 0", "compute=20:na;graphics=20:18446744073709551614", {{20, 0}}},
      {"2^62-1 is still a figure", "compute=21:4611686018427387903", {{21, 4611686018427387903u}}},
      {"a list too long for 64 entries adds nothing", "compute=" + many + ";graphics=7:1", {{7, 1}}},
      {"failing call adds nothing", "compute=1:1;fail=nvmlDeviceGetComputeRunningProcesses_v3:999",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimSetup sim(c.config);
    NvmlLib nvml;
    ASSERT_TRUE(nvml.init());
    std::vector<std::pair<uint32_t, uint64_t>> got;
    const GpuTelemetry t = nvml.sample(true).at(0);
    for (const GpuProcess& p : t.processes) got.emplace_back(p.pid, p.mem);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(NvmlLib, ProcessCountBeyondTheArrayIsClamped) {
  // A library that reports more processes than it was given room for, and
  // success: only the 64 entries of the array are read.
  std::string many;
  for (int pid = 1; pid <= 80; ++pid) many += (many.empty() ? "" : "+") + std::to_string(pid) + ":1";
  SimSetup sim("overcount=1;compute=" + many);
  NvmlLib nvml;
  ASSERT_TRUE(nvml.init());
  const auto processes = nvml.sample(true).at(0).processes;
  ASSERT_EQ(processes.size(), 64u);
  // The entries are kept in the library's order, so the 64 kept end at pid 64.
  EXPECT_EQ(processes.back().pid, 64u);
}

TEST(NvmlLib, ClockLockingAndShutdown) {
  SimSetup sim("devices=2;dev1.fail=nvmlDeviceSetGpuLockedClocks:4");
  {
    NvmlLib nvml;
    ASSERT_TRUE(nvml.init());
    // Positions 5, 2 and -1 lie outside the two listed devices, and the next check shows that no
    // such call reaches the library.
    EXPECT_EQ(clocks_of(nvml).set_locked_clocks(5, 1500, 1500), -1);
    EXPECT_EQ(clocks_of(nvml).set_locked_clocks(2, 1500, 1500), -1);
    EXPECT_EQ(clocks_of(nvml).set_locked_clocks(-1, 1500, 1500), -1);
    EXPECT_EQ(clocks_of(nvml).reset_locked_clocks(2), -1);
    EXPECT_EQ(sim.log(), "nvmlInit_v2 -> 0\n");  // none of these reached the library
    EXPECT_EQ(clocks_of(nvml).set_locked_clocks(0, 1400, 1600), 0);
    EXPECT_EQ(clocks_of(nvml).set_locked_clocks(1, 1500, 1500), 4);  // no permission
    EXPECT_EQ(clocks_of(nvml).reset_locked_clocks(0), 0);
  }
  // Leaving the block destroys nvml, and that destruction calls nvmlShutdown after the logged
  // clock calls.
  EXPECT_EQ(sim.log(),
            "nvmlInit_v2 -> 0\n"
            "nvmlDeviceSetGpuLockedClocks 0 1400 1600 -> 0\n"
            "nvmlDeviceSetGpuLockedClocks 1 1500 1500 -> 4\n"
            "nvmlDeviceResetGpuLockedClocks 0 -> 0\n"
            "nvmlShutdown\n");
}

TEST(NvmlLibThreads, SamplingWhileLockingClocks) {
  SimSetup sim("devices=2");
  NvmlLib nvml;
  ASSERT_TRUE(nvml.init());
  // One thread samples, alternating full and light reads, while this thread locks and resets
  // clocks through fresh NvmlClocks objects. Every sample must list both devices and every clock
  // call must return 0.
  std::thread monitor([&] {
    for (int i = 0; i < 50; ++i) EXPECT_EQ(nvml.sample(i % 2 == 0).size(), 2u);
  });
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(clocks_of(nvml).set_locked_clocks(i % 2, 1500, 1500), 0);
    EXPECT_EQ(clocks_of(nvml).reset_locked_clocks(i % 2), 0);
  }
  monitor.join();
}

}  // namespace orvel
