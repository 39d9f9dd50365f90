// The metrics report: the one JSON object that each sampling pass leaves for
// the dashboard, the HTTP service, the once mode and peer agents. The pass
// computes every value into a MetricsReportInput; write_metrics_report turns
// it into the compact text with the members in their fixed order and types.
// Members that Linux has no source for are written with fixed values, so
// every consumer finds the same set of members on every platform.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/metrics/loadavg.h"
#include "agent/sampling/collector_values.h"
#include "agent/sampling/insights.h"
#include "common/nvml/nvml_lib.h"

namespace orvel::agent {

struct ReportCpuPackage {
  int id = 0;
  std::string model;
  int cores = 0;
  std::vector<int> cpus;  // logical CPU numbers
  double pct = 0;
  double temp_c = NAN;
  double temp_crit_c = 100;
  double freq_mhz = NAN;      // mean over the known values, 0s included
  double freq_max_mhz = NAN;  // largest known value, never below 0
};

// A disk with the rates the pass computed from its counters.
struct ReportDisk {
  DiskStat stat;
  double read_bps = 0;
  double write_bps = 0;
  double read_iops = 0;
  double write_iops = 0;
  double busy_pct = 0;
};

// An interface with its rates.
struct ReportNet {
  NetIf nic;
  double rx_bps = 0;
  double tx_bps = 0;
};

struct ReportPower {
  double cpu_w = NAN;
  double gpu_w = NAN;
  double measured_w = 0;
  double base_w = 0;
  double psu_eff = 0;
  double wall_w = 0;
  double today_kwh = 0;
  double today_cost = 0;
  double month_cost_est = 0;
  double price_kwh = 0;
  std::string currency;
};

struct MetricsReportInput {
  double ts = 0;  // wall-clock time at the start of the pass
  std::string name;
  std::string host;
  std::string kernel;
  std::string cpu_model;
  int threads = 0;
  double uptime_s = NAN;
  LoadAverages load{NAN, NAN, NAN};  // 1, 5 and 15 minutes

  double agent_cpu_pct = 0;
  uint64_t agent_rss = 0;
  int interval_ms = 0;
  bool detailed = false;

  std::string vendor, model, board, bios, bios_date, os_text;
  double boot = NAN;  // wall-clock time of the system's start
  std::string temps_note;

  double cpu_pct = 0;
  double cpu_temp_c = NAN;
  double cpu_temp_crit_c = 100;
  int cores_phys = 0;
  std::string cache;
  double fmin_hw = NAN, fmax_hw = NAN;
  std::vector<double> freqs_mhz;  // per logical CPU, NaN when unknown
  double freq_mhz = NAN;          // over the values above 0
  double freq_max_mhz = NAN;
  std::vector<double> core_pcts;  // per logical CPU
  double cpu_power_w = NAN;
  std::string power_src;  // "" when cpu_power_w is unknown
  int hot = -1;
  std::vector<ReportCpuPackage> packages;

  MemInfo mem;
  double mem_pct = 0;

  std::vector<GpuTelemetry> nvidia;  // a light sample leaves the full fields at -1
  std::string nvidia_driver;
  std::vector<OtherGpu> other_gpus;

  ReportPower power;
  std::vector<TempReading> temps;  // sensors only; NVIDIA GPUs are added by the writer
  std::vector<FanReading> fans;    // sensors only; NVIDIA fans are added by the writer
  std::vector<ReportDisk> disks;
  std::vector<ReportNet> net;
  std::vector<BatteryInfo> battery;
  // cpu holds the load in percent of one CPU (may exceed 100).
  std::vector<ProcInfo> procs;      // by CPU, at most 12; empty on light passes
  std::vector<ProcInfo> procs_mem;  // by memory, at most 12
  std::vector<Insight> insights;
};

std::string write_metrics_report(const MetricsReportInput& in);

// The Romanian names of the set clock-event reason bits, in bit order.
std::vector<std::string> throttle_reason_names(uint64_t reasons);

}  // namespace orvel::agent
