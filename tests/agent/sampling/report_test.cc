/*
 * Checks write_metrics_report. A fixed input that touches every member is written and compared
 * byte for byte with a checked-in golden file, which ORVEL_UPDATE_GOLDEN rewrites. The other tests
 * strip that input down and check the null, empty and default forms of missing values, and how
 * throttle reason bits map to names.
 */
#include "agent/sampling/report.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/base/text.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

const std::string kGoldenPath = std::string(ORVEL_SOURCE_DIR) + "/tests/agent/golden/report_full.json";

// An NVIDIA GPU with every full-pass field known, so the golden report shows each of them.
GpuTelemetry full_nvidia() {
  GpuTelemetry g;
  g.name = "NVIDIA GeForce RTX 4070";
  g.util_gpu = 37;
  g.util_mem = 12;
  g.temp_c = 64;
  g.power_w = 101.456;
  g.limit_w = 200;
  g.fan_pct = 41;
  g.clock_gpu_mhz = 2475;
  g.clock_mem_mhz = 10501;
  g.mem_used = 1ULL << 30;
  g.mem_total = 12ULL << 30;
  g.max_clock_gpu = 3105;
  g.max_clock_mem = 10501;
  g.enc_util = 0;
  g.dec_util = 3;
  g.power_max_w = 220;
  g.power_default_w = 200;
  g.pcie_gen_cur = 4;
  g.pcie_width_cur = 16;
  g.pstate = 2;
  g.clock_event_reasons = 0x44 | 0x200;  // 0x200 has no name
  g.has_reasons = true;
  g.vbios = "95.04.1A.00.01";
  g.processes = {{1234, 1 << 20}};  // never listed
  return g;
}

// A fixed input touching every member: two packages, one NVIDIA and one
// other GPU, a disk with a volume, a volume-only entry, network, battery,
// processes and insights.
MetricsReportInput full_input() {
  // Quotes, a multiplication sign, a middle dot and a tab in strings, fractional times, and NaN or
  // 0 frequencies are set here so that the golden file fixes their escaping and rounding.
  MetricsReportInput in;
  in.ts = 1700000000.256;
  in.name = "birou";
  in.host = "pc-1";
  in.kernel = "Linux 6.1.0-18-amd64";
  in.cpu_model = "2 × Intel(R) Xeon(R) \"Gold\"";
  in.threads = 4;
  in.uptime_s = 3600.5;
  in.load = {2.5, 1.75, 0.5};
  in.agent_cpu_pct = 0.125;
  in.agent_rss = 5 << 20;
  in.interval_ms = 1000;
  in.detailed = true;
  in.vendor = "Dell Inc.";
  in.model = "Precision 7920";
  in.board = "Dell Inc. 060K5C";
  in.bios = "2.1.5";
  in.bios_date = "03/08/2023";
  in.os_text = "Debian GNU/Linux 12 (bookworm)";
  in.boot = 1699996399.756;
  in.temps_note = "";
  in.cpu_pct = 25;
  in.cpu_temp_c = 71;
  in.cpu_temp_crit_c = 100;
  in.cores_phys = 2;
  in.cache = "L1d 96 KB · L2 2 MB · L3 30 MB";
  in.fmin_hw = NAN;
  in.fmax_hw = 3700;
  in.freqs_mhz = {2100.5, 0, NAN, 3699.4};
  in.freq_mhz = 2900;
  in.freq_max_mhz = 3699.4;
  in.core_pcts = {50, 0, 50, 0};
  in.cpu_power_w = 88.5;
  in.power_src = "RAPL";
  in.hot = 1;
  in.packages = {{0, "Intel(R) Xeon(R) \"Gold\"", 1, {0, 1}, 25, 65, 100, 1050.25, 2100.5},
                 {1, "Intel(R) Xeon(R) \"Gold\"", 1, {2, 3}, 25, 71, 100, 3699.4, 3699.4}};
  in.mem = {16ULL << 30, 10ULL << 30, 6ULL << 30, 4ULL << 30, 10ULL << 30, 2ULL << 30, 1ULL << 20};
  in.mem_pct = 37.5;
  in.nvidia = {full_nvidia()};
  in.nvidia_driver = "550.54.14";
  in.other_gpus = {{"intel", "Intel UHD Graphics 630", true, NAN, NAN, NAN, 256 << 20, 8ULL << 30}};
  in.power = {88.5, 101.46, 189.96, 25, 0.9, 238.84, 1.2345, 1.6049, 223.6, 1.3, "lei"};
  in.temps = {{"CPU", "Package id 0", 65, 0, 0}, {"Placă (ACPI)", "acpitz", 27.8, 0, -1}};
  // Only the 1200 rpm fan is written; 65535 and NaN are left out, as the light-pass test shows.
  in.fans = {{"CPU fan", 1200}, {"broken", 65535}, {"unknown", NAN}};
  DiskStat nvme{"nvme0n1", "Samsung SSD 980 PRO 1TB", "SSD NVMe", 1000204886016, true, 123456789,
                987654321, 5, 6, 7.5, 45.85, {}};
  // avail leaves out root's reserve; the percent is df's (unknown: null).
  nvme.volumes = {{"/", "/dev/nvme0n1p2", "ext4", 500000000000, 250000000000, 200000000000, 55.555},
                  {"/media/my disk", "/dev/nvme0n1p3", "vfat", 1000, 0, 0, NAN}};
  DiskStat usb{"/media/stick", "", "USB", 0, false, 0, 0, 0, 0, NAN, NAN, {}};
  // The second disk has no valid counters and an unknown busy percent.
  in.disks = {{nvme, 1048576, 2048.5, 10, 2, 12.5}, {usb, 0, 0, 0, 0, NAN}};
  in.net = {{{"eth0", "ethernet", 123456789012, 98765, true, 1000, {"192.168.1.5", "10.0.0.2"}}, 1500.75, 300},
            {{"wlp3s0", "wifi", 0, 0, false, NAN, {}}, 0, 0}};
  in.battery = {{57, "în priză", NAN, NAN}};
  in.procs = {{4321, "stress", "/usr/bin/stress", 399.5, 1 << 20}, {1, "systemd", "", 0, 12 << 20}};
  in.procs_mem = {{1, "systemd", "", 0, 12 << 20}, {4321, "stress", "/usr/bin/stress", 399.5, 1 << 20}};
  in.insights = {{"info", "Cel mai mult CPU îl ia „stress”", "", NAN},
                 {"warn", "tab\there", "fs_full:/", 95}};
  return in;
}

TEST(MetricsReport, GoldenReport) {
  // The written report has no trailing newline, so one is added to match the file. When
  // ORVEL_UPDATE_GOLDEN is set, the file is rewritten first and the comparison then passes.
  std::string report = write_metrics_report(full_input()) + "\n";
  if (std::getenv("ORVEL_UPDATE_GOLDEN")) write_file(kGoldenPath, report);
  EXPECT_EQ(report, read_test_file(kGoldenPath))
      << "review the change, then rerun with ORVEL_UPDATE_GOLDEN=1 to rewrite " << kGoldenPath;
}

TEST(MetricsReport, LightPassAndMissingValues) {
  MetricsReportInput in = full_input();
  // What a light NVML sample leaves: the full fields unknown, reasons unknown.
  GpuTelemetry light = full_nvidia();
  // -1 marks an unknown NVML value, and each one set below must come out as null.
  light.max_clock_gpu = light.max_clock_mem = light.enc_util = light.dec_util = -1;
  light.power_max_w = light.power_default_w = -1;
  light.pcie_gen_cur = light.pcie_width_cur = -1;
  light.has_reasons = false;
  light.temp_c = -1;
  light.fan_pct = -1;
  in.nvidia = {light};
  in.detailed = false;
  in.procs.clear();
  in.procs_mem.clear();
  std::string r = write_metrics_report(in);
  EXPECT_NE(r.find(R"("detailed":false})"), std::string::npos);
  // With has_reasons false the throttle list is empty. The unknown clocks, encoder and decoder use
  // and limits come out null, while pstate is still written.
  EXPECT_NE(r.find(R"("pstate":2,"clk_max":null,"clk_mem_max":null,"enc":null,"dec":null,)"
                   R"("limit_max_w":null,"limit_def_w":null,"throttle":[],"procs":[]})"),
            std::string::npos);
  // Temperature crits of 0 are written as 0.
  EXPECT_NE(r.find(R"("temps":[{"group":"CPU","label":"Package id 0","v":65,"crit":0,"sock":0},)"
                   R"x({"group":"Placă (ACPI)","label":"acpitz","v":27.8,"crit":0,"sock":-1}],)x"
                   R"("fans":[{"label":"CPU fan","rpm":1200}],)"),
            std::string::npos);
  // A light pass writes empty process lists rather than leaving the keys out.
  EXPECT_NE(r.find(R"("procs":[],"procs_mem":[],)"), std::string::npos);

  // A default input with only the thread count and the CPU load set.
  MetricsReportInput bare;
  bare.threads = 8;
  bare.cpu_pct = 25;
  r = write_metrics_report(bare);
  EXPECT_NE(r.find(R"("load":[null,null,null])"), std::string::npos);  // the load averages, never busy CPUs
  bare.load = {1.5, 0.75, 0.25};
  EXPECT_NE(write_metrics_report(bare).find(R"("load":[1.5,0.75,0.25])"), std::string::npos);
  // Still the first bare report, without load averages. The unknown CPU temperature is null, the
  // critical one defaults to 100, and having no packages gives hot -1 with an empty list.
  EXPECT_NE(r.find(R"("temp":null,"temp_crit":100,)"), std::string::npos);
  EXPECT_NE(r.find(R"("hot":-1,"list":[]})"), std::string::npos);
  // With no GPUs, the CPU and GPU power are null while measured_w is 0.
  EXPECT_NE(r.find(R"("gpus":[],"power":{"cpu_w":null,"gpu_w":null,"measured_w":0,)"), std::string::npos);
}

TEST(MetricsReport, ThrottleReasonNames) {
  EXPECT_EQ(throttle_reason_names(0x44),
            (std::vector<std::string>{"limită de putere", "temperatură (hardware)"}));
  // Each of the low nine bits has a name, so 0x1FF gives nine names and 0x200 gives none.
  EXPECT_EQ(throttle_reason_names(0x1FF).size(), 9u);
  EXPECT_TRUE(throttle_reason_names(0x200).empty());
}

}  // namespace
}  // namespace orvel::agent
