/*
 * Tests the pure steps of a sampling pass: per-package temperature, load and frequency, the guard
 * inputs, the history sample and its GPU choice, and the power costs. Each step takes plain inputs
 * built here, so every expected figure can be worked by hand.
 */
#include "agent/sampling/pass_steps.h"

#include <gtest/gtest.h>

namespace orvel::agent {
namespace {

// Equal, or both unknown.
void expect_value(double got, double want) {
  // NaN never equals itself, so an unknown expected value is checked with isnan instead.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else {
    EXPECT_DOUBLE_EQ(got, want);
  }
}

TEST(PassSteps, PackageViewPicksTheHottestPackage) {
  const std::vector<CpuPackage> two = {{0, "a", {0, 1}, 1}, {1, "b", {2, 3}, 1}};
  struct Case {
    const char* what;
    std::vector<CpuPackage> packages;
    std::vector<TempReading> temps;
    std::optional<double> simulated;
    int hot;
    double temp, crit;
    std::string label;
    std::vector<double> pkg_temps;
  };
  // A package's temperature is the highest reading whose socket matches its index, and readings
  // with socket -1 are ignored. Its crit comes from the last matching reading, and a crit of 0 or
  // no reading leaves the default 100. With two packages the label is CPU followed by the index
  // plus one; with one package it is plain CPU.
  const Case cases[] = {
      {"no readings", two, {}, {}, -1, NAN, 100, "CPU", {NAN, NAN}},
      {"second is hotter; highest sensor, last crit",
       two,
       {{"CPU", "a", 50, 0, 0}, {"CPU 2", "x", 60, 90, 1}, {"CPU 2", "y", 70, 95, 1}, {"Placă", "z", 99, 0, -1}},
       {},
       1, 70, 95, "CPU 2", {50, 70}},
      {"a tie keeps the first", two, {{"CPU", "a", 60, 0, 0}, {"CPU 2", "b", 60, 0, 1}}, {}, 0, 60, 100, "CPU 1",
       {60, 60}},
      {"one package is just CPU", {two[0]}, {{"CPU", "a", 40, 0, 0}, {"CPU", "b", 45, 0, 7}}, {}, 0, 40, 100, "CPU",
       {40}},
      {"simulated temperature on every package", two, {{"CPU", "a", 40, 80, 0}}, 97.5, 0, 97.5, 80, "CPU 1",
       {97.5, 97.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageView v = package_view(c.packages, c.temps, {}, {}, c.simulated);
    EXPECT_EQ(v.hot, c.hot);
    expect_value(v.temp_c, c.temp);
    EXPECT_DOUBLE_EQ(v.temp_crit_c, c.crit);
    EXPECT_EQ(v.label, c.label);
    ASSERT_EQ(v.packages.size(), c.pkg_temps.size());
    for (size_t i = 0; i < c.pkg_temps.size(); ++i) expect_value(v.packages[i].temp_c, c.pkg_temps[i]);
  }
}

TEST(PassSteps, PackageLoadAndFrequenciesOverTheirOwnCpus) {
  const std::vector<CpuPackage> two = {{0, "a", {0, 1}, 1}, {1, "b", {2, 3}, 1}};
  // Each delta is a busy and total tick pair per CPU. Package 0 sums CPUs 0 and 1: (50 + 0) / (100
  // + 100) = 25 %. Package 1 has only CPU 3's 100 / 100.
  const std::map<int, CpuDelta> deltas = {{0, {50, 100}}, {1, {0, 100}}, {3, {100, 100}}};
  CpuFreqView f = cpu_freq_view({0, 1, 2, 3}, {1000, 3000, NAN, 0});
  EXPECT_DOUBLE_EQ(f.mean_mhz, 2000);  // over the values above 0
  EXPECT_DOUBLE_EQ(f.max_mhz, 3000);
  // A package's frequency is the mean of its CPUs' known values, with a 0 counted. Package 0 gets
  // (1000 + 3000) / 2 = 2000, and package 1 gets only CPU 3's 0.
  PackageView v = package_view(two, {}, deltas, f.by_cpu, {});
  EXPECT_DOUBLE_EQ(v.packages[0].pct, 25);
  EXPECT_DOUBLE_EQ(v.packages[1].pct, 100);  // cpu 2 has no delta
  EXPECT_DOUBLE_EQ(v.packages[0].freq_mhz, 2000);
  EXPECT_DOUBLE_EQ(v.packages[1].freq_mhz, 0);  // unknown skipped, a 0 counts
  EXPECT_DOUBLE_EQ(v.packages[1].freq_max_mhz, 0);
  // With no value above 0, the overall mean is unknown.
  EXPECT_TRUE(std::isnan(cpu_freq_view({0}, {0}).mean_mhz));
}

MetricsReportInput sample_input() {
  MetricsReportInput r;
  r.cpu_temp_c = 71;
  r.cpu_temp_crit_c = 95;
  r.mem = {16, 4, 12, 0, 4, 0, 0};
  GpuTelemetry unknown_temp;
  unknown_temp.temp_c = -1;
  unknown_temp.util_gpu = -1;
  GpuTelemetry nvidia;
  nvidia.temp_c = 55;
  r.nvidia = {unknown_temp, nvidia};
  OtherGpu integrated{"intel", "igpu", true, 5, 90, NAN, 0, 0};
  OtherGpu discrete{"amd", "rx", false, 30, 60, NAN, 0, 0};
  r.other_gpus = {integrated, discrete};
  ReportDisk a, b, c;
  a.stat.name = "sda", a.stat.temp = 45, a.stat.volumes = {{"/", "/dev/sda1", "ext4", 100, 50, 50, 50}};
  b.stat.name = "sdb", b.stat.temp = NAN, b.stat.volumes = {{"/mnt", "/dev/sdb1", "ext4", 0, 0, 0, NAN}};
  c.stat.name = "sdc", c.stat.temp = 45;
  r.disks = {a, b, c};
  ReportNet n1, n2;
  n1.rx_bps = 100, n1.tx_bps = 1;
  n2.rx_bps = 20, n2.tx_bps = 2;
  r.net = {n1, n2};
  return r;
}

TEST(PassSteps, GuardInputsFollowTheHottestDiscreteGpuAndTheFirstHottestDisk) {
  MetricsReportInput r = sample_input();
  // The GPU temperature is the highest over discrete GPUs only, with NVIDIA's -1 counting as
  // unknown. The two disks at 45 °C resolve to the first one, sda.
  GuardInputs g = guard_inputs_of(r, std::vector<std::string>{"/"});
  EXPECT_DOUBLE_EQ(g.cpu_temp, 71);
  EXPECT_DOUBLE_EQ(g.cpu_temp_crit, 95);
  EXPECT_DOUBLE_EQ(g.gpu_temp, 60);  // the integrated GPU's 90 does not count
  EXPECT_DOUBLE_EQ(g.disk_temp, 45);
  EXPECT_EQ(g.disk_name, "sda");
  ASSERT_EQ(g.filesystems.size(), 1u);  // a volume without a size is left out
  EXPECT_EQ(g.filesystems[0].mount, "/");
  ASSERT_TRUE(g.mount_points);
  EXPECT_TRUE(std::isnan(guard_inputs_of(MetricsReportInput{}, std::nullopt).gpu_temp));
}

TEST(PassSteps, HistorySampleTakesTheFirstNvidiaGpuAndSumsTheNetwork) {
  MetricsReportInput r = sample_input();
  // Used memory is total minus available: (16 - 4) / 16 = 75 %.
  r.mem_pct = mem_used_pct(r.mem);
  EXPECT_DOUBLE_EQ(r.mem_pct, 75);
  HistoryGpu gpu = history_gpu(r.nvidia, r.other_gpus);
  // history_gpu takes the first NVIDIA GPU as given, so its -1 temperature stays unknown rather
  // than falling back to the second card's 55.
  EXPECT_TRUE(std::isnan(gpu.temp));  // the first NVIDIA GPU even when unknown
  PowerFigures power{10, 20, 30, 80};
  // Network rates are summed over interfaces: 100 + 20 received and 1 + 2 sent. The wall power is
  // the fourth of the power figures.
  HistorySample s = history_sample_of(r, gpu, power, 1234);
  EXPECT_DOUBLE_EQ(s.t, 1234);
  EXPECT_DOUBLE_EQ(s.net_rx, 120);
  EXPECT_DOUBLE_EQ(s.net_tx, 3);
  EXPECT_DOUBLE_EQ(s.wall_w, 80);
  EXPECT_DOUBLE_EQ(s.ram, 75);

  struct Case {
    const char* what;
    std::vector<OtherGpu> others;
    double util;
  };
  // Without an NVIDIA GPU, a discrete other GPU is preferred to an integrated one whatever their
  // order. With no GPU at all, utilisation stays unknown.
  const Case cases[] = {
      {"none", {}, NAN},
      {"discrete before integrated", {{"intel", "i", true, 5}, {"amd", "d", false, 30}}, 30},
      {"only integrated", {{"intel", "i", true, 5}}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HistoryGpu g = history_gpu({}, c.others);
    expect_value(g.util, c.util);
  }
}

TEST(PassSteps, PowerViewPricesTheDayAndTheMonth) {
  SamplerSettings s;
  s.base_watts = 25, s.psu_eff = 0.9, s.price_kwh = 2, s.currency = "lei";
  // The third argument is in watt-hours: 1500 gives 1.5 kWh, which costs 3 at a price of 2 per
  // kWh. The month estimate runs the 100 W wall draw for 24 × 30 hours.
  ReportPower p = power_view({10, 20, 30, 100}, s, 1500);
  EXPECT_DOUBLE_EQ(p.today_kwh, 1.5);
  EXPECT_DOUBLE_EQ(p.today_cost, 3);
  EXPECT_DOUBLE_EQ(p.month_cost_est, 100.0 * 24 * 30 / 1000 * 2);
  EXPECT_EQ(p.currency, "lei");
}

}  // namespace
}  // namespace orvel::agent
