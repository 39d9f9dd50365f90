// The pure steps of a sampling pass: each turns readings the pass already
// holds into one part of the report, the insight rules' inputs, the guard's
// inputs or the history sample. No I/O, no clock.
#pragma once

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/metrics/cpu_topology.h"
#include "agent/sampling/energy.h"
#include "agent/sampling/guard_inputs.h"
#include "agent/sampling/history_sample.h"
#include "agent/sampling/insights.h"
#include "agent/sampling/rate_keepers.h"
#include "agent/sampling/report.h"

namespace orvel::agent {

// The settings a pass reads.
struct SamplerSettings {
  std::string name;       // "" = the computer's name
  int interval_ms = 1000;
  double base_watts = 25;
  double psu_eff = 0.9;
  double price_kwh = 1.3;
  std::string currency = "lei";
  // Where energy.txt is kept; "" keeps none (it is neither read nor
  // written).
  std::string state_dir;
};

// The frequencies of the logical CPUs `cpu_numbers` (same order as
// `freqs_mhz`): the mean and the largest over the values above 0, and each
// CPU's value by number (NaN kept).
struct CpuFreqView {
  double mean_mhz = NAN;
  double max_mhz = NAN;
  std::map<int, double> by_cpu;
};
CpuFreqView cpu_freq_view(const std::vector<int>& cpu_numbers, const std::vector<double>& freqs_mhz);

// Each package's load, temperature, critical temperature and frequencies,
// and the hottest package.
struct PackageView {
  std::vector<ReportCpuPackage> packages;
  int hot = -1;              // index of the hottest package; -1 when no temperature is known
  double temp_c = NAN;       // the hottest package's
  double temp_crit_c = 100;  // the hottest package's
  std::string label = "CPU"; // "CPU 2" when the hottest is the second of several
};
// A package's temperature is the highest of its sensors (by `sock`), its
// critical one the last above 0 (else 100). `simulated_temp`, when given,
// replaces every package's temperature.
PackageView package_view(const std::vector<CpuPackage>& packages, const std::vector<TempReading>& temps,
                         const std::map<int, CpuDelta>& deltas, const std::map<int, double>& freq_of,
                         std::optional<double> simulated_temp);

// The report's power section after the day's energy was added.
ReportPower power_view(const PowerFigures& power, const SamplerSettings& settings, double energy_wh);

// Used memory in percent of the total; 0 when the total is unknown.
double mem_used_pct(const MemInfo& mem);

// The GPU that the history, the idle rule and the hot-GPU rule follow: the
// first NVIDIA GPU (even when its load is unknown), else the first discrete
// other GPU, else the first other GPU.
struct HistoryGpu {
  double util = NAN;
  double temp = NAN;
};
HistoryGpu history_gpu(const std::vector<GpuTelemetry>& nvidia, const std::vector<OtherGpu>& others);

// The known disk temperatures by name, in disk order.
std::vector<std::pair<std::string, double>> disk_temps_of(const std::vector<ReportDisk>& disks);
// Every volume with a size, disk then volume order, with the report's figure
// (so the insight, the alert and the page agree).
std::vector<FilesystemUse> filesystems_of(const std::vector<ReportDisk>& disks);

InsightInputs insight_inputs_of(const MetricsReportInput& r, const std::string& cpu_label, const HistoryGpu& gpu,
                                double wall_w);

GuardInputs guard_inputs_of(const MetricsReportInput& r, std::optional<std::vector<std::string>> mount_points);

// `t` is the wall-clock time at the end of the pass.
HistorySample history_sample_of(const MetricsReportInput& r, const HistoryGpu& gpu, const PowerFigures& power,
                                double t);

}  // namespace orvel::agent
