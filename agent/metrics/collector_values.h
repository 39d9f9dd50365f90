// The values the collectors return, as the sampling pass reads them.
// PROVISIONAL (the types defined here): stand in for the collectors' own
// headers until they are merged; then this file only includes them.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/metrics/disks.h"
#include "agent/metrics/network.h"
#include "agent/metrics/other_gpus.h"
#include "agent/metrics/sensor_readings.h"

namespace orvel::agent {

struct CpuPackage {
  int id = 0;
  std::string model;
  std::vector<int> cpus;
  int cores = 0;
};

struct MachineFacts {
  std::string os, kernel, host, cpu_model, vendor, model, board, bios, bios_date, cache;
  int threads = 0;
  int cores_phys = 0;
  double fmin_hw = NAN;
  double fmax_hw = NAN;
  std::vector<CpuPackage> packages;
};

struct CpuTimes {
  int cpu = 0;
  uint64_t busy = 0;
  uint64_t total = 0;
};

struct MemInfo {
  uint64_t total = 0;
  uint64_t avail = 0;
  uint64_t used = 0;
  uint64_t cached = 0;
  uint64_t free = 0;
  uint64_t swap_total = 0;
  uint64_t swap_used = 0;
};

struct ProcInfo {
  uint32_t pid = 0;
  std::string name;
  std::string cmd;
  double cpu = 0;
  uint64_t rss = 0;
};

struct BatteryInfo {
  double pct = 0;
  std::string status;
  double health = NAN;
  double power_w = NAN;
};

}  // namespace orvel::agent
