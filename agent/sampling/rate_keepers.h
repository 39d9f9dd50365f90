// The pass's four "previous readings": each keeper holds the counters of the
// last pass and turns this pass's counters into rates. A counter that went
// backwards (a re-plugged disk under the same name, a driver reset, a CPU
// set that changed) gives 0 for this pass and a new base. Owned by the
// sampler; no locks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent/sampling/collector_values.h"
#include "agent/sampling/report.h"

namespace orvel::agent {

// Busy and total ticks of one logical CPU since the last reading.
struct CpuDelta {
  uint64_t busy = 0;
  uint64_t total = 0;
};

struct CpuLoadRates {
  std::vector<double> core_pcts;  // by position in the reading; 0 without a delta
  double cpu_pct = 0;             // over every CPU with a delta
  std::map<int, CpuDelta> deltas; // by CPU number; only CPUs that moved forward
};

// Processor load. The previous reading counts only for the same set of CPUs
// (by number: an offline CPU leaves a gap in the numbering).
class CpuLoad {
 public:
  CpuLoadRates update(const std::vector<CpuTimes>& times);

 private:
  std::vector<CpuTimes> prev_;
};

// Disk throughput, operations and busy time over `dt` seconds.
class DiskRates {
 public:
  std::vector<ReportDisk> update(std::vector<DiskStat> disks, double dt);

 private:
  struct Counters {
    uint64_t read_bytes = 0, written_bytes = 0, reads = 0, writes = 0;
    double busy_s = NAN;
    bool valid = false;
  };
  std::map<std::string, Counters> prev_;
};

// Received and sent bytes per second over `dt` seconds.
class NetRates {
 public:
  std::vector<ReportNet> update(std::vector<NetIf> nics, double dt);

 private:
  struct Counters {
    uint64_t rx = 0, tx = 0;
  };
  std::map<std::string, Counters> prev_;
};

// Each process's CPU use in percent since the last reading, in place of its
// CPU seconds (`now` is steady seconds). Only detailed passes read the
// processes, so the rate spans the whole gap since the last of them.
class ProcessRates {
 public:
  std::vector<ProcInfo> update(std::vector<ProcInfo> procs, double now);

 private:
  std::map<uint32_t, double> prev_cpu_s_;  // pid -> CPU seconds
  double last_time_ = 0;                   // 0 = no reading yet
};

}  // namespace orvel::agent
