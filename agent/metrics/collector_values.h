// The values the collectors return, as the sampling pass reads them.
// PROVISIONAL below the includes: the disk, network, other-GPU and sensor
// types stand in for their collectors' headers until those are merged.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/metrics/battery.h"
#include "agent/metrics/meminfo.h"
#include "agent/metrics/proc_stat.h"
#include "agent/metrics/processes.h"
#include "agent/metrics/system_info.h"

namespace orvel::agent {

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
