// The values the collectors return, as the sampling pass reads them.
// PROVISIONAL: stands in for the collectors' own headers until they are
// merged; then this file only includes them.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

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

struct OtherGpu {
  std::string vendor;
  std::string name;
  bool integrated = false;
  double util = NAN;
  double temp = NAN;
  double power_w = NAN;
  uint64_t vram_used = 0;
  uint64_t vram_total = 0;
};

struct VolumeStat {
  std::string mount;
  std::string dev;
  std::string type;
  uint64_t size = 0;
  uint64_t used = 0;
  double used_pct = NAN;
};

struct DiskStat {
  std::string name;
  std::string model;
  std::string kind;
  uint64_t size = 0;
  bool counters_valid = false;
  uint64_t read_bytes = 0;
  uint64_t written_bytes = 0;
  uint64_t reads = 0;
  uint64_t writes = 0;
  double busy_s = NAN;
  double temp = NAN;
  std::vector<VolumeStat> volumes;
};

struct NetIf {
  std::string name;
  std::string kind;
  uint64_t rx_bytes = 0;
  uint64_t tx_bytes = 0;
  bool up = false;
  double speed_mbps = NAN;
  std::vector<std::string> ips;
};

struct TempReading {
  std::string group;
  std::string label;
  double value = NAN;
  double crit = 0;
  int sock = -1;
};

struct FanReading {
  std::string label;
  double rpm = NAN;
};

}  // namespace orvel::agent
